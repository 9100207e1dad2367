// DoTftp with stand-in services: which files it asks which server for, the
// list of eight CallManagers it builds, the language it loads and the
// progress texts it posts.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <vector>

#include "Paths.h"
#include "Provisioning.h"
#include "RegistryKey.h"
#include "Settings.h"
#include "StationMessages.h"
#include "TempHome.h"
#include "Tftp.h"
#include "ZarnApp.h"

using zarn::testsupport::ReadFile;
using zarn::testsupport::TempHome;
using zarn::testsupport::WriteFile;

namespace {

// Builds the smallest configuration the tests need. Without a locale the whole userLocale element
// is left out, which is how a file that names no language is produced.
std::string PhoneConfig(const std::string& members, const std::string& locale = {}) {
    std::string s = "<device><devicePool><callManagerGroup><members>" + members +
                    "</members></callManagerGroup></devicePool>";
    if (!locale.empty()) s += "<userLocale><name>" + locale + "</name></userLocale>";
    return s + "</device>";
}

// One CallManager entry. The priority is also the index in the resulting list, so Member(2, ...)
// is expected at entry 2.
std::string Member(int priority, const std::string& host, const std::string& port) {
    return "<member priority=\"" + std::to_string(priority) + "\"><callManager><processNodeName>" +
           host + "</processNodeName><ports><ethernetPhonePort>" + port +
           "</ethernetPhonePort></ports></callManager></member>";
}

// Scripted answer to one TFTP request. The default is file not found, so a test lists only the
// requests that should end differently.
struct Reply {
    int result = TFTP_ERROR_FILENOTFOUND;
    std::string content;
};

// Runs DoTftp without a network. Tests script replies and input, call Run, then read list, calls,
// loaded and the messages in view.
class Provisioning : public ::testing::Test {
protected:
    Provisioning() {
        input.mac = "00112233aabb";
        input.tftpServer = "10.0.0.1";
        input.tftpServer2 = "10.0.0.2";
    }

    // The lambdas capture this and read the members when called, so a test can change network,
    // dhcpAnswers or replies between runs.
    CProvisioning::Services Services() {
        CProvisioning::Services s;
        s.networkConnectionExists = [this] { return network; };
        s.wifiMac = [] { return std::string(); };
        s.localMac = [] { return std::string("00112233AABB"); };
        s.option150 = [this](const std::string& mac, std::string& s1, std::string& s2) {
            // Recorded to let a test see in which form the MAC reaches the DHCP lookup.
            dhcpMac = mac;
            s1 = dhcp1;
            s2 = dhcp2;
            return dhcpAnswers;
        };
        s.retrieveFile = [this](const std::string& server, const std::string& file,
                                const std::string& local) {
            calls.push_back(server + " " + file);
            // The key is the server and file name joined by a space, as in calls. Indexing the map
            // with an unknown key creates a default Reply, so an unscripted request ends as file
            // not found.
            Reply r = replies[server + " " + file];
            // The local file is written only on success; a failed download leaves nothing new for
            // the parser.
            if (r.result == TFTP_ERROR_NONE) WriteFile(local, r.content);
            return r.result;
        };
        // Stands for the language loader: an empty locale gives English_United_States, and the
        // name loaded is returned as well as recorded.
        s.reloadLanguage = [this](const std::string& locale) {
            loaded = locale.empty() ? "English_United_States" : locale;
            return loaded;
        };
        return s;
    }

    // Each run gets a new CProvisioning and replaces list. The calls vector is not cleared, so a
    // test that runs more than once must clear it before comparing.
    bool Run() {
        CProvisioning p(view.Handle(), Services());
        bool ok = p.DoTftp(input);
        list = p.GetCallManagers();
        return ok;
    }

    // Host and port as one text; an unused entry has both empty and reads as a lone colon.
    std::string Entry(int i) const { return list[i].host + ":" + list[i].port; }
    CRegistryKey Key() const {
        return CRegistryKey(HKEY_CURRENT_USER, kKeySoftware, kKeyVendor, kKeyProduct);
    }

    TempHome home;
    // Collects what DoTftp posts. TakeAll hands over the waiting messages and empties the queue.
    zarn::platform::QueueWindow view;
    ProvisioningInput input;
    bool network = true;
    bool dhcpAnswers = false;
    std::string dhcp1, dhcp2, dhcpMac;
    std::map<std::string, Reply> replies;
    std::vector<std::string> calls;
    std::string loaded;
    CallManagerList list;
};

}  // namespace

