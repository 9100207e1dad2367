/*
 * Keeps a station registered with one of several CallManagers. Window messages and timers only set
 * flags in m_requests under m_lock; a single worker thread takes them and does the slow work of
 * provisioning, NAT probing and connecting. A reset picks a server and prepares the station, then
 * arms m_resetDue, and when that delay ends the worker registers; a failed start asks for another
 * reset. A separate background timer watches the battery, the VPN and the age of the registration.
 * Start begins both threads of work, and Close must end them before the station is let go.
 */
#include "RegistrationSupervisor.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "DeviceModel.h"
#include "LongWait.h"
#include "MessageBox.h"
#include "NatProbe.h"
#include "RegistryKey.h"
#include "Settings.h"
#include "StationMessages.h"
#include "Tftp.h"
#include "ZarnApp.h"

using zarn::platform::HWND;
using zarn::platform::LPARAM;
using zarn::platform::Millis;
using zarn::platform::WPARAM;

namespace {

constexpr uint32_t kBackgroundTimer = 1;
// Port used when an entry's port text is not a number from 1 to 65535.
constexpr int kSccpPort = 2000;

CRegistryKey ProductKey() {
    return CRegistryKey(HKEY_CURRENT_USER, kKeySoftware, kKeyVendor, kKeyProduct);
}

// The port is not asked for here, since CallManagerPort supplies one for an empty text.
bool Usable(const CallManagerEntry& entry, const std::string& mac) {
    return !entry.host.empty() && !mac.empty();
}

}  // namespace

// ---- helpers ----------------------------------------------------------------

int DeviceTypeFromName(const std::string& name) {
    static const std::pair<const char*, int> kTypes[] = {
        {"30 SP+", 1},   {"12 SP+", 2},   {"12 SP", 3},    {"12 S", 4},       {"30 VIP", 5},
        {"7910", 6},     {"7960", 7},     {"7940", 8},     {"7935", 9},       {"VGC", 10},
        {"TURRET", 304}, {"2811", 254},   {"7961", 30018}, {"Analog", 30027}, {"7936", 30019},
        {"7912", 30007}, {"7920", 30002}, {"7905", 20000}, {"7970", 30006},   {"IPC", 30016}};
    for (const auto& [typeName, number] : kTypes)
        if (name == typeName) return number;
    // An unknown name is treated like "7960"; the match above is exact, including case.
    return 7;
}

// Never fails: "2001" gives 2001, while "", "20a" and "70000" all give 2000. The length limit
// keeps atoi from overflowing.
int CallManagerPort(const std::string& text) {
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return kSccpPort;
    int port = std::atoi(text.c_str());
    return port >= 1 && port <= 65535 ? port : kSccpPort;
}

std::shared_ptr<CSkinny> ISupervisorHost::MakeStation(HWND view, int localRtpPort, int port,
                                                      const std::string& host,
                                                      const std::string& mac, int deviceType,
                                                      const CSkinnySettings& settings,
                                                      zarn::platform::IClock& clock) {
    return std::make_shared<CSkinny>(view, localRtpPort, port, host, mac, deviceType, settings,
                                     clock);
}

std::optional<NatProbeResult> ISupervisorHost::RunNatProbe(int localPort) {
    NatProbeResult result;
    // Uses the default program, store and waiting time, so the calling thread may be held for up
    // to 6 s.
    if (!CNatProbe().Run(localPort, result)) return std::nullopt;
    return result;
}

std::string ISupervisorHost::DeviceModel() { return zarn::platform::DeviceModel(); }

std::string ISupervisorHost::DeviceTypeName() {
    std::string name = "7960";
    ProductKey().GetString("sDeviceType", name);
    return name;
}

void ISupervisorHost::SaveRegisteredCallManager(const std::string& address, int port) {
    CRegistryKey key = ProductKey();
    key.SetString("IpAddress", address);
    key.SetString("Port", std::to_string(port));
}

// ---- life -----------------------------------------------------------------------

