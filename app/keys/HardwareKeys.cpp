/*
 * Holds the fixed table of device buttons and looks rows up by button code, virtual key, Qt key or
 * input code. The lookups share one linear scan and return a pointer into the static table, or
 * null when no row matches, so callers never own the result. HotKeyFromQtKey() builds on them to
 * turn a window key into a WM_HOTKEY id and packed parameter.
 */
#include "HardwareKeys.h"

#include <linux/input-event-codes.h>

#include <array>

namespace {

constexpr int kQtKeyF3 = 0x01000032;
constexpr int kQtKeyF4 = 0x01000033;
constexpr int kQtKeyF13 = 0x0100003C;
constexpr int kQtKeyScrollLock = 0x01000026;

// Relies on F13 to F19 having consecutive codes in both key sets: App(5) gives virtual key 0xC5,
// Qt key 0x01000040 and KEY_F17.
constexpr HardwareButton App(int n, const char* name) {
    return {n,
            static_cast<uint32_t>(n),
            kModWin | kModKeyUp,
            0xC0u + static_cast<uint32_t>(n),
            kQtKeyF13 + n - 1,
            static_cast<uint16_t>(KEY_F13 + n - 1),
            name};
}

constexpr std::array<HardwareButton, 10> kButtons{{
    App(1, "1"),
    App(2, "2"),
    App(3, "3"),
    App(4, "4"),
    App(5, "5"),
    App(6, "6"),
    App(7, "7"),
    {72, 114, 0, 0x72, kQtKeyF3, KEY_F3, "ANSWER"},
    {73, 115, 0, 0x73, kQtKeyF4, KEY_F4, "HANGUP"},
    {91, 145, 0, 0x91, kQtKeyScrollLock, KEY_SCROLLLOCK, "SCAN"},
}};

template <typename Pred>
const HardwareButton* Find(Pred pred) {
    for (const HardwareButton& b : kButtons) {
        if (pred(b)) return &b;
    }
    return nullptr;
}

}  // namespace

std::span<const HardwareButton> HardwareButtons() { return kButtons; }

const HardwareButton* ButtonByCode(int code) {
    return Find([&](const HardwareButton& b) { return b.buttonCode == code; });
}

const HardwareButton* ButtonByVirtualKey(uint32_t vk) {
    return Find([&](const HardwareButton& b) { return b.virtualKey == vk; });
}

const HardwareButton* ButtonByQtKey(int qtKey) {
    return Find([&](const HardwareButton& b) { return b.qtKey == qtKey; });
}

const HardwareButton* ButtonByInputCode(uint16_t code) {
    return Find([&](const HardwareButton& b) { return b.inputCode == code; });
}

int ButtonCodeFromVirtualKey(uint32_t vk) {
    const HardwareButton* b = ButtonByVirtualKey(vk);
    return b ? b->buttonCode : 0;
}

zarn::platform::LPARAM HotKeyLParam(uint32_t modifiers, uint32_t virtualKey) {
    return static_cast<zarn::platform::LPARAM>((modifiers & 0xFFFFu) |
                                               ((virtualKey & 0xFFFFu) << 16));
}

std::optional<HotKeyMessage> HotKeyFromQtKey(int qtKey, bool release) {
    const HardwareButton* b = ButtonByQtKey(qtKey);
    if (!b) return std::nullopt;
    // The application rows carry the key-up bit themselves, so it is cleared first and set only
    // for a release. Button 1 gives 0x00C10008 on press and 0x00C11008 on release.
    const uint32_t modifiers = (b->modifiers & ~kModKeyUp) | (release ? kModKeyUp : 0);
    return HotKeyMessage{b->hotKeyId, HotKeyLParam(modifiers, b->virtualKey)};
}
