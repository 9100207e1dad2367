// The real ZARN program in a network namespace of the test's own, where the
// CallManager listens on loopback and the machine also has an Ethernet-like
// adapter whose address takes no traffic (a firewall rule drops it, as a
// real adapter's address took none from a call server on loopback). With no
// local address chosen, the phone must announce the address of its
// CallManager connection, so that a call carries audio both ways. Needs root
// and nftables; skipped otherwise.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>

#include "E2eSupport.h"
#include "G711Codec.h"
#include "MediaMessages.h"
#include "NetNamespace.h"
#include "RtpTestPeer.h"
#include "Skinny.h"
#include "StationFakes.h"
#include "WavFile.h"
#include "XDeleteWindow.h"

using namespace zarn::e2e;
using Steady = std::chrono::steady_clock;
using zarn::testsupport::Bytes;
using zarn::testsupport::ReadU32;

namespace {

constexpr uint32_t kRate = 8000;          // [samples/s]
constexpr uint32_t kPacketSamples = 160;  // 20 ms
constexpr uint32_t kPassThruPartyId = 0x4D;
constexpr uint32_t kCallRef = 0x3000003;
constexpr int16_t kLoud = 2000;  // a sample above this is tone, not silence
constexpr uint8_t kPcmu = 0;     // RTP payload type of mu-law
constexpr const char* kNft = "/usr/sbin/nft";

std::vector<int16_t> Tone(size_t samples, double hz) {
    std::vector<int16_t> out(samples);
    for (size_t i = 0; i < samples; ++i)
        out[i] =
            int16_t(std::lround(12000.0 * std::sin(2 * std::acos(-1.0) * hz * double(i) / kRate)));
    return out;
}

size_t LoudSamples(const std::vector<int16_t>& samples) {
    return size_t(std::count_if(samples.begin(), samples.end(),
                                [](int16_t s) { return s > kLoud || s < -kLoud; }));
}

std::array<uint8_t, 4> Octets(const Bytes& message, size_t offset) {
    return {message[offset], message[offset + 1], message[offset + 2], message[offset + 3]};
}

class LocalAddressE2eTest : public PhoneE2eTest {
protected:
    void SetUp() override {
        if (!zarn::testsupport::IsRoot())
            GTEST_SKIP() << "needs root: runs the phone in a network namespace";
        ns = std::make_unique<zarn::testsupport::NetNamespace>();
        if (!ns->Ok()) GTEST_SKIP() << "no network namespace: " << ns->Error();
        ASSERT_TRUE(ns->Ip({"link", "set", "lo", "up"})) << ns->Error();
        ASSERT_TRUE(ns->AddLink("lan0", "02:00:00:00:0e:01", {"10.77.0.23/24"})) << ns->Error();
        // The adapter's address is the phone's, but nothing sent to it arrives.
        if (access(kNft, X_OK) != 0) GTEST_SKIP() << "nftables (nft) is not installed";
        bool dropped = false;
        ASSERT_TRUE(ns->Run([&] {
            dropped = zarn::platform::RunProcess(
                          {kNft,
                           "add table inet zarnt; add chain inet zarnt in { type filter hook "
                           "input priority 0; }; add rule inet zarnt in ip daddr 10.77.0.23 "
                           "drop"},
                          10000) == std::optional<int>(0);
        })) << ns->Error();
        ASSERT_TRUE(dropped) << "nft could not set the drop rule";
        ASSERT_NO_FATAL_FAILURE(PhoneE2eTest::SetUp());
        ASSERT_TRUE(ns->Run([&] {
            cm = std::make_unique<zarn::testsupport::ScriptedCallManager>("127.0.0.1");
            peer = std::make_unique<zarn::rtptest::LoopbackPeer>();
        })) << ns->Error();
        ASSERT_NE(peer->Port(), 0);
        AnswerRegistration(*cm);
        // No `iLocalIp`: the user chose no address. The TFTP server's port is closed.
        ASSERT_NO_FATAL_FAILURE(WriteSettings("127.0.0.1", cm->Port()));
        mouth = home.File("mouth.wav");
        ear = home.File("ear.wav");
        ASSERT_TRUE(zarn::media::WriteWavFile(mouth, Tone(30 * kRate, 440)));
        setenv("ZARN_AUDIO_BACKEND", "wav", 1);
        setenv("ZARN_AUDIO_CAPTURE_FILE", mouth.c_str(), 1);
        setenv("ZARN_AUDIO_PLAYBACK_FILE", ear.c_str(), 1);
    }
    void TearDown() override {
        if (window) SendDeleteWindow(window);
        phone.Wait(10000);
        PhoneE2eTest::TearDown();
        unsetenv("ZARN_AUDIO_BACKEND");
        unsetenv("ZARN_AUDIO_CAPTURE_FILE");
        unsetenv("ZARN_AUDIO_PLAYBACK_FILE");
        cm.reset();
        peer.reset();
    }

