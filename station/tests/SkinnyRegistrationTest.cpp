/*
 * Takes a CSkinny through registering, keeping the connection alive, being reset and losing its
 * CallManager. Messages reach it in two ways: as frames from the scripted CallManager cm, or
 * handed directly to its handlers on the test thread. Effects are read from the ids cm received,
 * the window messages posted to view, the raised events and the station's getters. SentSinceMark
 * counts from mark, which has to be moved past earlier traffic before a check. Timers advance
 * either by calling their procedure, one call per tick, or by moving manualClock.
 */
#include <dirent.h>

#include <string>
#include <vector>

#include "RegistryKey.h"
#include "Settings.h"
#include "StationFakes.h"

using namespace zarn::testsupport;
using SCM = ScriptedCallManager;
using std::chrono::seconds;

namespace {

std::string ReadSetting(const std::string& name) {
    std::string value;
    // The key object lives for this statement only, so each call reads the stored value afresh.
    // Polling for Line2 depends on that.
    CRegistryKey(HKEY_CURRENT_USER, kKeySoftware, kKeyVendor, kKeyProduct).GetString(name, value);
    return value;
}

// The count includes the two dot entries and, for /proc/self/fd, the descriptor that opendir
// itself holds. That surplus is the same each time, so compare counts rather than read them as
// totals. A folder that cannot be opened gives 0.
size_t CountEntries(const char* folder) {
    size_t n = 0;
    if (DIR* d = opendir(folder)) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// The CallManager's side of a usual registration with two lines and a speed dial.
std::vector<SCM::Step> ExchangeScript() {
    using namespace cm_msg;
    // Expect steps wait for an id from the station and Send steps answer it, so the list fixes the
    // order of the exchange. In the button pairs the second number is the kind: two pairs of kind
    // 9 are lines and lead to two requests 0x0B, while kind 2 is the speed dial and leads to none.
    return {
        SCM::Expect(0x01),
        SCM::SendRaw(FrameMessage(RegisterAck(30))),
        SCM::Send(0x9B),
        SCM::Expect(0x10),
        SCM::Expect(0x0E),
        SCM::SendRaw(FrameMessage(ButtonTemplate(0, 3, 3, {{1, 9}, {2, 9}, {1, 2}}))),
        SCM::Expect(0x28),
        SCM::Send(0x108),
        SCM::Expect(0x0C),
        SCM::Expect(0x25),
        SCM::SendRaw(FrameMessage(ConfigStat(2, 1))),
        SCM::Send(0x109),
        SCM::Expect(0x0B),
        SCM::Expect(0x0B),
        SCM::Expect(0x0A),
        SCM::SendRaw(FrameMessage(LineStat(1, "  4001", "Alice Example", ""))),
        SCM::SendRaw(FrameMessage(LineStat(2, "4002", "", "Desk"))),
        SCM::Expect(0x2D),
        SCM::Expect(0x0D),
    };
}

}  // namespace

TEST_F(HostedStationTest, TheFullExchangeRunsInOrderAndEndsRegistered) {
    CSkinny& s = MakeHosted();
    // The script has to be in place before Register, because its first step waits for the message
    // that Register sends.
    cm.Play(ExchangeScript());
    ASSERT_TRUE(s.Register());
    EXPECT_TRUE(s.IsKeepAliveTimerOn());
    // Register returns while the exchange is still going on. The script's end and then the posted
    // message are waited for before any result is read.
    ASSERT_TRUE(cm.WaitScript(10000)) << ::testing::PrintToString(cm.Failures());
    auto registered = view.WaitFor(WM_SKINNY_REGISTERED, 5000);
    ASSERT_TRUE(registered);
    EXPECT_EQ(registered->wParam, cm.Port());
    EXPECT_EQ(registered->text, cm.Address());
    EXPECT_TRUE(s.IsRegistered());

    // Only what the station sent is listed, so ids from the CallManager such as 0x9B and 0x108 do
    // not appear. Positions 6 and 7 are the two line requests and position 9 is the line
    // announcement checked below.
    std::vector<uint32_t> expected = {0x01, 0x10, 0x0E, 0x28, 0x0C, 0x25,
                                      0x0B, 0x0B, 0x0A, 0x2D, 0x0D};
    EXPECT_EQ(cm.ReceivedIds(), expected);
    auto received = cm.Received();
    EXPECT_EQ(received[6].message, sccp_expect::LineStatReq(1));
    EXPECT_EQ(received[7].message, sccp_expect::LineStatReq(2));
    EXPECT_EQ(received[9].message, sccp_expect::RegisterAvailableLines(2));

    // RegisterAck carries seconds and the station keeps milliseconds: 30 becomes 30000.
    EXPECT_EQ(s.GetKeepAliveInterval(), 30000);
    EXPECT_EQ(s.GetLineNumber(1), "4001");  // leading blanks go
    EXPECT_EQ(s.GetLineLabel(1), "4001");   // no label: the number
    EXPECT_EQ(s.GetLineLabel(2), "Desk");
    EXPECT_EQ(s.GetStatusText(), " Alice Example");
    // The setting keeps the number as it was received, blanks included, unlike GetLineNumber
    // above.
    EXPECT_EQ(ReadSetting("Line1"), "  4001");
    // The last line's number is stored after the registration is reported.
    EXPECT_TRUE(WaitUntil([] { return ReadSetting("Line2") == "4002"; }, 20000))
        << ReadSetting("Line2");
    auto raised = events.Take();
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].code, 3);
    EXPECT_EQ(raised[0].text2, cm.Address());
    EXPECT_EQ(raised[0].text3, kMac);
    EXPECT_TRUE(Traced("Registering with CallManager at " + cm.Address() + ":" +
                       std::to_string(cm.Port())));
}

