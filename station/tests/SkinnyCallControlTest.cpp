// Call control operations: the messages each puts on the wire, in order, the
// modes and events it leaves, and the sounds that go with calls.
#include <algorithm>
#include <functional>

#include "CallFixture.h"
#include "CallLog.h"
#include "SoundFiles.h"
#include "StationMessages.h"

using namespace zarn::testsupport;
namespace expect = zarn::testsupport::sccp_expect;
using Wire = std::vector<Bytes>;

namespace {
// Built without a line or call reference, for requests made while no particular call is up. Once a
// call has to be named, the tests pass both values.
const Bytes kOffHook = expect::OffHook();
const Bytes kOnHook = expect::OnHook();
}  // namespace

TEST_F(CallTest, MakeCall2FiltersTheNumberBeforeJudgingIt) {
    struct Case {
        const char* number;
        // Letters become keypad digits and punctuation is dropped, so FLOWERS turns into 3569377.
        // The length limit lies between 19 characters, which are dialled, and 20, which are
        // refused.
        const char* dialled;  // null: refused
    } cases[] = {
        {"1-800-FLOWERS", "18003569377"},
        {"*#0(9) wxyz",
         "*#09"
         "9999"},
        {"", nullptr},
        {"---", nullptr},  // nothing dialable left: refused, never an empty EnblocCall
        {"1234567890123456789", "1234567890123456789"},
        {"12345678901234567890", nullptr},  // 20 characters
    };
    CSkinny& s = Station();
    for (auto& c : cases) {
        SCOPED_TRACE(c.number);
        // Clears the prompt of the previous case, which could otherwise satisfy the check on a
        // refusal.
        s.SetPromptText("");
        EXPECT_EQ(s.MakeCall2(c.number), c.dialled != nullptr);
        if (c.dialled) {
            // Sent() hands over the messages collected since its last call and empties the list,
            // so each comparison covers one step. Elsewhere a bare Sent() discards messages that
            // do not matter.
            EXPECT_EQ(Sent(), Wire{expect::EnblocCall(c.dialled)});
            // The trace shows the number as it was typed, not the digits that were dialled.
            EXPECT_TRUE(Traced(std::string("MakeCall2 to [") + c.number + "]"));
        } else {
            EXPECT_TRUE(Sent().empty());
            EXPECT_EQ(s.GetPromptText(), Localized("idPromptEnterPhoneNumberFirst"));
        }
    }
}

TEST_F(CallTest, AnswerAndRejectSendTheirHookMessage) {
    CSkinny& s = Station();
    EXPECT_TRUE(s.AcceptCall());
    EXPECT_TRUE(s.RejectCall());
    EXPECT_EQ(Sent(), (Wire{kOffHook, kOnHook}));
    EXPECT_EQ(frame.front, 1);
    for (const char* line :
         {"CSkinny::AcceptCall - started", "CSkinny::AcceptCall - SendStationOffHookMsg OK",
          "CSkinny::AcceptCall - finished"})
        EXPECT_TRUE(Traced(line)) << line;

    // A call waiting beside a connected one: both messages name it.
    Deliver(0x111, Fields().U32(4, CSkinny::TsConnected).U32(8, 1).U32(12, 0x21));
    Deliver(0x111, Fields().U32(4, CSkinny::TsRingIn).U32(8, 2).U32(12, 0x22));
    Sent();
    EXPECT_TRUE(s.AcceptCall());
    EXPECT_TRUE(s.RejectCall());
    EXPECT_EQ(Sent(), (Wire{expect::OffHook(2, 0x22), expect::OnHook(2, 0x22)}));
    s.CloseConnection();
    EXPECT_FALSE(s.AcceptCall());
    EXPECT_TRUE(Traced("CSkinny::AcceptCall - SendStationOffHookMsg failed"));
    // Three answers were tried and two were sent. The window comes forward for those two, and
    // neither a rejection nor the answer on the closed connection adds to the count.
    EXPECT_EQ(frame.front, 2);  // only the answers that went out
}

