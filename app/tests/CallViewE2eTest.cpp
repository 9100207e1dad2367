// The real ZARN program on its own X server against the scripted CallManager,
// driven through the control API's example client, the incoming-call balloon
// and clicks on the window: calls are placed, reported, answered and ended.
// Screenshots of the idle phone, a connected call and the balloon go to the
// build tree.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ApiTestSupport.h"
#include "E2eSupport.h"
#include "Skinny.h"
#include "StationFakes.h"
#include "ViewLayout.h"
#include "XDeleteWindow.h"

using namespace zarn::e2e;
using zarn::testsupport::MessageBytes;
using zarn::testsupport::ReadU32;

namespace {

const std::string kClient = std::string(ZARN_BINARY_DIR) + "/app/api/zarn-api-client";

// Error output is merged in, so it appears in the text that failed checks print.
std::string Client(const std::string& args) { return Capture(kClient + " " + args + " 2>&1"); }

// The report lines' codes and call references, in order.
std::vector<std::pair<int, std::string>> Reports(const std::string& out) {
    // A report without a call has an empty reference, which \S* still matches. The order is kept,
    // so back() is the newest report and comparisons can name code and reference together.
    std::vector<std::pair<int, std::string>> r;
    std::regex line(R"(report code=(\d+) callref=(\S*))");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
         ++it)
        r.emplace_back(std::stoi((*it)[1]), (*it)[2]);
    return r;
}

// SetUp() prepares the CallManager and the settings but does not start the phone; each test calls
// StartRegistered() first, which also fills window and menuHeight.
class CallViewE2eTest : public PhoneE2eTest {
protected:
    std::string ScreenSize() const override { return "320x400x24"; }

    void SetUp() override {
        // A failed ASSERT in a called function only leaves that function; the wrapper makes it end
        // this one too.
        ASSERT_NO_FATAL_FAILURE(PhoneE2eTest::SetUp());
        AnswerRegistration(cm);
        // A TFTP server where nothing answers: the stored CallManager is tried first.
        ASSERT_NO_FATAL_FAILURE(WriteSettings("127.0.0.1", cm.Port()));
    }
    void TearDown() override {
        // window is 0 if it was not found or if the test has closed it itself.
        if (window) SendDeleteWindow(window);
        // Gives the program time to end before the base class clears up and before cm, a member of
        // this class, is destroyed.
        phone.Wait(10000);
        PhoneE2eTest::TearDown();
    }

    // Starts the phone and waits until it is registered (report 3).
    void StartRegistered() {
        ASSERT_TRUE(phone.Start({kProgram}));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The window and the registration may come in either order, so the loop ends early only
        // once both are there, and after 20 seconds in any case.
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto w = PhoneWindows(); !w.empty()) window = w.front();
            auto r = Reports(Client("-c -t 100"));
            if (window && !r.empty() && r.back().first == 3) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_NE(window, 0u) << "no window titled Marvoline";
        // The loop may have ended through its deadline, so the state is read once more and a
        // timeout gets its own message.
        auto r = Reports(Client("-c -t 100"));
        ASSERT_FALSE(r.empty());
        ASSERT_EQ(r.back().first, 3) << "the phone did not report its registration";
        menuHeight = MenuBarHeight(window);
        ASSERT_GT(menuHeight, 0) << "no window geometry";
    }

    // Clicks the middle of a view control.
    void ClickControl(int id) {
        const zarn::app::ControlSpec* spec = zarn::app::FindControl(id);
        ASSERT_NE(spec, nullptr);
        // The rectangle counts from the view's corner below the menu bar, while the click counts
        // from the window's, hence the added menuHeight. For Send, {5, 68, 89, 28}, the click goes
        // to x 5 + 44 = 49 and y 68 + 14 = 82 plus the menu height. The Portrait rectangle is
        // used, so the window must have that layout.
        const auto& r = spec->portrait;
        Click(window, r.x + r.width / 2, menuHeight + r.y + r.height / 2);
    }

    // The word at offset 0 is the message id, which SendFrame() takes apart from the payload.
    void Send(const zarn::testsupport::Bytes& message) {
        ASSERT_TRUE(cm.SendFrame(ReadU32(message, 0), cm_msg::Payload(message)));
    }

    zarn::testsupport::ScriptedCallManager cm;
    unsigned long window = 0;
    int menuHeight = 0;
};

// Reports print the reference in decimal, so 0x1000001 appears there as 16777217. The two calls
// use different references so they cannot be confused.
constexpr uint32_t kOutRef = 0x1000001, kInRef = 0x2000002;

