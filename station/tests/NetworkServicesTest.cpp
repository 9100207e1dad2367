// Adapter list, MAC choice, local addresses and RTP ports. The tests that read
// interfaces run in a network namespace of their own with virtual links
// (root only); the others need no network beyond loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>

#include "NetNamespace.h"
#include "NetworkAdapters.h"
#include "NetworkServices.h"
#include "RegistryKey.h"
#include "TempHome.h"
#include "ZarnApp.h"

using zarn::testsupport::NetNamespace;
using zarn::testsupport::ReadFile;
using zarn::testsupport::TempHome;

namespace {

// One data folder and settings store for the whole program, with tracing on,
// so that each test can read the trace lines it caused.
class HomeEnvironment : public ::testing::Environment {
public:
    // The temporary home comes before tracing is switched on, and TearDown goes the other way
    // round, so no trace line is written after the folder is gone.
    void SetUp() override {
        m_home = std::make_unique<TempHome>();
        theApp.TraceLog().SetEnabled(true);
    }
    void TearDown() override {
        theApp.TraceLog().SetEnabled(false);
        m_home.reset();
    }

private:
    std::unique_ptr<TempHome> m_home;
};
// Registered during static initialization, before main runs the tests. GoogleTest takes ownership
// of the object and deletes it, so g_env must not be deleted here.
[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new HomeEnvironment);

// Writes to the store shared by the whole program, so a value outlives the test that set it unless
// a later SetUp clears it.
void SetSetting(const std::string& name, const std::string& value) {
    CRegistryKey key(HKEY_CURRENT_USER, "Software", "Quorel", "ZARN");
    ASSERT_TRUE(key.SetString(name, value));
}

uint32_t Ip(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

// The trace lines written since the object was made.
class TraceWatch {
public:
    // Remembers only the length of the trace file at this moment. Assigning a new TraceWatch to an
    // old one therefore forgets all lines written up to then.
    TraceWatch() : m_start(ReadFile(theApp.TraceLog().Path()).size()) {}
    // Reads the file again on each call, so lines written after an earlier call are included. The
    // file must not shrink below the remembered start, or substr throws.
    std::string Text() const { return ReadFile(theApp.TraceLog().Path()).substr(m_start); }
    // The line end is part of the search, so "= lan0" does not match a line ending in "= lan01".
    // The front is tied only to a " - ", which may also stand inside a message.
    bool Has(const std::string& line) const {
        return Text().find(" - " + line + "\n") != std::string::npos;
    }
    // Looks for the same framed text as Has, and moves on by one character after each hit.
    int Count(const std::string& line) const {
        const std::string text = Text(), entry = " - " + line + "\n";
        int n = 0;
        for (size_t at = text.find(entry); at != std::string::npos; at = text.find(entry, at + 1))
            ++n;
        return n;
    }

private:
    size_t m_start;
};

class NetServicesTest : public ::testing::Test {
protected:
    // Clears both exclusions, because the settings store outlives each test and a leftover value
    // would filter the adapters of the next one.
    void SetUp() override {
        SetSetting("ExcludeMAC", "");
        SetSetting("ExcludeAdapter", "");
    }
};

struct Link {
    std::string name;
    std::string mac;
    std::vector<std::string> addresses;
    bool up = true;
};

// A test in a namespace of its own, built from a list of links.
class NamespaceTest : public NetServicesTest {
protected:
    // The base class runs first so that the exclusions are cleared. Without root the skip returns
    // before m_ns is made, and the test body does not run.
    void SetUp() override {
        NetServicesTest::SetUp();
        if (!zarn::testsupport::IsRoot())
            GTEST_SKIP() << "needs root: builds a network namespace with virtual links";
        m_ns = std::make_unique<NetNamespace>();
        ASSERT_TRUE(m_ns->Ok()) << m_ns->Error();
    }
    // Links are added in the order given, and tests rely on that order for the rows of the adapter
    // and address lists. A failure ends this helper only, not the calling test.
    void AddLinks(const std::vector<Link>& links) {
        for (const auto& l : links)
            ASSERT_TRUE(m_ns->AddLink(l.name, l.mac, l.addresses, l.up)) << m_ns->Error();
    }
    // Code that reads interfaces or binds sockets must run through here, or it would see the
    // host's network. Getters that return stored results may be called outside.
    void InNamespace(const std::function<void()>& fn) {
        ASSERT_TRUE(m_ns->Run(fn)) << m_ns->Error();
    }

    std::unique_ptr<NetNamespace> m_ns;
};

// ---------------------------------------------------------------------------

TEST_F(NetServicesTest, MacFilterTable) {
    struct Case {
        const char* excludeMac;
        const char* excludeAdapter;
        const char* mac;
        const char* adapter;
        bool allowed;
    };
    // The setting is searched for the adapter's name in upper case, not the other way round. WLAN1
    // occurs in "WLAN10" and is refused, but WLAN100 does not occur in it and passes.
    const Case cases[] = {
        {"", "", "020000000001", "lan0", true},
        {"001122334455,AABBCCDDEEFF", "", "001122334455", "lan0", false},
        {"001122334455,AABBCCDDEEFF", "", "AABBCCDDEEFF", "lan0", false},
        {"001122334455,aabbccddeeff", "", "aabbccddeeff", "", false},  // upper case throughout
        {"001122334455", "", "001122334466", "lan0", true},
        // Dummy addresses that drivers report are refused with no setting.
        {"", "", "112233445566", "", false},
        {"", "", "000000000000", "", false},
        {"", "", "111111111111", "", false},
        {"", "", "0A0A0A0A0A0A", "", false},
        // Anything but exactly 12 characters.
        {"", "", "", "lan0", false},
        {"", "", "02000000001", "lan0", false},
        {"", "", "02:00:00:00:00:01", "lan0", false},
        // Adapter names: a substring test, so WLAN10 also excludes WLAN1.
        {"", "WLAN10", "020000000001", "wlan1", false},
        {"", "WLAN10", "020000000001", "WLAN10", false},
        {"", "WLAN10", "020000000001", "wlan2", true},
        {"", "WLAN10", "020000000001", "wlan100", true},
        {"", "eth0,WLAN10", "020000000001", "ETH0", false},
        {"", "WLAN10", "020000000001", "", true},  // one-argument form: no name test
    };
    for (const auto& c : cases) {
        // The exclusions are handed in directly, so this table does not depend on the settings
        // store.
        CNetworkAdapters list(AdapterExclusions{c.excludeMac, c.excludeAdapter});
        EXPECT_EQ(list.IsAllowedMAC(c.mac, c.adapter), c.allowed)
            << "MAC " << c.mac << " adapter " << c.adapter << " ExcludeMAC " << c.excludeMac
            << " ExcludeAdapter " << c.excludeAdapter;
    }
}

TEST_F(NetServicesTest, FilterTracesWhatItRefusesAndWhy) {
    TraceWatch trace;
    CNetworkAdapters list(AdapterExclusions{"001122334455", "WLAN10"});
    // Building the list already filters the adapters of the host and may write trace lines, so
    // watching starts afresh after it.
    trace = TraceWatch();
    EXPECT_FALSE(list.IsAllowedMAC("001122334455", "lan0"));
    EXPECT_FALSE(list.IsAllowedMAC("020000000001", "wlan1"));
    EXPECT_FALSE(list.IsAllowedMAC("0200", "lan0"));  // silently
    EXPECT_TRUE(trace.Has("IsAllowedMAC - MAC [001122334455] excluded")) << trace.Text();
    EXPECT_TRUE(trace.Has("IsAllowedMAC - Adapted [wlan1] excluded")) << trace.Text();
    // Searches for the bare end of the MAC in brackets instead of one message, so a refusal in any
    // other wording would be noticed too.
    EXPECT_EQ(trace.Text().find("0200]"), std::string::npos);
}

// The port search with an injected availability check: which ports it
// tries, in which order, and what it returns.
TEST_F(NetServicesTest, PortSearchTriesEvenPortsAndWraps) {
    struct Case {
        const char* what;
        int start;
        int taken;  // the first n tried ports are taken
        std::vector<int> tried;
        int result;
    };
    // The start is the port used last, so the first one tried is 2 higher: 20000 gives 20002.
    // After 32766 the search goes back to 16384. After ten taken ports the next step adds 10000 as
    // well: 20020 + 2 + 10000 = 30022. From 30020 that would be 40022, which is out of range, so
    // 16384 follows.
    const Case cases[] = {
        {"free at once", 20000, 0, {20002}, 20002},
        {"wraps after 32766", 32766, 0, {16384}, 16384},
        {"out of range start", 33000, 0, {16384}, 16384},
        {"two taken", 20000, 2, {20002, 20004, 20006}, 20006},
        {"ten taken: the eleventh lies 10000 + 22 above the start",
         20000,
         10,
         {20002, 20004, 20006, 20008, 20010, 20012, 20014, 20016, 20018, 20020, 30022},
         30022},
        {"ten taken near the top: the jump wraps",
         30000,
         10,
         {30002, 30004, 30006, 30008, 30010, 30012, 30014, 30016, 30018, 30020, 16384},
         16384},
    };
    for (const auto& c : cases) {
        CNetworkServices net;
        std::vector<int> tried;
        // Records the port and then counts it: with taken = 2, the first two calls see sizes 1 and
        // 2 and answer false, and the third sees 3 and answers true, which ends the search at
        // 20006.
        net.SetPortCheck([&](uint32_t, int port) {
            tried.push_back(port);
            return static_cast<int>(tried.size()) > c.taken;
        });
        net.SetRtpPort(c.start);
        EXPECT_EQ(net.GetNewSendReceivePort(), c.result) << c.what;
        EXPECT_EQ(tried, c.tried) << c.what;
        // The result is stored as the new start, so the next search goes on from there.
        EXPECT_EQ(net.GetRtpPort(), c.result) << c.what;
    }
}

TEST_F(NetServicesTest, PortSearchGivesUpAfter21TakenPortsAndStartsAfresh) {
    CNetworkServices net;
    std::vector<int> tried;
    bool allTaken = true;
    // allTaken is captured by reference, so clearing it later frees the ports for the same object.
    net.SetPortCheck([&](uint32_t, int port) {
        tried.push_back(port);
        return !allTaken;
    });
    net.SetRtpPort(20000);
    TraceWatch trace;
    EXPECT_EQ(net.GetNewSendReceivePort(), 0);
    ASSERT_EQ(tried.size(), 21u);
    // Ten tries cover 20002 to 20020 and eleven more cover 30022 to 30042, which makes 21.
    EXPECT_EQ(tried[20], 30042);
    // The stored 0 is what makes the next call choose a start again instead of going on from
    // 30042.
    EXPECT_EQ(net.GetRtpPort(), 0);
    EXPECT_TRUE(trace.Has("GetNewSendReceivePort - port 30042 is not available"));
    EXPECT_TRUE(
        trace.Has("GetNewSendReceivePort - Failed to find available local port, exiting.."));

    // The next call draws a new random start.
    allTaken = false;
    // Empties the record of the failed search, so that the single try of the new one can be
    // counted.
    tried.clear();
    int port = net.GetNewSendReceivePort();
    ASSERT_EQ(tried.size(), 1u);
    EXPECT_EQ(port, tried[0]);
    EXPECT_EQ(port % 2, 0);
    EXPECT_GE(port, CNetworkServices::kFirstRtpPort);
    EXPECT_LE(port, CNetworkServices::kLastRtpPort);
}

TEST_F(NetServicesTest, RandomStartIsAnEvenPortInRange) {
    std::set<int> seen;
    for (int i = 0; i < 200; ++i) {
        // A new object for each round, because an object keeps its port once chosen.
        CNetworkServices net;
        int port = net.GetInitialPort();
        EXPECT_EQ(port % 2, 0) << port;
        EXPECT_GE(port, CNetworkServices::kFirstRtpPort);
        EXPECT_LE(port, CNetworkServices::kLastRtpPort);
        EXPECT_EQ(net.GetInitialPort(), port);  // kept once chosen
        seen.insert(port);
    }
    // The range from 16384 to 32766 has 8192 even ports, so 200 equal draws would mean that the
    // start is not random.
    EXPECT_GT(seen.size(), 1u);
}

TEST_F(NetServicesTest, PortIsAvailableOnlyWhileNobodyHoldsIt) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = Ip("127.0.0.1");
    // Port 0 from the zeroed address lets the kernel pick a free port, and getsockname then tells
    // which one it was. A fixed number could clash with another program.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    socklen_t len = sizeof sa;
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len), 0);
    int port = ntohs(sa.sin_port);

    TraceWatch trace;
    EXPECT_FALSE(CZARNApp::IsPortAvailable(Ip("127.0.0.1"), port));
    EXPECT_TRUE(trace.Has("CZARNApp::IsPortAvailable - port " + std::to_string(port) +
                          " in not available"));
    // Closing a UDP socket frees its port at once, so the same port must now be reported as
    // available.
    close(fd);
    EXPECT_TRUE(CZARNApp::IsPortAvailable(Ip("127.0.0.1"), port));
    // 70000 does not fit in 16 bits and would turn into 4464 if it were simply cut down, so it has
    // to be refused before any bind.
    EXPECT_FALSE(CZARNApp::IsPortAvailable(Ip("127.0.0.1"), 70000));
}

