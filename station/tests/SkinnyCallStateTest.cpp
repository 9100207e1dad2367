/*
 * Plays sequences of call states into a hosted station and checks what comes of them: call slots,
 * line texts, raised events, sounds, view messages and call log lines. State() wraps a state and a
 * call reference in a message and passes it to OnMessage() on the test's own thread, so that
 * handler has finished when it returns. Log() reads the written log back, after TsOnHook, because
 * a record carries the call's end time. Tests that depend on the receive thread or on sent
 * messages call Connected() first.
 */
#include <string>
#include <vector>

#include "CallLog.h"
#include "StationFakes.h"

using namespace zarn::testsupport;
using std::chrono::seconds;

class CallStateTest : public HostedStationTest {
protected:
    // The base SetUp() runs before MakeHosted(), which builds on it. s() dereferences station
    // without a check, so a station has to exist before a test body starts.
    void SetUp() override {
        HostedStationTest::SetUp();
        MakeHosted();
    }
    // One CallState as the dispatcher hands it over, with the station lock held.
    void State(int state, uint32_t callRef) {
        station->OnMessage(Msg(cm_msg::CallState(static_cast<uint32_t>(state), callRef)));
    }
    // Reads the log anew at every call, so a vector taken earlier does not grow. A line that
    // ParseLine() rejects is dropped here and shows up in the tests as a wrong record count.
    std::vector<CallLogRecord> Log() {
        std::vector<CallLogRecord> records;
        for (auto& line : CCallLog::ReadLines())
            if (auto r = CCallLog::ParseLine(line)) records.push_back(*r);
        return records;
    }
    CSkinny& s() { return *station; }
};

TEST_F(CallStateTest, OutgoingCallThroughItsStates) {
    // The remote party is put into slot 0 before the call exists, because that is the free slot
    // the call will take. The number and name then turn up in the line text and the events.
    s().SetRemoteParty(0, "5551234", "Bob");
    State(CSkinny::TsOffHook, 100);
    EXPECT_EQ(s().GetnCalls(), 1);
    EXPECT_EQ(s().CallRef(0), 100u);
    EXPECT_FALSE(s().IsOnHook());
    // The new call's first state is kept in the slot the call took.
    EXPECT_EQ(s().GetCallState(0), CSkinny::TsOffHook);
    // Guards against storing the state by the new call count: with one call the count is 1, which
    // as an index would be the slot after the right one.
    EXPECT_NE(s().GetCallState(1), CSkinny::TsOffHook);
    State(CSkinny::TsRingOut, 100);
    EXPECT_TRUE(s().IsRingOut());
    EXPECT_EQ(sounds.alerting.load(), 1);
    // A wait of 0 is enough, since the handler has already posted the message on this thread.
    auto number = view.WaitFor(WM_SKINNY_OUTGOING_NUMBER, 0);
    ASSERT_TRUE(number);
    EXPECT_EQ(number->text, "5551234");
    State(CSkinny::TsConnected, 100);
    EXPECT_TRUE(s().IsConnected());
    EXPECT_FALSE(s().IsRingOut());
    EXPECT_EQ(s().GetLineText(0), " Connected 5551234(Bob)");
    EXPECT_TRUE(s().IsDurationTimerOn());
    EXPECT_EQ(sounds.stops.load(), 1);
    State(CSkinny::TsOnHook, 100);
    EXPECT_EQ(s().GetnCalls(), 0);
    EXPECT_EQ(s().CallRef(0), 0u);
    EXPECT_TRUE(s().IsOnHook());
    EXPECT_FALSE(s().IsConnected());
    EXPECT_FALSE(s().IsDurationTimerOn());
    EXPECT_EQ(s().GetLineText(0), "");

    auto raised = events.Take();
    std::vector<int> codes;
    for (auto& e : raised) codes.push_back(e.code);
    // Four states give five codes because hanging up a connected call raises 10 and then 5. The
    // incoming call below, which has no TsRingOut, raises the same list without 8.
    EXPECT_EQ(codes, (std::vector<int>{6, 8, 9, 10, 5}));
    EXPECT_EQ(raised[1].text2, "5551234");
    EXPECT_EQ(raised[2].text2, "5551234");
    EXPECT_EQ(raised[2].text3, "Bob");
    for (auto& e : raised) EXPECT_EQ(e.callRef, 100u);
    // A lower bound, so further state notices to the view do not fail the test.
    EXPECT_GE(view.Count(WM_SKINNY_STATE_CHANGED), 3u);
}

