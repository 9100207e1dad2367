#pragma once
// Keeps the phone registered: the view's WM_RESET_SKINNY handling, the
// registration worker that provisions, walks the failover list of eight
// CallManagers and creates or resets the station, the view's registration,
// low-signal and NAT port timers, and the background service (battery, VPN,
// overdue registrations). No Qt: the phone view owns one and forwards to it.
//
// Threads:
//  - User-interface thread: every On... entry point, Start and Close. None of
//    them waits for the worker or the background thread, except Close, which
//    joins them.
//  - Registration worker: one thread for the supervisor's life. Requests are
//    queued and merged (several resets waiting become one); it provisions,
//    creates or resets the station, runs the NAT probe and registers.
//  - Background thread: a 10-s check on the injected clock.
// The worker and the background thread reach the view only through posted
// window messages and ISupervisorView, whose implementation posts too.
#include <array>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "Clock.h"
#include "NatProbe.h"
#include "NetworkServices.h"
#include "PowerStatus.h"
#include "Provisioning.h"
#include "Skinny.h"
#include "StationHost.h"
#include "Window.h"
#include "WorkerLoop.h"
#include "ZarnApp.h"

// Timers by id and period: 166 is the worker's own, 167 and 169 the view's.
constexpr int kResetDelayTimerId = 166;
constexpr int kLowSignalTimerId = 167;
constexpr int kPortsTranslationTimerId = 169;
constexpr int kResetDelayTimerMs = 2000;
constexpr int kLowSignalTimerMs = 10000;
constexpr int kPortsTranslationTimerMs = 55000;
// The battery icon control of the view.
constexpr int kBatteryIconId = 1073;

// What the supervisor asks of the view. Called from the worker and the
// background thread (and the user-interface thread); an implementation only
// queues the request to the user-interface thread and never waits for it.
class ISupervisorView {
public:
    virtual ~ISupervisorView() = default;
    // Arms (again) or kills one of the view's timers 167, 169.
    virtual void ArmTimer(int id, int periodMs) = 0;
    virtual void KillTimer(int id) = 0;
    // Shows the battery icon 1073 still with this image and repaints it.
    virtual void SetBatteryImage(int image) = 0;
};

// What the supervisor needs from the rest of the program; the defaults use
// the application's services. Tests override what they fake.
class ISupervisorHost {
public:
    virtual ~ISupervisorHost() = default;
    // Settings snapshots and device checks; the station gets the same host.
    virtual IStationHost& StationHost() = 0;
    // Local address services and the NAT values.
    virtual CNetworkServices& Net() { return theApp.Net(); }
    // The address the station announces.
    virtual std::string LocalAddress() { return Net().GetsLocalIpAddress(); }
    // A new station for the first usable entry.
    virtual std::shared_ptr<CSkinny> MakeStation(zarn::platform::HWND view, int localRtpPort,
                                                 int port, const std::string& host,
                                                 const std::string& mac, int deviceType,
                                                 const CSkinnySettings& settings,
                                                 zarn::platform::IClock& clock);
    // Plugs the control API, sounds and frame into a new station.
    virtual void ConfigureStation(CSkinny& station) { (void)station; }
    virtual CProvisioning::Services ProvisioningServices() {
        return CProvisioning::DefaultServices();
    }
    // Runs the NAT probe for a local port; nullopt when it failed.
    virtual std::optional<NatProbeResult> RunNatProbe(int localPort);
    virtual CPowerStatus ReadPowerStatus() { return ReadPowerSupply(); }
    // The device type name (`sDeviceType`, default "7960").
    virtual std::string DeviceTypeName();
    // The CallManager that accepted the registration (`IpAddress`, `Port`).
    virtual void SaveRegisteredCallManager(const std::string& address, int port);
    // The device model text (the platform's, which $ZARN_DEVICE_MODEL replaces).
    virtual std::string DeviceModel();
    // The Wi-Fi monitor, started and stopped by the background thread.
    virtual void StartWifiMonitor() {}
    virtual void StopWifiMonitor() {}
    // The low-signal sound; played asynchronously.
    virtual void PlayLowSignalSound() {}
};

// The SCCP device type of a `sDeviceType` name (names compared exactly; 7 otherwise).
int DeviceTypeFromName(const std::string& name);
// A CallManager port text: 1..65535, else the SCCP port 2000.
int CallManagerPort(const std::string& text);

class CRegistrationSupervisor {
public:
    static constexpr int kWatchdogSeconds = 20;
    static constexpr int kBackgroundPeriodMs = 10000;
    static constexpr int kPasses = 24;
    static constexpr int kUnregisterTries = 3;
    // The worker hands the texts of a request to the view when it goes idle,
    // or once one of its waits (a download, a connect) lasts this long.
    static constexpr int kHoldTextsMs = 300;

