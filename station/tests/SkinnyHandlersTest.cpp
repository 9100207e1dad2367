// The inbound dispatcher and the call-plane handlers, driven by the scripted
// CallManager over loopback.
#include "CallFixture.h"
#include "SoundFiles.h"
#include "StationMessages.h"
#include "StringTable.h"

using namespace zarn::testsupport;
namespace expect = zarn::testsupport::sccp_expect;

// The messages are delivered without a body, so these handlers must get by without reading a
// required number.
TEST_F(CallTest, LogOnlyMessagesWriteTheirArrowLineAndUnknownIdsNothing) {
    Station();
    struct Case {
        uint32_t id;
        const char* line;
    } cases[] = {
        {0x88, "<-- StationSetSpeakerModeMessageID"},
        {0x89, "<-- StationSetMicroModeMessageID"},
        {0x91, "<-- SpeedDialStatus message"},
        {0x95, "<-- StationStartSessionTransmissionID"},
        {0x96, "<-- StationStopSessionTransmissionID"},
        {0x9E, "<-- StationServerResMessageID"},
        {0x107, "<-- StationConnectionStatisticsReqID"},
        {0x110, "<-- StationSelectSoftKeysMessageID"},
        {0x117, "<-- StationDeactivateCallPlaneMessageID"},
        {0x119, "<-- StationBackSpaceReqMessageID"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.line);
        Deliver(c.id);
        EXPECT_TRUE(Traced(c.line));
    }
    // Comparing the size of the whole trace catches a line of whatever wording, which a search for
    // one text could not.
    size_t before = TraceText().size();
    Deliver(0x7777);
    Deliver(0x11A);
    EXPECT_EQ(TraceText().size(), before);
    EXPECT_TRUE(Posts().empty());
    EXPECT_TRUE(Sent().empty());  // nothing answered, and the connection is still up
}

TEST_F(CallTest, MessagesShorterThanTheirFieldsAreDroppedWithATraceLine) {
    CSkinny& s = Station();
    s.SetSlot(0, 0x10, 1, false);
    // A CallState cut before its call reference would apply to the wrong call.
    Deliver(0x111, Fields().U32(4, 5).U32(8, 3));
    // The id and two numbers fill 12 bytes. The call reference would occupy bytes 12 to 15, hence
    // the 16 the handler asks for.
    EXPECT_TRUE(
        Traced("CSkinny::OnMessage - message 0x111 of 12 bytes is too short (16); dropped"));
    // A number outside the message reads as 0, so this is the line that would appear if the
    // handler ran in spite of the missing field.
    EXPECT_FALSE(
        Traced("<-- StationCallStateMessageID: callState = 5 [TsConnected], lineInstance = 3, "
               "callRef = 0"));
    // A CallInfo whose texts were cut short still has its numbers: the texts end at the message
    // end.
    Fields info;
    info.Text(4, std::string(200, 'N'));  // runs over every text field without a NUL
    Deliver(0x8F, info);  // 204 bytes: the numbers read the name's bytes, nothing past the end
    // Without a NUL each text has to stop at its own field width: 40 bytes for the names and 24
    // for the numbers.
    EXPECT_TRUE(Traced(std::string("<-- StationCallInfoMessageID: \\n    Calling Party Name: ") +
                       std::string(40, 'N') + "\\n    Calling Party: " + std::string(24, 'N') +
                       "\\n    Called Party Name: " + std::string(40, 'N') +
                       "\\n    Called Party: " + std::string(24, 'N')));
    Deliver(0x99, Fields().Text(4, "Unterminated"));
    // The status text is kept with one blank in front, as are the prompt and line texts in the
    // tests below.
    EXPECT_EQ(s.GetStatusText(), " Unterminated");
}

