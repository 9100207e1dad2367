// The frame's device audio route operations. The routes themselves belong to
// CAudioRouteSelector; the frame supplies the current profile's choice.
#include "MainFrame.h"

namespace zarn::app {

void CMainFrame::SetLoudspeakerRoute() { m_audioRoutes->SetAudioRoute(true); }

bool CMainFrame::UseSpeaker() const { return m_settings.Frame()->m_profile.m_bUseSpeaker; }

void CMainFrame::SetAudioRoute() { m_audioRoutes->SetAudioRoute(UseSpeaker()); }

void CMainFrame::EnableSymbolAudio(bool on) { m_audioRoutes->EnableSymbolAudio(on); }

}  // namespace zarn::app
