#pragma once
// What a device button does: the view's WM_HOTKEY handler as a plain class,
// which buttons are registered, and the Keytrap callback that turns hooked
// keys into posted WM_HOTKEY messages. User-interface thread, except the
// hook callback.
#include <cstdint>
#include <set>
#include <span>
#include <string>

#include "HardwareKeys.h"
#include "HotKeys.h"
#include "Window.h"

// The buttons of the view that the hot keys act on, and their handlers.
class IHotKeyView {
public:
    struct Buttons {
        bool answerReadsHangup = false;  // the Answer button's caption is "idButtonHangup"
        bool answer = false, send = false, hold = false, transfer = false, conference = false,
             flash = false;  // enabled
    };
    virtual ~IHotKeyView() = default;
    // True when the hot keys dialog is open; it gets the message instead.
    virtual bool ForwardToHotKeysDialog(uint32_t id, zarn::platform::LPARAM lParam) = 0;
    virtual void BringToFront() = 0;
    virtual bool PopupsAllowed() = 0;
    virtual Buttons ReadButtons() = 0;
    virtual void Hangup() = 0;      // OnButtonhangup
    virtual void Call() = 0;        // OnButtoncall
    virtual void AcceptCall() = 0;  // WM_ACCEPT_CALL to the view
    virtual void Hold() = 0;
    virtual void Transfer() = 0;
    virtual void Conference() = 0;
    virtual void Flash() = 0;
};

class CHotKeyDispatcher {
public:
    CHotKeyDispatcher(IHotKeyView& view, std::span<const HotKeyFunction> table);
    explicit CHotKeyDispatcher(IHotKeyView& view);  // over HotKeyFunctionTable
    // WM_HOTKEY: a press acts once; its repeats and every release do nothing.
    void OnHotKey(uint32_t id, zarn::platform::LPARAM lParam);

private:
    void RunFunctions(int buttonCode);

    IHotKeyView& m_view;
    std::span<const HotKeyFunction> m_table;  // up to the row whose function id is 0
    uint32_t m_lastKey = 0;                   // virtual key of the last press
    bool m_pressed = false;
};

// Which buttons reach the phone: every one while the hot keys dialog is open
// (`all`), otherwise those that the table assigns.
class CHotKeyRegistrar {
public:
    explicit CHotKeyRegistrar(std::span<const HotKeyFunction> table);
    CHotKeyRegistrar();  // over HotKeyFunctionTable
    void RegisterHotKeys(bool all);
    void UnregisterAll() { m_keys.clear(); }
    bool IsRegistered(uint32_t virtualKey) const { return m_keys.contains(virtualKey); }

private:
    std::span<const HotKeyFunction> m_table;
    std::set<uint32_t> m_keys;  // virtual keys
};

// The Keytrap callback (user = the view's window handle): the keys of the
// hooked device families become WM_HOTKEY, posted to the view. Always 0: the
// key goes on to the system too.
int32_t KeyHookProc(void* user, int32_t code, uint32_t message, intptr_t param);
// The message a hooked key record makes; nullopt for other keys and messages.
std::optional<HotKeyMessage> HookKeyToHotKey(uint32_t message, uint32_t scanCode);

// The hook callback, added once per view on the device models that need it.
class CKeyHookRegistration {
public:
    ~CKeyHookRegistration() { Remove(); }
    // Adds KeyHookProc for `view` when the device model names an MC70; once.
    bool AddFor(const std::string& deviceModel, zarn::platform::HWND view);
    void Remove();
    bool Added() const { return m_view != 0; }

private:
    zarn::platform::HWND m_view = 0;
};
