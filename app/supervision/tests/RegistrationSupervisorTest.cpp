// The registration supervisor against scripted CallManagers on loopback: the
// failover walk, the registration worker's request queue, the watchdog, the
// NAT port refresh and the save of the CallManager that accepted the phone.
// The test thread plays the user-interface thread: it takes the view's
// messages from a queue window and hands them to the supervisor.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <iostream>
#include <map>

#include "MessageBox.h"
#include "Process.h"
#include "RegistrationSupervisor.h"
#include "RegistryKey.h"
#include "Settings.h"
#include "StationFakes.h"
#include "Tftp.h"

using zarn::platform::ManualClock;
using zarn::platform::Millis;
using zarn::platform::QueueWindow;
using zarn::testsupport::Bytes;
using zarn::testsupport::FrameMessage;
using zarn::testsupport::ScriptedCallManager;
using zarn::testsupport::TempHome;
using zarn::testsupport::WriteFile;

namespace {

std::string Member(int priority, const std::string& host, int port) {
    return "<member priority=\"" + std::to_string(priority) + "\"><callManager><processNodeName>" +
           host + "</processNodeName><ports><ethernetPhonePort>" + std::to_string(port) +
           "</ethernetPhonePort></ports></callManager></member>";
}

std::string PhoneConfig(const std::string& members) {
    return "<device><devicePool><callManagerGroup><members>" + members +
           "</members></callManagerGroup></devicePool></device>";
}

class FakeViewOps final : public ISupervisorView {
public:
    void ArmTimer(int id, int periodMs) override {
        std::lock_guard l(lock);
        armed[id] = periodMs;
    }
    void KillTimer(int id) override {
        std::lock_guard l(lock);
        armed.erase(id);
    }
    void SetBatteryImage(int image) override { battery = image; }
    bool Armed(int id) {
        std::lock_guard l(lock);
        return armed.count(id) != 0;
    }
    std::mutex lock;
    std::map<int, int> armed;  // id -> period [ms]
    std::atomic<int> battery{-1};
};

class TestHost final : public ISupervisorHost {
public:
    static constexpr int kLocalPort = -1;  // a probe answer naming the port probed
    IStationHost& StationHost() override { return station; }
    CNetworkServices& Net() override { return net; }
    std::string LocalAddress() override { return "127.0.0.1"; }
    CProvisioning::Services ProvisioningServices() override {
        CProvisioning::Services s;
        s.networkConnectionExists = [] { return true; };
        s.wifiMac = [] { return std::string(); };
        s.localMac = [] { return std::string("00AABBCCDDEE"); };
        // DHCP names no TFTP server, so entries 6 and 7 stay empty.
        s.option150 = [](const std::string&, std::string& s1, std::string& s2) {
            s1.clear();
            s2.clear();
            return true;
        };
        s.retrieveFile = [this](const std::string&, const std::string&, const std::string& local) {
            ++downloads;
            if (slowDownload) {  // a child process that takes a second, as the download program may
                zarn::platform::RunProcess({"/bin/sleep", "1"}, 10000);
                ++downloadsEnded;
                return static_cast<int>(TFTP_ERROR_TIMEOUT);
            }
            if (tftpFails) return static_cast<int>(TFTP_ERROR_TIMEOUT);
            std::unique_lock l(gateLock);
            gateCv.wait(l, [this] { return gateOpen; });
            WriteFile(local, config);
            return static_cast<int>(TFTP_ERROR_NONE);
        };
        s.reloadLanguage = [](const std::string&) { return std::string("English_United_States"); };
        return s;
    }
    std::optional<NatProbeResult> RunNatProbe(int localPort) override {
        ++probes;
        probedPort = localPort;
        std::optional<NatProbeResult> result = probeResult;
        if (result && result->publicPort == kLocalPort) result->publicPort = localPort;
        return result;
    }
    CPowerStatus ReadPowerStatus() override { return power; }
    void PlayLowSignalSound() override { ++lowSignalSounds; }
    std::string DeviceModel() override { return model; }
    void StartWifiMonitor() override { ++monitorStarts; }
    void StopWifiMonitor() override { ++monitorStops; }
    std::string DeviceTypeName() override { return "7960"; }