TEST_F(NetServicesTest, ResolveHostAddress) {
    // Spaces are removed inside the text as well as at its ends.
    EXPECT_EQ(ResolveHostAddress(" 10.0.0. 23 "), "10.0.0.23");
    EXPECT_EQ(ResolveHostAddress("1.2.3"), "1.2.3");  // digits and dots pass unchanged
    EXPECT_EQ(ResolveHostAddress("localhost"), "127.0.0.1");
    // A DNS label may have at most 63 characters, so this name cannot be resolved whatever the
    // network does. Failure gives an empty string.
    EXPECT_EQ(ResolveHostAddress(std::string(200, 'a') + ".example"), "");
}

// Only a client that is installed and reports a state other than 2 counts as disconnected; a
// missing key or a missing Status leaves the station free to connect.
TEST_F(NetServicesTest, VpnStateFromTheClientsStatus) {
    auto store = zarn::platform::RegistryStore::Default();
    const zarn::platform::RegPath key{"Software", "Columbitech", "WVPN"};
    const auto root = zarn::platform::RegRoot::LocalMachine;
    store->DeleteKey(root, key);
    EXPECT_TRUE(IsSymbolVpnConnected()) << "no client installed";
    EXPECT_FALSE(store->KeyExists(root, key)) << "reading must not create the key";
    ASSERT_TRUE(store->CreateKey(root, key));
    EXPECT_TRUE(IsSymbolVpnConnected()) << "no Status value";
    struct Case {
        const char* status;
        bool connected;
    };
    // Spaces around the number are ignored, but the rest must be exactly 2, so "22" does not
    // count.
    for (auto c : {Case{"2", true}, Case{" 2 ", true}, Case{"1", false}, Case{"", false},
                   Case{"22", false}}) {
        ASSERT_TRUE(store->SetString(root, key, "Status", c.status));
        EXPECT_EQ(IsSymbolVpnConnected(), c.connected) << "'" << c.status << "'";
    }
    // Status may also be stored as a number instead of text, and both forms are read alike.
    ASSERT_TRUE(store->SetDword(root, key, "Status", 2));
    EXPECT_TRUE(IsSymbolVpnConnected());
    ASSERT_TRUE(store->SetDword(root, key, "Status", 3));
    EXPECT_FALSE(IsSymbolVpnConnected());
    // Removes the key again, since later tests share the store.
    store->DeleteKey(root, key);
}