CRegistrationSupervisor::CRegistrationSupervisor(HWND view, ISupervisorView& viewOps,
                                                 ISupervisorHost& host,
                                                 zarn::platform::IClock& clock)
    : m_view(view),
      m_viewOps(viewOps),
      m_host(host),
      m_clock(clock),
      m_background("bgservice", clock) {
    // A virtual clock's jumps reach timer 166 through the worker's wait.
    if (m_clock.IsVirtual())
        m_clockListener = m_clock.AddListener([this] {
            // Taking the lock before notifying closes the gap between the worker's look at the
            // clock and its wait; without it a jump in that gap would be missed.
            std::lock_guard lock(m_lock);
            m_wake.notify_all();
        });
}

CRegistrationSupervisor::~CRegistrationSupervisor() {
    // Close comes first because the worker still relies on the listener to wake it. The listener
    // captures this, so it has to be gone before the members are.
    Close();
    if (m_clockListener) m_clock.RemoveListener(m_clockListener);
}

void CRegistrationSupervisor::Start() {
    {
        std::lock_guard lock(m_lock);
        // A second Start does nothing. Clearing m_stop lets Enqueue accept requests again after an
        // earlier Close.
        if (m_started) return;
        m_started = true;
        m_stop = false;
    }
    m_worker = std::thread([this] { WorkerMain(); });
    m_background.Start();
    m_background.Post([this] {
        // That model's own Wi-Fi software stays in charge.
        if (!zarn::platform::DeviceModelContainsUpper(m_host.DeviceModel(), {"SYMBOL MC50"})) {
            m_host.StartWifiMonitor();
            m_wifiMonitorStarted = true;
        }
        PostReset(0);  // the first registration
    });
    m_background.SetTimer(kBackgroundTimer, Millis(kBackgroundPeriodMs),
                          [this] { RunBackgroundCheck(); });
}

// The order matters: raise the stop flag, stop the background service, join the worker, and only
// then take down timers and station. The exchange of m_started lets one caller alone do the
// teardown.
void CRegistrationSupervisor::Close() {
    bool started;
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
        started = std::exchange(m_started, false);
        // Wakes a worker that sleeps without a deadline, so the join below can finish.
        m_wake.notify_all();
    }
    if (!started) return;  // never started, or closed already
    m_background.Stop();
    theApp.Trace("BackgroundServiceThread - finished");
    if (std::exchange(m_wifiMonitorStarted, false)) m_host.StopWifiMonitor();
    m_worker.join();
    // Done after the join because the worker arms the translation timer itself and could otherwise
    // set it again.
    for (int id : {kLowSignalTimerId, kPortsTranslationTimerId}) m_viewOps.KillTimer(id);
    std::shared_ptr<CSkinny> station;
    {
        std::lock_guard lock(m_lock);
        // Moving the pointer out makes Station() return null from here on, and the slow calls
        // below run without the lock.
        station = std::move(m_station);
    }
    if (!station) return;
    if (station->IsConnected()) station->EndCall();
    if (station->IsRegistered() || station->HasReceiveThread()) {
        // Stops at the first Unregister that returns true and gives up after kUnregisterTries, so
        // a silent server cannot make the number of tries endless.
        for (int i = 0; i < kUnregisterTries && !station->Unregister(); ++i) {
        }
    }
    // The station closes its connection and joins its threads when the last
    // holder lets go: here, unless the user interface still holds a copy.
}

// Takes m_lock itself, and the mutex is not recursive, so it must not be called with the lock
// held.
bool CRegistrationSupervisor::Stopping() const {
    std::lock_guard lock(m_lock);
    return m_stop;
}

// Returns a shared copy, so the caller's station stays alive even if Close drops the member
// meanwhile.
std::shared_ptr<CSkinny> CRegistrationSupervisor::Station() const {
    std::lock_guard lock(m_lock);
    return m_station;
}

int CRegistrationSupervisor::CallManagerIndex() const {
    std::lock_guard lock(m_lock);
    return m_nCallManagerIndex;
}

CallManagerList CRegistrationSupervisor::CallManagers() const {
    std::lock_guard lock(m_lock);
    return m_list;
}

int CRegistrationSupervisor::ResetsRun() const {
    std::lock_guard lock(m_lock);
    return m_resetsRun;
}

// A registration still waiting for its delay does not count as work; ResetDelayArmed tells about
// that one.
bool CRegistrationSupervisor::WorkerIdle() const {
    std::lock_guard lock(m_lock);
    return !m_busy && !HasWork();
}

