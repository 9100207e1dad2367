#include "ViewSupervision.h"

#include <QThread>
#include <QTimer>

#include "StationMessages.h"
#include "StatusIcon.h"
#include "ViewLayout.h"
#include "ZarnView.h"

namespace zarn::app {

CViewSupervision::CViewSupervision(CZARNView& view, IStationHost& host)
    : m_view(view),
      m_host(host),
      m_supervisor(std::make_unique<CRegistrationSupervisor>(view.Handle(), *this, *this)) {}

CViewSupervision::~CViewSupervision() { Close(); }

void CViewSupervision::Close() {
    m_supervisor->Close();
    for (auto& [id, timer] : m_timers) timer->stop();
}

void CViewSupervision::OnViewThread(std::function<void()> work) {
    if (QThread::currentThread() == m_view.thread()) {
        work();
        return;
    }
    // A request still queued when the view goes is dropped with it.
    QMetaObject::invokeMethod(&m_view, std::move(work), Qt::QueuedConnection);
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

void CViewSupervision::ConfigureStation(CSkinny& station) {
    station.SetEvents(m_view.StationEvents());
}

bool CViewSupervision::TimerArmed(int id) const {
    auto it = m_timers.find(id);
    return it != m_timers.end() && it->second->isActive();
}

void CViewSupervision::ArmNow(int id, int periodMs) {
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
        case kResetDelayTimerId:
            m_supervisor->OnResetDelayTimer();
            break;
        case kLowSignalTimerId:
            m_supervisor->OnLowSignalTimer();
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
    m_supervision = std::make_unique<CViewSupervision>(*this, m_host);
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

void CZARNView::GoOffHookForKeys() {
    if (auto station = Station(); station && !station->IsConnected())
        station->SendStationOffHookMsg();
}

}  // namespace zarn::app
