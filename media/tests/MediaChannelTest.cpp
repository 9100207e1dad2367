/*
 * Judges a media channel by its return codes, its capture state and the datagrams that a peer on
 * the loopback interface receives. The fixture makes a WAV file the default audio source before a
 * test builds its channel, and takes that backend away afterwards. The tests go from a channel
 * with no session, through changes of remote and local port, to values out of range.
 */
#include "MediaChannel.h"

#include <gtest/gtest.h>

#include "RtpTestPeer.h"
#include "TempHome.h"
#include "WavFile.h"

using namespace zarn::rtptest;

namespace {

class MediaChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(zarn::media::WriteWavFile(m_capture, GlidingTone(8000 * 3)));
        zarn::media::SetDefaultAudioBackend(WavBackend(m_capture, ""));
    }
    void TearDown() override { zarn::media::SetDefaultAudioBackend(nullptr); }

    // m_capture is initialised from m_home, so m_home has to stay declared before it.
    zarn::testsupport::TempHome m_home;
    std::string m_capture = m_home.File("capture.wav");
    LoopbackPeer m_peer;
};

}  // namespace

// Without a session every operation answers its own fixed value and writes nothing.
TEST(MediaChannel, WithoutASessionAnswersFixedValues) {
    CMediaChannel channel(nullptr);
    EXPECT_EQ(channel.SetSessionParams("10.0.0.1", 5004, 20000, 20, kCodecKindMuLaw), -1);
    EXPECT_EQ(channel.SetEchoCancellation(64), -1);
    EXPECT_EQ(channel.SetMicAttenuation(50), -1);
    EXPECT_EQ(channel.SetSpeakerAttenuation(50), -1);
    EXPECT_EQ(channel.SetMute(true), 0);
    EXPECT_EQ(channel.IsMuted(), 0);
    EXPECT_EQ(channel.Flush(), 0);
    // Preset to 7 so that a zero written through the pointers would show.
    uint32_t received = 7, missed = 7;
    EXPECT_EQ(channel.GetStatistics(&received, &missed, nullptr, nullptr, nullptr), 0);
    uint32_t bytes = 7;
    EXPECT_EQ(channel.GetBytesReceived(&bytes), 0);
    EXPECT_EQ(channel.GetBytesSent(&bytes), 0);
    EXPECT_EQ(bytes, 7u);
    EXPECT_EQ(received, 7u);
}

// The station's order: OpenReceiveChannel creates the channel without a
// remote (nothing captured), StartMediaTransmission completes it, and an
// OpenReceiveChannel that comes after that moves the local port but keeps
// the call talking.
TEST_F(MediaChannelTest, StationOrderKeepsTheCallTalking) {
    const uint16_t firstPort = FreeUdpPort();
    CMediaChannel channel("0.0.0.0", 65535, firstPort, 0, kCodecKindALaw);
    ASSERT_NE(channel.Session(), nullptr);
    EXPECT_FALSE(channel.Session()->IsCapturing());
    EXPECT_EQ(channel.SetMicAttenuation(100), 0);
    EXPECT_EQ(channel.SetSpeakerAttenuation(80), 0);
    EXPECT_EQ(channel.SetEchoCancellation(0), 1352);  // not on
    EXPECT_EQ(channel.Flush(), 0);

    ASSERT_EQ(channel.SetSessionParams("127.0.0.1", m_peer.Port(), firstPort, 20, kCodecKindALaw),
              0);
    EXPECT_EQ(channel.SetEchoCancellation(64), 0);
    sockaddr_in from{};
    auto datagram = m_peer.Receive(3000, &from);
    ASSERT_TRUE(datagram);
    EXPECT_EQ(ntohs(from.sin_port), firstPort);
    // The mask drops the marker bit: 0x88 in this byte gives payload type 8, A-law.
    EXPECT_EQ((*datagram)[1] & 0x7F, 8);

    const uint16_t secondPort = FreeUdpPort();
    ASSERT_EQ(channel.SetSessionParams("0.0.0.0", 65535, secondPort, 0, kCodecKindALaw), 0);
    EXPECT_TRUE(channel.Session()->IsCapturing());
    // The peer's socket may still hold packets sent from the first port, so up to 20 are read
    // until one comes from the second. The sender address still names the first port here, so the
    // loop does not end before reading one.
    for (int i = 0; i < 20 && ntohs(from.sin_port) != secondPort; ++i)
        ASSERT_TRUE(m_peer.Receive(3000, &from));
    EXPECT_EQ(ntohs(from.sin_port), secondPort);

    uint32_t sent = 0;
    EXPECT_EQ(channel.GetBytesSent(&sent), 0);
    EXPECT_GT(sent, 0u);
    EXPECT_EQ(channel.GetBytesSent(nullptr), 0);
    EXPECT_EQ(channel.GetStatistics(nullptr, nullptr, nullptr, nullptr, nullptr), 1);
}

// Values that do not fit a port or a period are refused, never truncated.
TEST_F(MediaChannelTest, OutOfRangeValuesAreRefused) {
    // Cut to 16 bits, 70000 would become port 4464; the session exists but reports local port 0.
    CMediaChannel noSocket("127.0.0.1", m_peer.Port(), 70000, 20, kCodecKindMuLaw);
    ASSERT_NE(noSocket.Session(), nullptr);
    EXPECT_EQ(noSocket.Session()->LocalPort(), 0);

    const uint16_t local = FreeUdpPort();
    // The low 16 bits of this sum are the peer's real port, so a truncating cast would start
    // capture and fail the next check.
    CMediaChannel channel("127.0.0.1", 65536 + m_peer.Port(), local, 20, kCodecKindMuLaw);
    EXPECT_FALSE(channel.Session()->IsCapturing());
    EXPECT_EQ(
        channel.SetSessionParams("127.0.0.1", m_peer.Port(), 65536 + local, 20, kCodecKindMuLaw),
        87);
    EXPECT_EQ(channel.SetSessionParams("127.0.0.1", m_peer.Port(), local, 70000, kCodecKindMuLaw),
              87);
    // Both refused calls named a valid remote, so capture would be running had either applied it.
    EXPECT_FALSE(channel.Session()->IsCapturing());
    EXPECT_EQ(channel.SetSessionParams("127.0.0.1", m_peer.Port(), local, 20, kCodecKindMuLaw), 0);
    EXPECT_TRUE(m_peer.Receive(3000));
}