TEST_F(HostedStationTest, RegisterChecksTheDeviceFirst) {
    struct Case {
        const char* name;
        std::function<void(FakeStationHost&)> setup;
        const char* prompt;
        const char* trace;
    } cases[] = {
        {"no VPN", [](FakeStationHost& h) { h.vpn = false; }, " Waiting for VPN...",
         "CSkinny::ResetSkinny - waiting for Symbol VPN connection; exiting... "},
        {"low signal",
         [](FakeStationHost& h) {
             h.app.m_bWifiAware = true;
             h.app.m_nWifiUnregisterRSSI = -70;
             h.signal = -80;
         },
         " Low WiFi signal...",
         "CSkinny::ResetSkinny - low WiFi signal; current -80, min required -70, exiting..."},
        {"no network", [](FakeStationHost& h) { h.network = false; }, " No network found...",
         "CSkinny::ResetSkinny - waiting for network connection; exiting... "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own host, so a missing VPN or a weak signal cannot carry over into
        // the next one.
        FakeStationHost fresh;
        CSkinny& s = MakeHosted();
        c.setup(fresh);
        // The conditions are set on the host before the station gets it, and Register reads them
        // only after that.
        s.SetHost(&fresh);
        EXPECT_FALSE(s.Register());
        EXPECT_EQ(s.GetPromptText(), c.prompt);
        // A refused attempt must not count as started. The last check after the loop adds that
        // none of the cases even opened a connection.
        EXPECT_FALSE(s.RegistrationStarted());
        EXPECT_TRUE(Traced(c.trace));
        station.reset();  // the host goes out of scope
    }
    EXPECT_EQ(cm.Connections(), 0);
}

TEST_F(HostedStationTest, ButtonTemplateIsBoundedByTheMessageAndTheTable) {
    using cm_msg::ButtonTemplate;
    std::vector<std::pair<uint8_t, uint8_t>> twelveLines;
    for (uint8_t i = 1; i <= 12; ++i) twelveLines.push_back({i, 9});
    struct Case {
        const char* name;
        // The offset 0xFFFFFFF0 reads as -16 when taken as a signed number, so a check against the
        // upper end alone would let it pass. Likewise a count of 0xFFFFFFFF must not lead past the
        // two pairs supplied.
        Bytes message;
        size_t lineRequests;
        uint32_t lastLine;  // the LineStat that ends the exchange; 0: not tried
    } cases[] = {
        {"12 buttons keep positions 1..8", ButtonTemplate(0, 12, 12, twelveLines), 8, 0},
        {"offset past the table", ButtonTemplate(0xFFFFFFF0u, 5, 5, {{1, 9}, {2, 9}}), 0, 0},
        {"count beyond the pairs sent", ButtonTemplate(0, 0xFFFFFFFFu, 8, {{1, 9}, {2, 9}}), 2, 2},
        {"offset 1", ButtonTemplate(1, 2, 3, {{2, 9}, {3, 9}}), 2, 3},
        {"a short message", Bytes{0x97, 0, 0, 0, 0, 0}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeHosted();
        Connected();
        // Skips the traffic of connecting and of earlier cases, so that only requests caused by
        // the two handlers below are counted.
        mark = cm.ReceivedIds().size();
        station->OnButtonTemplate(Msg(c.message));
        // The line requests go out at this message and not at the button template, so both
        // handlers are needed, in this order.
        station->OnSoftKeySetRes(Msg(cm_msg::Id(0x109)));
        auto sent = SentSinceMark();
        EXPECT_EQ(static_cast<size_t>(std::count(sent.begin(), sent.end(), 0x0Bu)), c.lineRequests);
        if (c.lastLine != 0) {
            station->OnLineStat(Msg(cm_msg::LineStat(c.lastLine, "4000", "", "")));
            EXPECT_TRUE(station->IsRegistered());
        }
        station.reset();
        mark = cm.ReceivedIds().size();
    }
}

TEST_F(HostedStationTest, RegistrationEndsWhateverTheLineCount) {
    using namespace cm_msg;
    struct Case {
        const char* name;
        std::vector<Bytes> messages;  // after the button template of two lines
        bool registeredAfterLine1;
        // A count above 0 from ConfigStat is announced as it is, even 9 with two buttons. With a
        // count of 0, or no ConfigStat, the two line buttons decide.
        uint32_t linesAnnounced;  // by RegisterAvailableLines
    } cases[] = {
        {"two lines", {ConfigStat(2, 0), Id(0x109)}, false, 2},
        {"no line count", {ConfigStat(0, 0), Id(0x109)}, false, 2},
        {"nine lines", {ConfigStat(9, 0), Id(0x109)}, false, 9},
        {"ConfigStat after the line requests", {Id(0x109)}, false, 2},
        {"one line", {ConfigStat(1, 0), Id(0x109)}, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSkinny& s = MakeHosted();
        Connected();
        s.OnButtonTemplate(Msg(ButtonTemplate(0, 2, 2, {{1, 9}, {2, 9}})));
        for (const auto& m : c.messages) s.OnMessage(Msg(m));
        s.OnLineStat(Msg(LineStat(1, "4001", "", "")));
        EXPECT_EQ(s.IsRegistered(), c.registeredAfterLine1);
        // In the one-line case the station is already registered here, and the count below checks
        // that this late LineStat does not report it a second time.
        s.OnLineStat(Msg(LineStat(2, "4002", "", "")));
        EXPECT_TRUE(s.IsRegistered());
        EXPECT_EQ(view.Count(WM_SKINNY_REGISTERED), 1u);
        SentSinceMark();  // everything sent so far has arrived
        auto received = cm.Received();
        // Searched from the end, because cm still holds the messages of the earlier cases and the
        // latest announcement belongs to this one.
        auto announced = std::find_if(received.rbegin(), received.rend(),
                                      [](const auto& m) { return m.id == 0x2D; });
        ASSERT_NE(announced, received.rend());
        EXPECT_EQ(announced->message, sccp_expect::RegisterAvailableLines(c.linesAnnounced));
        // Emptied so that the next case again counts its registered messages from 0.
        view.TakeAll();
        station.reset();
    }

    // No line button at all: the exchange ends at SoftKeySetRes.
    CSkinny& s = MakeHosted();
    Connected();
    // The only button is of kind 2, so no LineStat will ever be asked for. If the end of the
    // exchange depended on one, registration would never finish.
    s.OnButtonTemplate(Msg(ButtonTemplate(0, 1, 1, {{1, 2}})));
    s.OnSoftKeySetRes(Msg(Id(0x109)));
    EXPECT_TRUE(s.IsRegistered());
}

TEST_F(HostedStationTest, LineStatOutsideTheTableIsIgnoredAndOnlyLines1To8AreSaved) {
    using cm_msg::LineStat;
    CSkinny& s = MakeHosted();
    s.OnLineStat(Msg(LineStat(9, "9009", "", "")));
    // Read as a signed number this is -1, so the line has to be checked at both ends before it is
    // used as an index.
    s.OnLineStat(Msg(LineStat(0xFFFFFFFFu, "9999", "", "")));
    s.OnLineStat(Msg(LineStat(0, "1000", "", "????")));
    s.OnLineStat(Msg(LineStat(8, "8008", "", "Eight")));
    EXPECT_EQ(s.GetLineNumber(0), "1000");
    EXPECT_EQ(s.GetLineLabel(8), "Eight");
    EXPECT_EQ(ReadSetting("Line0"), "");
    EXPECT_EQ(ReadSetting("Line9"), "");
    EXPECT_EQ(ReadSetting("Line8"), "8008");
    EXPECT_TRUE(Traced("CSkinny - LineStat for line 9 ignored"));
}

TEST_F(HostedStationTest, UnconfiguredLineAsksToPressSend) {
    using namespace cm_msg;
    CSkinny& s = MakeHosted();
    Connected();
    s.OnButtonTemplate(Msg(ButtonTemplate(0, 1, 1, {{1, 9}})));
    s.OnConfigStat(Msg(ConfigStat(1, 0)));
    s.OnLineStat(Msg(LineStat(1, "????", "", "Not assigned")));
    // A number of question marks still completes the registration; only the text shown to the user
    // differs.
    EXPECT_TRUE(s.IsRegistered());
    EXPECT_EQ(s.GetLineText(0), " Press Send to configure");
}

TEST_F(HostedStationTest, RegisterRejectWithAndWithoutDbConfig) {
    using cm_msg::Text;
    CSkinny& s = MakeHosted();
    s.OnRegisterReject(Msg(Text(0x9D, "Device not allowed")));
    EXPECT_EQ(s.GetLineText(1), " Device not allowed");
    // A reject without the words DB Config only shows its text. Asking for a new attempt is kept
    // for the DB Config case that follows.
    EXPECT_EQ(view.Count(WM_RESET_SKINNY), 0u);

    // Candidates for the next attempts. The first entry is not expected to be tried and the empty
    // one is skipped, so the two rejects lead to the third and then the fourth entry. The next
    // reject finds the list used up: the MAC stays, no retry is asked for and an error is shown.
    host.macs = {"00AABBCCDDEE", "", "001122334455", "0099887766FF"};
    struct Step {
        const char* mac;        // the frame's MAC afterwards
        bool retry;             // a new attempt was asked for
        const char* lineText1;  // what line 1 shows
    } steps[] = {
        {"001122334455", true, " Device not allowed"},
        {"0099887766FF", true, " Device not allowed"},
        {"0099887766FF", false, " Error: Invalid MAC"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.mac);
        view.TakeAll();
        s.OnRegisterReject(Msg(Text(0x9D, "Registration failed: DB Config")));
        EXPECT_EQ(host.Frame()->m_szMac, step.mac);
        EXPECT_EQ(ReadSetting("MacAddress"), step.mac);
        // A timeout of 0 only looks at what has been posted already, so the step without a retry
        // costs no waiting.
        auto reset = view.WaitFor(WM_RESET_SKINNY, step.retry ? 5000 : 0);
        EXPECT_EQ(reset.has_value(), step.retry);
        if (reset) {
            // The value 1 sets this request apart from resets after a missed KeepAlive or a lost
            // connection, which carry 0.
            EXPECT_EQ(reset->lParam, 1);
        }
        EXPECT_EQ(s.GetLineText(1), step.lineText1);
    }
    EXPECT_EQ(s.GetRejectText(), "Error: Invalid MAC");
}

TEST_F(HostedStationTest, KeepAliveIntervalRules) {
    struct Case {
        const char* name;
        // A permitted setting wins over the CallManager's interval, but only once RegisterAck has
        // come: with setting 10 and no RegisterAck the KeepAlive is still due after 30 ticks. A
        // setting of 0 or 15 leaves the CallManager's value in force.
        int setting;         // the KeepAlive setting [s]
        int ackInterval;     // RegisterAck's interval [s]; 0: no RegisterAck
        int ticksBeforeAck;  // timer ticks before RegisterAck
        int ticksAfterAck;   // ticks until the KeepAlive is due
    } cases[] = {
        {"setting 20 over 30", 20, 30, 0, 20},
        {"setting 0 takes the CallManager's", 0, 30, 0, 30},
        {"setting 15 is not allowed", 15, 30, 0, 30},
        {"before RegisterAck", 10, 0, 0, 30},
        {"interval shrinks below the ticks counted", 0, 10, 25, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.app.m_nKeepAlive = c.setting;
        CSkinny& s = MakeHosted();
        ASSERT_TRUE(s.Register());
        // The register message has to arrive before the mark is set, or it would turn up among the
        // KeepAlives counted below.
        ASSERT_TRUE(cm.WaitForMessage(0x01, 5000));
        mark = cm.ReceivedIds().size();
        // Ticks are made by hand while manualClock stands still, so the station's own timer adds
        // none.
        for (int i = 0; i < c.ticksBeforeAck; ++i) s.KeepAliveTimerProc();
        if (c.ackInterval) s.OnRegisterAck(Msg(cm_msg::RegisterAck(c.ackInterval)));
        // Stops one tick short, so that nothing may have been sent yet and the single tick after
        // it has to send. For 30 that is 29 quiet ticks; for 1 the loop does not run at all.
        for (int i = 0; i < c.ticksAfterAck - 1; ++i) s.KeepAliveTimerProc();
        EXPECT_EQ(SentSinceMark(), std::vector<uint32_t>{});
        s.KeepAliveTimerProc();
        EXPECT_EQ(SentSinceMark(), std::vector<uint32_t>{0x00});
        EXPECT_TRUE(s.IsKeepAliveOutstanding());
        station.reset();
        mark = cm.ReceivedIds().size();
    }
}

TEST_F(HostedStationTest, OneResetPerMissedKeepAliveAck) {
    CSkinny& s = MakeHosted();
    ASSERT_TRUE(s.Register());
    ASSERT_TRUE(cm.WaitForMessage(0x01, 5000));
    mark = cm.ReceivedIds().size();
    auto ticks = [&](int n) {
        for (int i = 0; i < n; ++i) s.KeepAliveTimerProc();
    };

    // Acknowledged: the next KeepAlive goes out on time and nothing resets.
    cm.AutoReply(0x00, {Frame(0x100)});
    ticks(30);
    // The answer arrives on another thread. Going on before it is handled would make the next 30
    // ticks look like a missed acknowledgement and cause a reset.
    ASSERT_TRUE(WaitUntil([&] { return !s.IsKeepAliveOutstanding(); }));
    ticks(30);
    // Each call of SentSinceMark also moves the mark, which is why the check at the end of the
    // test sees only the one KeepAlive sent during the silence.
    EXPECT_EQ(SentSinceMark(), (std::vector<uint32_t>{0x00, 0x00}));
    EXPECT_EQ(view.Count(WM_RESET_SKINNY), 0u);

    // The CallManager stops answering: one reset, however long it stays silent.
    cm.SetSilent(true);
    // The silent part has to begin with nothing outstanding, otherwise the first 30 ticks below
    // would already ask for the reset.
    ASSERT_TRUE(WaitUntil([&] { return !s.IsKeepAliveOutstanding(); }));
    ticks(30);  // KeepAlive, not answered
    ticks(30);  // due again: reset
    auto reset = view.WaitFor(WM_RESET_SKINNY, 5000);
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->lParam, 0);
    // Four more intervals of 30 ticks. WaitFor took the first reset out of the view, so the count
    // of 0 means that no second one was posted.
    ticks(120);
    EXPECT_EQ(view.Count(WM_RESET_SKINNY), 0u);
    cm.SetSilent(false);
    // Once the reset has been asked for, further ticks send no KeepAlive, so the silence leaves
    // exactly one.
    EXPECT_EQ(SentSinceMark(), std::vector<uint32_t>{0x00});
    EXPECT_TRUE(
        Traced("Time to send KeepAlive to server, but we did not get response yet for our prev. "
               "KeepAlive msg; Resettings Skinny..."));
}

TEST_F(HostedStationTest, KeepAliveTimerRunsOnTheStationClockAndStopsOnUnregister) {
    CSkinny& s = MakeHosted();
    ASSERT_TRUE(s.Register());
    ASSERT_TRUE(cm.WaitForMessage(0x01, 5000));
    // One second at a time until the first KeepAlive: the timer is armed on
    // the manual clock of the station.
    ASSERT_TRUE(WaitUntil([&] {
        manualClock.Advance(seconds(1));
        // Each step of the clock allows 1 ms for the frame to arrive, and WaitUntil repeats until
        // one has.
        return cm.WaitForMessage(0x00, 1).has_value();
    }));
    EXPECT_TRUE(s.Unregister());
    ASSERT_TRUE(cm.WaitForMessage(0x27, 5000));
    EXPECT_FALSE(s.IsKeepAliveTimerOn());
    EXPECT_EQ(events.Codes(), std::vector<int>{4});
}

TEST(KeepAliveDueTest, TicksToTheNextTickOnWhichSomethingIsDue) {
    struct Case {
        const char* name;
        // The KeepAlive is due after the interval in whole seconds, rounded up, less the ticks
        // already counted, but at least 1. The clock line is due on tick 59 and every 60 after
        // that: 40 ticks counted leave 19, and 59 leave 60. The largest interval is the top of a
        // 32-bit int, where adding 999 to round up would overflow.
        int keepAliveTicks, intervalMs, clockTicks;
        bool keepAliveWanted;
        // The nearer of the two due ticks. Without a wanted KeepAlive only the minute counts, so
        // 10 clock ticks give 49.
        int expected;
    } cases[] = {
        {"fresh counters: the KeepAlive", 0, 30000, 0, true, 30},
        {"shorter interval", 0, 20000, 0, true, 20},
        {"part of a second rounds up", 0, 30500, 0, true, 31},
        {"interval shrank below the ticks counted", 25, 10000, 25, true, 1},
        {"no interval: every tick", 0, 0, 0, true, 1},
        {"the clock minute comes first", 0, 30000, 40, true, 19},
        {"just after a minute: the next one is 60 ticks on", 0, 90000, 59, true, 60},
        {"KeepAlive and minute on the same tick", 29, 30000, 58, true, 1},
        {"reset asked for: only the minute", 40, 30000, 10, false, 49},
        {"long interval", 0, 2147483647, 0, true, 59},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CSkinny::TicksUntilKeepAliveDue(c.keepAliveTicks, c.intervalMs, c.clockTicks,
                                                  c.keepAliveWanted),
                  c.expected);
    }
}

// The timer sleeps until the next tick on which something is due and counts
// the ticks in between: the same KeepAlives, clock lines and reset as a timer
// of every second.
TEST_F(HostedStationTest, KeepAliveTimerIsArmedForTheNextDueTick) {
    CSkinny& s = MakeHosted();
    // Set before Register, so that the very first KeepAlive is answered too.
    cm.AutoReply(0x00, {Frame(0x100)});
    ASSERT_TRUE(s.Register());
    ASSERT_TRUE(cm.WaitForMessage(0x01, 5000));
    mark = cm.ReceivedIds().size();
    view.TakeAll();
    // The manual clock has not moved since Register, so this is also the moment from which the
    // timer counts its ticks.
    const auto start = manualClock.Now();
    auto at = [&](double s) {
        return start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(s));
    };
    // Steps name times counted from Register, and Advance gets only the difference to the present
    // time, so the steps have to be in rising order.
    auto advanceTo = [&](double s) { manualClock.Advance(at(s) - manualClock.Now()); };
    auto acknowledged = [&] { return WaitUntil([&] { return !s.IsKeepAliveOutstanding(); }); };
    // The steps build on one another: each starts with the counters, the interval and the silence
    // that the steps before it left behind.
    struct Step {
        const char* name;
        std::function<void()> action;
        std::vector<uint32_t> sent;  // what the station sent meanwhile
        int dateTexts, resets;
        // After the KeepAlive at 30 s the next is due at 60 s, but the minute falls on 59 s and
        // comes first. After 60 s the KeepAlive at 90 s is ahead of the minute at 119 s.
        double nextDue;  // [s] after Register
    } steps[] = {
        {"armed for the first KeepAlive", [] {}, {}, 0, 0, 30},
        {"nothing before it", [&] { advanceTo(29.9); }, {}, 0, 0, 30},
        {"the KeepAlive; then the minute", [&] { advanceTo(30); }, {0x00}, 0, 0, 59},
        {"the minute",
         [&] {
             ASSERT_TRUE(acknowledged());
             advanceTo(59);
         },
         {},
         1,
         0,
         60},
        {"the next KeepAlive", [&] { advanceTo(60); }, {0x00}, 0, 0, 90},
        {"RegisterAck shortens the interval after 25 ticks",
         [&] {
             ASSERT_TRUE(acknowledged());
             // By now 25 whole ticks have passed since the KeepAlive at 60 s, more than the new
             // interval of 10. The timer must then be armed for the next whole tick at 86 s,
             // neither at once nor in the past.
             advanceTo(85.5);
             s.OnRegisterAck(Msg(cm_msg::RegisterAck(10)));
         },
         {},
         0,
         0,
         86},
        {"due at the next tick", [&] { advanceTo(86); }, {0x00}, 0, 0, 96},
        {"unanswered KeepAlive",
         [&] {
             ASSERT_TRUE(acknowledged());
             // Silenced before the clock moves, so the KeepAlive at 96 s stays unanswered and the
             // reset follows 10 ticks later, at 106 s.
             cm.SetSilent(true);
             advanceTo(96);
         },
         {0x00},
         0,
         0,
         106},
        {"the reset; then only the minute", [&] { advanceTo(106); }, {}, 0, 1, 119},
        {"the minute after the reset", [&] { advanceTo(119); }, {}, 1, 0, 179},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.action();
        // Moving the clock does not mean that the timer has finished its work, so the new due time
        // is awaited before the messages are checked. If no timer is armed, the failure text shows
        // 0 s.
        ASSERT_TRUE(WaitUntil([&] { return s.KeepAliveTimerDue() == at(step.nextDue); }))
            << "due after "
            << std::chrono::duration<double>(s.KeepAliveTimerDue().value_or(start) - start).count()
            << " s";
        EXPECT_EQ(SentSinceMark(), step.sent);
        // Taking the messages out gives each step its own counts.
        auto posted = view.TakeAll();
        auto count = [&](uint32_t msg) {
            return std::count_if(posted.begin(), posted.end(),
                                 [&](const auto& m) { return m.msg == msg; });
        };
        EXPECT_EQ(count(WM_SKINNY_DATE_TEXT), step.dateTexts);
        EXPECT_EQ(count(WM_RESET_SKINNY), step.resets);
    }
    cm.SetSilent(false);
}

TEST_F(HostedStationTest, UnregisterResultFollowsTheLastUnregisterAck) {
    CSkinny& s = MakeHosted();
    // Without a connection the send fails and the last status decides.
    struct Case {
        uint32_t status;
        // Only status 2 makes Unregister fail. Status 1 leaves a trace line about an error but
        // still counts as unregistered.
        bool result;
        const char* trace;
    } cases[] = {{2, false, "Unregister request rejected."},
                 {1, true, "Error in unregistration."},
                 {0, true, nullptr}};
    for (const auto& c : cases) {
        // Eight bytes: the message id at 0 and the status at 4.
        s.OnUnregisterAck(Msg(MessageBytes(8).U32At(0, 0x118).U32At(4, c.status)));
        EXPECT_EQ(s.Unregister(), c.result) << c.status;
        if (c.trace) {
            EXPECT_TRUE(Traced(c.trace));
        }
    }
    // No RegisterAck came in this test, so the version and the interval are still the values a new
    // station starts with.
    EXPECT_EQ(s.GetVersion(), "0000");
    EXPECT_EQ(s.GetKeepAliveInterval(), 30000);
}

TEST_F(HostedStationTest, ResetWhileIdleUnregistersAtOnce) {
    CSkinny& s = MakeHosted();
    Connected();
    cm.SendFrame(0x9F);
    // The clock is not moved here, so with no call up the Unregister has to go out without waiting
    // for a timer.
    ASSERT_TRUE(cm.WaitForMessage(0x27, 5000));
    auto reset = view.WaitFor(WM_RESET_SKINNY, 5000);
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->lParam, 0);
    EXPECT_FALSE(s.IsRegistered());
    EXPECT_EQ(events.Codes(), std::vector<int>{4});
}