bool CRegistrationSupervisor::ResetDelayArmed() const {
    std::lock_guard lock(m_lock);
    return m_resetDue.has_value();
}

// Reads the flags without locking, so the caller must hold m_lock.
bool CRegistrationSupervisor::HasWork() const {
    const Requests& r = m_requests;
    return r.reset || r.registerNow || r.refreshNat;
}

void CRegistrationSupervisor::PostReset(LPARAM reason) {
    SafePostMessage(m_view, WM_RESET_SKINNY, 0, reason);
}

// ---- requests ---------------------------------------------------------------------

void CRegistrationSupervisor::Enqueue(const std::function<void(Requests&)>& change) {
    // The change runs under the lock, which lets it alter other guarded members too, but it must
    // not call anything that locks again. Once m_stop is set it is not run at all.
    std::lock_guard lock(m_lock);
    if (m_stop) return;
    change(m_requests);
    m_wake.notify_all();
}

void CRegistrationSupervisor::OnResetSkinny(LPARAM reason) {
    if (reason == 1) {  // changed settings: the walk starts again at the configured server
        std::lock_guard lock(m_lock);
        m_configuredFirst = true;
        // Makes KeepConfiguredCallManager take the first server of the next provisioned list as
        // the new configured one.
        m_takeConfigured = true;
        m_nCallManagerIndex = 0;
        m_nAttempts = 0;
    }
    Enqueue([reason](Requests& r) {
        r.reset = true;
        // Requests that arrive before the worker wakes are merged into one run. Reason 2 asks for
        // no provisioning but cannot cancel it: 0 followed by 2 still provisions.
        r.provision = r.provision || reason != 2;
        r.registerNow = false;  // the new attempt registers 2 s after it is prepared
    });
}

void CRegistrationSupervisor::OnResetDelayTimer() {
    theApp.Trace("ResetDelayTimerProc - started");
    Enqueue([this](Requests& r) {
        // Clears the deadline so that WaitForWork does not start a second registration for the
        // same delay.
        m_resetDue.reset();
        if (!r.reset) r.registerNow = true;  // a waiting reset prepares a newer attempt
    });
}

void CRegistrationSupervisor::RetryFromWorker() {
    // Same flags as a reset with reason 0, but set directly instead of through the view's message
    // queue. The worker finds them when it next looks for work.
    Enqueue([](Requests& r) {
        r.reset = true;
        r.provision = true;
        r.registerNow = false;
    });
}

void CRegistrationSupervisor::OnPortsTranslationTimer() {
    // Only sets a flag; ticks that arrive while the worker is busy collapse into one probe.
    Enqueue([](Requests& r) { r.refreshNat = true; });
}

void CRegistrationSupervisor::OnLowSignalTimer() {
    theApp.Trace("ResetDelayTimerProc - started");
    // Killing the timer first makes it a single shot, even when there turns out to be no
    // registered station.
    m_viewOps.KillTimer(kLowSignalTimerId);
    std::shared_ptr<CSkinny> station = Station();
    if (!station || !station->IsRegistered()) return;
    m_host.PlayLowSignalSound();
    if (station->IsConnected()) station->EndCall();
    SafePostMessage(m_view, WM_SKINNY_PROMPT_TEXT, 0, 0, " Low WiFi Signal...");
    PostReset(0);
}

void CRegistrationSupervisor::OnSkinnyRegistered(WPARAM port, const std::string& address) {
    // The check precedes the cast to int and keeps an unusable address or port from replacing the
    // saved one.
    if (address.empty() || port < 1 || port > 65535) {
        theApp.TraceF("CZARNView - registered CallManager '%s':%lu not saved", address.c_str(),
                      static_cast<unsigned long>(port));
        return;
    }
    m_host.SaveRegisteredCallManager(address, static_cast<int>(port));
}

void CRegistrationSupervisor::ResetCallManagerIndex() {
    std::lock_guard lock(m_lock);
    // Both values go back together; a leftover attempt count would cut the first server's two
    // tries to one.
    m_nCallManagerIndex = 0;
    m_nAttempts = 0;
}