    void SetGate(bool open) {
        std::lock_guard l(gateLock);
        gateOpen = open;
        gateCv.notify_all();
    }

    FakeStationHost station;
    CNetworkServices net;
    std::string config;
    std::atomic<int> downloads{0}, probes{0}, probedPort{0}, lowSignalSounds{0};
    std::atomic<int> monitorStarts{0}, monitorStops{0};
    std::atomic<bool> tftpFails{false};  // no configuration file comes
    std::atomic<bool> slowDownload{false};
    std::atomic<int> downloadsEnded{0};
    std::string model = "Some Laptop 14";
    std::optional<NatProbeResult> probeResult;
    CPowerStatus power;
    std::mutex gateLock;
    std::condition_variable gateCv;
    bool gateOpen = true;
};

using cm_msg::AnswerRegistration;

// A loopback address of this test program's own, for a CallManager on the
// fixed SCCP port.
std::string OwnLoopbackAddress() {
    const int pid = static_cast<int>(getpid());
    return "127.0." + std::to_string(100 + pid % 150) + "." + std::to_string(1 + pid / 150 % 250);
}

// Established TCP connections of this process to one of `servers`, asked of
// each socket itself: connections that other tests running at the same time
// make (to a port number they believe closed) do not count, and none counts
// twice, as one could in the machine-wide /proc/net/tcp, which is read in
// pieces while others' sockets come and go.
int ConnectionsTo(std::initializer_list<const ScriptedCallManager*> servers) {
    size_t count = 0;
    for (const ScriptedCallManager* cm : servers) count += cm->StationSocketsHere().size();
    return static_cast<int>(count);
}

class SupervisorTest : public ::testing::Test {
protected:
    void SetUp() override {
        theApp.TraceLog().SetEnabled(true);
        theApp.TraceLog().WriteStartLines();
        host.station.frame.m_szMac = "00AABBCCDDEE";
        host.station.frame.m_bTftpUseDHCP = true;
        view.SetSendHandler([](const zarn::platform::WindowMessage&) { return 0; });
    }
    void TearDown() override {
        host.SetGate(true);
        supervisor.reset();
        if (HasFailure())
            std::cerr << zarn::testsupport::ReadFile(theApp.TraceLog().Path());  // the story
        theApp.TraceLog().SetEnabled(false);
    }

    CRegistrationSupervisor& Make() {
        supervisor = std::make_unique<CRegistrationSupervisor>(view.Handle(), viewOps, host, clock);
        return *supervisor;
    }
    // Hands the view's queued messages to the supervisor, as the view does.
    void Pump() {
        for (auto& m : view.TakeAll()) {
            if (m.msg == WM_RESET_SKINNY) supervisor->OnResetSkinny(m.lParam);
            if (m.msg == WM_SKINNY_REGISTERED) supervisor->OnSkinnyRegistered(m.wParam, m.text);
        }
    }
    bool Drive(const std::function<bool()>& done);
    bool Idle() {
        return WaitUntil([&] { return supervisor->WorkerIdle(); }, 10000);
    }
    // The attempt that the last reset prepared: timer 166 fires.
    void FireResetDelay() {
        ASSERT_TRUE(supervisor->ResetDelayArmed());
        supervisor->OnResetDelayTimer();
        ASSERT_TRUE(Idle());
    }
    bool Traced(const std::string& text) const {
        return zarn::testsupport::ReadFile(theApp.TraceLog().Path()).find(" - " + text + "\n") !=
               std::string::npos;
    }

