// Provisioning against real peers (root only): dnsmasq answers DHCPINFORM
// with option 150, tftpd-hpa serves the phone configuration file, and the
// client side runs in its own namespace joined to theirs by a veth pair.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

#include "DhcpTestNet.h"
#include "Paths.h"
#include "Provisioning.h"
#include "TempHome.h"
#include "Tftp.h"
#include "TftpTestServers.h"

using namespace zarn::testsupport;

namespace {

// Both waits come from DhcpTestNet, so the timeouts here follow those of the test network.
constexpr unsigned kTimeoutMs = DhcpTestNet::kAnswerMs;
constexpr unsigned kSilenceMs = DhcpTestNet::kSilenceMs;

// Each test gets its own pair of joined namespaces. Servers are started on the server side through
// net, and the code under test is run on the client side with net->Client().Run.
class ProvisioningNet : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, so net stays null; the test body is not run then and
        // cannot reach it.
        if (!IsRoot()) GTEST_SKIP() << "needs root for network namespaces, dnsmasq and tftpd-hpa";
        net = std::make_unique<DhcpTestNet>();
        ASSERT_TRUE(net->Ok()) << net->Error();
    }

    // Runs the lookup inside the client namespace, where the broadcast can reach the test server.
    // The result travels out through the captured found, which stays false if the namespace run
    // itself fails; that failure is recorded separately by EXPECT_TRUE.
    bool Option150(const std::string& mac, std::string& s1, std::string& s2,
                   unsigned timeoutMs = kTimeoutMs) {
        bool found = false;
        EXPECT_TRUE(net->Client().Run([&] { found = GetDCHPOption150(mac, s1, s2, timeoutMs); }));
        return found;
    }

    // Declared before net and therefore destroyed after it, so the folder outlives the test
    // network.
    TempHome home;
    std::unique_ptr<DhcpTestNet> net;
};

// Puts a file into the served folder. The mode is set explicitly because the umask could remove
// read permission for others, and tftpd-hpa by default refuses files that are not readable by
// everyone.
void Serve(const std::string& dir, const std::string& name, const std::string& text) {
    WriteFile(dir + "/" + name, text);
    chmod((dir + "/" + name).c_str(), 0644);
}

}  // namespace

TEST_F(ProvisioningNet, Option150FromDnsmasq) {
    struct Case {
        const char* option;
        bool found;
        const char *server1, *server2;
    } cases[] = {
        {"dhcp-option=150,192.0.2.10,192.0.2.11", true, "192.0.2.10", "192.0.2.11"},
        {"dhcp-option=150,10.1.1.1", true, "10.1.1.1", ""},
        {"dhcp-option=150,192.0.2.10,192.0.2.11,192.0.2.12", true, "192.0.2.10", "192.0.2.11"},
        {"dhcp-option=3,192.0.2.1", false, "", ""},
    };
    std::string mac = DhcpTestNet::kClientMacText;
    for (char& c : mac) c = static_cast<char>(std::tolower(c));  // found without regard to case
    for (auto& c : cases) {
        ASSERT_TRUE(net->StartDnsmasq({c.option})) << c.option;
        // The stale texts show that the lookup overwrites both outputs even when it fails: the
        // case with only option 3 returns false and must still leave two empty strings. With three
        // servers offered, the third is dropped.
        std::string s1 = "stale", s2 = "stale";
        EXPECT_EQ(Option150(mac, s1, s2), c.found) << c.option;
        EXPECT_EQ(s1, c.server1) << c.option;
        EXPECT_EQ(s2, c.server2) << c.option;
    }
    std::string s1, s2;
    // The dnsmasq of the last case is still running here, so the false result comes from the
    // unmatched MAC.
    EXPECT_FALSE(Option150("0A1B2C3D4E5F", s1, s2)) << "no adapter with that MAC";
    // dnsmasq must be gone before the scripted server starts, or it could answer in its place.
    net->StopDnsmasq();
    {
        // dnsmasq will not send 6 bytes as option 150; the scripted server will.
        ScriptedDhcpServer server(
            net->Server(),
            {ScriptedDhcpServer::WithOptions({53, 1, 5, 150, 6, 1, 2, 3, 4, 5, 6, 255})});
        // Six bytes are not a whole number of four-byte addresses. The option counts as found, but
        // neither output receives a server.
        s1 = s2 = "stale";
        EXPECT_TRUE(Option150(mac, s1, s2)) << "6 bytes";
        EXPECT_EQ(s1 + s2, "");
    }
    EXPECT_FALSE(Option150(mac, s1, s2, kSilenceMs)) << "no DHCP server";
}