// Each handled message that reads a number, cut one byte before the end of
// the last number its handler reads: dropped with the one trace line, nothing
// else done.
TEST_F(CallTest, EveryMessageCutBeforeItsLastNumberIsDropped) {
    CSkinny& s = Station();
    s.SetSlot(0, 0x31313131, 1, false);  // the call reference the cut bytes would spell
    // Lengths count from the start of the id. For 0x111 the last number read is the call reference
    // at offset 12, which gives 16.
    struct Case {
        uint32_t id;
        size_t length;  // id included: up to the end of the last number read
    } cases[] = {
        {0x81, 8},  {0x82, 8},   {0x85, 8},  {0x86, 16}, {0x8A, 28},  {0x8F, 144}, {0x90, 16},
        {0x92, 8},  {0x93, 116}, {0x94, 28}, {0x97, 16}, {0x101, 16}, {0x105, 28}, {0x111, 16},
        {0x112, 8}, {0x114, 8},  {0x116, 8}, {0x118, 8}, {0x11D, 36}, {0x120, 12}, {0x121, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id);
        size_t before = TraceText().size();
        // The text starts at offset 4, so length - 5 characters make a message of length - 1
        // bytes. For 0x111 that is 11 characters and 15 bytes, one short of 16. The character '1'
        // is not zero, so a field read by mistake would leave a visible value.
        Deliver(c.id, Fields().Text(4, std::string(c.length - 5, '1')));
        // Cuts out what this message added, since earlier cases have left similar lines in the
        // trace.
        std::string added = TraceText().substr(before);
        char line[120];
        snprintf(line, sizeof line,
                 "CSkinny::OnMessage - message 0x%X of %zu bytes is too short (%zu); dropped", c.id,
                 c.length - 1, c.length);
        EXPECT_NE(added.find(line), std::string::npos) << added;
        // One newline means the drop line stands alone, without the arrow line a handler would
        // write.
        EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 1) << added;
    }
    // Checked after the loop, so a change made by one of the cut messages still shows here.
    EXPECT_EQ(s.GetDialedNumber(0), "");
    EXPECT_EQ(s.GetCallState(0), 0);
    EXPECT_TRUE(Posts().empty());
    EXPECT_TRUE(Sent().empty());
}

// Keypad tones map to key click files, with 10 standing for digit 0, 14 for "*" and 15 for "#".
// Other tones map to sound files, some of them chosen by language.
TEST_F(CallTest, StartToneStoresTheToneAndPlaysItsSound) {
    CSkinny& s = Station();
    using zarn::media::KeyClickFile;
    using zarn::media::SoundFile;
    // Builds the expected path from the language in use, so the table holds under whichever
    // language is loaded.
    auto tone = [](const char* file) {
        return zarn::media::ProgressToneFile(theApp.Strings().GetLanguage(), file);
    };
    struct Case {
        uint32_t tone;
        std::string path;
        bool loop;
    } cases[] = {
        {1, KeyClickFile(1), false},
        {10, KeyClickFile(0), false},
        {14, KeyClickFile(10), false},  // "*"
        {15, KeyClickFile(11), false},  // "#"
        {33, tone("def_dialtone.wav"), true},
        {35, tone("def_busy.wav"), true},
        {45, tone("def_callwaiting.wav"), false},
        {52, SoundFile("music_on_hold.wav"), false},
        {54, SoundFile("def_test.wav"), false},
        {99, tone("def_silence.wav"), true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.tone);
        Deliver(0x82, Fields().U32(4, c.tone));
        EXPECT_EQ(s.GetTone(), int(c.tone));
        auto played = sounds.Take();
        // Exactly one sound per tone, and a guard for the access to played[0] below.
        ASSERT_EQ(played.size(), 1u);
        EXPECT_EQ(played[0].path, c.path);
        EXPECT_EQ(played[0].loop, c.loop);
        EXPECT_TRUE(Traced("<-- StationStartToneMessageID, m_nTone = " + std::to_string(c.tone)));
    }
    // StopTone stops the player only while it plays.
    sounds.playing = true;
    // The second StopTone finds the player already stopped, so the count stays at 1.
    Deliver(0x83);
    Deliver(0x83);
    EXPECT_EQ(sounds.stops, 1);
}