    TempHome home;
    QueueWindow view;
    FakeViewOps viewOps;
    TestHost host;
    ManualClock clock;
    std::unique_ptr<CRegistrationSupervisor> supervisor;  // last: goes first
};

}  // namespace

TEST_F(SupervisorTest, WalksTheListTwoAttemptsPerEntryWithOneConnectionAtATime) {
    ScriptedCallManager cmA, cmB;
    host.config =
        PhoneConfig(Member(0, cmA.Address(), cmA.Port()) + Member(3, cmB.Address(), cmB.Port()));
    CRegistrationSupervisor& s = Make();
    s.Start();  // the background thread asks for the first registration
    ASSERT_TRUE(view.WaitFor(WM_RESET_SKINNY, 5000).has_value());
    s.OnResetSkinny(0);

    // The reset that asks for each attempt (after the first) and where it goes.
    const struct {
        zarn::platform::LPARAM reason;
        ScriptedCallManager* cm;
    } attempts[] = {
        {0, &cmA},
        {0, &cmA},
        {0, &cmB},
        {0, &cmB},
        {0, &cmA},
        {0, &cmA},
        {0, &cmB},
        // Changed settings start the walk again at the first entry, although
        // the second has one attempt left.
        {1, &cmA},
        {0, &cmA},
        {0, &cmB},
    };
    std::map<ScriptedCallManager*, int> connections;
    for (size_t attempt = 0; attempt < std::size(attempts); ++attempt) {
        if (attempt > 0) s.OnResetSkinny(attempts[attempt].reason);  // the attempt failed
        ASSERT_TRUE(Idle());
        FireResetDelay();
        ScriptedCallManager* cm = attempts[attempt].cm;
        ASSERT_TRUE(cm->WaitForConnection(5000, ++connections[cm])) << "attempt " << attempt;
        ASSERT_TRUE(cm->WaitForMessage(0x01, 5000)) << "Register, attempt " << attempt;
        EXPECT_EQ(ConnectionsTo({&cmA, &cmB}), 1) << "attempt " << attempt;
    }
    EXPECT_EQ(cmA.Connections(), 6);
    EXPECT_EQ(cmB.Connections(), 4);
    EXPECT_EQ(host.downloads, 10);  // every request provisions again
    // Without provisioning, as long as the list has a usable entry.
    s.OnResetSkinny(2);
    ASSERT_TRUE(Idle());
    FireResetDelay();
    ASSERT_TRUE(cmB.WaitForConnection(5000, 5));
    EXPECT_EQ(host.downloads, 10);
    auto list = s.CallManagers();
    for (int i : {1, 2, 4, 5, 6, 7}) EXPECT_TRUE(list[i].host.empty()) << i;
}

TEST_F(SupervisorTest, RegistrationSavesTheCallManagerThatAcceptedIt) {
    ScriptedCallManager cm;
    AnswerRegistration(cm);
    host.config = PhoneConfig(Member(0, cm.Address(), cm.Port()));
    CRegistrationSupervisor& s = Make();
    s.OnResetSkinny(0);  // before Start: the worker takes it once it runs
    s.Start();
    ASSERT_TRUE(Idle());
    FireResetDelay();
    ASSERT_TRUE(WaitUntil([&] { return s.Station() && s.Station()->IsRegistered(); }));
    auto registered = view.WaitFor(WM_SKINNY_REGISTERED, 5000);
    ASSERT_TRUE(registered);
    s.OnSkinnyRegistered(registered->wParam, registered->text);
    CRegistryKey key(HKEY_CURRENT_USER, kKeySoftware, kKeyVendor, kKeyProduct);
    std::string address, port;
    EXPECT_TRUE(key.GetString("IpAddress", address));
    EXPECT_TRUE(key.GetString("Port", port));
    EXPECT_EQ(address, cm.Address());
    EXPECT_EQ(port, std::to_string(cm.Port()));

    // The signal stayed low for 10 s while registered: a sound, a prompt and a new attempt.
    view.TakeAll();
    s.OnLowSignalTimer();
    EXPECT_EQ(host.lowSignalSounds, 1);
    auto prompt = view.WaitFor(WM_SKINNY_PROMPT_TEXT, 5000);
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->text, " Low WiFi Signal...");
    EXPECT_TRUE(view.WaitFor(WM_RESET_SKINNY, 5000));

    // The view's close unregisters and lets go of the station and its timers.
    s.Close();
    EXPECT_TRUE(cm.WaitForMessage(0x27, 5000)) << "Unregister";
    EXPECT_EQ(s.Station(), nullptr);
    EXPECT_FALSE(viewOps.Armed(kPortsTranslationTimerId));
    // Timers that fire while the view closes do nothing.
    s.OnResetDelayTimer();
    s.OnLowSignalTimer();
    s.OnResetSkinny(0);
    EXPECT_TRUE(s.WorkerIdle());
    EXPECT_EQ(cm.Connections(), 1);
    EXPECT_EQ(host.lowSignalSounds, 1);
}

