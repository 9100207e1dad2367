#pragma once
// The device buttons that the hot key table can assign, and how a key of
// this machine becomes one: a key of the focused window (Qt key code, taken
// as a plain int), or a key record from the Keytrap hook (input-device code).
//
//   button | key                 | id   | modifiers       | vk        | Qt key  | input code
//   1..7   | application buttons | 1..7 | Windows, key-up | 0xC1-0xC7 | F13-F19 | KEY_F13-F19
//   72     | Talk                | 114  | none            | 0x72      | F3      | KEY_F3
//   73     | End                 | 115  | none            | 0x73      | F4      | KEY_F4
//   91     | Scan / push-to-talk | 145  | none            | 0x91      | ScrLk   | KEY_SCROLLLOCK
#include <cstdint>
#include <optional>
#include <span>

#include "Window.h"

constexpr uint32_t WM_HOTKEY =
    0x0312;  // wParam: id; lParam: modifiers low word, virtual key high word

constexpr uint32_t kModWin = 0x0008;
constexpr uint32_t kModKeyUp = 0x1000;

struct HardwareButton {
    int buttonCode;  // as stored in the hot key table
    uint32_t hotKeyId;
    uint32_t modifiers;
    uint32_t virtualKey;
    int qtKey;              // Qt::Key value
    uint16_t inputCode;     // linux/input-event-codes.h
    const char* traceName;  // "Register button <name>"
};

std::span<const HardwareButton> HardwareButtons();
const HardwareButton* ButtonByCode(int buttonCode);
const HardwareButton* ButtonByVirtualKey(uint32_t virtualKey);
const HardwareButton* ButtonByQtKey(int qtKey);
const HardwareButton* ButtonByInputCode(uint16_t inputCode);
// 1-7, 72, 73, 91; 0 for any other virtual key.
int ButtonCodeFromVirtualKey(uint32_t virtualKey);

struct HotKeyMessage {
    uint32_t id;
    zarn::platform::LPARAM lParam;  // modifiers | virtual key << 16
    bool operator==(const HotKeyMessage&) const = default;
};
zarn::platform::LPARAM HotKeyLParam(uint32_t modifiers, uint32_t virtualKey);

// A key of the focused window as WM_HOTKEY: the button's id, with the key-up
// modifier on release; nullopt for keys that are no device button.
std::optional<HotKeyMessage> HotKeyFromQtKey(int qtKey, bool release);