// ---------------------------------------------------------------------------
// In a namespace.

TEST_F(NamespaceTest, AdapterListFiltersAndKeepsTheFirstEight) {
    // Of these 13 links three are refused: xmac0 by MAC, wlan1 by name and drv0 for its dummy
    // address. Ten remain, and the first eight are lan0, usb0 and a0 to a5, so a6 and a7 fall off
    // the end.
    AddLinks({
        {"xmac0", "00:11:22:33:44:55", {"10.1.0.5/24"}},  // ExcludeMAC
        {"lan0", "02:00:00:00:00:01", {"10.0.0.23/24"}},
        {"usb0", "02:00:00:00:00:02", {"192.168.55.101/24"}},
        {"wlan1", "02:00:00:00:00:03", {"10.2.0.7/16"}},  // ExcludeAdapter WLAN10
        {"drv0", "0a:0a:0a:0a:0a:0a", {"10.3.0.1/24"}},   // a driver's dummy MAC
        {"a0", "02:00:00:00:01:00", {"10.9.0.1/30"}},
        {"a1", "02:00:00:00:01:01", {}},
        {"a2", "02:00:00:00:01:02", {"10.9.2.1/30"}, false},
        {"a3", "02:00:00:00:01:03", {"10.9.3.1/30"}},
        {"a4", "02:00:00:00:01:04", {"10.9.4.1/30"}},
        {"a5", "02:00:00:00:01:05", {"10.9.5.1/30"}},
        {"a6", "02:00:00:00:01:06", {"10.9.6.1/30"}},
        {"a7", "02:00:00:00:01:07", {"10.9.7.1/30"}},
    });
    SetSetting("ExcludeMAC", "001122334455,AABBCCDDEEFF");
    SetSetting("ExcludeAdapter", "WLAN10");
    TraceWatch trace;
    InNamespace([] {
        CNetworkAdapters list;  // exclusions from the settings
        // Fatal, because the checks below read rows up to index 7.
        ASSERT_EQ(list.m_nCount, CNetworkAdapters::kMaxAdapters);
        const char* names[] = {"lan0", "usb0", "a0", "a1", "a2", "a3", "a4", "a5"};
        for (int i = 0; i < list.m_nCount; ++i) EXPECT_EQ(list.m_szAdapterName[i], names[i]) << i;

        EXPECT_EQ(list.m_szMac[0], "020000000001");
        EXPECT_EQ(list.m_szIpAddress[0], "10.0.0.23");
        EXPECT_EQ(list.m_szIpMask[0], "255.255.255.0");
        EXPECT_EQ(list.m_szNetwork[0], "10.0.0.0");
        EXPECT_EQ(list.m_szBroadcast[0], "10.0.0.255");
        EXPECT_EQ(list.m_abHardwareAddress[0], (std::array<uint8_t, 6>{2, 0, 0, 0, 0, 1}));
        EXPECT_EQ(list.m_szIpAddress[1], "192.168.55.101");
        EXPECT_EQ(list.m_szBroadcast[2], "10.9.0.3");
        // No IPv4 address: shown as 0.0.0.0 with a mask of 0.0.0.0.
        EXPECT_EQ(list.m_szIpAddress[3], "0.0.0.0");
        EXPECT_EQ(list.m_szIpMask[3], "0.0.0.0");
        EXPECT_EQ(list.m_szBroadcast[3], "255.255.255.255");
        // A link that is down is still an adapter.
        EXPECT_EQ(list.m_szIpAddress[4], "10.9.2.1");
    });
    EXPECT_TRUE(trace.Has("IsAllowedMAC - MAC [001122334455] excluded"));
    EXPECT_TRUE(trace.Has("IsAllowedMAC - MAC [0A0A0A0A0A0A] excluded"));
    EXPECT_TRUE(trace.Has("IsAllowedMAC - Adapted [wlan1] excluded"));
    EXPECT_TRUE(trace.Has("m_szAdapterName[0] = lan0"));
    EXPECT_TRUE(trace.Has("m_szMac[0] = 020000000001"));
    EXPECT_TRUE(trace.Has("m_szIpAddress[0] = 10.0.0.23"));
    // a6 passes the filter and would be row 8, so its absence shows that the trace ends with the
    // eight rows kept.
    EXPECT_FALSE(trace.Has("m_szAdapterName[8] = a6"));
}