TEST_F(CallViewE2eTest, ClientPlacesAndEndsACallWithItsReports) {
    ASSERT_NO_FATAL_FAILURE(StartRegistered());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(Screenshot("e2e-idle.png"));

    // The client blocks while it waits for reports, so it runs on another thread while this one
    // plays the CallManager's part.
    auto call = std::async(std::launch::async, [] { return Client("-w 8 -t 3000 MakeCall:600"); });
    auto enbloc = cm.WaitForMessage(0x04, 10000);
    ASSERT_TRUE(enbloc) << "the CallManager saw no call";
    EXPECT_EQ(enbloc->message, zarn::testsupport::sccp_expect::EnblocCall("600"));
    using namespace cm_msg;
    Send(CallState(CSkinny::TsOffHook, kOutRef));
    // An outgoing call carries the other party at offsets 68 and 108 and a 2 at 140; the incoming
    // call in the next test uses 4 and 44, and a 1.
    MessageBytes info(148);
    info.U32At(0, 0x8F).TextAt(68, "Bob").TextAt(108, "600").U32At(136, kOutRef).U32At(140, 2);
    Send(info.Get());
    Send(CallState(CSkinny::TsRingOut, kOutRef));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Send(CallState(CSkinny::TsConnected, kOutRef));
    std::string out = call.get();
    EXPECT_NE(out.find("result 0"), std::string::npos) << out;
    auto reports = Reports(out);
    const std::string ref = std::to_string(kOutRef);
    // Matches code and reference together and ignores order and further reports, since the client
    // may collect others on the way.
    auto has = [&](int code) {
        return std::find(reports.begin(), reports.end(), std::make_pair(code, ref)) !=
               reports.end();
    };
    EXPECT_TRUE(has(8)) << out;
    EXPECT_TRUE(has(9)) << out;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_TRUE(Screenshot("e2e-call.png"));

    out = Client("-w 1 -t 5000 EndCall");
    EXPECT_NE(out.find("result 0"), std::string::npos) << out;
    reports = Reports(out);
    // Ending the call gives a single report, 10, with the same reference the call had from the
    // start.
    ASSERT_EQ(reports.size(), 1u) << out;
    EXPECT_EQ(reports[0], std::make_pair(10, ref));
    EXPECT_TRUE(cm.WaitForMessage(0x07, 5000)) << "no OnHook";

    // Closing reports 2 to a reader that waits; the unregistration (4) comes
    // from the station's thread, before or after it.
    apitest::Child closing({kClient, "-w", "2", "-t", "8000"});
    // The window may be closed only once the reader is blocked in its wait; otherwise the closing
    // report could come before it listens.
    ASSERT_TRUE(apitest::WaitUntilInFutexWait("/proc/" + std::to_string(closing.Pid())))
        << "the reader did not start waiting";
    SendDeleteWindow(window);
    // Tells TearDown() that the window is already closed.
    window = 0;
    EXPECT_EQ(phone.Wait(30000), std::optional<int>(0));
    out.clear();
    closing.Finish(&out);
    reports = Reports(out);
    // Report 4 may come before, after or not at all, so only the number of 2s is fixed.
    int exiting = 0;
    for (const auto& report : reports) {
        if (report.first == 2)
            ++exiting;
        else
            EXPECT_EQ(report.first, 4) << out;
    }
    EXPECT_EQ(exiting, 1) << out;
}

TEST_F(CallViewE2eTest, IncomingCallShowsTheBalloonAndAnswerConnects) {
    ASSERT_NO_FATAL_FAILURE(StartRegistered());
    using namespace cm_msg;
    Send(CallState(CSkinny::TsRingIn, kInRef));
    MessageBytes info(148);
    // Markup in the caller's name is shown as text.
    info.U32At(0, 0x8F)
        .TextAt(4, "Alice <b>Boss</b>")
        .TextAt(44, "700")
        .U32At(136, kInRef)
        .U32At(140, 1);
    Send(info.Get());
    Send(MessageBytes(8).U32At(0, 0x85).U32At(4, 2).Get());
    // Time for the balloon to be drawn before the screenshot and the click.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_TRUE(Screenshot("e2e-balloon.png"));

    // The balloon's Answer button: left of Ignore at the balloon's lower right.
    WindowRect geometry = WindowGeometry(window);
    ASSERT_GT(geometry.height, 0) << "no window geometry";
    int width = geometry.width, height = geometry.height;
    // Started before the click, and waited for, so that the report of the connection is not
    // missed.
    apitest::Child reports({kClient, "-w", "1", "-t", "30000"});
    ASSERT_TRUE(apitest::WaitUntilInFutexWait("/proc/" + std::to_string(reports.Pid())))
        << "the reader did not start waiting";
    // Measured from the right and bottom edges, so the click follows the balloon's corner if the
    // window's size changes.
    Click(window, width - 150, height - 30);
    // The phone must go off hook before the CallManager confirms the connection below.
    auto offHook = cm.WaitForMessage(0x06, 20000);
    ASSERT_TRUE(offHook) << "Answer sent no OffHook";
    Send(CallState(CSkinny::TsConnected, kInRef));
    std::string out;
    reports.Finish(&out);
    auto r = Reports(out);
    ASSERT_FALSE(r.empty()) << out;
    EXPECT_EQ(r.back(), std::make_pair(9, std::to_string(kInRef)));
}

TEST_F(CallViewE2eTest, ClicksOnTheKeypadDial) {
    ASSERT_NO_FATAL_FAILURE(StartRegistered());
    // The keypad ids start at key 1, so kKey1 + 5 is key 6 and the clicks enter 600 before Send
    // dials it.
    for (int id : std::initializer_list<int>{zarn::app::kKey1 + 5, zarn::app::kKey0,
                                             zarn::app::kKey0, zarn::app::kSend})
        ClickControl(id);
    auto enbloc = cm.WaitForMessage(0x04, 10000);
    ASSERT_TRUE(enbloc) << "the clicks dialled nothing";
    EXPECT_EQ(enbloc->message, zarn::testsupport::sccp_expect::EnblocCall("600"));
}

}  // namespace
