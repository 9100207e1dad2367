#include "RTPSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "RegistryStore.h"
#include "RtpTestPeer.h"
#include "SessionParams.h"
#include "TempHome.h"
#include "WavFile.h"

using namespace zarn::rtptest;

namespace {

constexpr int kPacketWaitMs = 3000;  // upper bound for one packet to arrive

// Waits until `done` holds, at most timeoutMs; the result of the last check.
template <typename F>
bool WaitUntil(F done, int timeoutMs = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class RtpSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(zarn::media::WriteWavFile(m_capture, GlidingTone(8000 * 5)));
        ASSERT_NE(m_peer.Port(), 0);
    }

    std::unique_ptr<CRTPSession> Make(const char* remote, uint16_t remotePort, uint16_t localPort,
                                      int32_t kind, uint16_t period) {
        const SessionParams p = MakeSessionParams(remote, remotePort, localPort, kind, period);
        return std::make_unique<CRTPSession>(&p, CRTPSession::kDefaultRegistryPath,
                                             WavBackend(m_capture, m_home.File("played.wav")));
    }
    std::unique_ptr<CRTPSession> MakeToPeer(int32_t kind, uint16_t period = 20) {
        return Make("127.0.0.1", m_peer.Port(), FreeUdpPort(), kind, period);
    }

    zarn::testsupport::TempHome m_home;
    std::string m_capture = m_home.File("capture.wav");
    LoopbackPeer m_peer;
};

}  // namespace

// One packet per captured buffer, in the negotiated payload type and size, on
// one SSRC with running sequence numbers and timestamps; the counter counts
// what reached the socket.
TEST_F(RtpSessionTest, SendsOnePacketPerBufferInTheNegotiatedCodec) {
    struct Case {
        int32_t kind;
        uint16_t period;  // [ms]; 0 = the default
        uint8_t payloadType;
        size_t payloadBytes;
        uint32_t timestampStep;  // [samples]
    } cases[] = {
        {kCodecKindALaw, 20, 8, 160, 160}, {kCodecKindMuLaw, 20, 0, 160, 160},
        {kCodecKindG729, 20, 18, 20, 160}, {kCodecKindG729, 30, 18, 30, 240},
        {kCodecKindMuLaw, 0, 0, 480, 480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " period " << c.period);
        auto session = MakeToPeer(c.kind, c.period);
        size_t bytes = 0;
        std::optional<ReceivedPacket> first;
        for (int i = 0; i < 4; ++i) {
            auto packet = ReceiveRtp(m_peer, kPacketWaitMs);
            ASSERT_TRUE(packet);
            bytes += packet->size;
            EXPECT_EQ(packet->header.nPayloadType, c.payloadType);
            EXPECT_EQ(packet->payload.size(), c.payloadBytes);
            EXPECT_EQ(packet->header.nSsrc, session->Ssrc());
            EXPECT_EQ(packet->header.bMarker, i == 0) << "marker on the first packet only";
            if (!first) {
                first = packet;
                continue;
            }
            EXPECT_EQ(uint16_t(packet->header.nSequence - first->header.nSequence), i);
            EXPECT_EQ(packet->header.nTimestamp - first->header.nTimestamp,
                      c.timestampStep * uint32_t(i));
        }
        session->Mute(true);
        bytes += m_peer.Drain(100);
        EXPECT_EQ(session->BytesSent(), bytes);
    }
}

// Muting stops capture; unmuting goes on with the next sequence number and
// flags the new talk spurt with the marker bit.
TEST_F(RtpSessionTest, MuteKeepsTheSequenceRunning) {
    auto session = MakeToPeer(kCodecKindMuLaw);
    ASSERT_TRUE(ReceiveRtp(m_peer, kPacketWaitMs));
    EXPECT_EQ(session->Mute(true), 1);
    EXPECT_TRUE(session->IsMuted());
    EXPECT_FALSE(session->IsCapturing());
    uint16_t last = 0;
    while (auto p = ReceiveRtp(m_peer, 100)) last = p->header.nSequence;
    const uint32_t sentWhileMuted = session->BytesSent();
    EXPECT_EQ(session->Mute(false), 1);
    auto next = ReceiveRtp(m_peer, kPacketWaitMs);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->header.nSequence, uint16_t(last + 1));
    EXPECT_TRUE(next->header.bMarker);
    EXPECT_TRUE(WaitUntil([&] { return session->BytesSent() > sentWhileMuted; }));
}