TEST_F(Provisioning, FillsTheListFromTheFileTheLastCallManagerAndTheServers) {
    // Stands for the CallManager that last accepted a registration. No port is stored with it, so
    // entry 5 is expected on port 2000.
    Key().SetString("IpAddress", "10.9.9.9");
    // The members are given out of order, 2 before 0, to show that the priority and not the
    // position in the file decides the entry.
    replies["10.0.0.1 SEP00112233AABB.cnf.xml"] = {
        TFTP_ERROR_NONE,
        PhoneConfig(Member(2, "cm-c", "2002") + Member(0, "10.0.0.10", "2000"), "German_Germany")};
    // A worker that the user-interface thread may wait for must never send to it.
    view.SetSendHandler([](const zarn::platform::WindowMessage& m) {
        ADD_FAILURE() << "sent, not posted: " << m.text;
        return zarn::platform::LRESULT{0};
    });
    ASSERT_TRUE(Run());
    // The first server delivers the phone's file, so neither the second server nor the default
    // file is asked for.
    EXPECT_EQ(calls, std::vector<std::string>{"10.0.0.1 SEP00112233AABB.cnf.xml"});
    // After a good download every source has a fixed place: entries 0 to 4 come from the file by
    // priority, 5 is the last CallManager, and 6 and 7 are the two TFTP servers. Gaps stay empty.
    const char* expected[] = {
        "10.0.0.10:2000", ":", "cm-c:2002", ":", ":", "10.9.9.9:2000", "10.0.0.1:2000",
        "10.0.0.2:2000"};
    for (int i = 0; i < kCallManagerCount; ++i) EXPECT_EQ(Entry(i), expected[i]) << i;
    EXPECT_EQ(loaded, "German_Germany");
    std::string dataDir = zarn::platform::DataDir();
    EXPECT_TRUE(zarn::platform::FileExists(dataDir + "/SEP00112233AABB.cnf.xml.txt"));
    EXPECT_FALSE(zarn::platform::FileExists(dataDir + "/tftp.txt")) << "the parser deletes it";

    // The progress texts are posted, in order.
    std::vector<std::pair<uint32_t, std::string>> texts;
    for (auto& m : view.TakeAll()) texts.push_back({m.msg, m.text});
    std::vector<std::pair<uint32_t, std::string>> want = {
        {WM_SKINNY_LINE_TEXT, "TFTP: 10.0.0.1"},
        {WM_SKINNY_LINE_TEXT, "SEP00112233AABB.cnf.xml..."},
        {WM_SKINNY_PROMPT_TEXT, " Downloading..."},
        {WM_SKINNY_LINE_TEXT, " "},
        {WM_SKINNY_LINE_TEXT, " "}};
    // The pairs are compared as a sequence, so a missing, extra or reordered text fails. The last
    // two posts hold a single space, which blanks the text shown before.
    EXPECT_EQ(texts, want);
}

TEST_F(Provisioning, FallsBackToTheDefaultFileAndSkipsSilentServers) {
    // A timeout marks the server as silent, unlike file not found. The first server is therefore
    // not asked for the default file, while the second, which merely lacks the phone's file, is.
    replies["10.0.0.1 SEP00112233AABB.cnf.xml"] = {TFTP_ERROR_TIMEOUT, ""};
    replies["10.0.0.2 XMLdefault.cnf.xml"] = {TFTP_ERROR_NONE,
                                              PhoneConfig(Member(1, "10.0.0.11", "2001"))};
    ASSERT_TRUE(Run());
    EXPECT_EQ(calls, (std::vector<std::string>{"10.0.0.1 SEP00112233AABB.cnf.xml",
                                               "10.0.0.2 SEP00112233AABB.cnf.xml",
                                               "10.0.0.2 XMLdefault.cnf.xml"}));
    EXPECT_EQ(Entry(1), "10.0.0.11:2001");
    EXPECT_EQ(Entry(5), ":") << "no CallManager accepted a registration yet";
    EXPECT_EQ(loaded, "English_United_States") << "the file names no locale";
    EXPECT_TRUE(zarn::platform::FileExists(zarn::platform::DataDir() + "/XMLdefault.cnf.xml.txt"));
}