// What the view does with its messages and its 2-s timer, until `done`: the
// timer fires as soon as the worker has prepared the attempt.
bool SupervisorTest::Drive(const std::function<bool()>& done) {
    return WaitUntil(
        [&] {
            Pump();
            if (supervisor->ResetDelayArmed() && supervisor->WorkerIdle())
                supervisor->OnResetDelayTimer();
            return done();
        },
        20000);
}

TEST_F(SupervisorTest, RegistersAgainWhenTheCallManagerComesBack) {
    auto cm = std::make_unique<ScriptedCallManager>();
    const std::string address = cm->Address();
    const uint16_t port = cm->Port();
    AnswerRegistration(*cm);
    host.config = PhoneConfig(Member(0, address, port));
    CRegistrationSupervisor& s = Make();
    s.Start();
    auto registered = [&] { return s.Station() && s.Station()->IsRegistered(); };
    ASSERT_TRUE(Drive(registered));

    cm.reset();  // the CallManager stops: the station loses its connection
    ASSERT_TRUE(Drive([&] { return !registered() && s.ResetsRun() >= 4; }));
    // And starts again.
    cm = std::make_unique<ScriptedCallManager>(address, port, AnswerRegistration);
    ASSERT_TRUE(Drive(registered));
    EXPECT_EQ(cm->Connections(), 1);
}

TEST_F(SupervisorTest, FailsOverToTheNextCallManagerWhenTheFirstIsGone) {
    auto first = std::make_unique<ScriptedCallManager>();
    ScriptedCallManager second;
    AnswerRegistration(*first);
    AnswerRegistration(second);
    host.config = PhoneConfig(Member(0, first->Address(), first->Port()) +
                              Member(1, second.Address(), second.Port()));
    CRegistrationSupervisor& s = Make();
    s.Start();
    auto registered = [&] { return s.Station() && s.Station()->IsRegistered(); };
    ASSERT_TRUE(Drive(registered));
    EXPECT_EQ(first->Connections(), 1);

    first.reset();
    ASSERT_TRUE(Drive([&] { return second.Connections() == 1 && registered(); }));
    CRegistryKey key(HKEY_CURRENT_USER, kKeySoftware, kKeyVendor, kKeyProduct);
    std::string port;
    ASSERT_TRUE(Drive(
        [&] { return key.GetString("Port", port) && port == std::to_string(second.Port()); }));
    EXPECT_EQ(ConnectionsTo({&second}), 1);
}

