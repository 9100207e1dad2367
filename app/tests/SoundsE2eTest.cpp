// The real ZARN program's sounds, played to a file by the "wav" audio
// backend: an incoming call rings with the profile's ring tone until the
// CallManager stops the ringer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "E2eSupport.h"
#include "PlayedSound.h"
#include "StationFakes.h"

using namespace zarn::e2e;
using zarn::testsupport::LoudSamples;
using zarn::testsupport::LoudSamplesSoFar;
using zarn::testsupport::MessageBytes;
using zarn::testsupport::ScriptedCallManager;
using zarn::testsupport::WaitForFileToStopGrowing;

namespace {

using SoundsE2eTest = PhoneE2eTest;

constexpr uint32_t kCallStateRingIn = 4;
constexpr uint32_t kSetRinger = 0x85;
constexpr uint32_t kRingerOff = 1, kRingerInside = 2;

}  // namespace

TEST_F(SoundsE2eTest, IncomingCallRingsUntilTheRingerStops) {
    ScriptedCallManager cm("127.0.0.1");
    AnswerRegistration(cm);
    WriteSettings("127.0.0.1", cm.Port());
    const std::string played = home.File("played.wav");
    setenv("ZARN_AUDIO_BACKEND", "wav", 1);
    setenv("ZARN_AUDIO_PLAYBACK_FILE", played.c_str(), 1);
    ASSERT_TRUE(phone.Start({kProgram}));
    unsetenv("ZARN_AUDIO_BACKEND");
    unsetenv("ZARN_AUDIO_PLAYBACK_FILE");
    ASSERT_FALSE(WaitForPhoneWindow(kStartMs).empty());
    ASSERT_TRUE(cm.WaitForMessage(kRegisterMessage, kStartMs));
    ASSERT_TRUE(cm.WaitForMessage(kLineStatReqMessage, 30000));

    ASSERT_TRUE(cm.SendFrame(0x111, cm_msg::Payload(cm_msg::CallState(kCallStateRingIn, 0x4001))));
    ASSERT_TRUE(cm.SendFrame(kSetRinger, MessageBytes(4).U32At(0, kRingerInside)));
    // The ring tone opens with two seconds of tone at 8 kHz: a second of it is heard.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline && LoudSamplesSoFar(played) < 8000)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_GE(LoudSamplesSoFar(played), 8000u) << "the ring tone was not heard";
    ASSERT_TRUE(cm.SendFrame(kSetRinger, MessageBytes(4).U32At(0, kRingerOff)));
    // The file is finished when the ring stops; a ring that went on would
    // leave it open and growing (the tone repeats).
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline && LoudSamples(played) < 8000)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GE(LoudSamples(played), 8000u) << "the ring did not stop";
    EXPECT_TRUE(WaitForFileToStopGrowing(played, 30000)) << "the ring went on";
    EXPECT_EQ(phone.Wait(0), std::nullopt) << "the phone ended";
}
