// The view's call display, keypad, recent calls and notification LEDs as
// plain logic.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "CallNotification.h"
#include "CallView.h"
#include "TempHome.h"
#include "ViewLayout.h"

using namespace zarn::app;

namespace {

// A display holds changes, not a full state. A button missing from the map and one whose caption
// is unset both mean "leave as it is" and give "-".
std::string Caption(const CallDisplay& d, int id) {
    auto it = d.buttons.find(id);
    return it != d.buttons.end() && it->second.caption ? *it->second.caption : "-";
}
// "1" enabled, "0" disabled, "-" unchanged.
std::string Enabled(const CallDisplay& d, int id) {
    auto it = d.buttons.find(id);
    // The end() test must come first; the second half would otherwise dereference the end
    // iterator.
    if (it == d.buttons.end() || !it->second.enabled) return "-";
    return *it->second.enabled ? "1" : "0";
}
std::string Visible(const CallDisplay& d, int id) {
    auto it = d.buttons.find(id);
    if (it == d.buttons.end() || !it->second.visible) return "-";
    return *it->second.visible ? "1" : "0";
}
// 0 is used for "no change", as the icon kinds expected below start at 1: idle 1, connected 2,
// held or conference 3, ringing 4.
int Icon(const CallDisplay& d) { return d.callIcon ? static_cast<int>(*d.callIcon) : 0; }

CallSnapshot Idle() { return {}; }
// calls and onHook keep their defaults: a ringing call that has not been answered is not set up as
// a call of one's own, unlike in OneCall().
CallSnapshot Incoming() {
    CallSnapshot s;
    s.ringIn = true;
    return s;
}
CallSnapshot OneCall() {
    CallSnapshot s;
    s.calls = 1;
    s.onHook = false;
    return s;
}

// The rows are filled by position, so the order of the fields is part of the table. blink comes
// last and has a default, which lets rows leave it out.
struct StateRow {
    const char* name;
    CallSnapshot s;
    std::string answer, answerEnabled;
    int icon;  // 0 unchanged
    std::string hold, holdEnabled, transfer, transferEnabled, park;
    bool blink = false;
};

// Later rows are copies of an earlier snapshot with a flag or two changed, so the difference
// between two rows shows what that flag does.
std::vector<StateRow> StateRows() {
    std::vector<StateRow> rows;
    rows.push_back({"idle", Idle(), "idButtonAnswer", "0", 1, "idButtonHold", "0",
                    "idButtonTransfer", "0", "0"});
    rows.push_back(
        {"incoming", Incoming(), "idButtonAnswer", "1", 4, "-", "-", "-", "-", "0", true});
    // A call in use elsewhere still rings in the snapshot, but Answer is disabled, does not blink,
    // and the icon changes from 4 to 3.
    CallSnapshot elsewhere = Incoming();
    elsewhere.remoteInUse = true;
    rows.push_back(
        {"incoming elsewhere", elsewhere, "idButtonAnswer", "0", 3, "-", "-", "-", "-", "0"});
    // With no call at all, a pending group pickup turns Answer into an enabled Hangup, so that it
    // can be given up.
    CallSnapshot pending = Idle();
    pending.groupPickupPending = true;
    rows.push_back({"pending", pending, "idButtonHangup", "1", 0, "-", "-", "-", "-", "0"});
    rows.push_back({"dialling", OneCall(), "idButtonHangup", "1", 0, "idButtonHold", "1",
                    "idButtonTransfer", "1", "0"});
    CallSnapshot ringOut = OneCall();
    ringOut.ringOut = true;
    rows.push_back({"ring-out", ringOut, "idButtonHangup", "1", 4, "idButtonHold", "0",
                    "idButtonTransfer", "0", "0"});
    // The ringing call takes precedence over the connected one: the button offers Answer and
    // blinks, and Hold and Transfer are disabled.
    CallSnapshot waiting = OneCall();
    waiting.connected = true;
    waiting.ringIn = true;
    rows.push_back({"call waiting", waiting, "idButtonAnswer", "1", 4, "idButtonHold", "0",
                    "idButtonTransfer", "0", "0", true});
    CallSnapshot connected = OneCall();
    connected.connected = true;
    rows.push_back({"connected", connected, "idButtonHangup", "1", 2, "idButtonHold", "1",
                    "idButtonTransfer", "1", "1"});
    // Hold turns into Resume and stays enabled, while Transfer and Park are disabled until the
    // call is resumed.
    CallSnapshot held = connected;
    held.held = true;
    rows.push_back({"held", held, "idButtonHangup", "1", 3, "idButtonResume", "1",
                    "idButtonTransfer", "0", "0"});
    // While a transfer is under way the Transfer button finishes it, and Hold is disabled.
    CallSnapshot transfer = connected;
    transfer.calls = 2;
    transfer.transfer = true;
    rows.push_back({"transferring", transfer, "idButtonHangup", "1", 2, "idButtonHold", "0",
                    "idButtonFinishTransfer", "1", "0"});
    CallSnapshot conference = connected;
    conference.calls = 2;
    conference.conference = true;
    rows.push_back({"conference", conference, "idButtonHangup", "1", 3, "idButtonHold", "0",
                    "idButtonTransfer", "0", "0"});
    return rows;
}

TEST(CallViewStateTest, EachStateShowsItsButtonsAndIcon) {
    for (const StateRow& row : StateRows()) {
        SCOPED_TRACE(row.name);
        CallDisplay d = StateMachine(row.s, {}, false);
        EXPECT_EQ(Caption(d, kAnswer), row.answer);
        EXPECT_EQ(Enabled(d, kAnswer), row.answerEnabled);
        // operator[] adds an empty entry if the button is missing, which does no harm in this
        // local copy. An unset blink counts as not blinking.
        EXPECT_EQ(d.buttons[kAnswer].blink.value_or(false), row.blink);
        EXPECT_EQ(Icon(d), row.icon);
        EXPECT_EQ(Caption(d, kHold), row.hold);
        EXPECT_EQ(Enabled(d, kHold), row.holdEnabled);
        EXPECT_EQ(Caption(d, kTransfer), row.transfer);
        EXPECT_EQ(Enabled(d, kTransfer), row.transferEnabled);
        EXPECT_EQ(Enabled(d, kPark), row.park);
        // Flash follows Hold.
        EXPECT_EQ(Enabled(d, kFlash), row.holdEnabled == "1" ? "1" : "0");
        // Only the idle row resets the slot. The name is wrapped in std::string because == on two
        // char pointers would compare addresses.
        EXPECT_EQ(d.resetIdleSlot, std::string(row.name) == "idle");
    }
}

// The window comes to the front for an incoming or a connected call, unless popups are refused.
// The balloon option also stops it for an incoming call, which the balloon announces instead.
TEST(CallViewStateTest, OptionsHideAndBringToFront) {
    struct Case {
        const char* name;
        CallSnapshot s;
        CallViewOptions o;
        bool front;
    };
    CallViewOptions balloon;
    balloon.notificationBalloon = true;
    CallViewOptions noPopup;
    noPopup.allowPopup = false;
    CallSnapshot connected = OneCall();
    connected.connected = true;
    const Case cases[] = {
        {"incoming, popups allowed", Incoming(), {}, true},
        {"incoming with the balloon", Incoming(), balloon, false},
        {"incoming, popups refused", Incoming(), noPopup, false},
        {"connected", connected, {}, true},
        {"connected, popups refused", connected, noPopup, false},
        {"idle", Idle(), {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StateMachine(c.s, c.o, false).bringToFront, c.front);
    }

    CallViewOptions keySwitch;
    keySwitch.keySwitchMode = true;
    // These four buttons are hidden both when idle and in a call, so key-switch mode takes
    // precedence over the call state.
    for (const CallSnapshot& s : {Idle(), connected}) {
        CallDisplay d = StateMachine(s, keySwitch, false);
        for (int id : {kTransfer, kConference, kGroupPickup, kPark}) EXPECT_EQ(Visible(d, id), "0");
    }
    // Group Pickup's place is the Call Log button in key-switch mode.
    EXPECT_EQ(Visible(StateMachine(Idle(), keySwitch, false), kCallLog), "1");
    EXPECT_EQ(Visible(StateMachine(connected, keySwitch, false), kCallLog), "0");

    // Park is replaced by Speed Dial here, which must be enabled as well as shown.
    CallSnapshot cme = connected;
    cme.callManagerExpress = true;
    CallDisplay d = StateMachine(cme, {}, false);
    EXPECT_EQ(Visible(d, kPark), "0");
    EXPECT_EQ(Visible(d, kSpeedDial), "1");
    EXPECT_EQ(Enabled(d, kSpeedDial), "1");

    // Remote-in-use: Mute shown instead of Group Pickup.
    CallSnapshot elsewhere = Incoming();
    elsewhere.remoteInUse = true;
    d = StateMachine(elsewhere, {}, false);
    EXPECT_EQ(Visible(d, kMute), "1");
    EXPECT_EQ(Visible(d, kGroupPickup), "0");
}

TEST(CallViewStateTest, EntryLinesAndRedial) {
    // Idle: the entry stays while the user types; the lines are cleared.
    EXPECT_TRUE(StateMachine(Idle(), {}, false).clearEntry);
    // The third argument says that the user is typing. It protects the entry only while idle: the
    // connected call below clears the entry although it is true.
    EXPECT_FALSE(StateMachine(Idle(), {}, true).clearEntry);
    CallSnapshot connected = OneCall();
    connected.connected = true;
    connected.remoteNumber = "600";
    CallDisplay d = StateMachine(connected, {}, true);
    // The other party's number becomes the redial number as soon as the call is connected.
    EXPECT_EQ(d.redial, std::optional<std::string>("600"));
    EXPECT_EQ(d.entryActive, std::optional<bool>(false));
    EXPECT_TRUE(d.clearEntry && d.clearLine2 && !d.clearLine1);
}

// A steady icon has one image and zeros for the rest; one that changes has two images and a time
// for each. The flag selects between image sets: a connected call shows 189 with it and 200
// without.
TEST(CallViewStateTest, IconImagesAndLineText) {
    EXPECT_EQ(CallIconImages(CallIconKind::Idle, true), (IconImages{152, 0, 0, 0}));
    EXPECT_EQ(CallIconImages(CallIconKind::Connected, true), (IconImages{189, 0, 0, 0}));
    EXPECT_EQ(CallIconImages(CallIconKind::Connected, false), (IconImages{200, 0, 0, 0}));
    EXPECT_EQ(CallIconImages(CallIconKind::HeldOrConference, false),
              (IconImages{201, 152, 340, 160}));
    EXPECT_EQ(CallIconImages(CallIconKind::Ringing, true), (IconImages{189, 152, 130, 120}));
    EXPECT_EQ(VoiceMailIconImages(true), (IconImages{151, 150, 500, 500}));
    EXPECT_EQ(ForwardIconImages(false), (IconImages{229, 0, 0, 0}));

    EXPECT_EQ(LineText(""), "");
    // One blank is put before the text unless it already starts with one, and an empty text stays
    // empty. Long text is cut: 40 letters become a blank and 28 letters.
    EXPECT_EQ(LineText("Bob"), " Bob");
    EXPECT_EQ(LineText(" Bob"), " Bob");
    EXPECT_EQ(LineText(std::string(40, 'x')), " " + std::string(28, 'x'));
}

// OnDigit() returns whether the digit has to be sent into the call. It is false while idle, where
// digits only collect in the entry.
TEST(KeypadEntryTest, DigitsGoIntoTheEntryOrTheCall) {
    CKeypadEntry k;
    CallSnapshot idle = Idle();
    // 15 digits are the most an entry holds, so these all fit.
    for (int i = 0; i < 15; ++i) EXPECT_FALSE(k.OnDigit('1', idle));
    EXPECT_EQ(k.Entry(), std::string(15, '1'));
    k.OnDigit('2', idle);  // the 16th starts a new entry
    EXPECT_EQ(k.Entry(), "2");
    EXPECT_TRUE(k.EntryActive());

    CallSnapshot connected = OneCall();
    connected.connected = true;
    // In a call a new entry starts with the first digit and later ones are appended: the "2" typed
    // while idle gives way to "5", then "56".
    EXPECT_TRUE(k.OnDigit('5', connected));  // the first in-call digit replaces the entry
    EXPECT_EQ(k.Entry(), "5");
    EXPECT_TRUE(k.OnDigit('6', connected));
    EXPECT_EQ(k.Entry(), "56");

    struct Case {
        const char* name;
        bool held, transfer, conference, intoCall;
    };
    const Case cases[] = {
        {"held", true, false, false, false},
        {"held in transfer", true, true, false, true},
        {"held in conference", true, false, true, true},
    };
    // A held call takes no digits, but during a transfer or a conference they are sent even if the
    // held flag is set. DigitsSent() must agree with what OnDigit() returned.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallSnapshot s = connected;
        s.held = c.held;
        s.transfer = c.transfer;
        s.conference = c.conference;
        CKeypadEntry e;
        EXPECT_EQ(e.OnDigit('7', s), c.intoCall);
        EXPECT_EQ(e.DigitsSent(), c.intoCall);
    }

    // Continues with the entry "56" from above: the first press leaves "5", the second leaves it
    // empty, and only the third ends the typing.
    k.Backspace();
    EXPECT_EQ(k.Entry(), "5");
    k.Backspace();
    k.Backspace();  // on an empty entry the typing ends
    EXPECT_FALSE(k.EntryActive());
}

// The outcome depends on the call state, the entry and the redial number, so each case uses its
// own object unless it builds on the one before.
TEST(KeypadEntryTest, SendDialsRedialsOrGoesOffHook) {
    using A = CKeypadEntry::SendAction;
    CKeypadEntry k;
    auto plan = k.Send(Idle(), false);
    EXPECT_EQ(plan.action, A::OffHook);  // nothing typed, nothing to redial

    // The dialled number is trimmed, but the redial number keeps the text exactly as it was
    // entered.
    k.SetEntry(" 600 ");
    plan = k.Send(Idle(), false);
    EXPECT_EQ(plan.action, A::Call);
    EXPECT_EQ(plan.number, "600");
    EXPECT_EQ(k.Redial(), " 600 ");

    // Redial: the first press recalls the number and goes off hook, the second dials.
    CKeypadEntry r;
    r.SetRedial("700");
    plan = r.Send(Idle(), false);
    EXPECT_EQ(plan.action, A::OffHook);
    EXPECT_TRUE(plan.showEntry);
    EXPECT_EQ(r.Entry(), "700");
    // Dials because the first press left "700" in the entry; Send() itself is called with the same
    // arguments both times.
    plan = r.Send(Idle(), false);
    EXPECT_EQ(plan.action, A::Call);
    EXPECT_EQ(plan.number, "700");

    // Key-switch mode leaves the entry empty and keeps the redial number.
    CKeypadEntry ks;
    ks.SetRedial("800");
    plan = ks.Send(Idle(), true);
    EXPECT_EQ(plan.action, A::OffHook);
    EXPECT_EQ(ks.Entry(), "");
    EXPECT_EQ(ks.Redial(), "800");

    CallSnapshot connected = OneCall();
    connected.connected = true;
    // In a connected call Send becomes Flash, even with a redial number stored.
    EXPECT_EQ(ks.Send(connected, true).action, A::Flash);
    CallSnapshot transfer = connected;
    transfer.transfer = true;
    // A transfer takes precedence over Flash, and the entry still held by k is not dialled.
    EXPECT_EQ(k.Send(transfer, false).action, A::Transfer);
}

TEST(RecentCallsTest, NewestDistinctRowsWithTheirImages) {
    std::vector<std::string> lines = {
        "1;600;Outbound;1;2;1;completed",
        "2;700;Inbound;1;2;1;Answered",
        "3;600;Outbound;1;2;1;Completed",  // same pair as line 1 but for case: once
        "4;800;Inbound;1;2;0;Missed",
        "5;800;Inbound;1;2;0;Answered",
        "6;900;Inbound;1;2;0;",      // no result
        "7; ;Inbound;1;2;0;Missed",  // no number
        "8;950;Inbound",             // a short line
        "9;960;Outbound;1;2;1;Incomplete;extra",
    };
    std::vector<RecentCall> expected = {{"960", 0}, {"800", 1}, {"800", 2}, {"600", 0}, {"700", 1}};
    EXPECT_EQ(RecentCalls(lines), expected);
}

// Of 1200 lines the first 999 count, i from 0 to 998, so the newest number is 1000 + 998 = 1998.
// Twenty rows back from there end at 1979. Lines after the 999th are not read although they are
// newer.
TEST(RecentCallsTest, TwentyRowsFromTheFirst999UsableLines) {
    std::vector<std::string> lines;
    for (int i = 0; i < 1200; ++i)
        lines.push_back(std::to_string(i) + ";" + std::to_string(1000 + i) + ";In;1;2;0;Missed");
    std::vector<RecentCall> rows = RecentCalls(lines);
    ASSERT_EQ(rows.size(), 20u);
    EXPECT_EQ(rows.front().number, "1998");  // line 999 is the last one read
    EXPECT_EQ(rows.back().number, "1979");
    // A long line stays one line.
    std::vector<std::string> longLine = {"1;" + std::string(600, '5') + ";Out;1;2;1;Completed"};
    // Must hold before the next line indexes the first row.
    ASSERT_EQ(RecentCalls(longLine).size(), 1u);
    EXPECT_EQ(RecentCalls(longLine)[0].number.size(), 600u);
}

// Builds a folder per LED in the temporary home, so no real LED is needed. The brightness file is
// not created here: it appears when CCallNotification writes it.
TEST(CallNotificationTest, LedsPulseOnOnOffOnlyWhereConfigured) {
    zarn::testsupport::TempHome home;
    std::string root = home.File("leds");
    for (const char* led : {"red", "green"}) {
        std::filesystem::create_directories(root + "/" + led);
        std::ofstream(root + "/" + led + "/max_brightness") << "255\n";
    }
    // Opens the file anew for each reading, so it sees what was written last. A missing file gives
    // an empty string, which matches neither "0" nor "255".
    auto read = [&](const char* led) {
        std::ifstream in(root + "/" + led + "/brightness");
        std::string v;
        in >> v;
        return v;
    };
    // Names are split at commas and blanks. One that would lead out of the root folder is not
    // counted as an LED but listed in Refused().
    CCallNotification n("red, green ../etc", root);
    EXPECT_EQ(n.LedCount(), 2);
    EXPECT_EQ(n.Refused(), std::vector<std::string>{"../etc"});

    n.Show(true);
    // The pattern lasts three ticks, on, on, off, so the fourth tick is on again. "On" is the
    // LED's own max_brightness, here 255.
    const char* expected[] = {"255", "255", "0", "255"};
    for (const char* state : expected) {
        n.BlinkTick();
        EXPECT_EQ(read("red"), state);
        EXPECT_EQ(read("green"), state);
    }
    // Switches the LEDs off at once, without waiting for the next tick.
    n.Remove();
    EXPECT_EQ(read("red"), "0");
    n.BlinkTick();  // no pulse after removal
    EXPECT_EQ(read("red"), "0");

    // With false the LEDs do not pulse, so green keeps the 0 that Remove() left.
    n.Show(false);
    n.BlinkTick();
    EXPECT_EQ(read("green"), "0");

    CCallNotification none;  // nothing configured: nothing is touched
    EXPECT_EQ(none.LedCount(), 0);
    // Having no LEDs to set counts as success, not as a failure.
    EXPECT_TRUE(none.SetLeds(1));
}

}  // namespace