TEST_F(HostedStationTest, ResetDuringACallWaitsForTheLastCall) {
    CSkinny& s = MakeHosted();
    Connected();
    s.OnCallState(1, 77, 1);  // a call is up
    ASSERT_EQ(s.GetnCalls(), 1);
    cm.SendFrame(0x9F);
    // SendFrame returns before the station has read the frame. Only after this trace line does the
    // timer procedure below have a pending reset to decide on.
    ASSERT_TRUE(WaitUntil([&] { return Traced("<-- StationReset message"); }));
    mark = cm.ReceivedIds().size();
    s.DeferredResetTimerProc();  // the call is still up: nothing
    EXPECT_EQ(SentSinceMark(), std::vector<uint32_t>{});
    EXPECT_EQ(view.Count(WM_RESET_SKINNY), 0u);

    {
        std::lock_guard lock(s.StationLock());
        s.OnCallState(2, 77, 1);
    }
    ASSERT_EQ(s.GetnCalls(), 0);
    // The deferred reset runs on the station's clock.
    ASSERT_TRUE(WaitUntil([&] {
        // The last call has ended, so the pending reset may run now. Stepping by seconds finds it
        // without the test knowing the timer's period.
        manualClock.Advance(seconds(1));
        return cm.WaitForMessage(0x27, 1).has_value();
    }));
    auto reset = view.WaitFor(WM_RESET_SKINNY, 5000);
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->lParam, 0);
    // Gives a timer that was left running five more seconds to send a second Unregister, which the
    // next check would reveal.
    manualClock.Advance(seconds(5));
    EXPECT_EQ(SentSinceMark(), std::vector<uint32_t>{0x27});  // one Unregister
}

