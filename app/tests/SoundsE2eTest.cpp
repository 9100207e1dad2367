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
using zarn::testsupport::MessageBytes;
using zarn::testsupport::ScriptedCallManager;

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
    ASSERT_FALSE(WaitForPhoneWindow(15000).empty());
    ASSERT_TRUE(cm.WaitForMessage(kRegisterMessage, 20000));
    ASSERT_TRUE(cm.WaitForMessage(kLineStatReqMessage, 10000));

    ASSERT_TRUE(cm.SendFrame(0x111, cm_msg::Payload(cm_msg::CallState(kCallStateRingIn, 0x4001))));
    ASSERT_TRUE(cm.SendFrame(kSetRinger, MessageBytes(4).U32At(0, kRingerInside)));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(cm.SendFrame(kSetRinger, MessageBytes(4).U32At(0, kRingerOff)));
    // The ring tone opens with two seconds of tone at 8 kHz: a second of it is heard.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    size_t loud = 0;
    while (std::chrono::steady_clock::now() < deadline && (loud = LoudSamples(played)) < 8000)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_GE(loud, 8000u) << "the ring tone was not heard";
    EXPECT_EQ(phone.Wait(0), std::nullopt) << "the phone ended";
}