// Tone 37 has two outcomes. Without a connected slot the number is reported as unreachable, and
// with one the call is treated as ended.
TEST_F(CallTest, ReorderToneEndsTheConnectedLineOrSaysTheNumberCannotBeReached) {
    CSkinny& s = Station();
    Deliver(0x82, Fields().U32(4, 37));
    EXPECT_EQ(s.GetPromptText(), Localized("idPromptCannotReachNumber"));
    // The last argument marks the slot as connected, which is what makes the same tone end a call
    // below.
    s.SetSlot(0, 0x10, 1, true);
    // The state comes first and the slot second, so this gives slot 0 the state 1.
    s.SetCallState(1, 0);
    Deliver(0x82, Fields().U32(4, 37));
    EXPECT_EQ(s.GetPromptText(), Localized("idPromptDisconnected"));
    EXPECT_EQ(s.GetLineText(0), Localized("idPromptCallDisconnected"));
    EXPECT_FALSE(s.IsConnected());
}

// The pickup takes two steps: going off hook, then sending the soft key once the dial tone, 33,
// arrives. The pending flag bridges the gap between them.
TEST_F(CallTest, GroupPickupSendsItsSoftKeyWithTheDialTone) {
    CSkinny& s = Station();
    ASSERT_TRUE(s.PickupCall());
    EXPECT_TRUE(s.IsGroupPickupPending());
    EXPECT_EQ(Sent(), (std::vector<Bytes>{expect::OffHook()}));
    // Line instance 2 and call reference 0x44 come back in the expected soft key event, which
    // shows that the event is built from the slot.
    s.SetSlot(0, 0x44, 2, false);
    Deliver(0x82, Fields().U32(4, 35));  // not the dial tone: still waiting
    EXPECT_TRUE(s.IsGroupPickupPending());
    // Throws away the posts gathered so far, so that the count below covers the dial tone alone.
    Posts();
    Deliver(0x82, Fields().U32(4, 33));
    EXPECT_FALSE(s.IsGroupPickupPending());
    // Sent hands over what was sent since its last call, so the off-hook message checked earlier
    // does not appear again.
    EXPECT_EQ(Sent(), (std::vector<Bytes>{expect::SoftKeyEvent(18, 2, 0x44)}));
    EXPECT_EQ(CountPosts(WM_SKINNY_STATE_CHANGED), 1u);
    EXPECT_TRUE(Traced("Group Pickiup is pending, sending SkGrpCallPickUp softkey"));
}

TEST_F(CallTest, VoicemailLampFollowsStimulus15Only) {
    CSkinny& s = Station();
    // The cases run in order on one station, and each starts from the lamp the one before left.
    // Stimulus 9 with mode 1 must not clear the lamp. Mode 5 after mode 2 keeps it lit, which
    // still posts a state change but writes no "on" line a second time.
    struct Case {
        uint32_t stimulus, mode;
        bool waiting;
        size_t posts;
        const char* trace;  // the line that says the lamp changed, or null
    } cases[] = {{15, 2, true, 1, "SsVoiceMail: on"},
                 {9, 1, true, 0, nullptr},
                 {15, 5, true, 1, nullptr},
                 {15, 1, false, 1, "SsVoiceMail: off"}};
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stimulus << "/" << c.mode);
        Deliver(0x86, Fields().U32(4, c.stimulus).U32(8, 7).U32(12, c.mode));
        EXPECT_EQ(s.IsVoiceMailWaiting(), c.waiting);
        if (c.trace) {
            EXPECT_TRUE(Traced(c.trace));
        }
        EXPECT_EQ(CountPosts(WM_SKINNY_STATE_CHANGED), c.posts);
        // The arrow line is written for stimulus 9 as well, although the lamp ignores it.
        EXPECT_TRUE(Traced("<-- StationSetLampMessageID: lampMode = " + std::to_string(c.mode) +
                           ", stimulusInstance = 7"));
    }
}

