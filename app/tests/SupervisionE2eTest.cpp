// The real ZARN program keeps itself registered: when its CallManager stops
// and comes back on the same port it registers again, and when the first of
// two CallManagers goes it registers with the second. Without settings it
// says what is missing, and a termination signal still closes it cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

#include "E2eSupport.h"
#include "OwnLoopback.h"
#include "RegistryKey.h"

using namespace zarn::e2e;
using zarn::testsupport::ScriptedCallManager;

namespace {

using SupervisionE2eTest = PhoneE2eTest;

constexpr int kRegisteredAgainMs = 60000;
constexpr uint16_t kSccpPort = 2000;  // where the TFTP server's address is tried

constexpr int kCloseMs = 2000;
#ifdef __SANITIZE_ADDRESS__
constexpr int kLeakCheckMs = 10000;  // the leak check runs once the program has closed
#else
constexpr int kLeakCheckMs = 0;
#endif

// True once the program shows no window, within `timeoutMs`.
bool WindowsGoneWithin(pid_t pid, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        if (VisibleWindowsOf(pid) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// Waits for a whole registration with this CallManager.
void ExpectRegistration(ScriptedCallManager& cm, int timeoutMs, const char* what) {
    EXPECT_TRUE(cm.WaitForMessage(kRegisterMessage, timeoutMs)) << what << ": no Register";
    EXPECT_TRUE(cm.WaitForMessage(kLineStatReqMessage, 30000)) << what << ": not completed";
}

}  // namespace

TEST_F(SupervisionE2eTest, RegistersAgainWhenTheCallManagerComesBack) {
    auto cm = std::make_unique<ScriptedCallManager>("127.0.0.1");
    const uint16_t port = cm->Port();
    AnswerRegistration(*cm);
    WriteSettings("127.0.0.1", port);
    ASSERT_TRUE(phone.Start({kProgram}));
    ASSERT_FALSE(WaitForPhoneWindow(kStartMs).empty());
    ExpectRegistration(*cm, kStartMs, "first start");

    cm.reset();  // the CallManager stops: its connection and listener close
    cm = std::make_unique<ScriptedCallManager>("127.0.0.1", port, AnswerRegistration);
    ExpectRegistration(*cm, kRegisteredAgainMs, "after the restart");
    EXPECT_EQ(phone.Wait(0), std::nullopt) << "the phone ended";
}

TEST_F(SupervisionE2eTest, FailsOverToTheSecondCallManager) {
    // The second CallManager is the TFTP server's address on the SCCP port,
    // the list's next entry when no configuration file can be downloaded:
    // an address of this run's own, as the port is fixed.
    auto second = zarn::testsupport::OnOwnLoopback([](const std::string& address) {
        return std::make_unique<ScriptedCallManager>(address, kSccpPort);
    });
    ScriptedCallManager& backup = *second;
    auto first = std::make_unique<ScriptedCallManager>("127.0.0.1");
    AnswerRegistration(*first);
    AnswerRegistration(backup);
    WriteSettings("127.0.0.1", first->Port(), backup.Address());
    ASSERT_TRUE(phone.Start({kProgram}));
    ASSERT_FALSE(WaitForPhoneWindow(kStartMs).empty());
    ExpectRegistration(*first, kStartMs, "first CallManager");
    EXPECT_EQ(backup.Connections(), 0) << "two connections at once";

    first.reset();
    ExpectRegistration(backup, kRegisteredAgainMs, "second CallManager");
    EXPECT_EQ(phone.Wait(0), std::nullopt) << "the phone ended";
}

TEST_F(SupervisionE2eTest, WithoutATftpServerItSaysWhatIsMissing) {
    ScriptedCallManager cm("127.0.0.1");
    WriteSettings("127.0.0.1", cm.Port(), "");
    ASSERT_TRUE(phone.Start({kProgram}));
    ASSERT_FALSE(WaitForPhoneWindow(kStartMs).empty());
    const std::string search =
        "xdotool search --sync --onlyvisible --name "
        "'^Set the TFTP server IP address and device MAC address first$' 2>/dev/null";
    EXPECT_FALSE(Capture("timeout 20 " + search).empty()) << "no message box";
    EXPECT_EQ(cm.Connections(), 0);
    EXPECT_EQ(phone.Wait(0), std::nullopt) << "the phone ended";
}

// A message box (the first start's) or a modal dialog (the Options sheet)
// must not keep SIGTERM from closing the program as its close button does,
// within 2 s.
TEST_F(SupervisionE2eTest, TerminationWhileABoxOrADialogIsOpenClosesAndSaves) {
    ScriptedCallManager cm("127.0.0.1");
    const struct {
        const char* what;
        bool settings;
        std::string window;
    } cases[] = {
        {"message box", false, "Set the TFTP server IP address and device MAC address first"},
        {"Options sheet", true, "Options"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CRegistryKey key(HKEY_CURRENT_USER, "Software", "Quorel", "ZARN");
        ASSERT_TRUE(key.SetString("sLanguage", ""));  // the close handler writes it
        if (c.settings) WriteSettings("127.0.0.1", cm.Port());
        ASSERT_TRUE(phone.Start({kProgram}));
        auto windows = WaitForPhoneWindow(kStartMs);
        ASSERT_FALSE(windows.empty()) << "no window titled Marvoline";
        if (c.settings) {
            // Tools, then the fifth item: Configuration.
            ASSERT_TRUE(OpensWindow(phone.Pid(), [&] { return Click(windows.front(), 20, 10); }))
                << "no Tools menu";
            ASSERT_TRUE(Xdotool({"key", "Down", "Down", "Down", "Down", "Down", "Return"}));
        }
        ASSERT_FALSE(WaitForWindowNamed(c.window, 20000).empty()) << "not shown";
        const auto terminated = std::chrono::steady_clock::now();
        ASSERT_EQ(kill(phone.Pid(), SIGTERM), 0);
        EXPECT_TRUE(WindowsGoneWithin(phone.Pid(), kCloseMs)) << "not closed within 2 s";
        const auto left = kCloseMs + kLeakCheckMs -
                          std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - terminated)
                              .count();
        EXPECT_EQ(phone.Wait(static_cast<int>(std::max<long long>(left, 0))), std::optional<int>(0))
            << "not ended in time";
        std::string language;
        EXPECT_TRUE(key.GetString("sLanguage", language));
        EXPECT_EQ(language, "English_United_States");
        phone.Kill();
    }
}
