// The real ZARN program's hardware keys: with a call ringing, Talk (F3) on
// the focused window answers it and End (F4) ends it, as assigned in the hot
// key function table.
#include <gtest/gtest.h>

#include "E2eSupport.h"
#include "RegistryKey.h"
#include "StationFakes.h"

using namespace zarn::e2e;
using zarn::platform::RunProcess;
using zarn::testsupport::ScriptedCallManager;

namespace {

using HotKeysE2eTest = PhoneE2eTest;

constexpr uint32_t kOffHook = 0x0006;
constexpr uint32_t kOnHook = 0x0007;
constexpr uint32_t kCallStateRingIn = 4;
constexpr uint32_t kCallStateConnected = 5;
constexpr uint32_t kCallReference = 0x2001;

bool PressKey(unsigned long window, const char* key) {
    const std::string id = std::to_string(window);
    return RunProcess({"/usr/bin/xdotool", "windowfocus", "--sync", id}, 10000) ==
               std::optional<int>(0) &&
           RunProcess({"/usr/bin/xdotool", "key", "--window", id, key}, 10000) ==
               std::optional<int>(0);
}

// Presses `key` until the CallManager sees `id` (the phone handles the
// CallManager's last message on its own threads; a press before that does nothing).
bool PressUntil(ScriptedCallManager& cm, unsigned long window, const char* key, uint32_t id) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (!PressKey(window, key)) return false;
        if (cm.WaitForMessage(id, 1000)) return true;
    }
    return false;
}

}  // namespace

TEST_F(HotKeysE2eTest, TalkAnswersARingingCallAndEndHangsUp) {
    ScriptedCallManager cm("127.0.0.1");
    AnswerRegistration(cm);
    WriteSettings("127.0.0.1", cm.Port());
    CRegistryKey key(HKEY_CURRENT_USER, "Software", "Quorel", "ZARN");
    ASSERT_TRUE(key.SetString("HotKey_Answer", "72"));  // Talk
    ASSERT_TRUE(key.SetString("HotKey_Hangup", "73"));  // End
    ASSERT_TRUE(phone.Start({kProgram}));
    auto windows = WaitForPhoneWindow(15000);
    ASSERT_FALSE(windows.empty());
    ASSERT_TRUE(cm.WaitForMessage(kRegisterMessage, 20000));
    ASSERT_TRUE(cm.WaitForMessage(kLineStatReqMessage, 10000));

    // Not ringing: Talk sends nothing.
    ASSERT_TRUE(PressKey(windows.front(), "F3"));
    EXPECT_FALSE(cm.WaitForMessage(kOffHook, 1500)) << "Talk went off hook without a call";

    ASSERT_TRUE(
        cm.SendFrame(0x111, cm_msg::Payload(cm_msg::CallState(kCallStateRingIn, kCallReference))));
    ASSERT_TRUE(PressUntil(cm, windows.front(), "F3", kOffHook))
        << "Talk did not answer the ringing call";

    ASSERT_TRUE(cm.SendFrame(
        0x111, cm_msg::Payload(cm_msg::CallState(kCallStateConnected, kCallReference))));
    EXPECT_TRUE(PressUntil(cm, windows.front(), "F4", kOnHook)) << "End did not hang up";
}
