/*
 * Connects the registration supervisor, the Wi-Fi part and the view. Requests from other threads
 * pass through OnViewThread into a shared queue that the view's thread empties, so the timer map
 * is changed on that thread alone. ArmNow starts a QTimer for an id, and Fire hands its expiry to
 * the supervisor or the Wi-Fi part. The CZARNView methods at the end create the supervision and
 * pass messages on to it; while there is none, they drop messages and give empty answers.
 */
#include "ViewSupervision.h"

#include <QThread>
#include <QTimer>

#include "StationMessages.h"
#include "StatusIcon.h"
#include "ViewLayout.h"
#include "WifiGlue.h"
#include "ZarnApp.h"
#include "ZarnView.h"

namespace zarn::app {

// The supervisor gets this object twice, as its view and as its host. m_wifi is built before it
// and destroyed after it, since the supervisor reaches the Wi-Fi monitor through the host.
CViewSupervision::CViewSupervision(CZARNView& view, IStationHost& host, CSettings& settings)
    : m_view(view),
      m_host(host),
      m_wifi(std::make_unique<CViewWifi>(
          view, settings, [this](int id, int ms) { ArmNow(id, ms); },
          [this](int id) { KillTimer(id); })),
      m_supervisor(std::make_unique<CRegistrationSupervisor>(view.Handle(), *this, *this)) {}

CViewSupervision::~CViewSupervision() {
    Close();
    // A wake-up already posted shares m_queued and may run after this object is gone; with the
    // queue cleared it finds no work that would use `this`.
    std::lock_guard lock(m_queued->lock);
    m_queued->work.clear();
}

void CViewSupervision::StartWifiMonitor() { m_wifi->Start(); }
void CViewSupervision::StopWifiMonitor() { m_wifi->Stop(); }
int CViewSupervision::WifiSignalForChecks() const { return m_wifi->SignalForChecks(); }

void CViewSupervision::Close() {
    m_supervisor->Close();  // stops the Wi-Fi monitor too
    m_wifi->Stop();
    // The timers are children of the view and can outlive this object, while their slots capture
    // it, so none may stay running.
    for (auto& [id, timer] : m_timers) timer->stop();
}

void CViewSupervision::OnViewThread(std::function<void()> work) {
    if (QThread::currentThread() == m_view.thread()) {
        work();
        return;
    }
    // The registration worker's requests are posted when it hands over its
    // display texts, right after them, and are handled in the same turn.
    DisplayBatch::Defer([queued = m_queued, &view = m_view, work = std::move(work)]() mutable {
        // True when the queue was empty: of three requests queued together, the first posts the
        // wake-up and the other two ride along.
        bool first;
        {
            std::lock_guard lock(queued->lock);
            first = queued->work.empty();
            queued->work.push_back(std::move(work));
        }
        // A request still queued when the view goes is dropped with it.
        if (!first) return;
        QMetaObject::invokeMethod(
            &view,
            [queued] {
                std::vector<std::function<void()>> work;
                {
                    std::lock_guard lock(queued->lock);
                    // Taken out under the lock and run without it, so other threads can queue more
                    // meanwhile; the first of those finds the queue empty and posts a new wake-up.
                    work.swap(queued->work);
                }
                for (auto& w : work) w();
            },
            Qt::QueuedConnection);
    });
}

void CViewSupervision::ArmTimer(int id, int periodMs) {
    OnViewThread([this, id, periodMs] { ArmNow(id, periodMs); });
}

void CViewSupervision::KillTimer(int id) {
    OnViewThread([this, id] {
        if (auto it = m_timers.find(id); it != m_timers.end()) it->second->stop();
    });
}

void CViewSupervision::SetBatteryImage(int image) {
    // The icon marshals a setter from another thread itself.
    if (CStatusIcon* icon = m_view.Icon(kBatteryIcon)) icon->SetIcons(0, image, 0, 0);
}

CProvisioning::Services CViewSupervision::ProvisioningServices() {
    CProvisioning::Services services = CProvisioning::DefaultServices();
    // The language in use, unchanged, is neither read again nor relabelled.
    services.reloadLanguage = [this](const std::string& locale) {
        // The load runs on the calling thread and only the relabelling goes to the view's. The
        // language in use is returned either way.
        if (theApp.Strings().LoadLanguageIfChanged(locale))
            OnViewThread([&view = m_view] { emit view.LanguageLoaded(); });
        return theApp.Strings().GetLanguage();
    };
    return services;
}

void CViewSupervision::ConfigureStation(CSkinny& station) {
    station.SetEvents(m_view.StationEvents());
    station.SetSounds(m_view.StationSounds());
}

bool CViewSupervision::TimerArmed(int id) const {
    auto it = m_timers.find(id);
    return it != m_timers.end() && it->second->isActive();
}

void CViewSupervision::ArmNow(int id, int periodMs) {
    // A reference into the map: a new id starts as null, and the timer made here is stored through
    // it. Later armings reuse that timer, so its slot is connected once and start() begins the
    // period anew.
    QTimer*& timer = m_timers[id];
    if (!timer) {
        timer = new QTimer(&m_view);
        QObject::connect(timer, &QTimer::timeout, &m_view, [this, id] { Fire(id); });
    }
    // The NAT port timer repeats; the registration and low-signal timers fire once per arming.
    timer->setSingleShot(id != kPortsTranslationTimerId);
    timer->start(periodMs);
}

void CViewSupervision::Fire(int id) {
    switch (id) {
        case kLowSignalTimerId:
            m_wifi->OnLowSignalTimer();  // armed by the Wi-Fi reports
            break;
        case kPortsTranslationTimerId:
            m_supervisor->OnPortsTranslationTimer();
            break;
        default:
            break;
    }
}

}  // namespace zarn::app

// ---- the view's registration entry points ------------------------------------------

namespace zarn::app {

void CZARNView::StartSupervision() {
    if (m_closed || m_supervision) return;
    // Stored before Start, because the message handlers below drop messages while m_supervision is
    // null.
    m_supervision = std::make_unique<CViewSupervision>(*this, m_host, m_settings);
    m_supervision->Start();  // posts the first WM_RESET_SKINNY
}

void CZARNView::OnResetSkinny(zarn::platform::LPARAM lParam) {
    if (m_closed || !m_supervision) return;
    m_supervision->Supervisor().OnResetSkinny(lParam);
}

void CZARNView::OnSupervisionMessage(const zarn::platform::WindowMessage& m) {
    if (m_closed || !m_supervision) return;
    if (m.msg == WM_REFRESH_NAT_PORT)
        m_supervision->Supervisor().OnRefreshNatPort();
    else if (m.msg == WM_SKINNY_REGISTERED)
        m_supervision->Supervisor().OnSkinnyRegistered(m.wParam, m.text);
}

std::shared_ptr<CSkinny> CZARNView::Station() const {
    return m_supervision ? m_supervision->Supervisor().Station() : nullptr;
}

int CZARNView::WifiSignalForChecks() const {
    return m_supervision ? m_supervision->WifiSignalForChecks() : 0;
}

void CZARNView::GoOffHookForKeys() {
    // With a call already connected nothing is sent.
    if (auto station = Station(); station && !station->IsConnected())
        station->SendStationOffHookMsg();
}

}  // namespace zarn::app
