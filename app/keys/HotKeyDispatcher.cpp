/*
 * Turns hot key messages into calls on the view, decides which virtual keys count as registered,
 * and feeds keys from the Keytrap hook into the same message path. A hooked key is translated and
 * posted to the view's window; OnHotKey() drops repeats and releases, and RunFunctions() walks the
 * table rows of the button. The dispatcher and the registrar keep spans over the function table
 * rather than copies, so the table must outlive them.
 */
#include "HotKeyDispatcher.h"

#include "DeviceModel.h"
#include "Keytrap.h"
#include "ZarnApp.h"

namespace {

// Cuts the table before the first row whose function id is 0; without such a row the whole span is
// used.
std::span<const HotKeyFunction> Rows(std::span<const HotKeyFunction> table) {
    size_t n = 0;
    while (n < table.size() && table[n].m_nFunctionId != 0) ++n;
    return table.first(n);
}

std::span<const HotKeyFunction> GlobalTable() {
    return std::span<const HotKeyFunction>(HotKeyFunctionTable, kHotKeyFunctions + 1);
}

}  // namespace

CHotKeyDispatcher::CHotKeyDispatcher(IHotKeyView& view, std::span<const HotKeyFunction> table)
    : m_view(view), m_table(Rows(table)) {}

CHotKeyDispatcher::CHotKeyDispatcher(IHotKeyView& view) : CHotKeyDispatcher(view, GlobalTable()) {}

void CHotKeyDispatcher::OnHotKey(uint32_t id, zarn::platform::LPARAM lParam) {
    const auto modifiers = static_cast<uint32_t>(lParam & 0xFFFF);
    // The action depends on this key alone, not on the id, which is why hooked keys can arrive
    // with ids other than those in the button table.
    const auto key = static_cast<uint32_t>((lParam >> 16) & 0xFFFF);
    if (modifiers & kModKeyUp) {
        // A release ends the press of its own key; the release of another key is no press.
        if (key == m_lastKey) m_pressed = false;
        return;
    }
    if (key == m_lastKey && m_pressed) return;  // a repeat while held
    // Recorded before the dialog gets the message, so a key still held when the dialog closes
    // counts as a repeat and runs nothing.
    m_lastKey = key;
    m_pressed = true;
    if (m_view.ForwardToHotKeysDialog(id, lParam)) return;
    RunFunctions(ButtonCodeFromVirtualKey(key));
}

void CHotKeyDispatcher::RunFunctions(int buttonCode) {
    if (buttonCode == 0) return;
    bool assigned = false;
    // Checked before anything else so that a button without a function does not raise the window.
    for (const HotKeyFunction& row : m_table) assigned = assigned || row.m_nKeyCode == buttonCode;
    if (!assigned) return;
    m_view.BringToFront();
    // Read once for the whole walk; later rows see these states even after Hold() has run.
    const IHotKeyView::Buttons b = m_view.ReadButtons();
    for (const HotKeyFunction& row : m_table) {
        if (row.m_nKeyCode != buttonCode) continue;
        // A row whose button is disabled passes on to the next row, so one key can serve several
        // functions. With rows 3 and 1 on the same key, it answers while the caption is not Hangup
        // and hangs up once it is.
        switch (row.m_nFunctionId) {
            case 1:
                if (b.answerReadsHangup && b.answer) {
                    theApp.Trace("HOTKEY mapped to Hangup");
                    m_view.Hangup();
                    return;
                }
                break;
            case 2:
                if (b.send) {
                    theApp.Trace("HOTKEY mapped to Send");
                    m_view.Call();
                    return;
                }
                break;
            case 3:
                if (!b.answerReadsHangup && b.answer) {
                    theApp.Trace("HOTKEY mapped to Answer");
                    if (m_view.PopupsAllowed()) m_view.BringToFront();
                    m_view.AcceptCall();
                    return;
                }
                break;
            case 4:
                if (b.hold) {
                    theApp.Trace("HOTKEY mapped to Hold/Resume");
                    m_view.Hold();
                }
                break;  // goes on with the next entry
            case 5:
                if (b.transfer) {
                    theApp.Trace("HOTKEY mapped to Transfer");
                    m_view.Transfer();
                    return;
                }
                break;
            case 6:
                if (b.conference) {
                    theApp.Trace("HOTKEY mapped to Conference");
                    m_view.Conference();
                    return;
                }
                break;
            case 7:
                if (b.answerReadsHangup && b.answer) theApp.Trace("HOTKEY mapped to Speakerphone");
                break;
            case 8:
                if (b.flash) {
                    theApp.Trace("HOTKEY mapped to Flash");
                    m_view.Flash();
                    return;
                }
                break;
            case 9:
                break;
            default:
                theApp.Trace("HOTKEY is not mapped");
                break;
        }
    }
}