TEST_F(Provisioning, WithoutAGoodMacOnlyTheDefaultFileIsTried) {
    // The MAC becomes part of a file name, so it must be exactly twelve hexadecimal digits. The
    // values are empty, eleven digits, twelve characters ending in G, and twelve characters that
    // form a path; the last two would pass a check of the length alone.
    for (const char* mac : {"", "00112233AAB", "00112233AABG", "../../etc/pa"}) {
        calls.clear();
        input.mac = mac;
        // DoTftp returns true although no file was found: the result tells that the run took
        // place, not that a download succeeded.
        ASSERT_TRUE(Run());
        EXPECT_EQ(calls, (std::vector<std::string>{"10.0.0.1 XMLdefault.cnf.xml",
                                                   "10.0.0.2 XMLdefault.cnf.xml"}))
            << mac;
    }
}

// No reply is scripted, so every request fails. Unlike the list after a download, this one has no
// fixed places: known servers move up without gaps, starting with the last CallManager.
TEST_F(Provisioning, AFailedDownloadPacksTheFallbackList) {
    struct Case {
        const char *ipAddress, *port;
        std::vector<std::string> entries;
        bool configuredFirst = false;
    } cases[] = {
        {"", "", {"10.0.0.1:2000", "10.0.0.2:2000", ":"}},
        {"10.9.9.9", "", {"10.9.9.9:2000", "10.0.0.1:2000", "10.0.0.2:2000", ":"}},
        {"10.9.9.9", "2443", {"10.9.9.9:2443", "10.0.0.1:2000", "10.0.0.2:2000", ":"}},
        // After a settings change the typed server comes first, on the last port.
        {"10.9.9.9",
         "2443",
         {"10.0.0.1:2443", "10.9.9.9:2443", "10.0.0.1:2000", "10.0.0.2:2000", ":"},
         true},
        {"10.0.0.1", "2443", {"10.0.0.1:2443", "10.0.0.1:2000", "10.0.0.2:2000", ":"}, true},
    };
    for (auto& c : cases) {
        input.configuredFirst = c.configuredFirst;
        // Both values are written for each case, so nothing carries over from the one before. An
        // empty address means no last CallManager, and an empty port means 2000.
        Key().SetString("IpAddress", c.ipAddress);
        Key().SetString("Port", c.port);
        loaded.clear();
        ASSERT_TRUE(Run());
        // Each expected list ends with an empty entry, which also shows that nothing follows the
        // packed servers.
        for (size_t i = 0; i < c.entries.size(); ++i) EXPECT_EQ(Entry(i), c.entries[i]) << i;
        EXPECT_EQ(Entry(7), ":");
        EXPECT_EQ(loaded, "English_United_States");
    }
}

TEST_F(Provisioning, ABadFileLeavesTheFileEntriesEmpty) {
    replies["10.0.0.1 SEP00112233AABB.cnf.xml"] = {TFTP_ERROR_NONE, "not a configuration"};
    ASSERT_TRUE(Run());
    // The download itself succeeded, so the fixed places apply: the TFTP server is at entry 6 and
    // is not moved up to entry 0 as after a failed download.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Entry(i), ":") << i;
    EXPECT_EQ(Entry(6), "10.0.0.1:2000");
    EXPECT_EQ(loaded, "English_United_States");
}

TEST_F(Provisioning, DoesNotStartWithoutSignalNetworkOrServers) {
    CallManagerList untouched;
    struct Case {
        const char* name;
        bool wifiAware;
        int threshold, rssi;
        bool network;
        const char *server1, *server2;
    } cases[] = {
        {"weak signal", true, -70, -80, true, "10.0.0.1", ""},
        {"no network", false, 0, -100, false, "10.0.0.1", ""},
        {"no server", false, 0, -100, true, "", ""},
    };
    // Each case lacks exactly one condition. In the first, the signal of -80 is below the
    // threshold of -70; the other two are not Wi-Fi aware, so their -100 is not what stops them.
    for (auto& c : cases) {
        input.wifiAware = c.wifiAware;
        input.wifiUnregisterRssi = c.threshold;
        input.currentRssi = c.rssi;
        network = c.network;
        input.tftpServer = c.server1;
        input.tftpServer2 = c.server2;
        EXPECT_FALSE(Run()) << c.name;
        // The conditions are checked before any work: no request is made and no progress text is
        // posted.
        EXPECT_TRUE(calls.empty()) << c.name;
        EXPECT_EQ(view.TakeAll().size(), 0u) << c.name;
    }
    input.currentRssi = -60;  // strong enough
    network = true;
    input.tftpServer = "10.0.0.1";
    EXPECT_TRUE(Run());
    // Builds a packed list from TFTP servers alone. The empty second server takes no entry.
    CallManagerList fallback = CProvisioning::TftpServersOnly("10.0.0.1", "");
    EXPECT_EQ(fallback[0].host + ":" + fallback[0].port, "10.0.0.1:2000");
    EXPECT_EQ(fallback[1].host, "");
}

