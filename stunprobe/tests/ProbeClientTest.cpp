// One probe against a responder on loopback: what each kind of answer gives,
// and the answer parser and local address choice on their own.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "ProbeClient.h"
#include "ProbeResponder.h"

using namespace stunprobe;
using zarn::testsupport::ProbeResponder;

namespace {

// Dereferences without a check, so the text must be a valid dotted quad.
uint32_t Ip(const char* text) { return *zarn::platform::ParseIpv4(text); }

// A local port nobody else uses: the kernel picks one, the probe reuses it.
int FreeUdpPort() {
    // The port is read before the spare is destroyed at the return, so the caller can bind it
    // afterwards.
    ProbeResponder spare;
    return spare.Port();
}

ProbeSetup Loopback(int waitMs = 2000) {
    ProbeSetup setup;
    setup.waitMs = waitMs;
    setup.localAddress = [] { return std::optional<uint32_t>(Ip("127.0.0.1")); };
    return setup;
}

}  // namespace

TEST(ProbeAnswer, ParsedByTheRulesOfTheProtocol) {
    struct Case {
        const char* answer;
        bool valid;
        bool behind;
        const char* address;
        int port;
    } cases[] = {
        {"NAT=203.0.113.5:40000", true, true, "203.0.113.5", 40000},
        {"NAT=203.0.113.5:40000 seen at noon", true, true, "203.0.113.5", 40000},
        {"NAT=203.0.113.5:40000\r\n", true, true, "203.0.113.5", 40000},
        {"NAT=203.0.113.5", true, true, "203.0.113.5", 16010},  // no port: the local one
        {"NAT=", true, false, "10.1.2.3", 16010},               // names nothing: not behind
        {"OK", true, false, "10.1.2.3", 16010},
        {"", true, false, "10.1.2.3", 16010},
        {"nat=203.0.113.5:40000", true, false, "10.1.2.3", 16010},
        {"NAT=203.0.113.5:99999", false, false, "", 0},
        {"NAT=203.0.113.5:0", false, false, "", 0},
        {"NAT=203.0.113.5:4x", false, false, "", 0},
        {"NAT=999.0.113.5:40000", false, false, "", 0},
        {"NAT=0.0.0.0:40000", false, false, "", 0},
        {"NAT=host.example:40000", false, false, "", 0},
        {"NAT=1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17.18.19.20.21.22.23.24.25.26.27:40000", false,
         false, "", 0},
    };
    for (const Case& c : cases) {
        ProbeOutcome outcome;
        outcome.localAddress = "10.1.2.3";
        outcome.localPort = 16010;
        bool valid = ParseAnswer(c.answer, outcome);
        EXPECT_EQ(valid, c.valid) << c.answer;
        // A refused answer is checked by its error text alone: ParseAnswer leaves the local pair
        // in the public fields then, which the table's empty columns do not describe.
        if (!valid || !c.valid) {
            EXPECT_EQ(outcome.error, c.valid ? "" : "Invalid answer") << c.answer;
            continue;
        }
        EXPECT_EQ(outcome.behindNat, c.behind) << c.answer;
        EXPECT_EQ(outcome.publicAddress, c.address) << c.answer;
        EXPECT_EQ(outcome.publicPort, c.port) << c.answer;
    }
}

TEST(ProbeAnswer, LocalAddressComesFromAnInterfaceThatMayBeAnnounced) {
    using zarn::platform::NetInterface;
    auto netif = [](bool up, bool loopback, std::vector<const char*> addresses) {
        NetInterface n;
        n.up = up;
        n.loopback = loopback;
        // The mask is mere filling; the choice reads only the address.
        for (const char* a : addresses) n.ipv4.push_back({Ip(a), Ip("255.255.255.0")});
        return n;
    };
    struct Case {
        const char* what;
        std::vector<NetInterface> list;
        const char* chosen;  // nullptr: none
    } cases[] = {
        {"only loopback", {netif(true, true, {"127.0.0.1"})}, nullptr},
        {"host name address", {netif(true, false, {"127.0.1.1"})}, nullptr},
        {"link-local and device link",
         {netif(true, false, {"169.254.7.7", "192.168.55.101"})},
         nullptr},
        {"interface down", {netif(false, false, {"10.0.0.5"})}, nullptr},
        {"first usable",
         {netif(true, true, {"127.0.0.1"}), netif(true, false, {"169.254.1.1", "10.0.0.5"}),
          netif(true, false, {"10.0.0.6"})},
         "10.0.0.5"},
        {"device link edge", {netif(true, false, {"192.168.55.103"})}, "192.168.55.103"},
    };
    for (const Case& c : cases) {
        auto chosen = ChooseLocalAddress(c.list);
        if (!c.chosen) {
            EXPECT_FALSE(chosen) << c.what;
        } else {
            // ASSERT stops here on an empty result, which the next line would otherwise
            // dereference.
            ASSERT_TRUE(chosen) << c.what;
            EXPECT_EQ(zarn::platform::FormatIpv4(*chosen), c.chosen) << c.what;
        }
    }
}