TEST_F(ProvisioningNet, AFullRunDownloadsTheFileAndFillsTheList) {
    std::string served = home.File("served");
    ASSERT_TRUE(zarn::platform::MakeDirs(served, 0755));
    Serve(served, "XMLdefault.cnf.xml",
          "<device><devicePool><callManagerGroup><members>"
          "<member priority=\"0\"><callManager><processNodeName>192.0.2.50</processNodeName>"
          "<ports><ethernetPhonePort>2000</ethernetPhonePort></ports></callManager></member>"
          "</members></callManagerGroup></devicePool></device>");
    ASSERT_TRUE(net->StartDnsmasq({"dhcp-option=150," + std::string(DhcpTestNet::kServerAddress)}));
    std::unique_ptr<Tftpd> tftpd;
    // Tftpd is constructed inside the server namespace so that its socket belongs there. The
    // pointer lives outside the lambda, which keeps the server running for both downloads.
    ASSERT_TRUE(net->Server().Run(
        [&] { tftpd = std::make_unique<Tftpd>(served, DhcpTestNet::kServerAddress); }));
    ASSERT_TRUE(tftpd->Ready());

    ProvisioningInput input;
    // Lower case on purpose: the file served later as SEP02005E000202 is only found if the name is
    // built in upper case.
    input.mac = "02005e000202";
    input.tftpUseDhcp = true;
    // Uses a new CProvisioning for each run, so the second list cannot inherit entries from the
    // first.
    auto run = [&] {
        CProvisioning p;
        bool ok = false;
        EXPECT_TRUE(net->Client().Run([&] { ok = p.DoTftp(input); }));
        EXPECT_TRUE(ok);
        return p.GetCallManagers();
    };

    // Only the default file on the server.
    CallManagerList list = run();
    // The member with priority 0 fills entry 0. Entry 6 is the TFTP server learned from option
    // 150, and entry 7 stays empty because DHCP named only one.
    EXPECT_EQ(list[0].host, "192.0.2.50");
    EXPECT_EQ(list[6].host, DhcpTestNet::kServerAddress);
    EXPECT_EQ(list[6].port, "2000");
    EXPECT_EQ(list[7].host, "");
    EXPECT_TRUE(zarn::platform::FileExists(home.File("XMLdefault.cnf.xml.txt")));

    // The phone's own file wins, with the XML declaration it starts with.
    Serve(served, "SEP02005E000202.cnf.xml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<device><devicePool><callManagerGroup>"
          "<members><member priority=\"1\"><callManager><processNodeName>cm1.example"
          "</processNodeName><ports><ethernetPhonePort>2443</ethernetPhonePort></ports>"
          "</callManager></member></members></callManagerGroup></devicePool>"
          "<userLocale><name>English_United_States</name></userLocale></device>\n");
    list = run();
    // The phone's file has only a member of priority 1, so entry 0 is now empty although the
    // default file on the same server would fill it.
    EXPECT_EQ(list[0].host, "");
    EXPECT_EQ(list[1].host + ":" + list[1].port, "cm1.example:2443");
    EXPECT_TRUE(zarn::platform::FileExists(home.File("SEP02005E000202.cnf.xml.txt")));
}