TEST_F(CallStateTest, IncomingCallAnsweredAndMissed) {
    State(CSkinny::TsRingIn, 200);
    EXPECT_TRUE(s().IsRingIn());
    EXPECT_EQ(host.incomingSignals.load(), 1);
    EXPECT_EQ(s().GetCallLogDirection(0), "Inbound");
    // The result reads "Missed" from the first ring and changes once the call is answered, so a
    // call that just stops ringing needs no further step to be logged correctly.
    EXPECT_EQ(s().GetCallLogResult(0), "Missed");
    State(CSkinny::TsOffHook, 200);
    // The CallInfo a CallManager sends between OffHook and Connected is no
    // second incoming call.
    s().OnMessage(Msg(
        cm_msg::MessageBytes(148).U32At(0, 0x8F).TextAt(44, "4001").U32At(136, 200).U32At(140, 1)));
    State(CSkinny::TsConnected, 200);
    EXPECT_EQ(s().GetCallLogResult(0), "Answered");
    EXPECT_FALSE(s().IsRingIn());
    State(CSkinny::TsOnHook, 200);
    // The exact list also shows that the CallInfo in the middle of the call raised nothing.
    EXPECT_EQ(events.Codes(), (std::vector<int>{6, 9, 10, 5}));
    // Codes() leaves the events in place and Take() empties them; without this the next check
    // would still see the first call's codes.
    events.Take();

    // Rings and ends unanswered: the slot it rang in is free again and its
    // call log values do not pass to the next call.
    s().SetRemoteParty(0, "4002", "Carol");
    State(CSkinny::TsRingIn, 300);
    State(CSkinny::TsOnHook, 300);
    // A call that was never connected raises 5 without the 10 before it.
    EXPECT_EQ(events.Codes(), std::vector<int>{5});
    EXPECT_FALSE(s().IsRingIn());
    EXPECT_EQ(s().CallRef(0), 0u);
    EXPECT_EQ(s().GetCallLogDirection(0), "");
    EXPECT_EQ(s().GetCallLogResult(0), "");
    EXPECT_EQ(s().GetRemoteNumber(0), "");
    // Record 0 is the answered call 200, record 1 the missed call 300.
    auto log = Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].callReference, 300u);
    EXPECT_EQ(log[1].number, "4002");
    EXPECT_EQ(log[1].result, "Missed");
    EXPECT_EQ(log[1].start, log[1].end);
}