    CRegistrationSupervisor(
        zarn::platform::HWND view, ISupervisorView& viewOps, ISupervisorHost& host,
        zarn::platform::IClock& clock = zarn::platform::SystemClock::Instance());
    ~CRegistrationSupervisor();  // Close()
    CRegistrationSupervisor(const CRegistrationSupervisor&) = delete;
    CRegistrationSupervisor& operator=(const CRegistrationSupervisor&) = delete;

    // Starts the worker and the background thread; the background thread
    // starts the Wi-Fi monitor and posts the first WM_RESET_SKINNY.
    void Start();
    // The view's close: stops both threads, kills the view's timers, ends a
    // connected call, unregisters (a bounded number of tries) and drops the
    // station. Call it while the view (and its ISupervisorView) still exists;
    // a second call does nothing.
    void Close();

    // ---- user-interface thread ----
    // WM_RESET_SKINNY: 0 register again, 1 after a settings or MAC change,
    // 2 without provisioning when the list has a usable entry.
    void OnResetSkinny(zarn::platform::LPARAM reason);
    // Timer 166 (the worker runs it itself when it is due; tests call it):
    // the worker registers the station prepared by the last attempt.
    void OnResetDelayTimer();
    // Timer 167 (armed by the Wi-Fi monitor): ends a call and re-registers.
    void OnLowSignalTimer();
    // Timer 169: the worker refreshes the NAT public port.
    void OnPortsTranslationTimer();
    // WM_REFRESH_NAT_PORT: the worker refreshes the port itself just before
    // it registers, so nothing is left to do here; returns at once.
    void OnRefreshNatPort() {}
    // WM_SKINNY_REGISTERED: saves the CallManager as `IpAddress` and `Port`.
    void OnSkinnyRegistered(zarn::platform::WPARAM port, const std::string& address);
    // A status text that changed starts the list walk again at entry 0.
    void ResetCallManagerIndex();

    // The station, for calls from the user interface; null before the first
    // attempt and after Close. Holders keep it alive.
    std::shared_ptr<CSkinny> Station() const;

    // ---- background service ----
    // One 10-s check (the background thread runs it; tests call it).
    void RunBackgroundCheck();

    // ---- for tests and the statistics ----
    int CallManagerIndex() const;
    CallManagerList CallManagers() const;
    // Requests the worker has run (merged requests count once).
    int ResetsRun() const;
    // True once the worker has nothing queued and is not running a request.
    bool WorkerIdle() const;
    // Timer 166 is armed.
    bool ResetDelayArmed() const;

private:
    struct Requests {
        bool reset = false;
        bool provision = false;  // merged: any waiting request asked for provisioning
        bool registerNow = false;
        bool refreshNat = false;
    };
    void Enqueue(const std::function<void(Requests&)>& change);
    void WorkerMain();
    // Waits for a request, the stop or timer 166. m_lock held.
    void WaitForWork(std::unique_lock<std::mutex>& lock);
    bool HasWork() const;  // m_lock held
    // The worker's own next attempt, queued without the view's round trip.
    void RetryFromWorker();
    // CZARNView::Reinstantiate: false when it gave up before choosing an entry.
    bool Reinstantiate(bool withProvisioning);
    // Takes the configured CallManager from a provisioned walk, or puts it
    // back into one that lost it (in the first empty entry). m_lock held.
    void KeepConfiguredCallManager(CallManagerList& list);
    void RegisterStation();
    void PortsTranslation();
    CSkinnySettings StationSettings();
    void PostReset(zarn::platform::LPARAM reason);
    bool Stopping() const;

    zarn::platform::HWND m_view;
    ISupervisorView& m_viewOps;
    ISupervisorHost& m_host;
    zarn::platform::IClock& m_clock;

    mutable std::mutex m_lock;  // guards everything below up to the threads
    std::condition_variable m_wake;
    Requests m_requests;
    std::optional<zarn::platform::TimePoint> m_resetDue;  // timer 166
    int m_clockListener = 0;
    bool m_busy = false;
    bool m_stop = false;
    bool m_started = false;
    int m_resetsRun = 0;
    std::shared_ptr<CSkinny> m_station;
    // Failover list, written by the worker; the index and attempts choose the
    // next attempt and persist across requests.
    CallManagerList m_list;
    int m_nCallManagerIndex = 0;
    int m_nAttempts = 0;
    // Set by a settings change: the configured server comes first from then on.
    bool m_configuredFirst = false;
    // The first entry of the first walk after start or a settings change: the
    // CallManager the user configured. A failover's save replaces `IpAddress`
    // and `Port`, so later walks get it back from here.
    CallManagerEntry m_configured;
    bool m_takeConfigured = true;  // the next provisioned walk names it

    // Worker-only state.
    std::string m_szMacAddress;
    int m_nDeviceType = 7;
    int m_nLocalRtpPort = 0;
    bool m_bKeepProbing = true;  // false once the NAT probe has settled

    std::mutex m_checkLock;  // one background check at a time; guards m_battery
    int m_battery = -1;      // the image last shown

    // Background thread until it is joined, then Close.
    bool m_wifiMonitorStarted = false;

    std::thread m_worker;
    zarn::platform::WorkerLoop m_background;
};