void CRegistrationSupervisor::WorkerMain() {
    pthread_setname_np(pthread_self(), "regworker");
    // The display texts of a request (and its requests for the view's timers)
    // go to the view in one hand-over when the worker goes idle, so texts that
    // change and change back within a failed attempt cost the view nothing;
    // a download or connect that turns out slow shows what came before it.
    zarn::platform::SetLongWaitNotice(
        [] {
            // Shows what has gathered so far, then opens a new batch for the texts that follow the
            // long wait.
            DisplayBatch::Flush();
            DisplayBatch::Open();
        },
        std::chrono::milliseconds(kHoldTextsMs));
    for (;;) {
        Requests work;
        {
            std::unique_lock lock(m_lock);
            if (!m_stop && !HasWork()) {
                // The hand-over to the view runs without the lock, so callers of Station() and the
                // like are not held up. m_busy falls only afterwards, so an idle worker has
                // already delivered its texts. Work that arrives in the gap is not lost, because
                // WaitForWork looks at the flags before it sleeps.
                lock.unlock();
                DisplayBatch::Flush();
                lock.lock();
                m_busy = false;
                WaitForWork(lock);
            }
            if (m_stop) {
                DisplayBatch::Discard();  // the view is closing
                return;
            }
            // Takes all waiting requests in one step; whatever is posted during the run stays for
            // the next round.
            work = std::exchange(m_requests, {});
            m_busy = true;
            if (work.reset) ++m_resetsRun;
        }
        DisplayBatch::Open();
        // A reset goes first and rules out registering in the same round, since it arms a fresh
        // delay for the attempt it prepares. The stop flag is looked at again before each further
        // step because the one before may have taken seconds.
        if (work.reset) Reinstantiate(work.provision);
        if (work.refreshNat && !Stopping()) PortsTranslation();
        if (work.registerNow && !work.reset && !Stopping()) RegisterStation();
    }
}

// Enters and returns with the lock held. The loop looks at everything again after each wake, so a
// spurious one does no harm.
void CRegistrationSupervisor::WaitForWork(std::unique_lock<std::mutex>& lock) {
    for (;;) {
        if (m_stop || HasWork()) return;
        // Waiting requests were tested first, so a reset that arrives as the delay ends wins over
        // the old registration. With only a NAT refresh waiting, the expired deadline stays and is
        // served on the next call.
        if (m_resetDue && m_clock.Now() >= *m_resetDue) {
            m_resetDue.reset();
            theApp.Trace("ResetDelayTimerProc - started");
            m_requests.registerNow = true;
            return;
        }
        // The remaining time is worked out anew on each turn. A virtual clock's time says nothing
        // about how long to sleep in real time.
        if (m_resetDue && !m_clock.IsVirtual())
            m_wake.wait_for(lock, *m_resetDue - m_clock.Now());
        else
            m_wake.wait(lock);  // a virtual clock's listener wakes it on each jump
    }
}

// ---- the registration worker --------------------------------------------------------