TEST_F(CallStateTest, TwoCallsWithHoldAndTheSlotMove) {
    s().SetRemoteParty(0, "1001", "");
    State(CSkinny::TsOffHook, 1);
    State(CSkinny::TsConnected, 1);
    // A second call rings in while the first is connected.
    State(CSkinny::TsRingIn, 2);
    // The second call takes the next free slot and also becomes the current one, although the
    // first is still connected.
    EXPECT_EQ(s().CallRef(1), 2u);
    EXPECT_EQ(s().GetCurrentSlot(), 1);
    EXPECT_TRUE(s().IsRingIn());
    s().SetRemoteParty(1, "2002", "Dan");
    // The hold names call 1 while slot 1 is current, so the slot must be found by call reference;
    // the text belongs in slot 0.
    State(CSkinny::TsHold, 1);
    EXPECT_EQ(s().GetLineText(0), " " + theApp.GetString("idPromptCallOnHold"));
    State(CSkinny::TsOffHook, 2);
    State(CSkinny::TsConnected, 2);
    EXPECT_EQ(s().GetnCalls(), 2);
    EXPECT_EQ(s().GetCurrentSlot(), 1);
    EXPECT_TRUE(s().IsConnected());
    EXPECT_EQ(s().GetLineText(1), " Connected 2002(Dan)");

    // The first call ends: the second moves into slot 0.
    State(CSkinny::TsOnHook, 1);
    // Everything kept for a call has to move together: reference, number, line text and log
    // values. Slot 1 must be blank afterwards, or the next call there would inherit them, and the
    // current slot must drop from 1 to 0 to stay on the same call.
    EXPECT_EQ(s().GetnCalls(), 1);
    EXPECT_EQ(s().CallRef(0), 2u);
    EXPECT_EQ(s().CallRef(1), 0u);
    EXPECT_EQ(s().GetCurrentSlot(), 0);
    EXPECT_TRUE(s().IsConnected());
    EXPECT_EQ(s().GetRemoteNumber(0), "2002");
    EXPECT_EQ(s().GetLineText(0), " Connected 2002(Dan)");
    EXPECT_EQ(s().GetLineText(1), "");
    EXPECT_EQ(s().GetCallLogResult(0), "Answered");
    EXPECT_EQ(s().GetCallLogResult(1), "");
    EXPECT_EQ(s().GetPromptText(), " " + theApp.GetString("idPromptConnected"));

    State(CSkinny::TsOnHook, 2);
    EXPECT_EQ(s().GetnCalls(), 0);
    EXPECT_EQ(s().CallRef(0), 0u);
    auto log = Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].callReference, 1u);
    EXPECT_EQ(log[1].callReference, 2u);
    // This record is written from slot 0 after the move, so it shows that the number came along.
    EXPECT_EQ(log[1].number, "2002");
}

TEST_F(CallStateTest, EndingTheSecondCallLeavesTheFirstUntouched) {
    State(CSkinny::TsOffHook, 1);
    State(CSkinny::TsConnected, 1);
    State(CSkinny::TsRingIn, 2);
    State(CSkinny::TsOffHook, 2);
    State(CSkinny::TsConnected, 2);
    State(CSkinny::TsOnHook, 2);
    // Here the ended call sits in the last slot, so nothing moves. The phone must fall back to the
    // first call and still count as connected.
    EXPECT_EQ(s().GetnCalls(), 1);
    EXPECT_EQ(s().CallRef(0), 1u);
    EXPECT_EQ(s().CallRef(1), 0u);
    EXPECT_TRUE(s().IsConnected());
    EXPECT_EQ(s().GetCallLogResult(1), "");
    EXPECT_EQ(s().GetCallLogDirection(1), "");
    EXPECT_EQ(s().GetCallLogResult(0), "");  // an outgoing call without RingOut
}

// The far end of a connected call hangs up while a second call rings in
// (the current slot): the end is the first call's, and reported.
TEST_F(CallStateTest, FarEndHangUpWhileASecondCallRingsReportsTheEnd) {
    State(CSkinny::TsOffHook, 1);
    State(CSkinny::TsConnected, 1);
    State(CSkinny::TsRingIn, 2);
    // The test has meaning only if the ringing call is current; otherwise ending the current
    // slot's call would give the right answer by chance.
    ASSERT_EQ(s().GetCurrentSlot(), 1);
    // Drops the events of the set-up so the list below holds the hang-up alone.
    events.Take();
    State(CSkinny::TsOnHook, 1);
    auto raised = events.Take();
    std::vector<std::pair<int, uint32_t>> got;
    for (auto& e : raised) got.emplace_back(e.code, e.callRef);
    // Both events carry reference 1, although the current slot held call 2 when the hang-up came.
    EXPECT_EQ(got, (std::vector<std::pair<int, uint32_t>>{{10, 1}, {5, 1}}));
    // The waiting call ends unanswered: no end of a call is reported for it.
    State(CSkinny::TsOnHook, 2);
    EXPECT_EQ(events.Codes(), std::vector<int>{5});
}