TEST_F(Provisioning, UsesOption150AndRemembersItsServers) {
    CFrameSettings frame;
    frame.m_szMac = "00112233aabb";
    frame.m_bTftpUseDHCP = true;
    CAppSettings app;
    app.m_bWifiAware = true;
    app.m_nWifiUnregisterRSSI = -80;
    // Replaces the whole input from the constructor, including its two fixed servers, so the
    // addresses asked below must come from DHCP. The signal of -60 is above the threshold of -80
    // and the run may start.
    input = MakeProvisioningInput(frame, app, -60);
    dhcpAnswers = true;
    dhcp1 = "192.0.2.10";
    ASSERT_TRUE(Run());
    // The frame settings hold the MAC in lower case; it is in upper case by the time the lookup
    // gets it.
    EXPECT_EQ(dhcpMac, "00112233AABB");
    // Only the first request matters here. It fails, as no reply is scripted, and others may
    // follow.
    EXPECT_EQ(calls.front(), "192.0.2.10 SEP00112233AABB.cnf.xml");
    std::string stored;
    EXPECT_TRUE(Key().GetString("TftpServerDHCP1", stored));
    EXPECT_EQ(stored, "192.0.2.10");

    // No answer: the servers stored last are used.
    dhcpAnswers = false;
    dhcp1 = "198.51.100.1";
    calls.clear();
    ASSERT_TRUE(Run());
    EXPECT_EQ(calls.front(), "192.0.2.10 SEP00112233AABB.cnf.xml");
}

// The registration worker holds its display texts for a pass: each line shows
// once, as it ends, and a state notice (which clears lines in the view) keeps
// its place before the texts posted after it.
TEST(DisplayBatch, HeldTextsReachTheViewOnceInTheOrderOfTheirLastPost) {
    zarn::platform::QueueWindow view;
    std::vector<std::string> done;
    // From here until Flush, line texts and state notices are held back instead of reaching the
    // view.
    DisplayBatch::Open();
    SafePostMessage(view.Handle(), WM_SKINNY_LINE_TEXT, 0, 0, " Registering...");
    SafePostMessage(view.Handle(), WM_SKINNY_STATE_CHANGED, 0, 0);
    SafePostMessage(view.Handle(), WM_RESET_SKINNY, 0, 0);  // not held
    SafePostMessage(view.Handle(), WM_SKINNY_LINE_TEXT, 1, 0, " Device: SEP00163E5A0B1C");
    SafePostMessage(view.Handle(), WM_SKINNY_LINE_TEXT, 0, 0, " Server: 127.0.0.61:2000");
    // A deferred action waits for the flush just like the texts, so done is still empty after the
    // first TakeAll.
    DisplayBatch::Defer([&] { done.push_back("timer request"); });
    std::deque<zarn::platform::WindowMessage> early = view.TakeAll();
    ASSERT_EQ(early.size(), 1u);
    EXPECT_EQ(early[0].msg, WM_RESET_SKINNY);
    EXPECT_TRUE(done.empty());

    DisplayBatch::Flush();
    std::vector<std::pair<uint32_t, std::string>> got;
    for (auto& m : view.TakeAll()) got.push_back({m.msg, m.text});
    EXPECT_EQ(got, (std::vector<std::pair<uint32_t, std::string>>{
                       {WM_SKINNY_STATE_CHANGED, ""},
                       {WM_SKINNY_LINE_TEXT, " Device: SEP00163E5A0B1C"},
                       {WM_SKINNY_LINE_TEXT, " Server: 127.0.0.61:2000"}}));
    EXPECT_EQ(done, std::vector<std::string>{"timer request"});

    // Closed: posts go at once again.
    SafePostMessage(view.Handle(), WM_SKINNY_PROMPT_TEXT, 0, 0, "Ready");
    EXPECT_EQ(view.TakeAll().size(), 1u);
}