// A remote that must not be sent to stops capture and sending; a valid one
// starts them again. While muted nothing starts.
TEST_F(RtpSessionTest, RefusesRemotesItMustNotSendTo) {
    auto session = MakeToPeer(kCodecKindMuLaw);
    ASSERT_TRUE(ReceiveRtp(m_peer, kPacketWaitMs));
    const uint16_t local = session->LocalPort();
    struct Case {
        const char* address;
        uint16_t port;
    } refused[] = {
        {"239.1.2.3", m_peer.Port()},   {"255.255.255.255", m_peer.Port()}, {"127.0.0.1", 0},
        {"127.0.0.1.5", m_peer.Port()}, {"localhost", m_peer.Port()},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.address);
        const SessionParams p = MakeSessionParams(c.address, c.port, local, 0, 0);
        EXPECT_EQ(session->SetSessionParams(&p), 0);
        EXPECT_FALSE(session->IsCapturing());
        const SessionParams back = MakeSessionParams("127.0.0.1", m_peer.Port(), local, 0, 0);
        EXPECT_EQ(session->SetSessionParams(&back), 0);
        EXPECT_TRUE(session->IsCapturing());
    }
    session->Mute(true);
    const SessionParams other = MakeSessionParams("127.0.0.2", m_peer.Port(), local, 0, 0);
    session->SetSessionParams(&other);
    EXPECT_FALSE(session->IsCapturing());
}

// A codec switch reopens capture for the new codec; the stream goes on. The
// same kind with period 0 keeps the period.
TEST_F(RtpSessionTest, CodecSwitchKeepsTheStream) {
    auto session = MakeToPeer(kCodecKindMuLaw, 20);
    auto before = ReceiveRtp(m_peer, kPacketWaitMs);
    ASSERT_TRUE(before);
    const uint16_t local = session->LocalPort();
    SessionParams p = MakeSessionParams("127.0.0.1", m_peer.Port(), local, kCodecKindG729, 0);
    ASSERT_EQ(session->SetSessionParams(&p), 0);
    EXPECT_EQ(session->CodecKind(), kCodecKindG729);
    EXPECT_EQ(session->PacketPeriod(), CRTPSession::kDefaultPacketPeriodMs);
    p = MakeSessionParams("127.0.0.1", m_peer.Port(), local, kCodecKindG729, 20);
    ASSERT_EQ(session->SetSessionParams(&p), 0);
    p.nPacketPeriod = 0;
    ASSERT_EQ(session->SetSessionParams(&p), 0);
    EXPECT_EQ(session->PacketPeriod(), 20);

    std::optional<ReceivedPacket> after;
    uint16_t previous = before->header.nSequence;
    for (int i = 0; i < 50 && !(after && after->header.nPayloadType == 18); ++i) {
        after = ReceiveRtp(m_peer, kPacketWaitMs);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->header.nSequence, uint16_t(previous + 1));
        previous = after->header.nSequence;
    }
    ASSERT_EQ(after->header.nPayloadType, 18);
    EXPECT_EQ(after->payload.size(), 20u);
    EXPECT_EQ(after->header.nSsrc, session->Ssrc());
}

// A local port held by another socket: 110, and nothing else of the record
// is applied.
TEST_F(RtpSessionTest, BusyLocalPortFailsWithoutApplyingTheRest) {
    auto session = Make("0.0.0.0", 65535, 0, kCodecKindMuLaw, 20);
    const SessionParams p =
        MakeSessionParams("127.0.0.1", m_peer.Port(), m_peer.Port(), kCodecKindG729, 30);
    EXPECT_EQ(session->SetSessionParams(&p), 110);
    EXPECT_EQ(session->LocalPort(), 0);
    EXPECT_EQ(session->CodecKind(), kCodecKindMuLaw);
    EXPECT_EQ(session->PacketPeriod(), 20);
    EXPECT_FALSE(session->IsCapturing());
    EXPECT_EQ(session->SetSessionParams(nullptr), 87);
}