bool CRegistrationSupervisor::Reinstantiate(bool withProvisioning) {
    // Prepares the next attempt but does not register: it settles the server list, picks an entry,
    // points the station at it and arms the delay. False means it ended before choosing an entry;
    // true is also returned when no entry was usable.
    theApp.TraceF("CZARNView::Reinstantiate started %s",
                  withProvisioning ? "with TFTP" : "(no TFTP)");
    theApp.TraceF("Broadcast addr: %s", theApp.GetBroadcastAddress().c_str());
    IStationHost& stationHost = m_host.StationHost();
    // The settings are held as shared snapshots, so this run works with one consistent set even if
    // they are replaced meanwhile.
    std::shared_ptr<const CFrameSettings> frame = stationHost.Frame();
    std::shared_ptr<const CAppSettings> app = stationHost.App();
    if (!frame || !app) return false;

    m_szMacAddress = frame->m_szMac;
    CallManagerList list = CallManagers();
    // An entry counts here only with both host and port. A reset without provisioning therefore
    // still provisions when the list has none.
    bool hasEntry = false;
    for (const CallManagerEntry& e : list)
        hasEntry = hasEntry || (!e.host.empty() && !e.port.empty());

    if (withProvisioning || !hasEntry) {
        // Needs a device address and at least one way to a TFTP server: either configured address
        // or DHCP. Without them the run ends and no new delay is armed, so the next attempt takes
        // a new request.
        if ((frame->m_sTftpServer.empty() && frame->m_sTftpServer2.empty() &&
             !frame->m_bTftpUseDHCP) ||
            m_szMacAddress.empty()) {
            zarn::platform::MessageBoxAsync(
                {m_view, theApp.GetString("idMissingCallManagerOrMacMessage"),
                 "Set the TFTP server IP address and device MAC address first",
                 zarn::platform::MB_ICONEXCLAMATION | zarn::platform::MB_SETFOREGROUND});
            return false;
        }
        CProvisioning::Services services = m_host.ProvisioningServices();
        // A close does not wait for the rest of a provisioning run.
        services.retrieveFile = [this, download = std::move(services.retrieveFile)](
                                    const std::string& server, const std::string& file,
                                    const std::string& local) {
            return Stopping() ? static_cast<int>(TFTP_ERROR_TIMEOUT)
                              : download(server, file, local);
        };
        CProvisioning provisioning(m_view, std::move(services));
        ProvisioningInput input = MakeProvisioningInput(*frame, *app, stationHost.WifiSignal());
        {
            std::lock_guard lock(m_lock);
            // Read under the lock because OnResetSkinny sets it from outside the worker.
            input.configuredFirst = m_configuredFirst;
        }
        // Runs without m_lock, since downloads are slow and the accessors must stay responsive.
        const bool provisioned = provisioning.DoTftp(input);
        if (provisioned)
            list = provisioning.GetCallManagers();
        else
            list = CProvisioning::TftpServersOnly(frame->m_sTftpServer, frame->m_sTftpServer2);
        std::lock_guard lock(m_lock);
        // Only a provisioned list may set or receive the configured server. After a failed run
        // m_takeConfigured stays pending for the next good one.
        if (provisioned) KeepConfiguredCallManager(list);
        m_list = list;
    }
    if (Stopping()) return false;

    m_nDeviceType = DeviceTypeFromName(m_host.DeviceTypeName());

    // Each pass looks at one entry, moves on when it is unusable and ends the method at the first
    // usable one; kPasses bounds the search.
    for (int pass = 0; pass < kPasses; ++pass) {
        {
            std::lock_guard lock(m_lock);
            // Drops a deadline left by an earlier attempt, so that nothing registers later if no
            // entry proves usable.
            m_resetDue.reset();
        }
        m_viewOps.KillTimer(kLowSignalTimerId);
        CallManagerEntry entry;
        {
            std::lock_guard lock(m_lock);
            // The index is read under the lock for each pass, because a reset from outside may set
            // it back to 0 at any time.
            entry = list[m_nCallManagerIndex];
            if (!Usable(entry, m_szMacAddress)) {
                // Tries are counted per server, so the next one starts from zero; the modulo leads
                // from the last entry back to the first.
                m_nAttempts = 0;
                m_nCallManagerIndex = (m_nCallManagerIndex + 1) % kCallManagerCount;
                continue;
            }
        }
        const int port = CallManagerPort(entry.port);
        // Comparing texts shows when the default stepped in: "70000" became 2000.
        if (std::to_string(port) != entry.port)
            theApp.TraceF("CZARNView::Reinstantiate - CallManager port '%s' unusable; %d used",
                          entry.port.c_str(), port);
        // Killing before arming starts the full period again from this attempt.
        m_viewOps.KillTimer(kPortsTranslationTimerId);
        m_viewOps.ArmTimer(kPortsTranslationTimerId, kPortsTranslationTimerMs);

        std::shared_ptr<CSkinny> station = Station();
        if (!station) {
            station = m_host.MakeStation(m_view, m_nLocalRtpPort, port, entry.host, m_szMacAddress,
                                         m_nDeviceType, StationSettings(), m_clock);
            // The station gets its host and its configuration before it is stored in m_station, so
            // no other thread can fetch one that is half set up.
            station->SetHost(&stationHost);
            m_host.ConfigureStation(*station);
            std::lock_guard lock(m_lock);
            m_station = station;
        } else {
            // Later attempts point the same object at the new server, so copies held elsewhere
            // stay valid.
            station->SetSettings(StationSettings());
            station->ResetSkinny(m_nLocalRtpPort, port, entry.host, m_szMacAddress, m_nDeviceType);
        }
        {
            std::lock_guard lock(m_lock);
            // Each server gets two attempts: the first leaves the count at 1, the second reaches
            // 2, clears it and moves the index on. From then on CallManagerIndex() names the next
            // server, not the one being tried.
            if (++m_nAttempts >= 2) {
                m_nAttempts = 0;
                m_nCallManagerIndex = (m_nCallManagerIndex + 1) % kCallManagerCount;
            }
            // Set last, once the station is ready; WaitForWork turns it into a registration when
            // the time has come.
            m_resetDue = m_clock.Now() + Millis(kResetDelayTimerMs);
        }
        return true;
    }
    theApp.Trace("CZARNView::Reinstantiate - no usable CallManager in the list");
    return true;
}

