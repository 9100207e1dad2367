// The real ZARN program keeps itself registered: when its CallManager stops
// and comes back on the same port it registers again, and when the first of
// two CallManagers goes it registers with the second.
#include <gtest/gtest.h>

#include <memory>

#include "E2eSupport.h"

using namespace zarn::e2e;
using zarn::testsupport::ScriptedCallManager;

namespace {

using SupervisionE2eTest = PhoneE2eTest;

constexpr int kRegisteredAgainMs = 30000;

// Waits for a whole registration with this CallManager.
void ExpectRegistration(ScriptedCallManager& cm, int timeoutMs, const char* what) {
    EXPECT_TRUE(cm.WaitForMessage(kRegisterMessage, timeoutMs)) << what << ": no Register";
    EXPECT_TRUE(cm.WaitForMessage(kLineStatReqMessage, 10000)) << what << ": not completed";
}

}  // namespace

TEST_F(SupervisionE2eTest, RegistersAgainWhenTheCallManagerComesBack) {
    auto cm = std::make_unique<ScriptedCallManager>("127.0.0.1");
    const uint16_t port = cm->Port();
    AnswerRegistration(*cm);
    WriteSettings("127.0.0.1", port);
    ASSERT_TRUE(phone.Start({kProgram}));
    ASSERT_FALSE(WaitForPhoneWindow(15000).empty());
    ExpectRegistration(*cm, 20000, "first start");

    cm.reset();  // the CallManager stops: its connection and listener close
    cm = std::make_unique<ScriptedCallManager>("127.0.0.1", port);
    AnswerRegistration(*cm);
    ExpectRegistration(*cm, kRegisteredAgainMs, "after the restart");
    EXPECT_EQ(phone.Wait(0), std::nullopt) << "the phone ended";
}

TEST_F(SupervisionE2eTest, FailsOverToTheSecondCallManager) {
    // The second CallManager is the TFTP server's address on the SCCP port,
    // the list's next entry when no configuration file can be downloaded.
    const std::string second = "127.0.0.92";
    auto first = std::make_unique<ScriptedCallManager>("127.0.0.1");
    ScriptedCallManager backup(second, 2000);
    AnswerRegistration(*first);
    AnswerRegistration(backup);
    WriteSettings("127.0.0.1", first->Port(), second);
    ASSERT_TRUE(phone.Start({kProgram}));
    ASSERT_FALSE(WaitForPhoneWindow(15000).empty());
    ExpectRegistration(*first, 20000, "first CallManager");
    EXPECT_EQ(backup.Connections(), 0) << "two connections at once";

    first.reset();
    ExpectRegistration(backup, kRegisteredAgainMs, "second CallManager");
    EXPECT_EQ(phone.Wait(0), std::nullopt) << "the phone ended";
}

TEST_F(SupervisionE2eTest, WithoutATftpServerItSaysWhatIsMissing) {
    ScriptedCallManager cm("127.0.0.1");
    WriteSettings("127.0.0.1", cm.Port(), "");
    ASSERT_TRUE(phone.Start({kProgram}));
    ASSERT_FALSE(WaitForPhoneWindow(15000).empty());
    const std::string search =
        "xdotool search --sync --onlyvisible --name "
        "'^Set the TFTP server IP address and device MAC address first$' 2>/dev/null";
    EXPECT_FALSE(Capture("timeout 20 " + search).empty()) << "no message box";
    EXPECT_EQ(cm.Connections(), 0);
    EXPECT_EQ(phone.Wait(0), std::nullopt) << "the phone ended";
}
