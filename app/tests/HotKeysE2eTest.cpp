// The real ZARN program's hardware keys: with a call ringing, Talk (F3) on
// the focused window answers it and End (F4) ends it, as assigned in the hot
// key function table; in the Hot keys dialog, pressing Talk binds the chosen
// function.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "E2eSupport.h"
#include "RegistryKey.h"
#include "StationFakes.h"
#include "XDeleteWindow.h"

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

std::string StoredHotKey(const char* name) {
    std::string value = "<none>";
    CRegistryKey(HKEY_CURRENT_USER, "Software", "Quorel", "ZARN").GetString(name, value);
    return value;
}

// Room for the phone and its dialog.
class HotKeysDialogE2eTest : public PhoneE2eTest {
protected:
    std::string ScreenSize() const override { return "800x600x24"; }
};

}  // namespace

TEST_F(HotKeysDialogE2eTest, PressingTalkInTheDialogBindsTheChosenFunction) {
    ScriptedCallManager cm("127.0.0.1");
    AnswerRegistration(cm);
    WriteSettings("127.0.0.1", cm.Port());
    ASSERT_TRUE(phone.Start({kProgram}));
    auto windows = WaitForPhoneWindow(kStartMs);
    ASSERT_FALSE(windows.empty());
    ASSERT_TRUE(cm.WaitForMessage(kLineStatReqMessage, kStartMs));
    const std::string phoneId = std::to_string(windows.front());

    // Tools > Settings > Hotkeys: the fifth item, then the popup's third.
    ASSERT_TRUE(OpensWindow(phone.Pid(), [&] {
        return Xdotool({"mousemove", "--window", phoneId, "20", "10", "click", "1"});
    })) << "the Tools menu did not open";
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(Xdotool({"key", "Down"}));
    ASSERT_TRUE(OpensWindow(phone.Pid(), [] {
        return Xdotool({"key", "Right"});
    })) << "the Settings submenu did not open";
    ASSERT_TRUE(Xdotool({"key", "Down", "Down", "Return"}));
    std::string dialog;
    for (int waited = 0; waited < 10000 && dialog.empty(); waited += 100) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        dialog = Capture("xdotool search --onlyvisible --name '^Hotkeys$' 2>/dev/null | tail -1");
        while (!dialog.empty() && dialog.back() == '\n') dialog.pop_back();
    }
    ASSERT_FALSE(dialog.empty()) << "the Hotkeys dialog did not open";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // The function list has the focus: Down chooses Hold/Unhold; then Talk.
    ASSERT_TRUE(Xdotool({"windowfocus", "--sync", dialog}));
    ASSERT_TRUE(Xdotool({"key", "--window", dialog, "Down"}));
    std::string stored;
    for (int attempt = 0; attempt < 100 && stored != "72"; ++attempt) {
        if (attempt % 5 == 0) {
            ASSERT_TRUE(Xdotool({"key", "--window", dialog, "F3"}));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stored = StoredHotKey("HotKey_Hold");
    }
    EXPECT_EQ(stored, "72") << "Talk did not bind Hold/Unhold";
    EXPECT_EQ(StoredHotKey("HotKey_MappingUserDefined"), "1");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(Screenshot("e2e-hotkeys.png"));
    // Escape closes the dialog (the key goes to the focused window).
    ASSERT_TRUE(Xdotool({"key", "Escape"}));
    std::string open = "x";
    for (int waited = 0; waited < 5000 && !open.empty(); waited += 100) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        open = Capture("xdotool search --onlyvisible --name '^Hotkeys$' 2>/dev/null");
    }
    EXPECT_EQ(open, "") << "the Hotkeys dialog did not close";

    for (unsigned long w : windows) SendDeleteWindow(w);
    EXPECT_EQ(phone.Wait(15000), std::optional<int>(0));
}

TEST_F(HotKeysE2eTest, TalkAnswersARingingCallAndEndHangsUp) {
    ScriptedCallManager cm("127.0.0.1");
    AnswerRegistration(cm);
    WriteSettings("127.0.0.1", cm.Port());
    CRegistryKey key(HKEY_CURRENT_USER, "Software", "Quorel", "ZARN");
    ASSERT_TRUE(key.SetString("HotKey_Answer", "72"));  // Talk
    ASSERT_TRUE(key.SetString("HotKey_Hangup", "73"));  // End
    ASSERT_TRUE(phone.Start({kProgram}));
    auto windows = WaitForPhoneWindow(kStartMs);
    ASSERT_FALSE(windows.empty());
    ASSERT_TRUE(cm.WaitForMessage(kRegisterMessage, kStartMs));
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
