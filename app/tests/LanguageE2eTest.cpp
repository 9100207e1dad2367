// The real ZARN program switches its language from the Skins dialog: after
// OK the view's buttons, the Tools menu and the dialogs show the new
// language's texts at once, the choice is stored, and texts that no language
// changes stay put.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "E2eSupport.h"
#include "RegistryKey.h"
#include "ViewLayout.h"
#include "XDeleteWindow.h"

using namespace zarn::e2e;

namespace {

// Room for the phone and its dialogs.
class LanguageE2eTest : public PhoneE2eTest {
protected:
    std::string ScreenSize() const override { return "800x600x24"; }
};

// The Tools menu's popup below the phone window's menu bar, wide enough for
// the longest item.
std::string ToolsMenuRegion(unsigned long phone) {
    WindowRect w = WindowGeometry(phone);
    return "180x200+" + std::to_string(w.x) + "+" + std::to_string(w.y + MenuBarHeight(phone));
}

bool OpenToolsMenu(pid_t pid, unsigned long phone) {
    return OpensWindow(pid, [&] { return Click(phone, 20, 10); });
}

// Tools > Settings (the sixth item) > Skins (the fourth of its items).
bool OpenSkinsDialog(pid_t pid) {
    return Xdotool({"key", "Down", "Down", "Down", "Down", "Down", "Down"}) &&
           OpensWindow(pid,
                       [] {
                           return Xdotool({"key", "Right"});
                       }) &&
           Xdotool({"key", "Down", "Down", "Down", "Return"});
}

// Saves `file` until its `region` differs from `reference` in more than
// `pixels` pixels or about five seconds pass; the last difference (-1 when
// no comparison worked).
int ShotUntilDiffers(const std::string& reference, const std::string& file,
                     const std::string& region, int pixels) {
    int differing = -1;
    for (int attempt = 0; attempt < 10 && differing <= pixels; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (Screenshot(file)) differing = DifferingPixels(reference, file, region);
    }
    return differing;
}

std::string StoredLanguage() {
    CRegistryKey key(HKEY_CURRENT_USER, "Software", "Quorel", "ZARN");
    std::string language;
    key.GetString("sLanguage", language);
    return language;
}

}  // namespace

TEST_F(LanguageE2eTest, SkinsDialogSwitchesTheWindowToGerman) {
    zarn::testsupport::ScriptedCallManager cm("127.0.0.1");
    AnswerRegistration(cm);
    WriteSettings("127.0.0.1", cm.Port());
    ASSERT_TRUE(phone.Start({kProgram}));
    auto windows = WaitForPhoneWindow(kStartMs);
    ASSERT_FALSE(windows.empty()) << "no window titled Marvoline";
    const unsigned long phoneWindow = windows.front();
    ASSERT_TRUE(cm.WaitForMessage(kLineStatReqMessage, kStartMs)) << "the phone did not register";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the texts settle
    ASSERT_TRUE(Screenshot("e2e-language-before.png"));

    ASSERT_TRUE(OpenToolsMenu(phone.Pid(), phoneWindow));
    ASSERT_TRUE(Screenshot("e2e-language-menu-before.png"));
    ASSERT_TRUE(OpenSkinsDialog(phone.Pid()));
    auto dialogs = WaitForWindowNamed("Skins", 10000);
    ASSERT_FALSE(dialogs.empty()) << "the Skins dialog did not open";

    // The language list is the fourth control; German follows English.
    ASSERT_TRUE(Xdotool({"key", "Tab", "Tab", "Tab", "Down"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(Screenshot("e2e-skins-language.png"));
    ASSERT_TRUE(Xdotool({"key", "Return"}));
    for (int i = 0; i < 100 && !WindowsNamed("Skins").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(WindowsNamed("Skins").empty()) << "OK did not close the Skins dialog";
    EXPECT_EQ(StoredLanguage(), "German_Germany");

    ShotUntilDiffers("e2e-language-before.png", "e2e-language-after.png",
                     ControlRegion(phoneWindow, zarn::app::kSend), 20);
    struct Region {
        const char* what;
        std::string region;
        bool changes;
    };
    const Region regions[] = {
        {"Send", ControlRegion(phoneWindow, zarn::app::kSend), true},
        {"Clear", ControlRegion(phoneWindow, zarn::app::kClear), true},
        {"Hold", ControlRegion(phoneWindow, zarn::app::kHold), true},
        {"key 5", ControlRegion(phoneWindow, zarn::app::kKey1 + 4), false},
    };
    for (const Region& r : regions) {
        ASSERT_FALSE(r.region.empty()) << r.what;
        int differing =
            DifferingPixels("e2e-language-before.png", "e2e-language-after.png", r.region);
        ASSERT_GE(differing, 0) << r.what << ": the screenshots could not be compared";
        if (r.changes)
            EXPECT_GT(differing, 20) << r.what << " kept its text";
        else
            EXPECT_EQ(differing, 0) << r.what << " changed";
    }

    ASSERT_TRUE(OpenToolsMenu(phone.Pid(), phoneWindow));
    EXPECT_GT(ShotUntilDiffers("e2e-language-menu-before.png", "e2e-language-menu-after.png",
                               ToolsMenuRegion(phoneWindow), 100),
              100)
        << "the Tools menu kept its texts";
    // The dialogs speak German too: Skins opens under its German title.
    ASSERT_TRUE(OpenSkinsDialog(phone.Pid()));
    EXPECT_FALSE(WaitForWindowNamed("Oberfläche", 10000).empty())
        << "the Skins dialog kept its English title";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(Screenshot("e2e-skins-german.png"));
    ASSERT_TRUE(Xdotool({"key", "Escape"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Xdotool({"windowsize", std::to_string(phoneWindow), "320", "220"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(Screenshot("e2e-language-landscape.png"));

    // The close handler keeps the language in use.
    SendDeleteWindow(phoneWindow);
    EXPECT_EQ(phone.Wait(15000), std::optional<int>(0));
    EXPECT_EQ(StoredLanguage(), "German_Germany");
}