TEST_F(NamespaceTest, LocalAddressesNeverIncludeLoopbackOrDeviceLink) {
    // A new network namespace starts with its loopback down, so it has to be raised for the test
    // to mean anything.
    ASSERT_TRUE(m_ns->Ip({"link", "set", "lo", "up"}));
    // Debian maps the host name to 127.0.1.1; it must never be announced,
    // neither on lo nor on another link.
    ASSERT_TRUE(m_ns->Ip({"addr", "add", "127.0.1.1/8", "dev", "lo"}));
    AddLinks({
        {"usb0", "02:00:00:00:00:02", {"192.168.55.101/24", "192.168.55.100/24"}},
        {"lan0", "02:00:00:00:00:01", {"10.0.0.23/24", "10.0.1.23/24", "127.0.1.1/8"}},
        {"down0", "02:00:00:00:00:03", {"10.5.0.1/24"}, false},
        {"b0", "02:00:00:00:00:10", {"10.6.0.1/24"}},
        {"b1", "02:00:00:00:00:11", {"10.6.1.1/24"}},
        {"b2", "02:00:00:00:00:12", {"10.6.2.1/24"}},
        {"b3", "02:00:00:00:00:13", {"10.6.3.1/24"}},
        {"b4", "02:00:00:00:00:14", {"10.6.4.1/24"}},
    });
    CNetworkServices net;
    EXPECT_EQ(net.GetAdapterIpAddress(), "0.0.0.0");  // before the first retrieval
    TraceWatch trace;
    InNamespace([&] { net.RetrieveLocalIpAddresses(); });
    LocalAddressList list = net.GetLocalIpAddresses();
    const std::array<std::string, 6> text = {"10.0.0.23", "10.0.1.23", "10.6.0.1",
                                             "10.6.1.1",  "10.6.2.1",  "10.6.3.1"};
    const std::array<std::string, 6> adapter = {"lan0", "lan0", "b0", "b1", "b2", "b3"};
    EXPECT_EQ(list.text, text);
    EXPECT_EQ(list.adapter, adapter);
    EXPECT_EQ(list.value[0], Ip("10.0.0.23"));
    EXPECT_TRUE(trace.Has("Retrieving local IP addresses:"));
    // The number in brackets is the address in network byte order printed as a signed 32-bit
    // integer, hence the cast.
    EXPECT_TRUE(trace.Has("   [0]: 10.0.0.23 (" +
                          std::to_string(static_cast<int32_t>(Ip("10.0.0.23"))) + ")"));
    EXPECT_EQ(trace.Text().find("127.0.1.1"), std::string::npos);
}