    void Send(const Bytes& message) {
        ASSERT_TRUE(cm->SendFrame(ReadU32(message, 0), cm_msg::Payload(message)));
    }

    std::unique_ptr<zarn::testsupport::NetNamespace> ns;
    std::unique_ptr<zarn::testsupport::ScriptedCallManager> cm;
    std::unique_ptr<zarn::rtptest::LoopbackPeer> peer;
    std::string mouth, ear;
    unsigned long window = 0;
};

TEST_F(LocalAddressE2eTest, CallOverLoopbackCarriesAudioBothWays) {
    bool started = false;
    ASSERT_TRUE(ns->Run([&] { started = phone.Start({kProgram}); })) << ns->Error();
    ASSERT_TRUE(started);
    auto reg = cm->WaitForMessage(kRegisterMessage, 30000);
    ASSERT_TRUE(reg) << "the phone did not register";
    EXPECT_EQ(Octets(reg->message, 28), (std::array<uint8_t, 4>{127, 0, 0, 1}))
        << "Register announces another address than the connection's";
    ASSERT_TRUE(cm->WaitForMessage(0x0D, 20000)) << "the registration did not end";  // TimeDateReq
    if (auto w = WaitForPhoneWindow(10000); !w.empty()) window = w.front();

    using namespace media_msg;
    Send(cm_msg::CallState(CSkinny::TsConnected, kCallRef));
    Send(OpenReceiveChannel(kPassThruPartyId, kMuLaw));
    auto ack = cm->WaitForMessage(0x22, 10000);
    ASSERT_TRUE(ack) << "no OpenReceiveChannelAck";
    const std::array<uint8_t, 4> announced = Octets(ack->message, 8);
    EXPECT_EQ(announced, (std::array<uint8_t, 4>{127, 0, 0, 1}));
    sockaddr_in phoneRtp{};
    phoneRtp.sin_family = AF_INET;
    std::memcpy(&phoneRtp.sin_addr, announced.data(), 4);
    phoneRtp.sin_port = htons(uint16_t(ReadU32(ack->message, 12)));
    Send(StartMediaTransmission(kPassThruPartyId, {127, 0, 0, 1}, peer->Port(), 20, kMuLaw));

    // Both ways at once for 3 s: the peer speaks a tone to the announced
    // address and listens for the phone's.
    const std::vector<int16_t> voice = Tone(3 * kRate, 660);
    size_t heardFromPhone = 0;
    auto next = Steady::now();
    for (uint32_t n = 0; n * kPacketSamples < voice.size(); ++n) {
        std::vector<uint8_t> payload(kPacketSamples);
        for (uint32_t i = 0; i < kPacketSamples; ++i)
            payload[i] = CG711Codec::LinearToMuLaw(voice[n * kPacketSamples + i]);
        EXPECT_TRUE(peer->SendTo(
            phoneRtp,
            zarn::rtptest::MakeRtp(kPcmu, uint16_t(n), n * kPacketSamples, 0x5EED, payload)));
        next += std::chrono::milliseconds(20);
        while (Steady::now() < next) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Steady::now());
            auto packet = zarn::rtptest::ReceiveRtp(*peer, int(left.count()) + 1);
            if (!packet) continue;
            std::vector<int16_t> pcm;
            for (uint8_t code : packet->payload) pcm.push_back(CG711Codec::MuLawToLinear(code));
            heardFromPhone += LoudSamples(pcm);
        }
    }
    EXPECT_GT(heardFromPhone, kRate / 2) << "the peer did not hear the phone";

    // The channel ends and its playback file is complete.
    Send(StopMediaTransmission());
    Send(CloseReceiveChannel());
    Send(cm_msg::CallState(CSkinny::TsOnHook, kCallRef));
    std::vector<int16_t> played;
    const auto deadline = Steady::now() + std::chrono::seconds(20);
    while (Steady::now() < deadline) {
        if (zarn::media::ReadWavFile(ear, played) && LoudSamples(played) > kRate / 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_GT(LoudSamples(played), kRate / 2) << "the phone did not hear the peer";
}

}  // namespace