TEST_F(CallTest, EndCallCases) {
    // Flags before: C connected, K on hook (rings, not answered), H on hold,
    // T transfer mode, F conference mode. Events are "code:ref" (ref 0x21 = 33).
    const Bytes kHangUp = expect::OnHook(1, 0x21);
    // True is returned just for a single call that was really hung up. Resuming a held call,
    // ending one leg of a transfer or conference, and hanging up with a second call present give
    // false even when a message went out, so the wire and event columns carry the detail.
    struct Case {
        const char* name;
        int calls;
        const char* flags;
        Wire wire;
        bool result;
        std::vector<std::string> events;
    } cases[] = {
        {"connected call", 1, "C", {kHangUp}, true, {"10:33"}},
        {"ringing, not answered", 1, "K", {kHangUp}, true, {}},
        {"held call is resumed", 1, "CH", {expect::SoftKeyEvent(10, 1, 0x21)}, false, {}},
        {"conference of two", 2, "CF", {kHangUp}, false, {}},
        {"conference of one", 1, "CF", {}, false, {}},
        {"transfer of two", 2, "CT", {kHangUp}, false, {}},
        // The end is reported here: the CallManager's OnHook finds the slot on hook.
        {"second call up", 2, "C", {kHangUp}, false, {"10:33"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string flags = c.flags;
        auto has = [&](char f) { return flags.find(f) != std::string::npos; };
        CSkinny& s = Station();
        // The setters put the slot into the wanted state directly, without a CallManager message.
        // That makes each case independent of what EndCall left behind in the one before.
        s.SetSlot(0, 0x21, 1, has('C'));
        s.SetCallState(c.calls, 0);
        s.SetSlotFlags(0, has('K'), has('H'), false, false);
        s.SetModes(has('T'), has('F'));
        EXPECT_EQ(s.EndCall(), c.result);
        EXPECT_EQ(Sent(), c.wire);
        EXPECT_EQ(Events(), c.events);
        // Every path leaves the modes off and the call not held.
        EXPECT_FALSE(s.IsInTransfer());
        EXPECT_FALSE(s.IsInConference());
        EXPECT_FALSE(s.IsOnHold());
    }
}

// A held call that the far end ends leaves no hold behind: the next call is
// hung up, not resumed.
TEST_F(CallTest, AHeldCallEndedByTheFarEndLeavesTheNextCallToHangUp) {
    CSkinny& s = Station();
    auto state = [&](uint32_t value, uint32_t callRef) {
        Deliver(0x111, Fields().U32(4, value).U32(8, 1).U32(12, callRef));
    };
    // Hold is reached here through the dispatcher and not through a setter, because the clean-up
    // under test belongs to handling the state messages.
    for (uint32_t value : {CSkinny::TsOffHook, CSkinny::TsConnected, CSkinny::TsHold})
        state(value, 0x40);
    ASSERT_TRUE(s.IsOnHold());
    state(CSkinny::TsOnHook, 0x40);
    EXPECT_FALSE(s.IsOnHold());
    state(CSkinny::TsOffHook, 0x41);
    state(CSkinny::TsConnected, 0x41);
    Sent();
    // Were the hold still set, EndCall would take its resume path: soft key 10 on the wire and a
    // false result instead of the hang-up.
    EXPECT_TRUE(s.EndCall());
    EXPECT_EQ(Sent(), Wire{expect::OnHook(1, 0x41)});
}

TEST_F(CallTest, HoldAndResumeRaiseTheirEventsOnlyWhenSent) {
    CSkinny& s = Station();
    s.SetSlot(0, 0x21, 1, true);
    s.SetCallState(1, 0);
    // The result tells whether the call is now on hold. A resume and a refused request both return
    // false, so wire, events and IsOnHold() are needed to tell them apart.
    EXPECT_TRUE(s.HoldResumeCall());
    EXPECT_EQ(Sent(), Wire{expect::Stimulus(3, 1)});
    EXPECT_TRUE(s.IsOnHold());
    EXPECT_FALSE(s.HoldResumeCall());  // resume
    EXPECT_EQ(Sent(), Wire{expect::SoftKeyEvent(10, 1, 0x21)});
    EXPECT_FALSE(s.IsOnHold());
    // Event 11 belongs to the hold and 12 to the resume, each followed by the call reference in
    // decimal: 0x21 is 33.
    EXPECT_EQ(Events(), (std::vector<std::string>{"11:33", "12:33"}));

    // Two calls: resume takes the held one, whichever slot was current.
    s.SetSlot(1, 0x22, 1, true);
    s.SetCallState(2, 1);
    // Slot 0 is held while slot 1 is current. The resume must name the held call 0x21 and also
    // make its slot the current one.
    s.SetSlotFlags(0, false, true, false, false);
    EXPECT_FALSE(s.HoldResumeCall());
    EXPECT_EQ(Sent(), Wire{expect::SoftKeyEvent(10, 1, 0x21)});
    EXPECT_EQ(s.GetCurrentSlot(), 0);
    // Empties the event list, so that the check at the end covers just the requests refused below.
    Events();

    // In a transfer nothing happens; with the connection gone neither
    // request raises an event and the call stays as it was.
    s.SetModes(true, false);
    EXPECT_FALSE(s.HoldResumeCall());
    s.SetModes(false, false);
    s.SetCallState(1, 0);
    s.SetSlotFlags(0, false, false, false, false);
    Sent();
    s.CloseConnection();
    // Both directions are tried on the closed connection. The hold flag follows a message that was
    // sent, so a failed hold leaves the call active and a failed resume leaves it held.
    EXPECT_FALSE(s.HoldResumeCall());
    EXPECT_FALSE(s.IsOnHold());
    s.SetSlotFlags(0, false, true, false, false);
    EXPECT_FALSE(s.HoldResumeCall());
    EXPECT_TRUE(s.IsOnHold());
    EXPECT_TRUE(Events().empty());
}

TEST_F(CallTest, TransferButtonTwiceWithAndWithoutDigits) {
    CSkinny& s = Station();
    s.SetSlot(0, 0x21, 1, true);
    s.SetCallState(1, 0);
    EXPECT_TRUE(s.OnTransferButton());
    // The second leg goes off hook with reference 0, because the CallManager has not given the
    // consultation call a number yet.
    EXPECT_EQ(Sent(), (Wire{expect::Stimulus(4, 1), expect::OffHook(1, 0)}));
    EXPECT_TRUE(s.IsInTransfer());
    EXPECT_EQ(s.GetPromptText(), Localized("idPromptEnterNumberFinishTX"));

    // The CallManager puts the consultation call in slot 1.
    Deliver(0x111, Fields().U32(4, 1).U32(8, 1).U32(12, 0x22));
    EXPECT_EQ(s.GetnCalls(), 2);
    EXPECT_EQ(s.GetCurrentSlot(), 1);

    s.SetPromptText("");
    // A press before any digit must not complete the transfer, as there is nobody to transfer to.
    // The prompt was cleared just before, so its return shows that this press set it again.
    EXPECT_TRUE(s.OnTransferButton());  // no digit yet: only the prompt again
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(s.GetPromptText(), Localized("idPromptEnterNumberFinishTX"));

    ASSERT_TRUE(s.SendDialDigits("5"));
    EXPECT_TRUE(s.OnTransferButton());
    // After the digit, the press sends the transfer stimulus and then hangs up 0x22, the
    // consultation call, not the original 0x21.
    EXPECT_EQ(Sent(),
              (Wire{expect::KeypadButton(5), expect::Stimulus(4, 1), expect::OnHook(1, 0x22)}));
    EXPECT_FALSE(s.IsInTransfer());
    EXPECT_FALSE(s.IsOnHold());
}

TEST_F(CallTest, TransferCallToDialsThenCompletes) {
    CSkinny& s = Station();
    s.SetSlot(0, 0x21, 1, true);
    s.SetCallState(1, 0);
    // An empty number is refused while no transfer is under way. The same call further down, made
    // during the transfer, is the one that completes it.
    EXPECT_FALSE(s.TransferCallTo(""));  // refused before the slot switches
    EXPECT_EQ(s.GetCurrentSlot(), 0);
    EXPECT_EQ(s.GetPromptText(), Localized("idPromptEnterPhoneNumberFirst"));

    EXPECT_TRUE(s.TransferCallTo("4*"));
    EXPECT_EQ(s.GetCurrentSlot(), 1);
    // The star travels as keypad button 14, while its click is sound file 10: wire codes and sound
    // numbers are separate scales.
    EXPECT_EQ(Sent(), (Wire{expect::Stimulus(4, 1), expect::OffHook(1, 0), expect::KeypadButton(4),
                            expect::KeypadButton(14)}));
    auto clicks = sounds.Take();
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_EQ(clicks[1].path, zarn::media::KeyClickFile(10));
    EXPECT_TRUE(s.IsInTransfer());
    EXPECT_FALSE(TraceText().find("KeypadButtonMsg: [4]") != std::string::npos);  // in a call

    Deliver(0x111, Fields().U32(4, 1).U32(8, 1).U32(12, 0x22));
    // False comes back even though the transfer is completed, so success shows in the messages and
    // in the mode, not in the result. This path uses soft key 4 where the Transfer key sends a
    // stimulus.
    EXPECT_FALSE(s.TransferCallTo(""));  // the second request completes it
    EXPECT_EQ(Sent(), (Wire{expect::SoftKeyEvent(4, 1, 0x22), expect::OnHook(1, 0x22)}));
    EXPECT_FALSE(s.IsInTransfer());
}

// The completing press ends transfer mode itself: EndCall leaves it only when
// two calls are counted, and the CallManager may not have reported the
// consultation call yet.
TEST_F(CallTest, TheCompletingPressEndsTransferModeWhateverTheCallCount) {
    struct Case {
        const char* name;
        bool button;  // the Transfer key pressed twice, or TransferCallTo twice
        bool consultationReported;
    } cases[] = {
        {"key, two calls", true, true},
        {"key, one call", true, false},
        {"request, two calls", false, true},
        {"request, one call", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSkinny& s = Station();
        s.SetSlot(0, 0x21, 1, true);
        s.SetCallState(1, 0);
        // Switches off the modes before each case, so that the first press starts a transfer and
        // is not taken for the completing one.
        s.SetModes(false, false);
        ASSERT_TRUE(c.button ? s.OnTransferButton() : s.TransferCallTo("5"));
        ASSERT_TRUE(s.IsInTransfer());
        if (c.consultationReported) Deliver(0x111, Fields().U32(4, 1).U32(8, 1).U32(12, 0x22));
        // Confirms that the case really has the call count it is named after. Without the report,
        // just the original call is counted.
        EXPECT_EQ(s.GetnCalls(), c.consultationReported ? 2 : 1);
        if (c.button) {
            // The key completes a transfer only after a digit has been dialled. TransferCallTo
            // already dialled its "5" in the first request, so that route needs no digit here.
            ASSERT_TRUE(s.SendDialDigits("5"));
            EXPECT_TRUE(s.OnTransferButton());
        } else {
            EXPECT_FALSE(s.TransferCallTo(""));
        }
        EXPECT_FALSE(s.IsInTransfer());
    }
}

TEST_F(CallTest, FinishTransferConferenceParkAndPickup) {
    CSkinny& s = Station();
    s.SetSlot(0, 0x21, 1, true);
    s.SetCallState(1, 0);
    EXPECT_FALSE(s.FinishTransfer());  // only in a transfer
    s.SetModes(true, false);
    EXPECT_TRUE(s.FinishTransfer());
    // The order matters: a new off hook, the hang-up of the call being transferred, then the soft
    // key that still names it. Event 16 reports reference 33, which is 0x21.
    EXPECT_EQ(Sent(), (Wire{expect::OffHook(1, 0), expect::OnHook(1, 0x21),
                            expect::SoftKeyEvent(3, 1, 0x21)}));
    EXPECT_EQ(Events(), std::vector<std::string>{"16:33"});
    EXPECT_FALSE(s.IsInTransfer());

    // Conference with one call: the key, then the second leg off hook.
    s.SetModes(false, false);
    EXPECT_TRUE(s.ConferenceCall());
    EXPECT_EQ(Sent(), (Wire{expect::SoftKeyEvent(13, 1, 0x21), expect::OffHook(1, 0)}));
    EXPECT_TRUE(s.IsInConference());
    // Sets the count to two by hand to show that the count alone does not let the conference
    // complete. The station waits until the second leg is reported off hook.
    s.SetCallState(2, 0);
    EXPECT_FALSE(s.ConferenceCall());  // the leg is still being set up
    EXPECT_TRUE(Sent().empty());
    Deliver(0x111, Fields().U32(4, 1).U32(8, 1).U32(12, 0x22));  // its OffHook clears the wait
    EXPECT_TRUE(s.ConferenceCall());
    EXPECT_FALSE(s.IsInConference());
    // The report made slot 1 current, so the completing key names 0x22 where the first one named
    // 0x21.
    EXPECT_EQ(Sent(), Wire{expect::SoftKeyEvent(13, 1, 0x22)});

    // Back to one call in slot 0, so that the park request names 0x21 again.
    s.SetCallState(1, 0);
    EXPECT_TRUE(s.ParkCall());
    EXPECT_EQ(Sent(), Wire{expect::SoftKeyEvent(14, 1, 0x21)});
    EXPECT_TRUE(s.PickupCall());
    EXPECT_EQ(Sent(), Wire{expect::OffHook(1, 0)});
    EXPECT_TRUE(Traced("PickupCall"));
}

TEST_F(CallTest, VoicemailAsksTwice400msApartUnlessTheCallEnds) {
    CSkinny& s = Station();
    EXPECT_TRUE(s.CallVoiceMail());
    EXPECT_EQ(Sent(), (Wire{kOffHook, expect::Stimulus(15, 1)}));
    manualClock.Advance(std::chrono::milliseconds(399));
    // Advancing the manual clock merely makes the repeat due. Waiting for the receive side to go
    // idle gives it time to run, otherwise an empty Sent() would prove nothing. At 399 ms nothing
    // may go out, and at 400 ms the same pair is sent again.
    ASSERT_TRUE(s.WaitReceiveIdle(5000));
    EXPECT_TRUE(Sent().empty());
    manualClock.Advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(s.WaitReceiveIdle(5000));
    EXPECT_EQ(Sent(), (Wire{kOffHook, expect::Stimulus(15, 1)}));
    manualClock.Advance(std::chrono::milliseconds(1000));
    ASSERT_TRUE(s.WaitReceiveIdle(5000));
    EXPECT_TRUE(Sent().empty());  // once only

    EXPECT_TRUE(s.CallVoiceMail());
    s.SetSlotFlags(0, true, false, false, false);
    // Ending the call must cancel the pending repeat. The first pair and any hang-up are discarded
    // next, so anything seen after the 1000 ms would be the repeat.
    s.EndCall();
    Sent();
    manualClock.Advance(std::chrono::milliseconds(1000));
    ASSERT_TRUE(s.WaitReceiveIdle(5000));
    EXPECT_TRUE(Sent().empty());

    // Voicemail is refused during a transfer, and not even the first pair is sent.
    s.SetModes(true, false);
    EXPECT_FALSE(s.CallVoiceMail());
    EXPECT_TRUE(Sent().empty());
}

TEST_F(CallTest, DialDigitsStopAtTheFirstCharacterThatIsNoKey) {
    CSkinny& s = Station();
    // One call is counted, which is the condition that keeps the digits out of the trace below.
    s.SetCallState(1, 0);
    EXPECT_TRUE(s.SendDialDigits("90*#"));
    EXPECT_EQ(Sent(), (Wire{expect::KeypadButton(9), expect::KeypadButton(0),
                            expect::KeypadButton(14), expect::KeypadButton(15)}));
    // Digits go out one by one while the text is read, so the 1 is already sent when the x stops
    // the rest. A false result therefore does not mean that nothing was dialled.
    EXPECT_FALSE(s.SendDialDigits("1x2"));
    EXPECT_EQ(Sent(), Wire{expect::KeypadButton(1)});
    EXPECT_TRUE(Traced("Invalid phone number digit"));
    // In a call the digits may be a PIN: none of them reaches the trace.
    EXPECT_EQ(TraceText().find("KeypadButtonMsg: ["), std::string::npos);
}

TEST_F(CallTest, KeyClicksAndTheRingFile) {
    CSkinny& s = Station();
    // The argument is the character's distance from '0', which is negative for some keys: '#'
    // gives -13 and plays file 11. 'A' gives 17, which is no phone key, and stays silent.
    s.PlayKeySound('#' - '0');
    s.PlayKeySound(7);
    s.PlayKeySound('A' - '0');  // no click for other keys
    auto played = sounds.Take();
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[0].path, zarn::media::KeyClickFile(11));
    EXPECT_EQ(played[1].path, zarn::media::KeyClickFile(7));
    EXPECT_FALSE(played[0].loop);

    s.SetSlotFlags(0, false, false, true, false);  // a call rings in: no clicks over it
    s.PlayKeySound(1);
    EXPECT_TRUE(sounds.Take().empty());
}

TEST_F(CallTest, SetRingerCases) {
    // Sound and balloon are decided separately. Do not disturb suppresses both, auto-answer after
    // two rings keeps the sound but drops the balloon, and a ring tone name containing a folder
    // plays nothing yet still shows the caller.
    struct Case {
        const char* name;
        int mode;
        bool autoAnswer;
        int rings;
        bool dnd;
        const char* ringTone;
        const char* remoteName;
        std::string played;  // empty: nothing played
        bool loop;
        const char* balloon;  // null: none
    } cases[] = {
        {"ringing", 2, false, 0, false, "Classic", "Bob", "Sounds/RinginClassic.wav", true, "Bob"},
        {"unknown caller", 3, false, 0, false, "Classic", "", "Sounds/RinginClassic.wav", true, ""},
        {"do not disturb", 2, false, 0, true, "Classic", "Bob", "", false, nullptr},
        {"auto-answer after rings", 2, true, 2, false, "Classic", "Bob", "Sounds/RinginClassic.wav",
         true, nullptr},
        {"auto-answer at once", 2, true, 0, false, "Classic", "Bob", "", false, nullptr},
        {"ring tone name with a folder", 2, false, 0, false, "../../etc/x", "Bob", "", false,
         "Bob"},
        {"alerting", 4, false, 0, false, "Classic", "Bob", "/Sounds/def_alert.wav", true, nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The profile is shared with the station through the host, so it is changed under the
            // host's lock, which is released before the ringer starts.
            std::lock_guard l(host.lock);
            host.frame.m_profile.m_sRingTone = c.ringTone;
            host.frame.m_profile.m_nVolumeRinger = 70;
            host.frame.m_profile.m_bNotificationBalloon = true;
        }
        CSkinny& s = Station();
        s.SetAnswerOptions(c.autoAnswer, c.rings, c.dnd);
        s.SetRemoteParty(0, "5001", c.remoteName);
        // Removes the balloons of earlier cases, since a null column expects the list to be empty.
        frame.balloons.clear();
        s.OnSetRinger(c.mode);
        auto played = sounds.Take();
        if (c.played.empty()) {
            EXPECT_TRUE(played.empty());
        } else {
            ASSERT_EQ(played.size(), 1u);
            // Compares just the end of the path, because its start depends on the temporary home.
            // The length is tested first, as the unsigned subtraction would wrap around for a path
            // shorter than the expected ending.
            EXPECT_TRUE(played[0].path.size() >= c.played.size() &&
                        played[0].path.compare(played[0].path.size() - c.played.size(),
                                               c.played.size(), c.played) == 0)
                << played[0].path;
            EXPECT_EQ(played[0].loop, c.loop);
            if (c.mode != 4) {
                EXPECT_EQ(played[0].volume, 70);
            }
        }
        // Null means no balloon at all, while an empty text means a balloon with the
        // unknown-caller wording in place of a name.
        if (c.balloon) {
            std::string from = theApp.GetString("idPromptCallFrom") + " ";
            std::string text =
                *c.balloon ? from + c.balloon : from + theApp.GetString("idPromptInknownCaller");
            EXPECT_EQ(frame.balloons, std::vector<std::string>{text + "|15|10"});
            EXPECT_EQ(frame.callFrom, text);
        } else {
            EXPECT_TRUE(frame.balloons.empty());
        }
    }
    // Mode 1 stops the ring.
    sounds.playing = true;
    station->OnSetRinger(1);
    EXPECT_FALSE(sounds.playing);
}

TEST_F(CallTest, ForwardAllChangesAndCancels) {
    CSkinny& s = Station();
    std::vector<zarn::platform::LPARAM> sent;
    // The view is told in two ways: a message sent at once, which this handler records, and one
    // posted to its queue. Keeping them apart lets the test check the value and order of both.
    view.SetSendHandler([&](const zarn::platform::WindowMessage& m) {
        if (m.msg == WM_FORWARD_ALL_CHANGED) sent.push_back(m.lParam);
        return 0;
    });
    // The CallManager's report makes forwarding to 5678 active. The messages it posts are
    // discarded so that the next checks start empty.
    Deliver(0x90, Fields().U32(12, 1).Text(16, "5678").Length(40));
    Posts();

    s.SetForwardAll(true, "5678");  // the same number: nothing at all
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(Posts().empty());
    EXPECT_TRUE(sent.empty());

    s.SetForwardAll(true, "9999");  // another: cancel, then apply anew
    // Asking for 9999 while 5678 is active sends the view 1 and then posts 0. Forwarding is off in
    // between and nothing goes to the CallManager yet.
    EXPECT_EQ(sent, std::vector<zarn::platform::LPARAM>{1});
    auto queued = view.TakeAll();  // the sent message first, then the posted one
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[1].msg, WM_FORWARD_ALL_CHANGED);
    EXPECT_EQ(queued[1].lParam, 0);
    EXPECT_FALSE(s.IsForwardAllActive());
    EXPECT_FALSE(frame.forwardAll);
    EXPECT_TRUE(Sent().empty());

    s.SetForwardAll(false, "");  // not active: nothing
    EXPECT_TRUE(Sent().empty());
    // Forwarding is made active again, because switching it off has an effect, a single stimulus
    // 5, just when it is on.
    Deliver(0x90, Fields().U32(12, 1).Text(16, "5678").Length(40));
    s.SetForwardAll(false, "");
    EXPECT_EQ(Sent(), Wire{expect::Stimulus(5, 1)});
}

// One call of each kind as the CallManager drives it, through the dispatcher,
// down to its line in the call log.
TEST_F(CallTest, CallLogLinesThroughTheDispatcher) {
    auto state = [](uint32_t st, uint32_t ref) {
        return Fields().U32(4, st).U32(8, 1).U32(12, ref);
    };
    // Builds the call information message by byte offset. Name and number are written twice, at 4
    // and 44 and again at 68 and 108, so the log shows the same number whether the call is inbound
    // or outbound.
    auto info = [](uint32_t ref, uint32_t type, const std::string& number) {
        Fields f;
        f.Text(4, "Name").Text(44, number).Text(68, "Name").Text(108, number);
        return f.U32(136, ref).U32(140, type).Length(208);
    };
    struct Case {
        const char* name;
        uint32_t callType;
        const char* number;
        std::vector<uint32_t> states;  // 5 connected is followed by 30 s
        const char* field;             // the logged line without its times
    } cases[] = {
        {"answered", 1, "5001", {4, 1, 5, 2}, ";5001;Inbound;*;*;30;Answered"},
        {"missed", 1, "5001", {4, 2}, ";5001;Inbound;*;*;0;Missed"},
        {"completed", 2, "5002", {1, 3, 5, 2}, ";5002;Outbound;*;*;30;Completed"},
        {"incomplete", 2, "5002", {1, 3, 2}, ";5002;Outbound;*;*;0;Incomplete"},
        {"busy", 2, "50;02\nX", {1, 3, 6, 2}, ";50 02 X;Outbound;*;*;0;Busy"},
    };
    uint32_t ref = 700;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Station();
        // Gives each case a new call reference, starting at 701. The log grows from case to case,
        // and the reference at the start of the last line shows that it belongs to this call.
        ++ref;
        Deliver(0x8F, info(ref, c.callType, c.number));
        for (uint32_t st : c.states) {
            Deliver(0x111, state(st, ref));
            // Time passes just after state 5, so a connected call logs 30 seconds and one that
            // never connected logs 0.
            if (st == 5) manualClock.Advance(std::chrono::seconds(30));
        }
        auto lines = CCallLog::ReadLines();
        ASSERT_FALSE(lines.empty());
        const std::string& line = lines.back();
        ASSERT_TRUE(CCallLog::ParseLine(line).has_value()) << line;
        // The times are local: the fields around them are compared.
        std::string expected = std::to_string(ref) + c.field;
        // The stars stand for the two local times. For the first case the line must start with
        // "701;5001;Inbound;" and end with ";30;Answered", and what lies between is left to
        // ParseLine and the separator count.
        size_t firstStar = expected.find('*'), lastStar = expected.rfind('*');
        EXPECT_EQ(line.substr(0, firstStar), expected.substr(0, firstStar));
        std::string tail = expected.substr(lastStar + 1);
        EXPECT_TRUE(line.size() > tail.size() &&
                    line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
            << line;
        // Six semicolons separate seven fields. The busy case has a semicolon and a line break
        // inside its number; both are logged as blanks, since either would otherwise split the
        // line.
        EXPECT_EQ(std::count(line.begin(), line.end(), ';'), 6) << line;
    }
}

TEST_F(CallTest, TheIdleResetLeavesACallThatRangInMeanwhile) {
    CSkinny& s = Station();
    struct Case {
        const char* name;
        bool ringIn;
        bool reset;
    } cases[] = {{"idle", false, true}, {"a call rang in since the display", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases start connected, held and in transfer mode and differ just in the ring-in
        // flag. With a call ringing, ResetIdleSlot must refuse and leave those states alone, or it
        // would wipe out a call that arrived after the slot was judged idle.
        s.SetSlotFlags(0, false, true, c.ringIn, false);
        s.SetConnected(true, 0, false);
        s.SetTransferMode(true, false);
        EXPECT_EQ(s.ResetIdleSlot(), c.reset);
        EXPECT_EQ(s.IsOnHook(), c.reset);
        EXPECT_EQ(s.IsRingIn(), c.ringIn);
        EXPECT_EQ(s.IsInTransfer(), !c.reset);
        EXPECT_EQ(s.IsConnected(), !c.reset);
    }
}