// Every network check builds the adapter and address lists anew; the trace
// gets them the first time and again only when they change.
TEST_F(NamespaceTest, AdapterAndAddressListsAreTracedOnlyWhenTheyChange) {
    AddLinks({{"chk0", "02:00:00:00:0c:01", {"10.44.0.5/24"}},
              {"chkx0", "02:00:00:00:0c:0f", {"10.44.9.5/24"}}});
    // Only chkx0 is excluded: neither CHK0 nor CHK1 occurs in "CHKX0", so the other two links stay
    // usable under the substring rule.
    SetSetting("ExcludeAdapter", "CHKX0");
    const std::string address0 =
        "   [0]: 10.44.0.5 (" + std::to_string(static_cast<int32_t>(Ip("10.44.0.5"))) + ")";
    CNetworkServices net;
    TraceWatch trace;
    // Each call of NetworkConnectionExists builds the lists again, so the number of times is the
    // number of chances to trace them twice.
    auto check = [&](int times) {
        InNamespace([&] {
            for (int i = 0; i < times; ++i) EXPECT_TRUE(net.NetworkConnectionExists());
        });
    };
    check(3);
    struct Line {
        std::string text;
        // Both counts run from the same TraceWatch, so afterChange includes the lines already
        // counted in first.
        int first, afterChange;  // times written: after the first checks, in all
    };
    // The summary line is written at each check: 3 times with one adapter, then 2 times with two.
    // The list lines are written once for each state, and a change writes the whole list anew, so
    // the unchanged chk0 appears a second time.
    const Line lines[] = {
        {"CZARNApp::NetworkConnectionExists: IP = [10.44.0.5], adapters = 1", 3, 3},
        {"CZARNApp::NetworkConnectionExists: IP = [10.44.0.5], adapters = 2", 0, 2},
        {"Retrieving local IP addresses:", 1, 2},
        {address0, 1, 2},
        {"IsAllowedMAC - Adapted [chkx0] excluded", 1, 2},
        {"m_szAdapterName[0] = chk0", 1, 2},
        {"m_szMac[0] = 020000000C01", 1, 2},
        {"m_szIpAddress[0] = 10.44.0.5", 1, 2},
        {"m_szAdapterName[1] = chk1", 0, 1},
    };
    for (const auto& l : lines) EXPECT_EQ(trace.Count(l.text), l.first) << l.text;

    // Gives the lists their one change between the two rounds of checks.
    AddLinks({{"chk1", "02:00:00:00:0c:02", {"10.44.1.5/24"}}});
    check(2);
    for (const auto& l : lines) EXPECT_EQ(trace.Count(l.text), l.afterChange) << l.text;
}

