// The frame's device audio route operations. The routes themselves belong to
// CAudioRouteSelector; the frame supplies the current profile's choice.
#include "MainFrame.h"
#include "MediaChannel.h"
#include "Skinny.h"
#include "SoundFiles.h"
#include "ZarnApp.h"
#include "ZarnView.h"

namespace zarn::app {

void CMainFrame::SetLoudspeakerRoute() { m_audioRoutes->SetAudioRoute(true); }

bool CMainFrame::UseSpeaker() const { return m_settings.Frame()->m_profile.m_bUseSpeaker; }

void CMainFrame::SetAudioRoute() { m_audioRoutes->SetAudioRoute(UseSpeaker()); }

void CMainFrame::EnableSymbolAudio(bool on) { m_audioRoutes->EnableSymbolAudio(on); }

// The hooks capture the frame by pointer, so they must not be used after it is gone. The volume
// hooks hold copies of withChannel, because the local itself ends with this method.
CProfilesDlg::Hooks CMainFrame::ProfileHooks() {
    // The call's channel, taken under the station's lock; nothing without a call.
    auto withChannel = [this](const std::function<void(CMediaChannel&)>& use) {
        m_view->WithStation([&](CSkinny* station) {
            if (!station) return;
            // The shared pointer keeps the channel alive until the hook has finished with it.
            if (std::shared_ptr<CMediaChannel> channel = station->GetMediaChannel()) use(*channel);
        });
    };
    CProfilesDlg::Hooks hooks;
    // Takes the dialog's choice rather than the stored profile that UseSpeaker() reads.
    hooks.setAudioRoute = [this](bool speaker) { m_audioRoutes->SetAudioRoute(speaker); };
    hooks.playTone = [this](const std::string& tone, int volume) {
        std::string path = zarn::media::RingToneFile(tone, false);
        int rc = m_view->Player().PlayWithVolume(
            path.c_str(), CWaveFilePlayer::kAsync | CWaveFilePlayer::kStopCurrent, volume);
        // A tone that cannot be played is only traced; the dialog gets no error.
        if (rc != 0) theApp.TraceF("Ring tone %s not played (%d)", tone.c_str(), rc);
    };
    hooks.micVolume = [withChannel](int percent) {
        // The cast keeps eight bits: 0 to 100 pass unchanged, while 256 would become 0.
        withChannel(
            [percent](CMediaChannel& c) { c.SetMicAttenuation(static_cast<uint8_t>(percent)); });
    };
    hooks.speakerVolume = [withChannel](int percent) {
        withChannel([percent](CMediaChannel& c) {
            c.SetSpeakerAttenuation(static_cast<uint8_t>(percent));
        });
    };
    return hooks;
}

}  // namespace zarn::app
