/*
 * Turns key events into hot key messages and lets the dispatcher act on the phone view. A key
 * arrives from the frame through CZARNView::OnHardwareKey or, while the capture filter is
 * installed, from the application's event filter; both paths end in OnKey, which checks the
 * registrar and hands an id and lParam to m_dispatcher. The dispatcher reaches the view through
 * the IHotKeyView methods, which read its buttons or press them. Keys have no effect before
 * StartHotKeys, and Stop undoes what Start and RegisterHotKeys set up.
 */
#include "HotKeyGlue.h"

#include <QApplication>
#include <QKeyEvent>

#include "HotkeysDlg.h"
#include "IntermecKeyboard.h"
#include "MainFrame.h"
#include "RegistryStore.h"
#include "SkinButton.h"
#include "ViewLayout.h"
#include "ZarnApp.h"
#include "ZarnView.h"

namespace zarn::app {
namespace {

// The device buttons of every window of the program, while the hot keys dialog runs.
class CCaptureFilter final : public QObject {
public:
    explicit CCaptureFilter(CViewHotKeys& keys) : m_keys(keys) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
            auto* key = static_cast<QKeyEvent*>(event);
            // Returning true ends delivery, so a key taken here does not reach the frame's own key
            // handlers and is not dispatched twice.
            if (m_keys.OnKey(key->key(), type == QEvent::KeyRelease, key->isAutoRepeat()))
                return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    CViewHotKeys& m_keys;
};

}  // namespace

CViewHotKeys::CViewHotKeys(CZARNView& view, std::string deviceModel)
    : m_view(view), m_model(std::move(deviceModel)), m_dispatcher(*this) {}

CViewHotKeys::~CViewHotKeys() { Stop(); }

void CViewHotKeys::Start() {
    RegisterHotKeys(false);
    m_hook.AddFor(m_model, m_view.Handle());
    auto buttons = std::make_unique<CIntermecButtons>(
        m_model, zarn::platform::RegistryStore::Default(), m_view.Handle());
    // When Start fails, the object dies at the end of this function and m_pushToTalk stays null,
    // which is what PushToTalkRunning reports.
    if (buttons->Start()) m_pushToTalk = std::move(buttons);
}

void CViewHotKeys::Stop() {
    m_hook.Remove();
    // Null when the device has no push-to-talk thread, and on the destructor's call after an
    // earlier Stop.
    if (m_pushToTalk) m_pushToTalk->Stop();
    m_pushToTalk.reset();
    m_captureFilter.reset();
    m_registrar.UnregisterAll();
}

void CViewHotKeys::RegisterHotKeys(bool all) {
    m_registrar.RegisterHotKeys(all);
    if (!all) {
        m_captureFilter.reset();
    } else if (!m_captureFilter) {
        // Made once: asking for all buttons again keeps the filter in place. Destroying it, as the
        // other branch does, also takes it off the application.
        m_captureFilter = std::make_unique<CCaptureFilter>(*this);
        qApp->installEventFilter(m_captureFilter.get());
    }
}

bool CViewHotKeys::ForwardToHotKeysDialog(uint32_t id, zarn::platform::LPARAM lParam) {
    auto* frame = qobject_cast<CMainFrame*>(m_view.window());
    CHotkeysDlg* dialog = frame ? frame->HotkeysDialog() : nullptr;
    if (!dialog) return false;
    dialog->OnHotKey(id, lParam);
    return true;
}

bool CViewHotKeys::OnKey(int qtKey, bool release, bool autoRepeat) {
    // False leaves the key to the caller for normal typing: either it maps to no hot key, or its
    // button is not registered at the moment.
    std::optional<HotKeyMessage> hotKey = HotKeyFromQtKey(qtKey, release);
    if (!hotKey) return false;
    const HardwareButton* button = ButtonByQtKey(qtKey);
    if (!button || !m_registrar.IsRegistered(button->virtualKey)) return false;
    // A held key repeats its press (the dispatcher drops repeats); its release comes once.
    if (release && autoRepeat) return true;
    m_dispatcher.OnHotKey(hotKey->id, hotKey->lParam);
    return true;
}

void CViewHotKeys::BringToFront() { m_view.window()->raise(); }

IHotKeyView::Buttons CViewHotKeys::ReadButtons() {
    // What the view shows: a hot key does what its visible button would do.
    auto usable = [this](int id) {
        CSkinButton* button = m_view.Button(id);
        return button && button->isEnabled() && !button->isHidden();
    };
    Buttons b;
    CSkinButton* answer = m_view.Button(kAnswer);
    // Compared with the text in the loaded language, so the button's label must come from the same
    // string table for this to match.
    b.answerReadsHangup =
        answer && answer->GetText() == QString::fromStdString(theApp.GetString("idButtonHangup"));
    b.answer = usable(kAnswer);
    b.send = usable(kSend);
    b.hold = usable(kHold);
    b.transfer = usable(kTransfer);
    b.conference = usable(kConference);
    b.flash = usable(kFlash);
    return b;
}

void CViewHotKeys::Hangup() { m_view.OnButtonhangup(); }

void CViewHotKeys::Call() { m_view.OnButtoncall(); }

void CViewHotKeys::AcceptCall() { m_view.OnAcceptCall(); }

// The button pointer is not checked here; ReadButtons reports hold as false when the button is
// missing, so consult it first. The same goes for the three methods below.
void CViewHotKeys::Hold() { m_view.Button(kHold)->click(); }

void CViewHotKeys::Transfer() { m_view.Button(kTransfer)->click(); }

void CViewHotKeys::Conference() { m_view.Button(kConference)->click(); }

void CViewHotKeys::Flash() { m_view.Button(kFlash)->click(); }

}  // namespace zarn::app

// ---- the view's hardware key entry points ------------------------------------------

namespace zarn::app {

void CZARNView::StartHotKeys() {
    // A second start keeps the running hot keys, and a closed view does not get new ones.
    if (m_closed || m_hotKeys) return;
    m_hotKeys = std::make_unique<CViewHotKeys>(*this, m_oemInfo);
    m_hotKeys->Start();
}

bool CZARNView::OnHardwareKey(int qtKey, bool release, bool autoRepeat) {
    return !m_closed && m_hotKeys && m_hotKeys->OnKey(qtKey, release, autoRepeat);
}

}  // namespace zarn::app