TEST_F(NamespaceTest, NetworkPresence) {
    AddLinks({{"usb0", "02:00:00:00:00:02", {"192.168.55.101/24"}}});
    CNetworkServices net;
    // Starts as the opposite of the expected answer, so the check cannot pass if the function did
    // not run.
    bool exists = true;
    TraceWatch trace;
    InNamespace([&] { exists = net.NetworkConnectionExists(); });
    EXPECT_FALSE(exists) << "only the device-link address";
    EXPECT_TRUE(trace.Has("CZARNApp::NetworkConnectionExists - local IP address is empty"));

    // The same net object is used on, which shows that each check looks at the interfaces again
    // and does not repeat its first answer.
    AddLinks({{"lan0", "02:00:00:00:00:01", {"10.0.0.23/24"}}});
    trace = TraceWatch();
    InNamespace([&] { exists = net.NetworkConnectionExists(); });
    EXPECT_TRUE(exists);
    EXPECT_TRUE(trace.Has("CZARNApp::NetworkConnectionExists: IP = [10.0.0.23], adapters = 1"));

    // The address is still there, but its adapter may not be used.
    SetSetting("ExcludeMAC", "020000000001");
    // An address alone is not enough: with its only adapter outside usb0 excluded, the network
    // counts as absent.
    InNamespace([&] { exists = net.NetworkConnectionExists(); });
    EXPECT_FALSE(exists);
}