// Without a configuration file the walk is the stored CallManager, then the
// TFTP server on the SCCP port (the backup). The failover's save replaces the
// stored one; the walk after the next loss still comes back to the one the
// phone was configured with: recognised by host and port, and taken anew
// when the settings change.
TEST_F(SupervisorTest, AfterAFailoverTheWalkStillReachesTheConfiguredCallManager) {
    const std::string backupHost = OwnLoopbackAddress();
    const struct {
        const char* name;
        bool firstOnBackupHost;  // the first CallManager on the backup's host, another port
        // Registered with the first, the phone is given the backup's address
        // as TFTP server (changed settings): its first walk then begins with
        // that host on the first one's port, the CallManager it must come back to.
        bool settingsChange;
    } cases[] = {
        {"first on another host", false, false},
        {"first on the backup's host", true, false},
        {"settings changed after the first registration", false, true},
    };
    CRegistryKey key(HKEY_CURRENT_USER, kKeySoftware, kKeyVendor, kKeyProduct);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        supervisor.reset();
        view.TakeAll();
        auto first = std::make_unique<ScriptedCallManager>(
            c.firstOnBackupHost ? backupHost : std::string("127.0.0.1"));
        const std::string address = first->Address();
        const uint16_t port = first->Port();
        auto backup = std::make_unique<ScriptedCallManager>(backupHost, 2000);
        AnswerRegistration(*first);
        AnswerRegistration(*backup);
        host.tftpFails = true;
        {
            std::lock_guard l(host.station.lock);
            host.station.frame.m_bTftpUseDHCP = c.settingsChange;  // DHCP names no server
            host.station.frame.m_sTftpServer = c.settingsChange ? "" : backupHost;
        }
        ASSERT_TRUE(key.SetString("IpAddress", address));
        ASSERT_TRUE(key.SetString("Port", std::to_string(port)));
        CRegistrationSupervisor& s = Make();
        s.Start();
        auto registered = [&] { return s.Station() && s.Station()->IsRegistered(); };
        ASSERT_TRUE(Drive(registered));
        EXPECT_EQ(first->Connections(), 1);

        first.reset();
        std::string configuredHost = address;
        if (c.settingsChange) {
            {
                std::lock_guard l(host.station.lock);
                host.station.frame.m_bTftpUseDHCP = false;
                host.station.frame.m_sTftpServer = backupHost;
            }
            s.OnResetSkinny(1);  // as the Configuration command sends it
            configuredHost = backupHost;
        }
        std::string saved;
        ASSERT_TRUE(Drive([&] {
            return backup->Connections() == 1 && registered() &&
                   key.GetString("IpAddress", saved) && saved == backupHost &&
                   key.GetString("Port", saved) && saved == "2000";
        }));

        // The configured CallManager is back, and the backup goes.
        first = std::make_unique<ScriptedCallManager>(configuredHost, port, AnswerRegistration);
        backup.reset();
        EXPECT_TRUE(Drive([&] { return first->Connections() == 1 && registered(); }))
            << "the walk never came back to the configured CallManager";
    }
}

TEST_F(SupervisorTest, DbConfigRejectMovesToTheNextAdapterMac) {
    ScriptedCallManager cm;
    cm.AutoReply(0x01, {FrameMessage(cm_msg::Text(0x9D, "DB Config error"))});
    host.config = PhoneConfig(Member(0, cm.Address(), cm.Port()));
    host.station.macs = {"00AABBCCDDEE", "001122334455"};
    CRegistrationSupervisor& s = Make();
    s.Start();
    ASSERT_TRUE(view.WaitFor(WM_RESET_SKINNY, 5000).has_value());
    s.OnResetSkinny(0);
    ASSERT_TRUE(Idle());
    FireResetDelay();
    auto first = cm.WaitForMessage(0x01, 5000);
    ASSERT_TRUE(first);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(first->message.data()) + 4),
              "SEP00AABBCCDDEE");
    // The reject asks for a new attempt with the next MAC.
    auto retry = view.WaitFor(WM_RESET_SKINNY, 5000);
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->lParam, 1);
    s.OnResetSkinny(retry->lParam);
    ASSERT_TRUE(Idle());
    FireResetDelay();
    auto second = cm.WaitForMessage(0x01, 5000);
    ASSERT_TRUE(second);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(second->message.data()) + 4),
              "SEP001122334455");
}