// Keeps the server the user configured in the walk even when a later provisioning run returns a
// list without it. The caller must hold m_lock.
void CRegistrationSupervisor::KeepConfiguredCallManager(CallManagerList& list) {
    // The exchange uses the request up, so later lists are compared with this choice instead of
    // replacing it. The list itself is not changed in this branch.
    if (std::exchange(m_takeConfigured, false)) {
        // Cleared first, so a list without any host leaves no configured server behind.
        m_configured = {};
        for (const CallManagerEntry& e : list) {
            if (!e.host.empty()) {
                m_configured = e;
                break;
            }
        }
        return;
    }
    if (m_configured.host.empty()) return;
    // Host and port must both match; the same host on another port counts as a different server.
    for (const CallManagerEntry& e : list)
        if (e.host == m_configured.host && e.port == m_configured.port) return;
    for (CallManagerEntry& e : list) {
        // Goes into the first free slot, which leaves the provisioned servers where they are. A
        // full list stays as it is.
        if (e.host.empty()) {
            e = m_configured;
            theApp.TraceF("CZARNView::Reinstantiate - configured CallManager %s:%s added",
                          e.host.c_str(), e.port.c_str());
            return;
        }
    }
}

// The 2-s timer's work, on the worker: the station connects and registers here,
// so the user-interface thread never waits for a CallManager.
void CRegistrationSupervisor::RegisterStation() {
    std::shared_ptr<CSkinny> station = Station();
    if (!station) return;
    // A station that is not ready is prepared anew by a reset rather than registered.
    if (!station->IsReady()) {
        RetryFromWorker();
        return;
    }
    // Without a local address no server could be reached, so the failure is not held against the
    // current one: the walk returns to the first entry with a host and the attempts start again.
    // If no entry has a host, the index stays 0.
    if (station->GetLocalAddress() == 0) {
        std::lock_guard lock(m_lock);
        m_nCallManagerIndex = 0;
        for (int i = 0; i < kCallManagerCount; ++i) {
            if (!m_list[i].host.empty()) {
                m_nCallManagerIndex = i;
                break;
            }
        }
        m_nAttempts = 0;
    } else {
        // Must precede StationSettings(), which reads the local port and the public mapping that
        // this call settles.
        PortsTranslation();
        station->SetSettings(StationSettings());
        bool registered = station->Register();
        std::shared_ptr<const CFrameSettings> frame = m_host.StationHost().Frame();
        station->SetAnswerOptions(frame->m_profile.m_bAutoAnswer,
                                  frame->m_profile.m_nAutoAnswerRings,
                                  frame->m_profile.m_bDoNotDisturb);
        // Stopped at Register's own checks (VPN, network, signal): the
        // background check and the Wi-Fi monitor ask for the next attempt,
        // not a loop of provisioning runs from here.
        if (registered || station->RegisterBlocked()) return;
        theApp.Trace("CZARNView - the registration could not start; trying again");
    }
    // Reached without a local address or after a registration that could not start; the next round
    // provisions again and arms its own delay.
    RetryFromWorker();
}