// Only RTP from the announced remote address and port, of one SSRC, in a
// payload type we can decode, reaches the jitter buffer; everything else is
// counted in the received bytes and dropped.
TEST_F(RtpSessionTest, PlaysOnlyTheCallsPeer) {
    const uint16_t local = FreeUdpPort();
    auto session = Make("0.0.0.0", 65535, local, kCodecKindMuLaw, 20);
    LoopbackPeer stranger;
    const std::vector<uint8_t> voice(160, 0x55);
    uint32_t expectedBytes = 0;
    auto send = [&](LoopbackPeer& from, const std::vector<uint8_t>& datagram) {
        ASSERT_TRUE(from.SendTo(local, datagram));
        expectedBytes += uint32_t(std::min<size_t>(datagram.size(), session->Mtu() + 1));
    };
    auto arrived = [&] { return session->BytesReceived() == expectedBytes; };
    RtpReceiveStatistics stats;

    // Before the remote is known nothing is played. (The receive thread
    // discards what waits when it starts, so the first ones may go unseen.)
    for (int i = 0; i < 100 && session->BytesReceived() == 0; ++i) {
        ASSERT_TRUE(m_peer.SendTo(local, MakeRtp(0, 100, 16000, 0x1111, voice)));
        WaitUntil([&] { return session->BytesReceived() > 0; }, 50);
    }
    expectedBytes = session->BytesReceived();
    ASSERT_GT(expectedBytes, 0u);
    session->GetStatistics(&stats);
    EXPECT_EQ(stats.nReceived, 0u);

    const SessionParams p = MakeSessionParams("127.0.0.1", m_peer.Port(), local, 0, 0);
    ASSERT_EQ(session->SetSessionParams(&p), 0);
    std::vector<uint8_t> oversize = MakeRtp(0, 0, 0, 0x1111, std::vector<uint8_t>(3000, 0x55));
    std::vector<uint8_t> versionOne = MakeRtp(0, 1, 160, 0x1111, voice);
    versionOne[0] = 0x40;
    uint16_t sequence = 101;
    uint32_t timestamp = 16160;
    int good = 0;
    const std::vector<std::vector<uint8_t>> fromPeerButBad = {
        MakeRtp(0, 7, 99999, 0x2222, voice),           // another SSRC
        MakeRtp(13, 7, 99999, 0x1111, {0x40}),         // comfort noise
        MakeRtp(101, 7, 99999, 0x1111, {1, 2, 3, 4}),  // telephone event
        MakeRtp(97, 7, 99999, 0x1111, voice),          // no decoder
        {0x80, 0x00, 0x01},                            // shorter than a header
        versionOne,
        oversize,
    };
    for (const auto& bad : fromPeerButBad) {
        send(m_peer, MakeRtp(0, sequence++, timestamp, 0x1111, voice));
        timestamp += 160;
        ++good;
        send(stranger, MakeRtp(0, sequence, timestamp, 0x1111, voice));
        send(m_peer, bad);
    }
    ASSERT_TRUE(WaitUntil(arrived)) << session->BytesReceived() << " of " << expectedBytes;
    session->GetStatistics(&stats);
    EXPECT_EQ(stats.nReceived, uint32_t(good));
    EXPECT_EQ(stats.nOutOfOrder, 0u);
}

// The session's settings: a missing value is written back with its default;
// an MTU outside what a datagram can be falls back to the default.
TEST_F(RtpSessionTest, SettingsAreCheckedAndWrittenBack) {
    auto store = zarn::platform::RegistryStore::Default();
    const auto root = zarn::platform::RegRoot::LocalMachine;
    const zarn::platform::RegPath key = {"SOFTWARE", "Quorel", "Voip", "Params", "Phone"};
    {
        auto session = Make("0.0.0.0", 65535, 0, kCodecKindMuLaw, 20);
        EXPECT_EQ(session->Mtu(), CRTPSession::kDefaultMtu);
    }
    EXPECT_EQ(store->GetDword(root, key, "MTU"), CRTPSession::kDefaultMtu);
    EXPECT_EQ(store->GetDword(root, key, "MicAttenuation"), 100u);
    EXPECT_EQ(store->GetDword(root, key, "SpeakerAttenuation"), 100u);
    EXPECT_EQ(store->GetDword(root, key, "EnableVAD"), 0u);
    struct Case {
        uint32_t mtu;
        uint32_t used;
    } cases[] = {{1500, 1500},
                 {10, CRTPSession::kDefaultMtu},
                 {0, CRTPSession::kDefaultMtu},
                 {70000, CRTPSession::kDefaultMtu},
                 {CRTPSession::kMinMtu, CRTPSession::kMinMtu}};
    for (const Case& c : cases) {
        ASSERT_TRUE(store->SetDword(root, key, "MTU", c.mtu));
        auto session = Make("0.0.0.0", 65535, 0, kCodecKindMuLaw, 20);
        EXPECT_EQ(session->Mtu(), c.used) << c.mtu;
    }
}
