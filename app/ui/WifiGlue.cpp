/*
 * Joins the Wi-Fi monitor to the view. Reports go from m_manager to m_awareness, whose callbacks
 * set the signal icon and queue low-signal requests to the view's thread for m_lowSignal. That
 * object acts back through the IHost methods: timer, sound, call, prompt and reset.
 */
#include "WifiGlue.h"

#include <QMetaObject>
#include <QTimer>

#include "Settings.h"
#include "SkinLabel.h"
#include "Skinny.h"
#include "StationMessages.h"
#include "StatusIcon.h"
#include "ViewLayout.h"
#include "ZarnApp.h"
#include "ZarnView.h"

namespace zarn::app {
namespace {

// The low-signal sound is heard before the reset, which stops the player.
constexpr int kSoundPollMs = 50;
constexpr int kSoundWaitMs = 2000;

// Waits by timer rather than by blocking, so the user interface stays alive. From 2000 ms in steps
// of 50 there are at most 40 steps, then the reset is posted even if the sound still plays. A
// sound of 120 ms is found ended at the third step, about 150 ms in.
void PostResetAfterSound(CZARNView& view, int leftMs) {
    if (leftMs > 0 && view.Player().IsPlaying()) {
        // Dropped with the view.
        QTimer::singleShot(kSoundPollMs, &view,
                           [&view, leftMs] { PostResetAfterSound(view, leftMs - kSoundPollMs); });
        return;
    }
    zarn::platform::PostMessage(view.Handle(), WM_RESET_SKINNY, 0, 0);
}

}  // namespace

CViewWifi::CViewWifi(CZARNView& view, CSettings& settings, std::function<void(int, int)> arm,
                     std::function<void(int)> kill)
    : m_view(view),
      m_arm(std::move(arm)),
      m_kill(std::move(kill)),
      m_awareness(m_values,
                  [&settings] {
                      // Read afresh at each call rather than kept from construction.
                      auto app = settings.App();
                      return WifiAwareSettings{app->m_bWifiAware, app->m_nWifiUnregisterRSSI};
                  },
                  {// The icon marshals a setter from another thread itself.
                   [&view](int image) {
                       if (CStatusIcon* icon = view.Icon(kSignalIcon))
                           icon->SetIcons(0, image, 0, 0);
                   },
                   // A request still queued when the view goes is dropped with it.
                   [this, &view](LowSignalRequest request) {
                       QMetaObject::invokeMethod(
                           &view, [this, request] { m_lowSignal.Apply(request); },
                           Qt::QueuedConnection);
                   }}) {
    m_manager.SetCallback(&m_awareness);
}

// The monitor reports into m_awareness, so it has to stop before the members go.
CViewWifi::~CViewWifi() { m_manager.Stop(); }

bool CViewWifi::StationRegistered() {
    // The local shared pointer keeps the station alive between the test and the call; no station
    // counts as not registered.
    auto station = m_view.Station();
    return station && station->IsRegistered();
}

bool CViewWifi::CallConnected() {
    auto station = m_view.Station();
    return station && station->IsConnected();
}

void CViewWifi::PlayLowSignalSound() {
    theApp.Trace("Low WiFi signal");
    m_view.PlayProgramSound("low_signal.wav");
}

void CViewWifi::EndCall() {
    if (auto station = m_view.Station()) station->EndCall();
}

void CViewWifi::SetPromptText(const std::string& text) {
    m_view.Label(kPrompt)->SetText(QString::fromStdString(text));
}

void CViewWifi::PostResetSkinny() { PostResetAfterSound(m_view, kSoundWaitMs); }

}  // namespace zarn::app
