// The real ZARN program on its own X server (Xvfb) against the scripted
// CallManager: the window appears, registration starts, a second start
// leaves one instance, a polite close (WM_DELETE_WINDOW) ends it with 0 and
// the settings are saved. Screenshots go to the build tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Process.h"
#include "RegistryKey.h"
#include "ScriptedCallManager.h"
#include "TempHome.h"
#include "XDeleteWindow.h"

using zarn::platform::Process;
using zarn::platform::RunProcess;

namespace {

const std::string kProgram = std::string(ZARN_BINARY_DIR) + "/app/ZARN";
const std::string kShots = std::string(ZARN_BINARY_DIR) + "/app/tests";
constexpr uint32_t kRegisterMessage = 0x0001;

std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* f = popen(command.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, f)) out += buf;
        pclose(f);
    }
    return out;
}

// Visible top-level windows titled exactly "Marvoline".
std::vector<unsigned long> PhoneWindows() {
    std::vector<unsigned long> ids;
    std::string out = Capture("xdotool search --onlyvisible --name '^Marvoline$' 2>/dev/null");
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        std::string line = out.substr(pos, end - pos);
        if (!line.empty()) ids.push_back(std::stoul(line));
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return ids;
}

std::vector<unsigned long> WaitForPhoneWindow(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        auto ids = PhoneWindows();
        if (!ids.empty()) return ids;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

class PhoneWindowE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtime = home.File("run");
        ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("QT_QPA_PLATFORM");
        // The program's own leaks still count; the session bus library's do not.
        setenv("LSAN_OPTIONS", "suppressions=" ZARN_SOURCE_DIR "/app/tests/lsan-system.supp", 1);
        StartXvfb();
    }
    void TearDown() override {
        phone.Kill();
        xvfb.Kill();
    }

    void StartXvfb() {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        ASSERT_TRUE(xvfb.Start({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen",
                                "0", "480x360x24", "-nolisten", "tcp"}));
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c;
        while (poll(&p, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb gave no display number";
        setenv("DISPLAY", (":" + number).c_str(), 1);
    }

    void WriteSettings(uint16_t cmPort) {
        CRegistryKey key(HKEY_CURRENT_USER, "Software", "Quorel", "ZARN");
        ASSERT_TRUE(key.SetString("IpAddress", "127.0.0.1"));
        ASSERT_TRUE(key.SetString("Port", std::to_string(cmPort)));
        ASSERT_TRUE(key.SetString("MacAddress", "00163E5A0B1C"));
    }

    zarn::testsupport::TempHome home;
    std::string runtime;
    Process xvfb;
    Process phone;
};

}  // namespace

TEST_F(PhoneWindowE2eTest, OpensOnceRegistersAndClosesPolitelySavingSettings) {
    zarn::testsupport::ScriptedCallManager cm;
    WriteSettings(cm.Port());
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
    auto windows = WaitForPhoneWindow(15000);
    ASSERT_FALSE(windows.empty()) << "no window titled Marvoline";
    std::string id = std::to_string(windows.front());

    // Tools, then the fifth item: Configuration.
    RunProcess({"/usr/bin/xdotool", "mousemove", "--window", id, "20", "10", "click", "1"}, 5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    RunProcess({"/usr/bin/xdotool", "key", "Down", "Down", "Down", "Down", "Down", "Return"}, 5000);
    std::string options;
    for (int i = 0; i < 100 && options.empty(); ++i) {
        options = Capture("xdotool search --onlyvisible --name '^Options$' 2>/dev/null");
        if (options.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(options.empty()) << "the Options sheet did not open";
    std::string sheet = options.substr(0, options.find('\n'));
    // TFTP source: configure manually; then the first server's field.
    RunProcess({"/usr/bin/xdotool", "key", "--window", sheet, "Down", "Tab", "ctrl+a"}, 5000);
    RunProcess({"/usr/bin/xdotool", "type", "--window", sheet, "127.0.0.1"}, 5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(
        RunProcess({"/usr/bin/import", "-window", "root", kShots + "/e2e-options.png"}, 20000),
        std::optional<int>(0));
    RunProcess({"/usr/bin/xdotool", "key", "--window", sheet, "Return"}, 5000);

    EXPECT_TRUE(cm.WaitForMessage(kRegisterMessage, 20000))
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
