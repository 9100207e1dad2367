#include "HotKeyGlue.h"

#include "IntermecKeyboard.h"
#include "RegistryStore.h"
#include "SkinButton.h"
#include "Skinny.h"
#include "StationHost.h"
#include "ViewLayout.h"
#include "ZarnApp.h"
#include "ZarnView.h"

namespace zarn::app {

CViewHotKeys::CViewHotKeys(CZARNView& view, std::string deviceModel)
    : m_view(view), m_model(std::move(deviceModel)), m_dispatcher(*this) {}

CViewHotKeys::~CViewHotKeys() { Stop(); }

void CViewHotKeys::Start() {
    m_registrar.RegisterHotKeys(false);
    m_hook.AddFor(m_model, m_view.Handle());
    auto buttons = std::make_unique<CIntermecButtons>(
        m_model, zarn::platform::RegistryStore::Default(), m_view.Handle());
    if (buttons->Start()) m_pushToTalk = std::move(buttons);
}

void CViewHotKeys::Stop() {
    m_hook.Remove();
    if (m_pushToTalk) m_pushToTalk->Stop();
    m_pushToTalk.reset();
    m_registrar.UnregisterAll();
}

bool CViewHotKeys::OnKey(int qtKey, bool release, bool autoRepeat) {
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
    // The call buttons follow the station's call state.
    Buttons b;
    std::shared_ptr<CSkinny> station = m_view.Station();
    const bool ringing = station && station->IsRingIn();
    const bool connected = station && station->IsConnected();
    b.answer = ringing || connected;
    b.answerReadsHangup = connected && !ringing;
    b.send = true;
    b.hold = connected;
    b.transfer = connected;
    b.conference = connected;
    b.flash = connected;
    return b;
}

void CViewHotKeys::Hangup() {
    if (auto station = m_view.Station()) station->EndCall();
}

void CViewHotKeys::Call() { m_view.OnButtoncall(); }

void CViewHotKeys::AcceptCall() {
    if (auto station = m_view.Station()) station->AcceptCall();
}

void CViewHotKeys::Hold() {
    if (auto station = m_view.Station()) station->HoldResumeCall();
}

void CViewHotKeys::Transfer() {
    if (auto station = m_view.Station()) station->OnTransferButton();
}

void CViewHotKeys::Conference() {
    if (auto station = m_view.Station()) station->ConferenceCall();
}

void CViewHotKeys::Flash() { m_view.Button(kFlash)->click(); }

}  // namespace zarn::app

// ---- the view's hardware key entry points ------------------------------------------

namespace zarn::app {

void CZARNView::StartHotKeys() {
    if (m_closed || m_hotKeys) return;
    m_hotKeys = std::make_unique<CViewHotKeys>(*this, m_oemInfo);
    m_hotKeys->Start();
}

bool CZARNView::OnHardwareKey(int qtKey, bool release, bool autoRepeat) {
    return !m_closed && m_hotKeys && m_hotKeys->OnKey(qtKey, release, autoRepeat);
}

}  // namespace zarn::app
