// The hidden run against two responders on loopback, with the settings in a
// private store: results, their order, the swap of the servers, and the
// command line.
#include <gtest/gtest.h>

#include "HiddenRun.h"
#include "ProbeResponder.h"
#include "TempHome.h"

using namespace stunprobe;
using zarn::platform::RegPath;
using zarn::platform::RegRoot;
using zarn::testsupport::ProbeResponder;

namespace {

const RegPath kKey = {"Software", "Quorel", "ZARN"};

// Gives each test two responders, registered in the settings as first and second server, and a
// store of its own. Tests change the responders' modes or the settings, run the probe and read the
// key back.
class HiddenRun : public ::testing::Test {
public:
    // Also called again inside a test to put the server settings back, so it must work on a key
    // that already exists.
    void SetUp() override {
        ASSERT_TRUE(store.CreateKey(RegRoot::CurrentUser, kKey));
        Put("sInetAddress", first.Address());
        Put("sInetPort", std::to_string(first.Port()));
        Put("sInetAddress2", second.Address());
        Put("sInetPort2", std::to_string(second.Port()));
        // Short, because each silent server costs the full wait.
        setup.waitMs = 300;
        // Loopback is never chosen from the interface list, so the address is supplied here.
        setup.localAddress = [] { return zarn::platform::ParseIpv4("127.0.0.1"); };
        // The spare lives only to the end of SetUp, which leaves its port for the probe to bind.
        ProbeResponder spare;
        localPort = spare.Port();
    }
    // ASSERT_TRUE needs a void function and leaves only Put when it fails; the calling test runs
    // on.
    void Put(const char* name, const std::string& value) {
        ASSERT_TRUE(store.SetString(RegRoot::CurrentUser, kKey, name, value));
    }
    // The marker keeps a missing value apart from an empty one, which a failed run is expected to
    // write.
    std::string Get(const char* name) {
        return store.GetString(RegRoot::CurrentUser, kKey, name).value_or("<missing>");
    }

    // Declared before the store, whose file lies in it: members are built in this order and
    // destroyed in reverse.
    zarn::testsupport::TempHome home;
    zarn::platform::RegistryStore store{home.File("settings.db")};
    ProbeResponder first, second;
    ProbeSetup setup;
    int localPort = 0;
};

}  // namespace

TEST_F(HiddenRun, FirstServerAnsweringWritesTheResultsAndKeepsTheOrder) {
    first.Set(ProbeResponder::Mode::Answer, "NAT=203.0.113.5:40000");
    RunHiddenProbe(store, localPort, setup);
    const std::string local = "127.0.0.1:" + std::to_string(localPort);
    EXPECT_EQ(Get("NAT_Result"), "Success: " + local + " -> 203.0.113.5:40000");
    EXPECT_EQ(Get("NAT_BehindNAT"), "1");
    EXPECT_EQ(Get("NAT_PublicIpAddress"), "203.0.113.5");
    EXPECT_EQ(Get("NAT_PublicPort"), "40000");
    EXPECT_EQ(Get("sInetAddress"), first.Address());
    EXPECT_EQ(Get("sInetPort"), std::to_string(first.Port()));
    // The second server is not asked once the first has answered.
    EXPECT_TRUE(second.Requests().empty());
}

TEST_F(HiddenRun, SecondServerAnsweringIsAskedFirstNextTime) {
    first.Set(ProbeResponder::Mode::Silent);
    // Without "NAT=" the answer means not behind NAT, so the result text names the local pair
    // twice while the two public values are written empty.
    second.Set(ProbeResponder::Mode::Answer, "not behind");
    RunHiddenProbe(store, localPort, setup);
    const std::string local = "127.0.0.1:" + std::to_string(localPort);
    EXPECT_EQ(Get("NAT_Result"), "Success: " + local + " -> " + local);
    EXPECT_EQ(Get("NAT_BehindNAT"), "0");
    EXPECT_EQ(Get("NAT_PublicIpAddress"), "");
    EXPECT_EQ(Get("NAT_PublicPort"), "");
    // The ports tell the two responders apart and show that the settings changed places.
    EXPECT_EQ(Get("sInetPort"), std::to_string(second.Port()));
    EXPECT_EQ(Get("sInetPort2"), std::to_string(first.Port()));
}