TEST_F(CallStateTest, CallLogLinePerKindOfCall) {
    // One state and the time spent in it. For "completed" that is 2 s off hook, 5 s ringing out
    // and 185 s connected; the expected duration is 185, so the first 7 s do not count.
    struct Step {
        int state;
        int secondsAfter;  // on the station's clock
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        const char* direction;
        const char* result;
        long duration;
    } cases[] = {
        {"answered",
         {{CSkinny::TsRingIn, 3},
          {CSkinny::TsOffHook, 0},
          {CSkinny::TsConnected, 65},
          {CSkinny::TsOnHook, 0}},
         "Inbound",
         "Answered",
         65},
        {"missed", {{CSkinny::TsRingIn, 20}, {CSkinny::TsOnHook, 0}}, "Inbound", "Missed", 0},
        {"completed",
         {{CSkinny::TsOffHook, 2},
          {CSkinny::TsRingOut, 5},
          {CSkinny::TsConnected, 185},
          {CSkinny::TsOnHook, 0}},
         "Outbound",
         "Completed",
         185},
        {"incomplete",
         {{CSkinny::TsOffHook, 2}, {CSkinny::TsRingOut, 9}, {CSkinny::TsOnHook, 0}},
         "Outbound",
         "Incomplete",
         0},
        {"busy",
         {{CSkinny::TsOffHook, 2},
          {CSkinny::TsRingOut, 1},
          {CSkinny::TsBusy, 4},
          {CSkinny::TsOnHook, 0}},
         "Outbound",
         "Busy",
         0},
        {"congestion",
         {{CSkinny::TsOffHook, 2},
          {CSkinny::TsRingOut, 1},
          {CSkinny::TsCongestion, 4},
          {CSkinny::TsOnHook, 0}},
         "Outbound",
         "Busy",
         0},
        {"taken on another device",
         {{CSkinny::TsRingIn, 2}, {CSkinny::TsCallRemoteMultiline, 0}, {CSkinny::TsOnHook, 0}},
         "Inbound",
         "",
         0},
    };
    // Counts up per case, 501 for the first and 507 for the last, so a case that writes no line is
    // noticed: log.back() would still carry the reference before.
    uint32_t ref = 500;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++ref;
        s().SetRemoteParty(0, "7007", "");
        for (const auto& step : c.steps) {
            // The state goes in before the clock moves. The other way round, the seconds would be
            // added to the state before it.
            State(step.state, ref);
            manualClock.Advance(seconds(step.secondsAfter));
        }
        auto log = Log();
        ASSERT_FALSE(log.empty());
        const CallLogRecord& r = log.back();
        EXPECT_EQ(r.callReference, ref);
        EXPECT_EQ(r.number, "7007");
        EXPECT_EQ(r.direction, c.direction);
        EXPECT_EQ(r.result, c.result);
        // For calls that were never connected, start and end are equal however long they rang: 20
        // s in "missed" still give 0.
        EXPECT_EQ(r.end - r.start, c.duration);
        EXPECT_EQ(s().GetnCalls(), 0);
        EXPECT_EQ(s().CallRef(0), 0u);
    }

    // Off hook and back without dialling leaves no line; a dialled number
    // is logged in place of the remote one and is not kept for the next call.
    size_t lines = Log().size();
    State(CSkinny::TsOffHook, 600);
    State(CSkinny::TsOnHook, 600);
    EXPECT_EQ(Log().size(), lines);
    State(CSkinny::TsOffHook, 601);
    // Set after TsOffHook, when call 601 already has slot 0. No remote party is given, so the
    // number in the log can come from here alone.
    s().SetDialedNumber(0, "0800123");
    State(CSkinny::TsRingOut, 601);
    State(CSkinny::TsOnHook, 601);
    State(CSkinny::TsOffHook, 602);
    // Call 602 gets no dialled number. If the one from 601 were still kept, its record would read
    // "0800123" instead of "9".
    s().SetRemoteParty(0, "9", "");
    State(CSkinny::TsRingOut, 602);
    State(CSkinny::TsOnHook, 602);
    auto log = Log();
    ASSERT_EQ(log.size(), lines + 2);
    EXPECT_EQ(log[lines].number, "0800123");
    EXPECT_EQ(log[lines + 1].number, "9");
}

