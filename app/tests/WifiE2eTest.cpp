// The real ZARN program's Wi-Fi awareness over the fake radio: a signal that
// drops below `WifiUnregisterRSSI` during a call ends the call 10 s later and
// the phone registers again once the signal is back; the signal icon follows
// and the low-signal sound plays.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "E2eSupport.h"
#include "PlayedSound.h"
#include "RegistryKey.h"
#include "SoundFiles.h"
#include "StationFakes.h"

using namespace zarn::e2e;
using zarn::testsupport::ScriptedCallManager;
using zarn::testsupport::WaitForPlayed;
using zarn::testsupport::WavAudio;
using zarn::testsupport::WriteFile;

namespace {

using WifiE2eTest = PhoneE2eTest;

constexpr uint32_t kOnHook = 0x0007;
constexpr uint32_t kCallStateConnected = 5;

std::string Radio(int rssi) {
    return "wlan0 02163E5A0B1C 02AABBCCDDEE " + std::to_string(rssi) + " TestNet\n";
}

}  // namespace

TEST_F(WifiE2eTest, LowSignalEndsTheCallAndTheSignalIconFollows) {
    const std::string radio = home.File("radio.txt");
    ASSERT_TRUE(WriteFile(radio, Radio(-50)));
    setenv("ZARN_WIFI_FAKE_FILE", radio.c_str(), 1);
    ScriptedCallManager cm("127.0.0.1");
    AnswerRegistration(cm);
    WriteSettings("127.0.0.1", cm.Port());
    CRegistryKey key(HKEY_CURRENT_USER, "Software", "Quorel", "ZARN");
    ASSERT_TRUE(key.SetString("WifiAware", "1"));
    ASSERT_TRUE(key.SetString("WifiUnregisterRSSI", "-80"));
    // The phone's sounds go to a file.
    const std::string played = home.File("played.wav");
    setenv("ZARN_AUDIO_BACKEND", "wav", 1);
    setenv("ZARN_AUDIO_PLAYBACK_FILE", played.c_str(), 1);
    ASSERT_TRUE(phone.Start({kProgram}));
    unsetenv("ZARN_WIFI_FAKE_FILE");
    unsetenv("ZARN_AUDIO_BACKEND");
    unsetenv("ZARN_AUDIO_PLAYBACK_FILE");
    ASSERT_FALSE(WaitForPhoneWindow(15000).empty());
    ASSERT_TRUE(cm.WaitForMessage(kRegisterMessage, 20000));
    ASSERT_TRUE(cm.WaitForMessage(kLineStatReqMessage, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // a poll shows the signal
    EXPECT_TRUE(Screenshot("e2e-signal-excellent.png"));

    ASSERT_TRUE(
        cm.SendFrame(0x111, cm_msg::Payload(cm_msg::CallState(kCallStateConnected, 0x3001))));
    ASSERT_TRUE(WriteFile(radio, Radio(-90)));
    // The call stays up while the timer runs, then ends and the phone leaves.
    EXPECT_FALSE(cm.WaitForMessage(kOnHook, 5000)) << "the call ended before the low-signal time";
    EXPECT_TRUE(cm.WaitForMessage(kOnHook, 15000)) << "the call was not ended";
    const std::vector<uint8_t> lowSignal = WavAudio(zarn::media::SoundFile("low_signal.wav"));
    ASSERT_FALSE(lowSignal.empty());
    EXPECT_TRUE(WaitForPlayed(played, lowSignal, 5000)) << "the low-signal sound was not played";
    EXPECT_TRUE(Screenshot("e2e-signal-none.png"));
    // The signal icon (top right of the window, left of the battery) changed.
    const std::string region = "[36x20+172+16]";
    std::string differ =
        Capture("compare -metric AE " + kShots + "/e2e-signal-excellent.png" + region + " " +
                kShots + "/e2e-signal-none.png" + region + " null: 2>&1");
    EXPECT_GT(std::atoi(differ.c_str()), 20) << "signal icon pixels changed: " << differ;

    // Registration waits for a usable signal.
    ASSERT_TRUE(WriteFile(radio, Radio(-60)));
    EXPECT_TRUE(cm.WaitForMessage(kRegisterMessage, 60000)) << "the phone did not register again";
    EXPECT_EQ(phone.Wait(0), std::nullopt) << "the phone ended";
}