// Whatever ended the connection, the station is no longer registered, says so
// once, and asks the view for one new registration at most.
TEST_F(HostedStationTest, OneResetRequestAndOneUnregisteredReportPerLoss) {
    using namespace cm_msg;
    struct Case {
        const char* name;
        std::function<void(CSkinny&)> before;  // before the CallManager closes the connection
        // How many requests for a new registration the view gets in all. A Reset and a DB Config
        // reject each ask for one themselves, so the close that follows must not add another.
        // After an Unregister by the view none is wanted.
        size_t resets;
    } cases[] = {
        {"the CallManager goes away", [](CSkinny&) {}, 1},
        {"a Reset, then the close",
         [this](CSkinny& s) {
             ASSERT_TRUE(cm.SendFrame(0x9F));
             // The Reset has to be handled completely before the close, so that the station meets
             // two separate causes for one loss.
             ASSERT_TRUE(s.WaitReceiveIdle(5000));
         },
         1},
        {"a DB Config reject, then the close",
         [this](CSkinny& s) {
             host.macs = {"00AABBCCDDEE", "001122334455"};
             ASSERT_TRUE(cm.SendFrame(0x9D, MessageBytes().TextAt(0, "DB Config error")));
             ASSERT_TRUE(s.WaitReceiveIdle(5000));
         },
         1},
        {"the view unregisters, then the close", [](CSkinny& s) { s.Unregister(); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSkinny& s = MakeHosted();
        Connected();
        s.OnButtonTemplate(Msg(ButtonTemplate(0, 1, 1, {{1, 2}})));
        s.OnSoftKeySetRes(Msg(Id(0x109)));  // no line button: registered here
        ASSERT_TRUE(s.IsRegistered());
        // Registering has itself raised an event and posted a message; both are taken out so that
        // the checks below see only the loss.
        events.Take();
        view.TakeAll();
        c.before(s);
        cm.CloseConnection();
        // The end of the receive thread shows that the station has noticed the loss; the state and
        // the counts are read only after that.
        ASSERT_TRUE(WaitUntil([&] { return !s.HasReceiveThread(); }));
        EXPECT_FALSE(s.IsRegistered());
        EXPECT_EQ(view.Count(WM_RESET_SKINNY), c.resets);
        EXPECT_EQ(events.Codes(), std::vector<int>{4});
        station.reset();
        view.TakeAll();
    }
}

TEST_F(HostedStationTest, WatchdogSeesWhenRegistrationStartedAndWhetherItIsOverdue) {
    using namespace cm_msg;
    CSkinny& s = MakeHosted();
    EXPECT_FALSE(s.RegistrationStarted());
    // Before Register there is no starting time to measure from, so the answer is no.
    EXPECT_FALSE(s.RegistrationOverdue(seconds(20)));
    ASSERT_TRUE(s.Register());
    EXPECT_TRUE(s.RegistrationStarted());
    manualClock.Advance(seconds(19));
    EXPECT_FALSE(s.RegistrationOverdue(seconds(20)));
    manualClock.Advance(seconds(1));
    // The limit is inclusive: 19 seconds are not overdue, exactly 20 are.
    EXPECT_TRUE(s.RegistrationOverdue(seconds(20)));
    s.OnButtonTemplate(Msg(ButtonTemplate(0, 1, 1, {{1, 9}})));
    s.OnConfigStat(Msg(ConfigStat(1, 0)));
    s.OnLineStat(Msg(LineStat(1, "4001", "", "")));
    EXPECT_TRUE(s.IsRegistered());
    // The clock still stands 20 seconds after the start, so it is the completed registration that
    // ends the overdue state.
    EXPECT_FALSE(s.RegistrationOverdue(seconds(20)));
}

TEST_F(HostedStationTest, ResetSkinnyPreparesANewAttempt) {
    CSkinny& s = MakeHosted();
    Connected();
    s.OnCallState(1, 5, 1);
    // State 5 after state 1 starts the duration timer, so the reset has a running timer, a counted
    // call and a call reference to clear.
    s.OnCallState(5, 5, 1);
    ASSERT_TRUE(s.IsDurationTimerOn());
    view.TakeAll();

    s.OnLineStat(Msg(cm_msg::LineStat(1, "4001", "", "")));
    s.ResetSkinny(20002, cm.Port(), cm.Address(), "112233445566", 8);
    EXPECT_EQ(s.GetLineNumber(1), "");
    EXPECT_FALSE(s.HasReceiveThread());
    EXPECT_TRUE(cm.WaitForPeerClose(5000));
    EXPECT_FALSE(s.IsDurationTimerOn());
    EXPECT_EQ(s.GetnCalls(), 0);
    EXPECT_EQ(s.CallRef(0), 0u);
    EXPECT_TRUE(s.IsOnHook());
    EXPECT_FALSE(s.IsConnected());
    EXPECT_EQ(s.GetMac(), "112233445566");
    EXPECT_EQ(s.GetLineText(0), " Server: " + cm.Address() + ":" + std::to_string(cm.Port()));
    EXPECT_EQ(s.GetLineText(1), " Device: SEP112233445566");
    EXPECT_EQ(s.GetPromptText(), " " + s.GetRegisteringText());
    EXPECT_TRUE(s.IsReady());
    EXPECT_EQ(sounds.stops.load(), 1);
    // ResetSkinny has already posted the message when it returns, so no waiting is needed. Its
    // empty text clears the duration on the screen.
    auto duration = view.WaitFor(WM_SKINNY_CALL_DURATION, 0);
    ASSERT_TRUE(duration);
    EXPECT_EQ(duration->text, "");

    // Every fifth reset without a RegisterAck says so while the window is in front.
    host.foreground = true;
    // The reset above was the first, so the count goes on at 2 and the message appears at number
    // 5. The sixth reset shows the device line again.
    for (int i = 2; i <= 5; ++i) s.ResetSkinny(20002, cm.Port(), cm.Address(), "112233445566", 8);
    EXPECT_EQ(s.GetLineText(0), " " + theApp.GetString("idPromptCallManagerNotAvailable"));
    EXPECT_EQ(s.GetLineText(1), " " + theApp.GetString("idPromptCheckNetworkSettings"));
    s.ResetSkinny(20002, cm.Port(), cm.Address(), "112233445566", 8);
    EXPECT_EQ(s.GetLineText(1), " Device: SEP112233445566");

    host.network = false;
    s.ResetSkinny(20002, cm.Port(), cm.Address(), "112233445566", 8);
    EXPECT_EQ(s.GetPromptText(), " No network found...");
}

TEST_F(HostedStationTest, LosesItsCallManagerAndRegistersAgainWithoutLeaks) {
    CSkinny& s = MakeHosted();
    auto registerOnce = [&] {
        // The script is set again for each registration, as the second attempt has to go through
        // the whole exchange once more.
        cm.Play(ExchangeScript());
        ASSERT_TRUE(s.Register());
        ASSERT_TRUE(cm.WaitScript(10000)) << ::testing::PrintToString(cm.Failures());
        ASSERT_TRUE(view.WaitFor(WM_SKINNY_REGISTERED, 5000));
        ASSERT_TRUE(s.IsRegistered());
    };
    registerOnce();
    // Counted only after the first registration, so the threads and descriptors a connected
    // station needs are part of both counts.
    size_t threads = CountEntries("/proc/self/task");
    size_t fds = CountEntries("/proc/self/fd");

    cm.CloseConnection();
    auto reset = view.WaitFor(WM_RESET_SKINNY, 5000);
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->lParam, 0);
    // The view would make this call when it gets the reset message; the test stands in for it
    // here.
    s.ResetSkinny(20000, cm.Port(), cm.Address(), kMac, kDeviceType);
    EXPECT_FALSE(s.IsKeepAliveTimerOn());
    EXPECT_FALSE(s.IsRegistered());
    registerOnce();
    EXPECT_EQ(cm.Connections(), 2);
    // The scripted CallManager's script thread may still be on its way out
    // at either count; a leak would stay.
    EXPECT_TRUE(WaitUntil([&] { return CountEntries("/proc/self/task") <= threads; }));
    EXPECT_TRUE(WaitUntil([&] { return CountEntries("/proc/self/fd") <= fds; }));
    EXPECT_TRUE(s.IsKeepAliveTimerOn());
}

TEST_F(HostedStationTest, ClockLineChangesOnceAMinuteFromTheKeepAliveTimer) {
    CSkinny& s = MakeHosted();
    ASSERT_TRUE(s.Register());
    view.TakeAll();
    auto ticks = [&](int n) {
        for (int i = 0; i < n; ++i) s.KeepAliveTimerProc();
        // Hands back the messages of just these ticks and leaves the view empty for the next
        // batch.
        return view.TakeAll();
    };
    auto dateTexts = [](const std::deque<zarn::platform::WindowMessage>& messages) {
        // Filters by id, because KeepAlive handling on the same ticks can post messages of its
        // own, such as a reset request.
        return std::count_if(messages.begin(), messages.end(),
                             [](const auto& m) { return m.msg == WM_SKINNY_DATE_TEXT; });
    };
    EXPECT_EQ(dateTexts(ticks(58)), 0);
    EXPECT_EQ(dateTexts(ticks(1)), 1);  // 59 s after the counter started
    EXPECT_EQ(dateTexts(ticks(59)), 0);
    EXPECT_EQ(dateTexts(ticks(1)), 1);  // and every 60 s after
}
