/*
 * Checks two parts of RTP endpoint handling: which remote addresses and ports are accepted as
 * text, and which datagrams a source filter lets through. The address table runs each row on its
 * own. The filter test drives one filter through a timed sequence, so its steps depend on those
 * before them. Times are passed in as numbers, so nothing here waits or opens a socket.
 */
#include "RtpEndpoint.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

namespace {

// The port is given in host order and stored in network order, as the address functions expect.
sockaddr_in Endpoint(const char* address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

}  // namespace

TEST(RtpEndpoint, RemoteChecks) {
    struct Case {
        const char* text;
        uint32_t port;
        RemoteCheck expected;
    } cases[] = {
        {"10.1.2.3", 5004, RemoteCheck::kOk},
        {"127.0.0.1", 65535, RemoteCheck::kOk},
        {nullptr, 5004, RemoteCheck::kUnknown},
        {"", 5004, RemoteCheck::kUnknown},
        {"0.0.0.0", 65535, RemoteCheck::kUnknown},
        {"10.1.2", 5004, RemoteCheck::kMalformed},
        {"10.1.2.3 ", 5004, RemoteCheck::kMalformed},
        {"host.example", 5004, RemoteCheck::kMalformed},
        {"10.1.2.256", 5004, RemoteCheck::kMalformed},
        {"10.1.2.3", 0, RemoteCheck::kBadPort},
        {"10.1.2.3", 65536, RemoteCheck::kBadPort},
        {"255.255.255.255", 5004, RemoteCheck::kBroadcast},
        {"224.0.0.1", 5004, RemoteCheck::kMulticast},
        {"239.255.255.250", 5004, RemoteCheck::kMulticast},
    };
    for (const Case& c : cases) {
        sockaddr_in out;
        // Filling the output with 0xAB gives it a nonzero family, so the check for 0 below passes
        // only if the refusing call cleared it.
        std::memset(&out, 0xAB, sizeof out);
        EXPECT_EQ(CheckRemoteEndpoint(c.text, c.port, &out), c.expected)
            << (c.text ? c.text : "(null)") << ":" << c.port;
        if (c.expected == RemoteCheck::kOk) {
            EXPECT_TRUE(SameEndpoint(out, Endpoint(c.text, uint16_t(c.port))));
        } else {
            EXPECT_EQ(out.sin_family, 0) << "refused endpoint left filled";
        }
    }
}

// Each step: a datagram from `from` with `ssrc` at `nowMs`, and the verdict.
TEST(RtpEndpoint, SourceFilterAcceptsOnlyTheAnnouncedPeerAndItsSsrc) {
    using V = CRtpSourceFilter::Verdict;
    const sockaddr_in peer = Endpoint("10.0.0.5", 20000);
    const sockaddr_in otherPort = Endpoint("10.0.0.5", 20002);
    const sockaddr_in otherHost = Endpoint("10.0.0.6", 20000);
    CRtpSourceFilter filter;
    EXPECT_EQ(filter.Check(peer, 1, 0), V::kNoRemote);
    filter.SetRemote(&peer);
    struct Step {
        const sockaddr_in* from;
        uint32_t ssrc;
        uint32_t nowMs;
        V expected;
    } steps[] = {
        {&otherPort, 7, 10, V::kWrongSender},
        {&otherHost, 7, 20, V::kWrongSender},
        {&peer, 7, 30, V::kNewSource},
        {&peer, 7, 50, V::kAccept},
        {&peer, 9, 60, V::kWrongSsrc},  // the first source is still talking
        {&peer, 7, 70, V::kAccept},
        {&peer, 9, 70 + CRtpSourceFilter::kSourceIdleMs - 1, V::kWrongSsrc},
        {&peer, 9, 70 + CRtpSourceFilter::kSourceIdleMs, V::kNewSource},  // 7 went quiet
        {&peer, 7, 70 + CRtpSourceFilter::kSourceIdleMs + 5, V::kWrongSsrc},
    };
    // Order matters here, because the filter remembers its current source and when that last
    // spoke. Source 7 is last accepted at 70, so 9 is refused one millisecond before the idle
    // limit and taken exactly on it. The refused packets of 9 do not prolong 7's hold.
    for (const Step& s : steps)
        EXPECT_EQ(filter.Check(*s.from, s.ssrc, s.nowMs), s.expected)
            << "ssrc " << s.ssrc << " at " << s.nowMs;

    // The same remote again keeps the source; a new remote forgets it.
    filter.SetRemote(&peer);
    // Source 9 still holds the filter after the repeated SetRemote; had it been forgotten, 7 would
    // come back as a new source.
    EXPECT_EQ(filter.Check(peer, 7, 2000), V::kWrongSsrc);
    filter.SetRemote(&otherHost);
    EXPECT_EQ(filter.Check(peer, 9, 2001), V::kWrongSender);
    // Source 7 is taken at once, with no idle wait, because the change of remote dropped source 9.
    EXPECT_EQ(filter.Check(otherHost, 7, 2002), V::kNewSource);
    filter.SetRemote(nullptr);
    EXPECT_EQ(filter.Check(otherHost, 7, 2003), V::kNoRemote);
}