// The first server is silent in each case, so an error other than "Timeout" from the second
// server's settings shows that the later failure is the one reported. The name of 64 characters is
// one over kMaxHiddenValueChars.
TEST_F(HiddenRun, FailuresWriteTheSecondErrorAndEmptyValues) {
    struct Case {
        const char* what;
        std::function<void(HiddenRun&)> arrange;
        std::optional<int> port;  // nullopt: the test's free port
        const char* result;
    } cases[] = {
        {"both silent", [](HiddenRun&) {}, {}, "Error: Timeout"},
        {"local port not given in range", [](HiddenRun&) {}, std::optional<int>(-1),
         "Error: Invalid local port"},
        {"second server port not a port",
         [](HiddenRun& t) { t.Put("sInetPort2", "70000"); },
         {},
         "Error: Invalid server port [70000]"},
        {"over-long server name",
         [](HiddenRun& t) { t.Put("sInetAddress2", std::string(64, 'a')); },
         {},
         "Error: Server setting too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        first.Set(ProbeResponder::Mode::Silent);
        second.Set(ProbeResponder::Mode::Silent);
        // Stale values show that a failed run really empties these three instead of leaving them
        // alone.
        Put("NAT_BehindNAT", "stale");
        Put("NAT_PublicIpAddress", "stale");
        Put("NAT_PublicPort", "stale");
        c.arrange(*this);
        std::optional<int> port = c.port ? c.port : std::optional<int>(localPort);
        // In the table nullopt already means the free port, so -1 stands for the missing port that
        // ParseCommandLine gives for a bad text.
        if (port == -1) port.reset();
        RunHiddenProbe(store, port, setup);
        EXPECT_EQ(Get("NAT_Result"), c.result);
        EXPECT_EQ(Get("NAT_BehindNAT"), "");
        EXPECT_EQ(Get("NAT_PublicIpAddress"), "");
        EXPECT_EQ(Get("NAT_PublicPort"), "");
        EXPECT_EQ(Get("sInetPort"), std::to_string(first.Port()));  // nothing swapped
        // Undoes what arrange changed, such as the port "70000", before the next case.
        SetUp();
    }
}

// One value is deleted and one emptied, to show that both fall back, each on its own: the second
// address keeps its setting.
TEST_F(HiddenRun, MissingServersFallBackToTheDefaults) {
    ASSERT_TRUE(store.DeleteValue(RegRoot::CurrentUser, kKey, "sInetAddress"));
    Put("sInetPort", "");
    ProbeServers servers = ReadProbeServers(store);
    EXPECT_EQ(servers.address1, "probe1.example.net");
    EXPECT_EQ(servers.port1, "4301");
    EXPECT_EQ(servers.address2, second.Address());
}

// A port that was not given becomes 16010, while one given but unusable stays nullopt with
// portGiven set. That difference lets the hidden run report an error instead of quietly probing
// from the default port.
TEST(StunprobeCommandLine, SwitchesIgnoreCaseAndThePortIsChecked) {
    struct Case {
        const char* line;
        bool hidden;
        bool portGiven;
        std::optional<int> port;
    } cases[] = {
        {"", false, false, 16010},
        {"/hidden /port:20000", true, true, 20000},
        {"  /HIDDEN   /PORT:20000  ", true, true, 20000},
        {"/port:65535", false, true, 65535},
        {"/hidden /port:0", true, true, std::nullopt},
        {"/hidden /port:65536", true, true, std::nullopt},
        {"/hidden /port:", true, true, std::nullopt},
        {"/hidden /port:12ab", true, true, std::nullopt},
        {"/hidden", true, false, 16010},
    };
    for (const Case& c : cases) {
        CommandLine cl = ParseCommandLine(c.line);
        EXPECT_EQ(cl.hidden, c.hidden) << c.line;
        EXPECT_EQ(cl.portGiven, c.portGiven) << c.line;
        EXPECT_EQ(cl.port, c.port) << c.line;
    }
}
