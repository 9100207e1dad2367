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

    auto windows = WaitForPhoneWindow(kStartMs);
    ASSERT_FALSE(windows.empty()) << "no window titled Marvoline";
    EXPECT_TRUE(cm.WaitForMessage(kRegisterMessage, kStartMs)) << "the phone did not register";

    // A second start asks the first to come forward and ends with 0.
    EXPECT_EQ(RunProcess({kProgram}, 15000), std::optional<int>(0));
    EXPECT_EQ(phone.Wait(0), std::nullopt) << "the first instance ended";
    EXPECT_EQ(PhoneWindows().size(), windows.size());

    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the texts settle
    EXPECT_TRUE(Screenshot("e2e-portrait.png"));
    Xdotool({"windowsize", std::to_string(windows.front()), "320", "220"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(Screenshot("e2e-landscape.png"));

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

namespace {

// Room for the phone and the dialogs it opens.
class DirectoryE2eTest : public PhoneE2eTest {
protected:
    std::string ScreenSize() const override { return "800x600x24"; }
};

}  // namespace

TEST_F(DirectoryE2eTest, ANameFoundInTheContactsIsCalledThroughTheCallManager) {
    using zarn::testsupport::Bytes;
    ASSERT_EQ(mkdir(home.File("contacts").c_str(), 0700), 0);
    ASSERT_TRUE(zarn::testsupport::WriteFile(home.File("contacts/jordan.vcf"),
                                             "BEGIN:VCARD\r\nVERSION:3.0\r\n"
                                             "N:Jordan;Maria;;;\r\nFN:Maria Jordan\r\n"
                                             "TEL;TYPE=WORK:4711\r\nEND:VCARD\r\n"))
        << "contacts folder";
    ASSERT_TRUE(zarn::testsupport::WriteFile(home.File("contacts/smith.vcf"),
                                             "BEGIN:VCARD\r\nVERSION:2.1\r\n"
                                             "N:Smith;Anna\r\nTEL;CELL:555-0101\r\n"
                                             "END:VCARD\r\n"));
    zarn::testsupport::ScriptedCallManager cm;
    // RegisterAck: keep-alive 30 s, date template "M/D/YA".
    Bytes ack{30, 0, 0, 0, 'M', '/', 'D', '/', 'Y', 'A', 0, 0};
    cm.AutoReply(kRegisterMessage, {zarn::testsupport::Frame(0x81, ack)});
    WriteSettings("127.0.0.1", cm.Port());
    ASSERT_TRUE(phone.Start({kProgram}));
    auto windows = WaitForPhoneWindow(kStartMs);
    ASSERT_FALSE(windows.empty()) << "no window titled Marvoline";
    ASSERT_TRUE(cm.WaitForMessage(kRegisterMessage, kStartMs)) << "the phone did not register";

    // Tools, then the fourth item (User Login, Speed Dial, Directory, ...).
    ASSERT_TRUE(OpensWindow(phone.Pid(), [&] { return Click(windows.front(), 20, 10); }))
        << "the Tools menu did not open";
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(Xdotool({"key", "Down"}));
    ASSERT_TRUE(Xdotool({"key", "Return"}));

    auto dialogs = WaitForWindowNamed("ZARN", 10000);
    ASSERT_FALSE(dialogs.empty()) << "the Directories dialog did not open";
    // Positions inside the dialog as laid out: the name entry, the first
    // result row and Call.
    auto click = [&](int x, int y) { return Click(dialogs.back(), x, y); };
    ASSERT_TRUE(click(130, 78));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(Screenshot("e2e-directories-empty.png"));
    ASSERT_TRUE(Xdotool({"type", "--delay", "50", "jord"}));
    // The search runs one second after the typing stops: wait for the first row.
    WindowRect at = WindowGeometry(dialogs.back());
    std::string firstRow = "280x14+" + std::to_string(at.x + 14) + "+" + std::to_string(at.y + 97);
    bool found = false;
    for (int i = 0; i < 60 && !found; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        found = Screenshot("e2e-directories-search.png") &&
                DifferingPixels("e2e-directories-empty.png", "e2e-directories-search.png",
                                firstRow) > 20;
    }
    ASSERT_TRUE(found) << "no contact was listed for \"jord\"";
    ASSERT_TRUE(click(60, 104));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(Screenshot("e2e-directories.png"));
    ASSERT_TRUE(click(308, 78));

    auto call = cm.WaitForMessage(0x04, 10000);  // EnblocCall
    ASSERT_TRUE(call.has_value()) << "the CallManager received no call";
    ASSERT_GE(call->message.size(), 28u);
    std::string number(call->message.begin() + 4, call->message.begin() + 28);
    EXPECT_EQ(std::string(number.c_str()), "4711");
    EXPECT_FALSE(cm.WaitForMessage(0x04, 1000).has_value()) << "the number was dialled twice";

    for (unsigned long w : windows) SendDeleteWindow(w);
    EXPECT_EQ(phone.Wait(15000), std::optional<int>(0));
}

TEST_F(PhoneWindowE2eTest, OptionsFromTheMenuMoveThePhoneToTheTypedCallManager) {
    zarn::testsupport::ScriptedCallManager cm;
    {
        // Nothing listens at the stored address; the port is the CallManager's.
        CRegistryKey key(HKEY_CURRENT_USER, "Software", "Quorel", "ZARN");
        ASSERT_TRUE(key.SetString("IpAddress", "127.0.0.5"));
        ASSERT_TRUE(key.SetString("TftpUseDHCP", "1"));
        ASSERT_TRUE(key.SetString("Port", std::to_string(cm.Port())));
        ASSERT_TRUE(key.SetString("MacAddress", "00163E5A0B1C"));
    }
    ASSERT_TRUE(phone.Start({kProgram}));
    auto windows = WaitForPhoneWindow(kStartMs);
    ASSERT_FALSE(windows.empty()) << "no window titled Marvoline";

    // Tools, then the fifth item: Configuration.
    ASSERT_TRUE(Click(windows.front(), 20, 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(Xdotool({"key", "Down", "Down", "Down", "Down", "Down", "Return"}));
    auto options = WaitForWindowNamed("Options", 10000);
    ASSERT_FALSE(options.empty()) << "the Options sheet did not open";
    std::string sheet = std::to_string(options.front());
    // TFTP source: configure manually; then the first server's field.
    ASSERT_TRUE(Xdotool({"key", "--window", sheet, "Down", "Tab", "ctrl+a"}));
    ASSERT_TRUE(Xdotool({"type", "--window", sheet, "127.0.0.1"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(Screenshot("e2e-options.png"));
    // OK closes the sheet before the key's release reaches it: xdotool then fails.
    Xdotool({"key", "--window", sheet, "Return"});

    EXPECT_TRUE(cm.WaitForMessage(kRegisterMessage, kStartMs))
        << "the phone did not register with the typed CallManager";
    SendDeleteWindow(windows.front());
    EXPECT_EQ(phone.Wait(15000), std::optional<int>(0));

    CRegistryKey key(HKEY_CURRENT_USER, "Software", "Quorel", "ZARN");
    std::string server, dhcp;
    EXPECT_TRUE(key.GetString("TftpServer", server));
    EXPECT_EQ(server, "127.0.0.1");
    EXPECT_TRUE(key.GetString("TftpUseDHCP", dhcp));
    EXPECT_EQ(dhcp, "");
}