TEST_F(CallTest, CallInfoFillsTheSlotByCallTypeAndDirection) {
    // The call type picks the remote party: type 1 takes the calling party, type 2 the called
    // party, and type 3 the pair of texts at offsets 144 and 184.
    struct Case {
        const char* name;
        uint32_t callType;
        bool ringIn;
        const char* remoteName;
        const char* remoteNumber;
        const char* line;
        const char* direction;
        const char* result;
        bool event7;
    } cases[] = {
        {"outbound", 2, false, "Bob", "5002", " Calling 5002(Bob)", "Outbound", "Incomplete",
         false},
        {"inbound ringing", 1, true, "Alice", "5001", "", "", "", true},
        {"forwarded", 3, false, "First", "5003", "", "", "", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The second case expects an empty line text after the first one set " Calling 5002(Bob)",
        // so each turn has to begin with a station that holds no earlier texts.
        CSkinny& s = Station();
        s.SetSlot(0, 0x21, 1, false);
        // The third flag says that the call is ringing in. Together with call type 1 it brings
        // about event 7.
        s.SetSlotFlags(0, false, false, c.ringIn, false);
        Fields info;
        // Names are 40 bytes wide and numbers 24, so the texts start at 4, 44, 68 and 108 and the
        // numbers follow at 132.
        info.Text(4, "Alice").Text(44, "5001").Text(68, "Bob").Text(108, "5002");
        info.U32(132, 1).U32(136, 0x21).U32(140, c.callType);
        // The last text starts at 184 and is 24 bytes wide. Length 208 pads the message to the end
        // of that field.
        info.Text(144, "First").Text(184, "5003").Length(208);
        Deliver(0x8F, info);
        EXPECT_EQ(s.GetRemoteName(0), c.remoteName);
        EXPECT_EQ(s.GetRemoteNumber(0), c.remoteNumber);
        EXPECT_EQ(s.GetLineText(0), c.line);
        EXPECT_EQ(s.GetCallLogDirection(0), c.direction);
        EXPECT_EQ(s.GetCallLogResult(0), c.result);
        auto raised = events.Take();
        // Also keeps raised[0] below from being read when no event came.
        ASSERT_EQ(raised.size(), c.event7 ? 1u : 0u);
        if (c.event7) {
            EXPECT_EQ(raised[0].code, 7);
            EXPECT_EQ(raised[0].callRef, 0x21u);
            EXPECT_EQ(raised[0].text2, "5001");
            EXPECT_EQ(raised[0].text3, "Alice");
            // The joined text is empty only if both parts are.
            EXPECT_EQ(raised[0].text1 + raised[0].text4, "");
        }
    }
}

TEST_F(CallTest, CallInfoChoosesItsSlotAndNamesAConference) {
    CSkinny& s = Station();
    // Call type 1 makes the calling party the remote one, so the name and number given here are
    // what the slot should show.
    auto info = [](uint32_t callRef, const std::string& name, const std::string& number) {
        Fields f;
        f.Text(4, name).Text(44, number).U32(136, callRef).U32(140, 1).Length(208);
        return f;
    };
    // A new call goes to the first free slot.
    Deliver(0x8F, info(0x30, "", "5555"));
    EXPECT_EQ(s.GetRemoteName(0), "5555");  // no name: the number stands in
    // Gives the two slots different call references, so that the next message can find its slot by
    // reference.
    s.SetSlot(0, 0x30, 1, true);
    s.SetSlot(1, 0x31, 1, false);
    Deliver(0x8F, info(0x31, "Carol", "6666"));
    EXPECT_EQ(s.GetRemoteName(1), "Carol");
    Deliver(0x8F, info(0x99, "Dave", "7777"));  // both busy, no match: slot 0
    EXPECT_EQ(s.GetRemoteName(0), "Dave");

    // The line already shows a connected call by its number. The name "Conference" then replaces
    // that number in the line text.
    s.SetLineText("Connected 5555", 0);
    Deliver(0x8F, info(0x30, "Conference", "8888"));
    EXPECT_EQ(s.GetLineText(0), " Connected (Conference)");
}

TEST_F(CallTest, ForwardStatSetsTheForwardAndTheFrame) {
    CSkinny& s = Station();
    // The target field runs from 16 to 40. Length 40 cuts the 30 digits to the 24 that fit.
    Deliver(0x90, Fields().U32(12, 1).Text(16, std::string(30, '4')).Length(40));
    EXPECT_TRUE(s.IsForwardAllActive());
    // Of the 24 digits in the field 23 are kept, as if the last byte belonged to a terminating
    // NUL.
    EXPECT_EQ(s.GetForwardAllNumber(), std::string(23, '4'));
    EXPECT_TRUE(frame.forwardAll);
    EXPECT_EQ(frame.forwardTarget, std::string(23, '4'));
    EXPECT_EQ(CountPosts(WM_SKINNY_STATE_CHANGED), 1u);
    // Turning the forward off needs no target, and the padded text field stays blank.
    Deliver(0x90, Fields().U32(12, 0).Length(40));
    EXPECT_FALSE(s.IsForwardAllActive());
    EXPECT_FALSE(frame.forwardAll);
    EXPECT_TRUE(Traced("<-- StationForwardStatMessageID message"));
}

TEST_F(CallTest, ParkedAtDisplayTextBecomesTheNextPromptOnce) {
    CSkinny& s = Station();
    Deliver(0x99, Fields().Text(4, "Idle line"));
    EXPECT_EQ(s.GetStatusText(), " Idle line");
    Deliver(0x99, Fields().Text(4, "Parked at 4711"));
    // A "Parked at" text is held back for the prompt, so the status text keeps its earlier value.
    EXPECT_EQ(s.GetStatusText(), " Idle line");
    EXPECT_TRUE(Traced("<-- StationDisplayTextMessageID: [Parked at 4711]"));
    Deliver(0x112, Fields().Text(8, "Something else"));
    // The held text takes the place of whatever this prompt says and is used up by it, so the same
    // message shows its own text the second time.
    EXPECT_EQ(s.GetPromptText(), " Parked at 4711");
    Deliver(0x112, Fields().Text(8, "Something else"));
    EXPECT_EQ(s.GetPromptText(), " Something else");
}

TEST_F(CallTest, DisplayPromptStatusCases) {
    theApp.Strings().LoadLanguage(CStringTable::kDefaultLanguage);  // the label texts
    // Prompts that are swapped for a localized text post no state change, while those shown as
    // they came post one. Label codes are turned into text before the prompt is matched, so
    // "\x80\x20" in a transfer ends up where the typed "ENTER NUMBER" does. The match ignores
    // case.
    struct Case {
        const char* name;
        bool transfer, conference;
        const char* prompt;
        std::string shown;
        size_t statePosts;
        const char* logged = nullptr;  // the text of the closing trace line; null: the prompt
    } cases[] = {
        {"enter number in a transfer", true, false, "ENTER NUMBER",
         Localized("idPromptEnterNumberFinishTX"), 0},
        {"enter number in a conference", false, true, "Enter number",
         Localized("idPromptStartConference"), 0},
        {"forwarded", false, false, "Calls Forwarded", " Calls Forwarded", 1},
        {"options", false, false, "Your current options", Localized("idPromptYourCurrentOptions"),
         0},
        {"other", false, false, "Connected", " Connected", 1},
        // Label codes: 0x80 and the label number.
        {"label Connected", false, false, "\x80\x18", " Connected", 1, "Connected"},
        {"label Enter number in a transfer", true, false, "\x80\x20",
         Localized("idPromptEnterNumberFinishTX"), 0, "Enter number"},
        {"label Your current options", false, false, "\x80\x13",
         Localized("idPromptYourCurrentOptions"), 0, "Your current options"},
        {"unknown label dropped", false, false,
         "\x80\xF0"
         "Busy",
         " Busy", 1, "Busy"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSkinny& s = Station();
        s.SetModes(c.transfer, c.conference);
        // The prompt field covers bytes 8 to 39, and the line and call reference follow at 40 and
        // 44.
        Deliver(0x112, Fields().U32(4, 10).Text(8, c.prompt).U32(40, 1).U32(44, 0x21));
        EXPECT_EQ(s.GetPromptText(), c.shown);
        EXPECT_EQ(CountPosts(WM_SKINNY_STATE_CHANGED), c.statePosts);
        // The trace holds the received text after label decoding, not the localized text that was
        // shown.
        EXPECT_TRUE(Traced(std::string("<-- DisplayPromptStatus message: ") +
                           (c.logged ? c.logged : c.prompt)));
    }
}

// The steps share one station and build on each other, because a prompt can leave a mark that
// changes how later messages are shown.
TEST_F(CallTest, PromptsMarkTheForwardTheCallManagerExpressAndTheRemoteUse) {
    CSkinny& s = Station();
    // The first prompt also brings up the status text not shown yet.
    Deliver(0x112, Fields().Text(8, "Hello"));
    EXPECT_EQ(CountPosts(WM_SKINNY_STATUS_TEXT), 1u);
    Deliver(0x112, Fields().Text(8, "Hello"));
    EXPECT_EQ(CountPosts(WM_SKINNY_STATUS_TEXT), 0u);

    Deliver(0x112, Fields().Text(8, "Calls forwarded"));
    // The wording of the prompt is enough to mark the forward as active, without a ForwardStat
    // message.
    EXPECT_TRUE(s.IsForwardAllActive());
    EXPECT_TRUE(frame.forwardAll);

    Deliver(0x112, Fields().Text(8, "ITS Ready"));
    EXPECT_TRUE(s.IsCME());
    // Clearing the prompt brings back an idle text, and the "ITS" prompt before it decides which
    // one.
    Deliver(0x113);
    EXPECT_EQ(s.GetPromptText(), " ITS");  // the idle prompt

    Deliver(0x112, Fields().Text(8, "Line In Use Remotely"));
    EXPECT_TRUE(s.IsRemoteInUse());
    Deliver(0x112, Fields().Text(8, "Connected"));
    EXPECT_EQ(s.GetPromptText(), " Line In Use Remotely");  // frozen
    // After both the "ITS" and the remote-use prompt, the clear shows the remote-use text.
    Deliver(0x113);
    EXPECT_EQ(s.GetPromptText(), Localized("idPromptRemoteInUse"));
}

// SetForwardAll sends just the stimulus and keeps the target. The digits wait until the prompt
// asks for a number.
TEST_F(CallTest, ForwardAllDialsItsTargetWhenTheCallManagerAsksForTheNumber) {
    CSkinny& s = Station();
    s.SetForwardAll(true, "5678");
    EXPECT_TRUE(s.IsForwardAllPending());
    EXPECT_EQ(Sent(), (std::vector<Bytes>{expect::Stimulus(5, 1)}));
    EXPECT_EQ(CountPosts(WM_SKINNY_STATE_CHANGED), 1u);
    Deliver(0x112, Fields().Text(8, "Enter number"));
    EXPECT_FALSE(s.IsForwardAllPending());
    // One keypad message per digit of "5678", in dialing order.
    EXPECT_EQ(Sent(), (std::vector<Bytes>{expect::KeypadButton(5), expect::KeypadButton(6),
                                          expect::KeypadButton(7), expect::KeypadButton(8)}));
    EXPECT_TRUE(Traced("*****Dialed number here"));
}

TEST_F(CallTest, ParkedAtNotifyHoldsThePromptForTenSeconds) {
    CSkinny& s = Station();
    Deliver(0x114, Fields().U32(4, 10).Text(8, "Call Parked At 4711"));
    EXPECT_EQ(s.GetPromptText(), " Call Parked At 4711");
    EXPECT_EQ(s.GetLineText(0), " Call Parked At 4711");
    EXPECT_TRUE(s.IsParkedNotifyHeld());
    // "Ready" does not count as a real prompt, so the held notice stays in place. The next test
    // shows "Connected" ending the hold.
    s.SetPromptText("Ready");
    EXPECT_EQ(s.GetPromptText(), " Call Parked At 4711");
    Deliver(0x114, Fields().Text(8, "Parked At 4712"));  // a second notice does not restart it
    EXPECT_EQ(s.GetPromptText(), " Call Parked At 4711");

    // The hold has to last through 9999 ms and end with one more, at exactly 10000. The waits let
    // the receiving side act on the moved clock before the result is read.
    manualClock.Advance(std::chrono::milliseconds(9999));
    ASSERT_TRUE(s.WaitReceiveIdle(5000));
    EXPECT_TRUE(s.IsParkedNotifyHeld());
    manualClock.Advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(s.WaitReceiveIdle(5000));
    EXPECT_FALSE(s.IsParkedNotifyHeld());
    // When the hold runs out the prompt is emptied, and the "Ready" refused earlier does not come
    // back.
    EXPECT_EQ(s.GetPromptText(), "");
    EXPECT_TRUE(Traced("<-- StationDisplayNotifyMessageID: [Call Parked At 4711]"));
}

TEST_F(CallTest, ARealPromptEndsTheParkedHoldWithoutBeingShown) {
    CSkinny& s = Station();
    Deliver(0x114, Fields().Text(8, "Parked At 4711"));
    // This prompt is spent on ending the hold, so the parked text stays visible until the same
    // prompt is set again.
    s.SetPromptText("Connected");
    EXPECT_FALSE(s.IsParkedNotifyHeld());
    EXPECT_EQ(s.GetPromptText(), " Parked At 4711");
    s.SetPromptText("Connected");
    EXPECT_EQ(s.GetPromptText(), " Connected");
}

TEST_F(CallTest, NotifyAndClearNotifyTexts) {
    CSkinny& s = Station();
    s.SetSlot(0, 0x21, 1, true);
    s.SetCallState(1, 0);
    Deliver(0x114, Fields().Text(8, "From 5001"));  // the waiting call's text goes to line 1
    EXPECT_EQ(s.GetLineText(1), " From 5001");
    Deliver(0x114, Fields().Text(8, "Transfer"));
    EXPECT_EQ(s.GetLineText(0), " Transfer");
    Deliver(0x115);
    EXPECT_EQ(s.GetLineText(0), "");
    EXPECT_TRUE(Traced("<-- StationClearNotifyMessageID"));

    s.SetLineText("Keep", 0);
    s.SetSlotFlags(1, true, false, true, false);  // a second call rings in
    Deliver(0x115);
    EXPECT_EQ(s.GetLineText(0), " Keep");
}

// Label codes wherever they stand in a display text: known ones become the
// language file's texts, set off by a blank; unknown ones are dropped.
TEST_F(CallTest, LabelCodesInDisplayTextsShowAsTheirTexts) {
    // The expected words below come from the default language file, so it has to be loaded before
    // a label code is decoded.
    theApp.Strings().LoadLanguage(CStringTable::kDefaultLanguage);  // the label texts
    CSkinny& s = Station();
    s.SetSlot(0, 0x21, 1, true);
    s.SetCallState(1, 0);
    // The literal is split because 5 is a hex digit, and "\x175002" would be read as one long
    // escape. Code 0x17 becomes "From", and the blank after it is added by the decoding.
    Deliver(0x114, Fields().Text(8,
                                 "\x80\x17"
                                 "5002"));  // "From 5002": the waiting call's line
    EXPECT_EQ(s.GetLineText(1), " From 5002");
    // Two codes side by side: each text gets its own blank in front, so the words do not run
    // together.
    Deliver(0x99, Fields().Text(4, "\x80\x24\x80\x7F"));
    EXPECT_EQ(s.GetStatusText(), " You have voicemail Services URL");
    // Both the unknown code and the lone 0x80 vanish, and the blank typed after "2" is kept.
    Deliver(0x99, Fields().Text(4, "Line 2 \x80\x60\x80"));  // unknown, then a lone mark
    EXPECT_EQ(s.GetStatusText(), " Line 2 ");
    // The two drops have separate trace lines, one naming the code and one for the text that stops
    // after the mark.
    EXPECT_TRUE(Traced("CSkinny - unknown label code 0x60 dropped"));
    EXPECT_TRUE(Traced("CSkinny - display text ends inside a label code; dropped"));
}

// A priority notice is shown as the prompt and taken down by its clear, but
// a clear leaves a prompt that replaced the notice.
TEST_F(CallTest, PriorityNoticesComeAndGoOnThePromptLine) {
    theApp.Strings().LoadLanguage(CStringTable::kDefaultLanguage);  // the label texts
    CSkinny& s = Station();
    // The priority stands at offset 8 and the text at 12. In the clear message below the priority
    // is at 4.
    Deliver(0x120, Fields().U32(4, 0).U32(8, 1).Text(12, "\x80\x3F"));
    EXPECT_EQ(s.GetPromptText(), " Do Not Disturb");
    EXPECT_TRUE(Traced("<-- StationDisplayPriNotifyMessageID: [Do Not Disturb], priority 1"));
    Deliver(0x121, Fields().U32(4, 1));
    EXPECT_EQ(s.GetPromptText(), "");
    EXPECT_TRUE(Traced("<-- StationClearPriNotifyMessageID, priority 1"));

    Deliver(0x120, Fields().U32(4, 0).U32(8, 1).Text(12, "Maintenance tonight"));
    // This ordinary prompt takes over the line from the notice, so the clear that follows finds
    // nothing of its own to remove.
    Deliver(0x112, Fields().U32(4, 10).Text(8, "Ring Out").U32(40, 1).U32(44, 0x21));
    Deliver(0x121, Fields().U32(4, 1));
    EXPECT_EQ(s.GetPromptText(), " Ring Out");
}

TEST_F(CallTest, DialedNumberCallPlaneAndCallStateUpdateTheirSlot) {
    CSkinny& s = Station();
    s.SetSlot(0, 0x21, 1, false);
    s.SetSlot(1, 0x22, 1, false);
    // The number field is 24 bytes wide, from 4 to 28. The line follows at 28 and the call
    // reference, which picks the slot, at 32.
    auto dialed = [](uint32_t callRef, const char* number) {
        return Fields().Text(4, number).U32(28, 2).U32(32, callRef);
    };
    Deliver(0x11D, dialed(0x22, "5002"));
    Deliver(0x11D, dialed(0x99, "9999"));  // no slot: nothing stored
    EXPECT_EQ(s.GetDialedNumber(0), "");
    EXPECT_EQ(s.GetDialedNumber(1), "5002");
    EXPECT_TRUE(Traced("<-- StationDialedNumberMessageID"));
    // A number for an unknown call must not show up in the trace either.
    EXPECT_FALSE(TraceText().find("9999") != std::string::npos);

    // The message carries a line instance but no call reference, and the value lands in slot 0.
    Deliver(0x116, Fields().U32(4, 4));
    EXPECT_EQ(s.GetLineInstance(0), 4u);
    EXPECT_TRUE(Traced("<-- StationActivateCallPlaneMessageID"));

    s.SetCallState(2, 0);
    // Call reference 0x22, printed as 34, selects slot 1, although slot 0 was the one given a
    // state just before.
    Deliver(0x111, Fields().U32(4, 8).U32(8, 3).U32(12, 0x22));
    EXPECT_EQ(s.GetLineInstance(1), 3u);
    EXPECT_TRUE(Traced(
        "<-- StationCallStateMessageID: callState = 8 [TsHold], lineInstance = 3, callRef = 34"));
    // A state without a known name is still traced, with empty brackets. 0x21 is printed as 33.
    Deliver(0x111, Fields().U32(4, 77).U32(8, 1).U32(12, 0x21));
    EXPECT_TRUE(
        Traced("<-- StationCallStateMessageID: callState = 77 [], lineInstance = 1, callRef = 33"));
}