TEST_F(NamespaceTest, AddressChoiceInNormalAndNatTraversalMode) {
    AddLinks({{"lan0", "02:00:00:00:00:01", {"10.0.0.23/24"}},
              {"lan1", "02:00:00:00:00:02", {"10.0.2.50/16"}}});
    CNetworkServices net;
    int checks = 0;
    // Only counts its calls, so that the test can show at the end that NAT traversal does not ask
    // whether a port is free.
    net.SetPortCheck([&](uint32_t, int) {
        ++checks;
        return true;
    });
    InNamespace([&] { net.RetrieveLocalIpAddresses(); });
    net.SetPublicAddress("198.51.100.7");

    struct Case {
        int index;
        bool natTraversal;
        bool behindNat;
        const char* announced;
        const char* broadcast;
    };
    // The public address is announced only when traversal is on and the station is behind NAT. The
    // broadcast address follows the selected adapter in all six rows, because it is used on the
    // local network.
    const Case cases[] = {
        {0, false, false, "10.0.0.23", "10.0.0.255"},
        {1, false, false, "10.0.2.50", "10.0.255.255"},
        {0, false, true, "10.0.0.23", "10.0.0.255"},  // behind NAT, traversal off
        {0, true, false, "10.0.0.23", "10.0.0.255"},  // traversal on, not behind NAT
        {0, true, true, "198.51.100.7", "10.0.0.255"},
        {1, true, true, "198.51.100.7", "10.0.255.255"},
    };
    for (const auto& c : cases) {
        net.SetSelectedIndex(c.index);
        net.SetNatTraversal(c.natTraversal);
        net.SetBehindNat(c.behindNat);
        EXPECT_EQ(net.GetsLocalIpAddress(), c.announced)
            << c.index << c.natTraversal << c.behindNat;
        EXPECT_EQ(net.GetLocalIpValue(), Ip(c.announced));
        // The adapter's own address must stay the local one even while the public address is
        // announced, since the fixed port below is worked out from it.
        EXPECT_EQ(net.GetAdapterIpAddress(), c.index ? "10.0.2.50" : "10.0.0.23");
        std::string broadcast;
        // The broadcast address is looked up in the live adapters, unlike the stored addresses
        // above, so it has to be asked for inside the namespace.
        InNamespace([&] { broadcast = net.GetBroadcastAddress(); });
        EXPECT_EQ(broadcast, c.broadcast);
    }

    // NAT traversal: the port is fixed at 2 x (9000 + last octet of the
    // adapter's own address), handed out again and again without a bind test.
    net.SetSelectedIndex(0);
    net.SetNatTraversal(true);
    net.SetBehindNat(true);
    // 0 clears the port left from before, so that it is worked out again: 2 x (9000 + 23) = 18046
    // for this address, and 2 x (9000 + 50) = 18100 for the second one.
    net.SetRtpPort(0);
    EXPECT_EQ(net.GetInitialPort(), 2 * 9023);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(net.GetNewSendReceivePort(), 2 * 9023);
    net.SetSelectedIndex(1);
    net.SetRtpPort(0);
    EXPECT_EQ(net.GetNewSendReceivePort(), 2 * 9050);
    EXPECT_EQ(checks, 0);

    net.SetSelectedIndex(7);  // out of range: falls back to the first address
    EXPECT_EQ(net.GetSelectedIndex(), 0);
}

TEST_F(NamespaceTest, BroadcastFallsBackToTheFirstUsableAdapter) {
    AddLinks({{"a1", "02:00:00:00:00:03", {}}, {"lan0", "02:00:00:00:00:01", {"10.0.0.23/24"}}});
    CNetworkServices net;
    // A marker that the function does not return, so an empty result at the end can only come from
    // the call.
    std::string broadcast = "unset";
    // No addresses were retrieved, so no adapter matches the selected one. a1 comes first but has
    // no address and is passed over, which leaves lan0.
    InNamespace([&] { broadcast = net.GetBroadcastAddress(); });  // selected address 0.0.0.0
    EXPECT_EQ(broadcast, "10.0.0.255");
    SetSetting("ExcludeAdapter", "LAN0");
    InNamespace([&] { broadcast = net.GetBroadcastAddress(); });
    EXPECT_EQ(broadcast, "");
}