TEST_F(CallStateTest, DurationTextFromTheMonotonicClock) {
    struct Case {
        // This name hides std::chrono::seconds inside the struct only; in the loop,
        // seconds(c.seconds) still makes a chrono duration.
        int seconds;
        // 185 is 3 * 60 + 5, hence "3:05"; 7 stays under a minute and shows no colon. The leading
        // spaces are part of the text and are compared too.
        const char* text;
    } cases[] = {{7, "     07"}, {185, "  3:05"}, {720, "12:00"}};
    Connected();  // the duration timer lives on the receive thread
    for (const auto& c : cases) {
        State(CSkinny::TsOffHook, 9);
        State(CSkinny::TsConnected, 9);
        ASSERT_TRUE(s().IsDurationTimerOn());
        manualClock.Advance(seconds(c.seconds));
        // The timer fires on the advance; the text settles on the elapsed time.
        ASSERT_TRUE(WaitUntil([&] { return s().GetCallDurationText() == c.text; }))
            << c.seconds << " s: '" << s().GetCallDurationText() << "'";
        // Ends the call so that the next round can use reference 9 again and start its duration
        // from zero.
        State(CSkinny::TsOnHook, 9);
        EXPECT_EQ(s().GetCallDurationText(), "");
        EXPECT_FALSE(s().IsDurationTimerOn());
    }
}

TEST_F(CallStateTest, DoNotDisturbAutoAnswerAndRemoteInUse) {
    Connected();
    // As the cases here show, the third argument makes the station refuse an incoming call and the
    // first makes it accept one by itself.
    s().SetAnswerOptions(false, 0, true);
    // Leaves out whatever the station sent while connecting, so SentSinceMark() reports the
    // refusal alone.
    mark = cm.ReceivedIds().size();
    State(CSkinny::TsRingIn, 40);
    EXPECT_FALSE(s().IsRingIn());
    EXPECT_EQ(SentSinceMark(), std::vector<uint32_t>{0x07});  // refused with OnHook
    auto refused = cm.WaitForMessage(0x07, 5000);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message, sccp_expect::OnHook(1, 40));  // naming the refused call
    State(CSkinny::TsOnHook, 40);

    s().SetAnswerOptions(true, 0, false);
    State(CSkinny::TsRingIn, 41);
    EXPECT_TRUE(view.WaitFor(WM_ACCEPT_CALL, 0));
    State(CSkinny::TsOnHook, 41);

    // The line is taken on another device: its text shows and then holds.
    s().SetAnswerOptions(false, 0, false);
    State(CSkinny::TsRingIn, 42);
    State(CSkinny::TsCallRemoteMultiline, 42);
    EXPECT_TRUE(s().IsRemoteInUse());
    EXPECT_EQ(s().GetLineText(0), " " + theApp.GetString("idPromptRemoteInUse"));
    // While the line is in use elsewhere, a new text is dropped rather than kept for later.
    s().SetLineText("something else", 0);
    EXPECT_EQ(s().GetLineText(0), " " + theApp.GetString("idPromptRemoteInUse"));
    State(CSkinny::TsOnHook, 42);
    EXPECT_FALSE(s().IsRemoteInUse());

    // Not while this phone holds the connected call.
    State(CSkinny::TsOffHook, 43);
    State(CSkinny::TsConnected, 43);
    // The same state that marked the line as remote for call 42 must change nothing here, or the
    // user would lose the display of a running call.
    State(CSkinny::TsCallRemoteMultiline, 43);
    EXPECT_FALSE(s().IsRemoteInUse());
    EXPECT_TRUE(s().IsConnected());
}

TEST_F(CallStateTest, DateTexts) {
    s().OnDefineTimeDate(Msg(
        MessageBytes(40).U32At(0, 0x94).U32At(4, 2026).U32At(8, 3).U32At(16, 9).U32At(20, 7).U32At(
            24, 5)));
    // The fields at offsets 8, 16, 20 and 24 are padded to two digits and the year is cut to its
    // last two: 3, 9, 7, 5 and 2026 give 03/09/26 at 07:05.
    EXPECT_EQ(s().GetDateText(), " 07:05 03/09/26");
    s().UpdateClockText();
    std::string clock = s().GetDateText();
    // The current time is not known to the test, so only the shape is checked. It is the form
    // above without the leading space, 14 characters instead of 15.
    ASSERT_EQ(clock.size(), 14u);
    EXPECT_EQ(clock[2], ':');
    EXPECT_EQ(clock[5], ' ');
}