// Builds a fresh snapshot on each call, since the address and the NAT mapping may change between
// preparing and registering.
CSkinnySettings CRegistrationSupervisor::StationSettings() {
    CNetworkServices& net = m_host.Net();
    CSkinnySettings settings;
    settings.sLocalIpAddress = m_host.LocalAddress();
    // Lets the station take its address from the connection unless one was chosen explicitly.
    settings.bAddressFromConnection = !net.IsAddressChosen();
    settings.nLocalRtpPort = m_nLocalRtpPort;
    std::shared_ptr<const CAppSettings> app = m_host.StationHost().App();
    settings.bNatTraversal = app && app->NatTraversal();
    settings.bBehindNat = net.IsBehindNat();
    settings.nNatPublicPort = net.GetPublicPort();
    return settings;
}

// CZARNView::PortsTranslationProc, on the worker (the probe may take seconds).
void CRegistrationSupervisor::PortsTranslation() {
    CNetworkServices& net = m_host.Net();
    std::shared_ptr<const CAppSettings> app = m_host.StationHost().App();
    // With NAT traversal off no probe runs, and the initial port is taken anew each time.
    if (!app || !app->NatTraversal()) {
        m_nLocalRtpPort = net.GetInitialPort();
        return;
    }
    // The mapping is settled already. Reinstantiate arms the timer again for every attempt, so it
    // has to be stopped here too.
    if (!m_bKeepProbing) {
        m_viewOps.KillTimer(kPortsTranslationTimerId);
        return;
    }
    theApp.Trace("PortsTranslationProc - sending QStun request...");
    // The port is taken once and then kept, so that successive probes test the same one.
    if (m_nLocalRtpPort == 0) m_nLocalRtpPort = net.GetInitialPort();
    // Until the probe answers, the device's own address and local port stand as the public ones.
    // They also remain in place when it fails or finds no NAT.
    net.SetPublicAddress(net.GetAdapterIpAddress());
    net.SetPublicPort(static_cast<uint16_t>(m_nLocalRtpPort));
    std::optional<NatProbeResult> result = m_host.RunNatProbe(m_nLocalRtpPort);
    if (!result) {
        // Not settled: timer 169 stays armed and the next tick probes again.
        net.SetBehindNat(false);
        theApp.Trace("PortsTranslationProc - Failed to detect NAT");
        return;
    }
    net.SetBehindNat(result->behindNat);
    if (result->behindNat) {
        net.SetPublicAddress(result->publicAddress);
        net.SetPublicPort(static_cast<uint16_t>(result->publicPort));
        theApp.Trace("PortsTranslationProc - We are behind NAT device");
        theApp.TraceF("PortsTranslationProc - Public IP address [%s], public port [%d]",
                      result->publicAddress.c_str(), result->publicPort);
        // A NAT that keeps the port, such as 5004 seen as 5004, needs no more probes. If 5004
        // shows up as 62000 the mapping may change again, so the timer goes on.
        if (result->publicPort == m_nLocalRtpPort)
            m_bKeepProbing = false;
        else
            theApp.Trace("PortsTranslationProc - NAT device changes ports, will keep probing...");
    } else {
        m_bKeepProbing = false;
        theApp.Trace("PortsTranslationProc - We are not NATed");
    }
    if (!m_bKeepProbing) m_viewOps.KillTimer(kPortsTranslationTimerId);
}

// ---- background service -------------------------------------------------------------

void CRegistrationSupervisor::RunBackgroundCheck() {
    // Lets one check run at a time, which also covers m_battery.
    std::lock_guard check(m_checkLock);
    // The view is called only when the image differs from the last one; nullopt leaves the old
    // image in place.
    if (std::optional<int> image = BatteryImage(m_host.ReadPowerStatus());
        image && *image != m_battery) {
        m_battery = *image;
        m_viewOps.SetBatteryImage(*image);
    }
    std::shared_ptr<CSkinny> station = Station();
    if (m_host.StationHost().VpnConnected()) {
        if (!station) return;
        std::optional<Millis> age = station->RegistrationAge();
        // Reason 0 makes this a reset with provisioning, and the station's call state is not
        // looked at. Without an age there is nothing to time.
        if (age && *age > std::chrono::seconds(kWatchdogSeconds)) {
            theApp.TraceF(
                "Detected %d sec from last registration start and we are still not registered. "
                "Re-registering...",
                static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(*age).count()));
            PostReset(0);
        }
    } else {
        theApp.Trace("Detected no VPN connection");
        // Repeated on each check while the VPN is down, but only once a station exists.
        if (station) PostReset(0);
    }
}