// The address list and the adapter list differ in order and content; the
// local MAC is that of the adapter holding the selected address.
TEST_F(NamespaceTest, MacChoiceAtStart) {
    // xmac0 is missing from the adapter list but present in the address list, so index 0 is its
    // address and 1 and 2 are those of lan0 and lan1. a0 has no address but is the last allowed
    // adapter row.
    AddLinks({
        {"xmac0", "00:11:22:33:44:55", {"10.1.0.5/24"}},
        {"lan0", "02:00:00:00:00:01", {"10.0.0.23/24"}},
        {"lan1", "02:00:00:00:00:02", {"10.0.2.50/24"}},
        {"a0", "02:00:00:00:00:03", {}},
    });
    struct Case {
        const char* what;
        const char* macSetting;
        int index;
        const char* wifiMac;
        const char* excludeMac;
        const char* excludeAdapter;
        const char* chosen;
    };
    // The order of choice is the configured MAC, the Wi-Fi MAC, the adapter of the selected
    // address and then the last allowed row. Index 0 leads to xmac0, which is excluded, so the MAC
    // of a0 is taken, ending in 03. If nothing is allowed, the result is empty.
    const Case cases[] = {
        {"configured and allowed", "0200000000AA", 0, "", "001122334455", "", "0200000000AA"},
        {"empty: the adapter of address 1", "", 1, "", "001122334455", "", "020000000001"},
        {"empty: the adapter of address 2", "", 2, "", "001122334455", "", "020000000002"},
        {"configured but excluded", "001122334455", 1, "", "001122334455", "", "020000000001"},
        {"local adapter excluded: last allowed row", "", 0, "", "001122334455", "", "020000000003"},
        {"local adapter excluded by name", "", 1, "", "001122334455", "LAN0", "020000000003"},
        {"Wi-Fi MAC first", "", 1, "02000000BEEF", "001122334455", "", "02000000BEEF"},
        {"all-zero Wi-Fi MAC ignored", "", 1, "000000000000", "001122334455", "", "020000000001"},
        {"nothing allowed", "", 1, "", "001122334455,020000000001,020000000002,020000000003", "",
         ""},
    };
    for (const auto& c : cases) {
        // Set before the object is made and used, since the exclusions are read from the settings.
        SetSetting("ExcludeMAC", c.excludeMac);
        SetSetting("ExcludeAdapter", c.excludeAdapter);
        CNetworkServices net;
        net.SetSelectedIndex(c.index);
        net.SetWifiMac(c.wifiMac);
        std::string chosen = "unset";
        InNamespace([&] { chosen = net.ChooseStationMac(c.macSetting); });
        EXPECT_EQ(chosen, c.chosen) << c.what;
    }

    SetSetting("ExcludeMAC", "001122334455");
    SetSetting("ExcludeAdapter", "");
    CNetworkServices net;
    TraceWatch trace;
    // The selected index is still 0, the address of the excluded xmac0, so the local MAC is empty
    // and the choice runs through to the enumeration of adapters. Each traced line is looked for
    // on its own, so their order is not tested.
    InNamespace([&] { net.ChooseStationMac(""); });
    for (const char* line :
         {"MAC: ", "ExcludeMAC: 001122334455", "ExcludeAdapter: ",
          "MAC empty, will use local MAC []", "Enumerating network adapters:", "Testing MAC []...",
          "Specified MAC [] is in exclusion list, will try another MAC", "Testing local MAC [].. ",
          "MAC [] is in exclusion list, will enumerate adapters",
          "Testing adapter 0 [lan0], MAC [020000000001].. ",
          "Testing adapter 2 [a0], MAC [020000000003].. ",
          "MAC [020000000003] is not excluded, will use it", "Will use MAC [020000000003]..."})
        EXPECT_TRUE(trace.Has(line)) << line << "\n" << trace.Text();
    // Asked outside the namespace, so it returns the rows stored by the choice above, without the
    // excluded xmac0.
    std::vector<std::string> macs = net.GetAdapterMacs();
    EXPECT_EQ(macs, (std::vector<std::string>{"020000000001", "020000000002", "020000000003"}));
}

TEST_F(NamespaceTest, PortSearchSkipsPortsBoundOnTheLocalAddress) {
    AddLinks({{"lan0", "02:00:00:00:00:01", {"10.0.0.23/24"}}});
    CNetworkServices net;
    std::vector<int> held;
    // Leaves the socket open in held, because a port is taken only as long as its socket lives.
    auto hold = [&](const char* address, int port) {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = Ip(address);
        sa.sin_port = htons(static_cast<uint16_t>(port));
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << port;
        held.push_back(fd);
    };
    TraceWatch trace;
    int first = 0, second = 0;
    InNamespace([&] {
        net.RetrieveLocalIpAddresses();
        hold("10.0.0.23", 20002);
        hold("0.0.0.0", 20006);  // a wildcard bind takes the port on every address
        net.SetRtpPort(20000);
        // No port check is injected, so real binds decide. 20002 is held, which gives 20004; the
        // second search goes on from there, finds 20006 held and returns 20008.
        first = net.GetNewSendReceivePort();
        second = net.GetNewSendReceivePort();
        for (int fd : held) close(fd);
    });
    EXPECT_EQ(first, 20004);
    EXPECT_EQ(second, 20008);
    EXPECT_TRUE(trace.Has("GetNewSendReceivePort - port 20002 is not available"));
    EXPECT_TRUE(trace.Has("GetNewSendReceivePort - port 20006 is not available"));
}

// A refresh swaps in a complete list: a reader on another thread never sees
// the list empty or half filled.
TEST_F(NamespaceTest, ReadersNeverSeeAListBeingRefilled) {
    AddLinks({{"lan0", "02:00:00:00:00:01", {"10.0.0.23/24"}}});
    CNetworkServices net;
    InNamespace([&] { net.RetrieveLocalIpAddresses(); });
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::thread reader([&] {
        // Reads without pause while the list is refreshed 200 times, so that a moment with an
        // empty list has many chances to be seen.
        while (!done) {
            if (net.GetsLocalIpAddress() != "10.0.0.23") ++wrong;
        }
    });
    InNamespace([&] {
        for (int i = 0; i < 200; ++i) net.RetrieveLocalIpAddresses();
    });
    // Has to be set before join, or the reader would loop for ever and the test would hang.
    done = true;
    reader.join();
    EXPECT_EQ(wrong, 0);
}

}  // namespace