TEST_F(SupervisorTest, RepeatedRequestsWaitingForTheWorkerRunOnce) {
    ScriptedCallManager cm;
    host.config = PhoneConfig(Member(0, cm.Address(), cm.Port()));
    host.SetGate(false);  // the TFTP server does not answer yet
    CRegistrationSupervisor& s = Make();
    s.Start();
    ASSERT_TRUE(view.WaitFor(WM_RESET_SKINNY, 5000).has_value());
    s.OnResetSkinny(0);
    ASSERT_TRUE(WaitUntil([&] { return host.downloads == 1; }));
    // The user-interface thread is never held while the worker provisions.
    for (int i = 0; i < 5; ++i) {
        s.OnResetSkinny(i % 2);
        s.OnResetDelayTimer();  // superseded by the waiting reset
    }
    s.OnResetSkinny(2);
    EXPECT_FALSE(s.WorkerIdle());
    host.SetGate(true);
    ASSERT_TRUE(Idle());
    EXPECT_EQ(s.ResetsRun(), 2);
    EXPECT_EQ(host.downloads, 2);  // the merged request provisions: one of them asked for it
    EXPECT_EQ(cm.Connections(), 0);
}

TEST_F(SupervisorTest, UserInterfaceKeepsTickingWhileTheCallManagerIsSilent) {
    // A CallManager whose accept queue is full: its SYNs go unanswered.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::vector<int> fillers;
    for (int i = 0; i < 2; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(fd);
    }
    host.config = PhoneConfig(Member(0, "127.0.0.1", ntohs(address.sin_port)));
    CRegistrationSupervisor& s = Make();
    s.Start();
    ASSERT_TRUE(view.WaitFor(WM_RESET_SKINNY, 5000).has_value());
    s.OnResetSkinny(0);
    ASSERT_TRUE(Idle());
    s.OnResetDelayTimer();  // the worker now connects, and waits

    int heartbeat = 0;
    for (; heartbeat < 50; ++heartbeat) {
        Pump();
        s.OnPortsTranslationTimer();
        (void)s.Station();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(s.WorkerIdle()) << "the connect ended before the heartbeat";
    EXPECT_EQ(heartbeat, 50);
    for (int fd : fillers) close(fd);
    close(listener);
}

TEST_F(SupervisorTest, AFailedRegistrationAsksForTheNextAttemptUnlessItCouldNotStart) {
    // A port where nobody listens: the connection is refused at once.
    uint16_t refusing;
    {
        ScriptedCallManager gone;
        refusing = gone.Port();
    }
    struct Case {
        const char* what;
        bool network;
        bool vpn;
        bool retry;
    } cases[] = {
        {"refused", true, true, true},
        {"no network", false, true, false},
        {"no VPN", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.config = PhoneConfig(Member(0, "127.0.0.1", refusing));
        host.station.network = c.network;
        host.station.vpn = c.vpn;
        view.TakeAll();  // the previous case's retry
        CRegistrationSupervisor& s = Make();
        s.Start();
        ASSERT_TRUE(view.WaitFor(WM_RESET_SKINNY, 5000).has_value());
        s.OnResetSkinny(0);
        ASSERT_TRUE(Idle());
        view.TakeAll();
        const int before = s.ResetsRun();
        FireResetDelay();
        // The worker prepares its next attempt itself, without the view.
        EXPECT_EQ(s.ResetsRun() - before, c.retry ? 1 : 0);
        EXPECT_EQ(view.Count(WM_RESET_SKINNY), 0u);
        s.Close();
    }
}

TEST_F(SupervisorTest, TheWorkerConnectsTwoSecondsAfterItPreparedTheAttempt) {
    ScriptedCallManager cm;
    host.config = PhoneConfig(Member(0, cm.Address(), cm.Port()));
    CRegistrationSupervisor& s = Make();
    s.Start();
    ASSERT_TRUE(view.WaitFor(WM_RESET_SKINNY, 5000).has_value());
    s.OnResetSkinny(0);
    ASSERT_TRUE(Idle());
    ASSERT_TRUE(s.ResetDelayArmed());
    clock.Advance(std::chrono::milliseconds(1999));
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(s.ResetDelayArmed());
    EXPECT_EQ(cm.Connections(), 0);
    clock.Advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(WaitUntil([&] { return cm.Connections() == 1; }, 10000));
    EXPECT_FALSE(s.ResetDelayArmed());
    EXPECT_TRUE(Traced("ResetDelayTimerProc - started"));
}

// Texts of one pass reach the view as the pass ends: those that change and
// change back (the provisioning progress of a download that fails at once)
// never do; a slow download shows its progress while it runs.
TEST_F(SupervisorTest, AttemptTextsReachTheViewAsThePassEndsUnlessAWaitIsSlow) {
    ScriptedCallManager cm;
    host.config = PhoneConfig(Member(0, cm.Address(), cm.Port()));
    host.tftpFails = true;
    host.station.frame.m_sTftpServer = "127.0.0.1";  // named on the progress line
    host.station.frame.m_bTftpUseDHCP = false;
    CRegistrationSupervisor& s = Make();
    s.Start();
    ASSERT_TRUE(view.WaitFor(WM_RESET_SKINNY, 5000).has_value());
    s.OnResetSkinny(0);  // creates the station
    ASSERT_TRUE(Idle());
    auto lineTexts = [&] {
        std::vector<std::string> lines;
        for (const auto& m : view.TakeAll())
            if (m.msg == WM_SKINNY_LINE_TEXT && m.wParam == 0) lines.push_back(m.text);
        return lines;
    };
    lineTexts();
    s.OnResetSkinny(0);  // resets it: the download fails at once
    ASSERT_TRUE(Idle());
    std::vector<std::string> lines = lineTexts();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Server: "), std::string::npos) << lines[0];

    host.slowDownload = true;
    s.OnResetSkinny(0);
    bool shown = WaitUntil(
        [&] {
            for (const std::string& l : lineTexts())
                if (l == "TFTP: 127.0.0.1") return true;
            return false;
        },
        5000);
    EXPECT_TRUE(shown);
    EXPECT_EQ(host.downloadsEnded, 0) << "shown only after the download";
    ASSERT_TRUE(Idle());
}

TEST_F(SupervisorTest, WatchdogRestartsOverdueRegistrationsAndWaitsForTheVpn) {
    struct Case {
        const char* what;
        int seconds;
        bool vpn;
        bool reset;
    } cases[] = {
        {"15 s", 15, true, false},
        {"25 s", 25, true, true},
        {"85 s", 85, true, true},
        {"no VPN", 5, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedCallManager cm;  // accepts Register and stays silent
        host.config = PhoneConfig(Member(0, cm.Address(), cm.Port()));
        host.station.vpn = true;
        CRegistrationSupervisor& s = Make();
        s.Start();
        ASSERT_TRUE(view.WaitFor(WM_RESET_SKINNY, 5000).has_value());
        s.OnResetSkinny(0);
        ASSERT_TRUE(Idle());
        FireResetDelay();
        ASSERT_TRUE(cm.WaitForMessage(0x01, 5000));
        view.TakeAll();
        host.station.vpn = c.vpn;
        clock.Advance(std::chrono::seconds(c.seconds));
        s.RunBackgroundCheck();
        bool posted = view.WaitFor(WM_RESET_SKINNY, c.reset ? 5000 : 0).has_value();
        EXPECT_EQ(posted, c.reset);
        if (c.vpn && c.reset) {
            EXPECT_TRUE(Traced("Detected " + std::to_string(c.seconds) +
                               " sec from last registration start and we are still not "
                               "registered. Re-registering..."));
        }
        if (!c.vpn) {
            EXPECT_TRUE(Traced("Detected no VPN connection"));
        }
        s.Close();
    }
}

TEST_F(SupervisorTest, NatProbeStopsOnlyOnceItHasSettled) {
    host.station.app.m_bVpn = 1;
    host.station.app.m_sVpnAddress = "203.0.113.9";
    struct Case {
        const char* what;
        std::optional<NatProbeResult> result;
        bool keepsProbing;
    };
    auto behind = [](int port) { return NatProbeResult{true, "203.0.113.9", port}; };
    const int local = TestHost::kLocalPort;
    Case cases[] = {
        {"probe failed", std::nullopt, true},
        {"behind NAT, same port", behind(local), false},
        {"behind NAT, another port", behind(40000), true},
        {"not behind NAT", NatProbeResult{}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.probes = 0;
        host.probeResult = c.result;
        host.net.SetNatTraversal(true);
        CRegistrationSupervisor& s = Make();
        s.Start();
        viewOps.ArmTimer(kPortsTranslationTimerId, kPortsTranslationTimerMs);
        s.OnPortsTranslationTimer();
        ASSERT_TRUE(Idle());
        ASSERT_EQ(host.probes, 1);
        EXPECT_EQ(host.net.IsBehindNat(), c.result && c.result->behindNat);
        EXPECT_EQ(viewOps.Armed(kPortsTranslationTimerId), c.keepsProbing);
        s.OnPortsTranslationTimer();
        ASSERT_TRUE(Idle());
        EXPECT_EQ(host.probes, c.keepsProbing ? 2 : 1);
        s.Close();
    }
}

TEST_F(SupervisorTest, MissingMacShowsTheMessageAndMakesNoAttempt) {
    std::vector<zarn::platform::MessageBoxRequest> boxes;
    std::mutex boxLock;
    zarn::platform::SetMessageBoxHandler([&](const zarn::platform::MessageBoxRequest& r) {
        std::lock_guard l(boxLock);
        boxes.push_back(r);
    });
    host.station.frame.m_szMac.clear();
    CRegistrationSupervisor& s = Make();
    s.Start();
    ASSERT_TRUE(view.WaitFor(WM_RESET_SKINNY, 5000).has_value());
    s.OnResetSkinny(2);  // provisions all the same: the list is empty
    ASSERT_TRUE(Idle());
    zarn::platform::SetMessageBoxHandler({});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Set the TFTP server IP address and device MAC address first");
    EXPECT_EQ(host.downloads, 0);
    EXPECT_FALSE(supervisor->ResetDelayArmed());
    EXPECT_EQ(s.Station(), nullptr);
}

TEST_F(SupervisorTest, BackgroundServiceRunsTheWifiMonitorExceptOnOneModel) {
    for (const char* model : {"Some Laptop 14", "Symbol MC50 Pocket PC"}) {
        SCOPED_TRACE(model);
        host.model = model;
        host.monitorStarts = host.monitorStops = 0;
        CRegistrationSupervisor& s = Make();
        s.Start();
        ASSERT_TRUE(view.WaitFor(WM_RESET_SKINNY, 5000).has_value());  // the first registration
        s.Close();
        const int expected = std::string(model).find("MC50") == std::string::npos ? 1 : 0;
        EXPECT_EQ(host.monitorStarts, expected);
        EXPECT_EQ(host.monitorStops, expected);
    }
}

TEST_F(SupervisorTest, BatteryIconIsSetOnlyFromAKnownBattery) {
    CRegistrationSupervisor& s = Make();
    s.RunBackgroundCheck();  // nothing known: the icon is left alone
    EXPECT_EQ(viewOps.battery, -1);
    host.power.batteryPresent = true;
    host.power.percent = 50;
    s.RunBackgroundCheck();
    EXPECT_EQ(viewOps.battery, 219);
}
