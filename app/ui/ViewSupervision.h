#pragma once
// The view's side of the registration supervisor: its timers are QTimers
// owned by the view and keyed by timer id, armed and killed only on the
// user-interface thread (requests from the worker and the background thread
// are posted); the battery image goes to the view's icon.
#include <QObject>
#include <QPointer>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "RegistrationSupervisor.h"

class CSettings;

class QTimer;

namespace zarn::app {

class CZARNView;
class CViewWifi;

class CViewSupervision final : public ISupervisorView, public ISupervisorHost {
public:
    CViewSupervision(CZARNView& view, IStationHost& host, CSettings& settings);
    ~CViewSupervision() override;

    CRegistrationSupervisor& Supervisor() { return *m_supervisor; }
    void Start() { m_supervisor->Start(); }
    // Joins the supervisor's threads and lets go of the station.
    void Close();

    // ISupervisorView (any thread)
    void ArmTimer(int id, int periodMs) override;
    void KillTimer(int id) override;
    void SetBatteryImage(int image) override;
    // True while the view's timer `id` is armed (user-interface thread).
    bool TimerArmed(int id) const;

    // ISupervisorHost
    IStationHost& StationHost() override { return m_host; }
    // Every station made gets the control API's report sink and the view's sounds.
    void ConfigureStation(CSkinny& station) override;
    void StartWifiMonitor() override;
    void StopWifiMonitor() override;
    // Provisioning's language load also relabels the window.
    CProvisioning::Services ProvisioningServices() override;
    // The signal of the Wi-Fi checks: 0 (never low) without a wireless adapter.
    int WifiSignalForChecks() const;

private:
    // Runs `work` on the view's thread: at once when called there, else
    // queued. Requests queued together wake the view's thread once.
    void OnViewThread(std::function<void()> work);
    void ArmNow(int id, int periodMs);
    void Fire(int id);

    CZARNView& m_view;
    IStationHost& m_host;
    std::map<int, QTimer*> m_timers;  // children of the view; user-interface thread only
    // Work for the view's thread, in order; dropped when the supervision goes.
    struct Queued {
        std::mutex lock;
        std::vector<std::function<void()>> work;
    };
    std::shared_ptr<Queued> m_queued = std::make_shared<Queued>();
    std::unique_ptr<CViewWifi> m_wifi;
    std::unique_ptr<CRegistrationSupervisor> m_supervisor;
};

}  // namespace zarn::app