// Datagrams from another source have to end in "Timeout", even when they keep coming: they are
// dropped, and the deadline is fixed once after sending. Their answer would parse as a valid
// public address, so accepting one would show at once.
TEST(ProbeServer, AnswersFromTheServerOnlyAndWithinOneDeadline) {
    using Mode = ProbeResponder::Mode;
    // Exactly kAnswerBytes long, the shortest answer that is refused.
    const std::string longAnswer(1024, 'x');
    const std::string longNat = "NAT=203.0.113.5:40000 " + std::string(1100, ' ');
    struct Case {
        const char* what;
        Mode mode;
        std::string answer;
        bool ok;
        bool behind;
        const char* address;  // public address; "local" for the local one
        int port;             // public port; 0 for the local one
        const char* error;
    } cases[] = {
        {"behind NAT", Mode::Answer, "NAT=203.0.113.5:40000", true, true, "203.0.113.5", 40000, ""},
        {"not behind NAT", Mode::Answer, "HELLO", true, false, "local", 0, ""},
        {"empty answer", Mode::Answer, "", true, false, "local", 0, ""},
        {"bare NAT=", Mode::Answer, "NAT=", true, false, "local", 0, ""},
        {"1024 bytes", Mode::Answer, longAnswer, false, false, "", 0, "Answer too long"},
        {"over 1024 bytes", Mode::Answer, longNat, false, false, "", 0, "Answer too long"},
        {"over-long address", Mode::Answer, "NAT=" + std::string(200, '1') + ":40000", false, false,
         "", 0, "Invalid answer"},
        {"port 99999", Mode::Answer, "NAT=203.0.113.5:99999", false, false, "", 0,
         "Invalid answer"},
        {"silence", Mode::Silent, "", false, false, "", 0, "Timeout"},
        {"answer from another source", Mode::FromElsewhere, "NAT=198.51.100.1:1", false, false, "",
         0, "Timeout"},
        {"another source keeps sending", Mode::FloodFromElsewhere, "NAT=198.51.100.1:1", false,
         false, "", 0, "Timeout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new responder for each case, so the single request counted below belongs to this case.
        ProbeResponder server;
        server.Set(c.mode, c.answer);
        const int localPort = FreeUdpPort();
        ProbeOutcome outcome =
            ProbeServer(server.Address(), server.Port(), localPort, Loopback(300));
        // ASSERT, because the next line indexes the first request.
        ASSERT_EQ(server.Requests().size(), 1u);
        EXPECT_EQ(server.Requests()[0], "GET NAT:127.0.0.1:" + std::to_string(localPort));
        // The datagram must leave from the very pair the request names; otherwise the server would
        // report on a different port than the one asked about.
        EXPECT_EQ(server.LastSource(), "127.0.0.1:" + std::to_string(localPort));
        EXPECT_EQ(outcome.ok, c.ok);
        EXPECT_EQ(outcome.error, c.error);
        // Holds for the failing cases too, since the address is stored before anything is sent.
        EXPECT_EQ(outcome.localAddress, "127.0.0.1");
        // The remaining columns are only placeholders when the probe failed.
        if (!c.ok) continue;
        EXPECT_EQ(outcome.behindNat, c.behind);
        EXPECT_EQ(outcome.publicAddress,
                  std::string(c.address) == "local" ? "127.0.0.1" : c.address);
        // The local port is known only at run time, so 0 in the table stands for it.
        EXPECT_EQ(outcome.publicPort, c.port ? c.port : localPort);
    }
}

// Each call breaks one step ahead of sendto, in the order ProbeServer takes them, and leaves the
// other arguments usable so that the error text can come from that step alone.
TEST(ProbeServer, FailuresBeforeTheRequestSayWhy) {
    ProbeResponder server;
    ProbeSetup none = Loopback();
    none.localAddress = [] { return std::optional<uint32_t>(); };
    EXPECT_EQ(ProbeServer(server.Address(), server.Port(), FreeUdpPort(), none).error,
              "Cannot resolve local address");
    // bind itself would accept port 0 and pick a free one; the range check refuses it under the
    // same error text.
    EXPECT_EQ(ProbeServer(server.Address(), server.Port(), 0, Loopback()).error,
              "Failed to bind socket");
    EXPECT_EQ(ProbeServer("", server.Port(), FreeUdpPort(), Loopback()).error,
              "Failed to resolve []");
    // The address resolves, but a server port outside 1..65535 shares the error text of a failed
    // lookup.
    EXPECT_EQ(ProbeServer(server.Address(), 0, FreeUdpPort(), Loopback()).error,
              "Failed to resolve [127.0.0.1]");
    EXPECT_TRUE(server.Requests().empty());
}
