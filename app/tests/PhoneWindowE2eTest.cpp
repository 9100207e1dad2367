// The real ZARN program on its own X server (Xvfb) against the scripted
// CallManager: the window appears, registration starts, a second start
// leaves one instance, a polite close (WM_DELETE_WINDOW) ends it with 0 and
// the settings are saved. Screenshots go to the build tree.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "E2eSupport.h"
#include "RegistryKey.h"
#include "XDeleteWindow.h"

using namespace zarn::e2e;
using zarn::platform::RunProcess;

namespace {
using PhoneWindowE2eTest = PhoneE2eTest;
}  // namespace

TEST_F(PhoneWindowE2eTest, OpensOnceRegistersAndClosesPolitelySavingSettings) {
    zarn::testsupport::ScriptedCallManager cm;
    WriteSettings("127.0.0.1", cm.Port());
    ASSERT_TRUE(phone.Start({kProgram}));

    auto windows = WaitForPhoneWindow(15000);
    ASSERT_FALSE(windows.empty()) << "no window titled Marvoline";
    EXPECT_TRUE(cm.WaitForMessage(kRegisterMessage, 15000)) << "the phone did not register";

    // A second start asks the first to come forward and ends with 0.
    EXPECT_EQ(RunProcess({kProgram}, 15000), std::optional<int>(0));
    EXPECT_EQ(phone.Wait(0), std::nullopt) << "the first instance ended";
    EXPECT_EQ(PhoneWindows().size(), windows.size());

    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the texts settle
    EXPECT_EQ(
        RunProcess({"/usr/bin/import", "-window", "root", kShots + "/e2e-portrait.png"}, 20000),
        std::optional<int>(0));
    std::string id = std::to_string(windows.front());
    RunProcess({"/usr/bin/xdotool", "windowsize", id, "320", "220"}, 5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(
        RunProcess({"/usr/bin/import", "-window", "root", kShots + "/e2e-landscape.png"}, 20000),
        std::optional<int>(0));

    for (unsigned long w : windows) SendDeleteWindow(w);
    EXPECT_EQ(phone.Wait(15000), std::optional<int>(0));
    EXPECT_TRUE(cm.WaitForPeerClose(5000)) << "the station's connection stayed open";

    // The close handler saved the language in use, which the store did not hold.
    CRegistryKey key(HKEY_CURRENT_USER, "Software", "Quorel", "ZARN");
    std::string language;
    EXPECT_TRUE(key.GetString("sLanguage", language));
    EXPECT_EQ(language, "English_United_States");
    std::string deviceType;
    EXPECT_TRUE(key.GetString("sDeviceType", deviceType));
    EXPECT_EQ(deviceType, "7960");
}

TEST_F(PhoneWindowE2eTest, WithoutADisplayItSaysSoAndFails) {
    unsetenv("DISPLAY");
    std::string out = Capture(kProgram + " 2>&1; echo rc=$?");
    EXPECT_NE(out.find("no display"), std::string::npos) << out;
    EXPECT_NE(out.find("rc=2"), std::string::npos) << out;
}