CHotKeyRegistrar::CHotKeyRegistrar(std::span<const HotKeyFunction> table) : m_table(Rows(table)) {}

CHotKeyRegistrar::CHotKeyRegistrar() : CHotKeyRegistrar(GlobalTable()) {}

void CHotKeyRegistrar::RegisterHotKeys(bool all) {
    m_keys.clear();
    if (all) {
        for (const HardwareButton& b : HardwareButtons()) m_keys.insert(b.virtualKey);
        return;
    }
    for (const HotKeyFunction& row : m_table) {
        // Rows without a positive key code, or with one that is no device button, register
        // nothing.
        const HardwareButton* b = row.m_nKeyCode > 0 ? ButtonByCode(row.m_nKeyCode) : nullptr;
        if (!b) continue;
        m_keys.insert(b->virtualKey);
        theApp.TraceF("Register button %s", b->traceName);
    }
}

std::optional<HotKeyMessage> HookKeyToHotKey(uint32_t message, uint32_t scanCode) {
    if (message != KEYTRAP_WM_KEYDOWN && message != KEYTRAP_WM_KEYUP) return std::nullopt;
    // Only the key-up bit is passed on, never kModWin: pressing button 5 gives 0x00C50000.
    // OnHotKey() tests no other modifier.
    const uint32_t up = message == KEYTRAP_WM_KEYUP ? kModKeyUp : 0;
    // The keys that the handhelds' keyboard hides from the shell: application button 5, Talk, End.
    struct Hooked {
        int buttonCode;
        uint32_t id;
    };
    for (const Hooked h : {Hooked{5, 197}, Hooked{72, 4}, Hooked{73, 12}}) {
        const HardwareButton* b = ButtonByCode(h.buttonCode);
        if (b && b->inputCode == scanCode)
            return HotKeyMessage{h.id, HotKeyLParam(up, b->virtualKey)};
    }
    return std::nullopt;
}

int32_t KeyHookProc(void* user, int32_t code, uint32_t message, intptr_t param) {
    const auto view = static_cast<zarn::platform::HWND>(reinterpret_cast<uintptr_t>(user));
    const auto* record = reinterpret_cast<const KEYTRAP_KEY_RECORD*>(param);
    if (view == 0 || record == nullptr) return 0;
    if (auto hot = HookKeyToHotKey(message, record->scanCode)) {
        // Posted: the hook's thread never waits for the user-interface thread.
        zarn::platform::PostMessage(view, WM_HOTKEY, hot->id, hot->lParam);
    }
    return 0;
}

bool CKeyHookRegistration::AddFor(const std::string& deviceModel, zarn::platform::HWND view) {
    // An earlier registration stays as it is, even when another view is passed; Remove() must come
    // first to change it.
    if (m_view != 0) return true;
    if (!zarn::platform::DeviceModelContainsUpper(deviceModel, {"SYMBOL MC70", "MOTOROLA MC70"})) {
        return false;
    }
    if (!AddKeyHook(KeyHookProc, reinterpret_cast<void*>(static_cast<uintptr_t>(view))))
        return false;
    // Set only once the hook is in place, so Remove() does nothing after a failed attempt.
    m_view = view;
    return true;
}

void CKeyHookRegistration::Remove() {
    if (m_view == 0) return;
    // Passes the same callback and user value that AddFor() registered.
    RemKeyHook(KeyHookProc, reinterpret_cast<void*>(static_cast<uintptr_t>(m_view)));
    m_view = 0;
}
