// The Radiolink exports against dnsmasq and a scripted server, each in a
// namespace of its own joined to the client's by a veth pair (root only).
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

#include "DhcpInform.h"
#include "DhcpTestNet.h"
#include "TempHome.h"

using namespace zarn::testsupport;

namespace {

const uint8_t kRequest150[4] = {150, 0, 0, 0};
constexpr uint32_t kTimeoutMs = DhcpTestNet::kAnswerMs;
constexpr uint32_t kSilenceMs = DhcpTestNet::kSilenceMs;

// The network is a member, so each test gets namespaces of its own. It is built before SetUp runs;
// the root check comes first there, so that a run without root is skipped and not failed.
class DhcpInform : public ::testing::Test {
protected:
    void SetUp() override {
        if (!IsRoot()) GTEST_SKIP() << "needs root for network namespaces and dnsmasq";
        ASSERT_TRUE(net.Ok()) << net.Error();
    }

    uint32_t Inform(uint32_t timeoutMs = kTimeoutMs) {
        uint32_t rc = 0xFFFFFFFF;
        std::vector<uint8_t> mac = MacBytes(DhcpTestNet::kClientMac);
        EXPECT_TRUE(net.Client().Run([&] {
            rc = DHCPDoInformRequest(DhcpTestNet::kClientAddress, mac.data(), timeoutMs,
                                     kRequest150);
        }));
        return rc;
    }

    // Reads what the last request indexed. An empty result means that option 150 was not found or
    // has no data.
    std::vector<uint8_t> Option150() {
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        if (!DHCPGetOption(150, &data, &length)) return {};
        return std::vector<uint8_t>(data, data + length);
    }

    DhcpTestNet net;
};

}  // namespace

TEST_F(DhcpInform, Dnsmasq) {
    struct Case {
        const char* option;
        std::vector<uint8_t> data;
    } cases[] = {
        {"dhcp-option=150,192.0.2.10,192.0.2.11", {192, 0, 2, 10, 192, 0, 2, 11}},
        {"dhcp-option=150,192.0.2.10", {192, 0, 2, 10}},
        {"dhcp-option=3,192.0.2.1", {}},  // an answer without option 150
    };
    for (auto& c : cases) {
        // Starting again ends the previous dnsmasq, so each case is answered with its own
        // configuration only.
        ASSERT_TRUE(net.StartDnsmasq({c.option})) << c.option;
        // The third case also expects OK: the result tells that an answer came, not that it
        // carries option 150.
        EXPECT_EQ(Inform(), DHCP_INFORM_OK) << c.option;
        EXPECT_EQ(Option150(), c.data) << c.option;
    }
    net.StopDnsmasq();
    EXPECT_EQ(Inform(kSilenceMs), DHCP_INFORM_TIMEOUT);
    EXPECT_EQ(Option150(), std::vector<uint8_t>{}) << "a failed request empties the index";
}

TEST_F(DhcpInform, AStrayDatagramDoesNotEndTheWait) {
    {
        // One request draws three datagrams: one with a foreign transaction number, one cut to 100
        // bytes, and the untouched one that must be taken. The inner scope joins this server,
        // which frees port 67 for the next.
        ScriptedDhcpServer server(net.Server(), {[](std::vector<uint8_t>& r) { r[4] ^= 0xFF; },
                                                 [](std::vector<uint8_t>& r) { r.resize(100); },
                                                 [](std::vector<uint8_t>&) {}});
        EXPECT_EQ(Inform(), DHCP_INFORM_OK);
    }
    EXPECT_EQ(Option150(), (std::vector<uint8_t>{10, 1, 1, 1}));

    // Byte 30 lies in the hardware address (28 to 33), so this answer is for another client.
    ScriptedDhcpServer strayOnly(net.Server(), {[](std::vector<uint8_t>& r) { r[30] ^= 0xFF; }});
    // The time runs out here too, but a datagram did arrive, so the result is a bad reply and not
    // a timeout.
    EXPECT_EQ(Inform(kSilenceMs), DHCP_INFORM_BAD_REPLY);
    EXPECT_EQ(Option150(), std::vector<uint8_t>{});
}

TEST_F(DhcpInform, RefusesAnAddressItCannotBind) {
    std::vector<uint8_t> mac = MacBytes(DhcpTestNet::kClientMac);
    uint32_t rc = 0;
    // No interface in the client's namespace holds this address, so the bind fails before anything
    // is sent.
    net.Client().Run(
        [&] { rc = DHCPDoInformRequest("198.51.100.7", mac.data(), kSilenceMs, nullptr); });
    EXPECT_EQ(rc, DHCP_INFORM_NO_SOCKET);
    EXPECT_EQ(DHCPDoInformRequest(nullptr, mac.data(), kSilenceMs, nullptr), DHCP_INFORM_NO_SOCKET);
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(DHCPGetOption(150, &data, &length), 0);
}
