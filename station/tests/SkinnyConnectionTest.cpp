/*
 * Runs a station against a scripted CallManager over a real TCP connection and checks framing,
 * closing, teardown, thread timers and sending; one test covers the registering text. Bytes played
 * by cm reach the station's receive thread, which cuts them into messages and hands these to the
 * observer, while messages the station sends are recorded by cm. MakeStation() comes before
 * Connected() where an observer is needed, so that it is in place before the first message.
 * Results arrive on another thread, so tests wait for them with promises, timed waits or bounded
 * polling.
 */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "MessageBox.h"
#include "Paths.h"
#include "StationFixture.h"
#include "StationMessages.h"

using namespace zarn::testsupport;
using zarn::platform::MessageBoxRequest;
using SCM = ScriptedCallManager;

namespace {

// Collects what the station dispatches, from the receive thread.
struct Dispatched {
    // Guards both vectors, which the receive thread fills while the test reads. A test that reads
    // texts directly takes it itself.
    std::mutex lock;
    std::vector<uint32_t> ids;
    std::vector<std::string> texts;  // the text at offset 4, width 40
    // The observer keeps a pointer to this object, so the object must stay where it is for as long
    // as messages can arrive.
    void Attach(CSkinny& s) {
        s.SetMessageObserver([this](const skinny::Message& m) {
            std::lock_guard l(lock);
            ids.push_back(m.Id());
            // Stored for messages without text as well, so that texts[i] belongs to ids[i].
            texts.push_back(m.Text(4, 40));
        });
    }
    // Returns a copy, so a polling loop does not hold the lock while it sleeps. A caller that
    // already holds the lock must not call it, as std::mutex is not recursive.
    std::vector<uint32_t> Ids() {
        std::lock_guard l(lock);
        return ids;
    }
};

// Eight bytes with the length in the first four and no message id after them; it builds empty and
// malformed frames that Frame() would not give.
Bytes Header(uint32_t length) { return MessageBytes(8).U32At(0, length); }

// Puts frames into one buffer so that they go out in a single send.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Records message boxes and how many resets the view had when each came.
struct BoxRecorder {
    // The handler is set for the whole process and captures this, so a recorder should live no
    // longer than its test and no two should overlap.
    explicit BoxRecorder(zarn::platform::QueueWindow& view) : view(view) {
        zarn::platform::SetMessageBoxHandler([this](const MessageBoxRequest& r) {
            std::lock_guard l(lock);
            boxes.push_back(r);
            // Counted while the box is being opened, which is what makes the order of reset and
            // box visible. The entry has the same index as its box.
            resetsBefore.push_back(this->view.Count(WM_RESET_SKINNY));
        });
    }
    // Removes the handler, which would otherwise point to a destroyed recorder.
    ~BoxRecorder() { zarn::platform::SetMessageBoxHandler({}); }
    size_t Count() {
        std::lock_guard l(lock);
        return boxes.size();
    }
    zarn::platform::QueueWindow& view;
    std::mutex lock;
    std::vector<MessageBoxRequest> boxes;
    std::vector<size_t> resetsBefore;
};

}  // namespace

TEST_F(StationTest, FramingCasesOverTheConnection) {
    Dispatched got;
    CSkinny& s = MakeStation();
    got.Attach(s);
    Connected();
    // Frame() puts the id in front, so offset 0 here is offset 4 of the message, where Dispatched
    // reads its text.
    Bytes text32 = Frame(0x99, MessageBytes().TextAt(0, std::string(32, 'T')));
    // Cut below at byte 3, inside the four-byte length, and at byte 20, inside the text, so both
    // header and body have to be gathered over several reads.
    Bytes split = Frame(0x112, MessageBytes(44).U32At(0, 10).TextAt(4, "Enter number"));
    cm.Play({
        SCM::Send(0x100),                                       // length 4: id only
        SCM::SendRaw(Concat({Header(0), Frame(0x9B)})),         // length 0, then the next header
        SCM::SendRaw(Concat({Frame(0x83), Frame(0x113)})),      // two messages in one segment
        SCM::SendRaw(Bytes(split.begin(), split.begin() + 3)),  // one message in pieces
        SCM::Pause(20),
        SCM::SendRaw(Bytes(split.begin() + 3, split.begin() + 20)),
        SCM::Pause(20),
        SCM::SendRaw(Bytes(split.begin() + 20, split.end())),
        SCM::SendRaw(text32),  // a 32-character text without NUL
        SCM::Send(0x117),
    });
    // The end of the script says that the bytes were sent, not that they were handled. The loop
    // after it gives the receive thread up to 2.5 s for the seven messages.
    ASSERT_TRUE(cm.WaitScript(5000));
    for (int i = 0; i < 500 && got.Ids().size() < 7; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(got.Ids(), (std::vector<uint32_t>{0x100, 0x9B, 0x83, 0x113, 0x112, 0x99, 0x117}));
    std::lock_guard l(got.lock);
    ASSERT_EQ(got.texts.size(), 7u);
    // The text fills the message to its end, and the width of 40 reaches beyond it, so reading has
    // to stop at the message's length.
    EXPECT_EQ(got.texts[5], std::string(32, 'T'));
    EXPECT_TRUE(Traced("CSkinny::ReceiveThreadProc - empty message skipped"));
    // A length of 0 is skipped, not treated as malformed, so it must not cost the connection.
    EXPECT_EQ(view.Count(WM_RESET_SKINNY), 0u);
}

TEST_F(StationTest, MalformedFramesEndTheConnectionAndAskForANewRegistration) {
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"length over the buffer", Concat({Header(1025), Bytes(1025, 0x41)})},
        {"garbage", Bytes{'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P'}},
    };
    // The garbage is text whose first four bytes, "GET ", are taken as the length. In either byte
    // order that is over 500 million, so it fails as the oversized header does.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dispatched got;
        CSkinny& s = MakeStation();
        got.Attach(s);
        Connected();
        ASSERT_TRUE(cm.SendBytes(c.bytes));
        EXPECT_TRUE(cm.WaitForPeerClose(5000));
        EXPECT_TRUE(view.WaitFor(WM_RESET_SKINNY, 5000).has_value());
        // Nothing after the bad header may be dispatched: once a length is wrong, the start of the
        // next frame is unknown.
        EXPECT_TRUE(got.Ids().empty());
        EXPECT_TRUE(
            Traced("CSkinny::ReceiveThreadProc - closing the connection after a malformed frame"));
    }
}

TEST_F(StationTest, MessagesThatCameWithTheCloseAreHandledFirst) {
    Dispatched got;
    CSkinny& s = MakeStation();
    got.Attach(s);
    Connected();
    cm.Play({SCM::Send(0x9D, MessageBytes().TextAt(0, "DB Config error")), SCM::Send(0x9F),
             SCM::Close()});
    ASSERT_TRUE(cm.WaitScript(5000));
    ASSERT_TRUE(view.WaitFor(WM_RESET_SKINNY, 5000).has_value());
    // No polling is needed, because the reset is posted after the last message was handled.
    EXPECT_EQ(got.Ids(), (std::vector<uint32_t>{0x9D, 0x9F}));
    std::lock_guard l(got.lock);
    EXPECT_EQ(got.texts[0], "DB Config error");
}

TEST_F(StationTest, ClosingWithoutACallAsksForANewRegistrationWithoutABox) {
    BoxRecorder boxes(view);
    Connected();
    cm.CloseConnection();
    auto reset = view.WaitFor(WM_RESET_SKINNY, 5000);
    ASSERT_TRUE(reset.has_value());
    EXPECT_EQ(reset->lParam, 0);
    EXPECT_TRUE(Traced("CSkinny::ReceiveThreadProc - connection closed by the CallManager"));
    // The reset is posted before the thread has ended, so its end is awaited for up to a second.
    // Boxes are counted after that, when the thread can open no more.
    for (int i = 0; i < 200 && station->HasReceiveThread(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(station->HasReceiveThread());
    EXPECT_EQ(boxes.Count(), 0u);
    EXPECT_FALSE(station->SendStationKeepAliveMsg());  // a closed peer: false, no SIGPIPE
}

TEST_F(StationTest, ClosingDuringACallPostsTheResetBeforeTheBox) {
    BoxRecorder boxes(view);
    CSkinny& s = Connected();
    // Setting a call state directly is enough to count as being in a call; no call has to be
    // played.
    s.SetCallState(1, 0);
    cm.CloseConnection();
    for (int i = 0; i < 400 && boxes.Count() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(boxes.Count(), 1u);
    // A message box waits for the user. If the reset were posted after it, the new registration
    // would wait until someone dismissed the box.
    EXPECT_EQ(boxes.resetsBefore[0], 1u);
    EXPECT_EQ(boxes.boxes[0].owner, view.Handle());
    EXPECT_EQ(boxes.boxes[0].text, theApp.GetString("idCommunicationErrorMessage"));
    EXPECT_EQ(boxes.boxes[0].caption, theApp.GetString("idCommunicationErrorTitle"));
}

TEST_F(StationTest, DestroyingTheStationJoinsTheReceiveThread) {
    std::promise<void> entered;
    std::promise<void> release;
    // Gives each ending its rank: the handler should get 1 and the destructor 2.
    std::atomic<int> order{0};
    std::atomic<int> handlerEnded{0}, destructorEnded{0};
    CSkinny& s = MakeStation();
    s.SetMessageObserver([&](const skinny::Message&) {
        // A promise can be set once, so this observer stands exactly one message; a second would
        // throw on the receive thread.
        entered.set_value();
        release.get_future().wait();
        handlerEnded = ++order;
    });
    Connected();
    ASSERT_TRUE(cm.SendFrame(0x100));
    entered.get_future().wait();
    // The destructor blocks until the handler returns, so it runs on a thread of its own while
    // this one stays free to release the handler.
    std::thread destroyer([&] {
        station.reset();
        destructorEnded = ++order;
    });
    // Gives the destructor time to reach its wait. If it is slower, the expected order still holds
    // and the test merely proves less.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    release.set_value();
    destroyer.join();
    EXPECT_LT(handlerEnded.load(), destructorEnded.load());
    EXPECT_EQ(CSkinny::Current(), nullptr);
    EXPECT_TRUE(cm.WaitForPeerClose(5000));
}

TEST_F(StationTest, LifetimeTextsAndTheCurrentStation) {
    CSkinny& first = MakeStation();
    auto prompt = view.WaitFor(WM_SKINNY_PROMPT_TEXT, 1000);
    ASSERT_TRUE(prompt.has_value());
    EXPECT_EQ(prompt->text, " " + first.GetRegisteringText());
    EXPECT_EQ(CSkinny::Current(), &first);
    Connected();

    // A second station becomes current; the first one stops talking.
    auto second = std::make_unique<CSkinny>(view.Handle(), 0, cm.Port(), cm.Address(), kMac,
                                            kDeviceType, settings);
    // Creating the second station is enough to make it current and to close the first one's
    // connection, as the next two checks show.
    EXPECT_EQ(CSkinny::Current(), second.get());
    EXPECT_TRUE(cm.WaitForPeerClose(5000));
    EXPECT_FALSE(first.HasReceiveThread());
    station.reset();
    EXPECT_EQ(CSkinny::Current(), second.get());  // the first's end leaves it alone
    // Clears what both stations posted so far, so that the list below comes from the second
    // destructor alone.
    view.TakeAll();
    second.reset();
    EXPECT_EQ(CSkinny::Current(), nullptr);
    // The destructor blanks every text on the view.
    auto posted = view.TakeAll();
    std::vector<uint32_t> ids;
    for (auto& m : posted) {
        ids.push_back(m.msg);
        EXPECT_EQ(m.text, "");
    }
    EXPECT_EQ(
        ids, (std::vector<uint32_t>{WM_SKINNY_PROMPT_TEXT, WM_SKINNY_LINE_TEXT, WM_SKINNY_LINE_TEXT,
                                    WM_SKINNY_STATUS_TEXT, WM_SKINNY_DATE_TEXT}));
}

TEST_F(StationTest, ThreadTimersEndWithTheConnection) {
    auto& clock = manualClock;
    CSkinny& s = MakeStation(clock);
    Connected();
    std::atomic<int> fired{0};
    std::promise<void> first;
    // May fire more than once, so the promise is set on the first firing only; setting it again
    // would throw.
    s.SetThreadTimer(7, 1000, [&] {
        if (++fired == 1) first.set_value();
    });
    clock.Advance(std::chrono::milliseconds(1000));
    ASSERT_EQ(first.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    s.CloseConnection();
    // With the connection closed its receive thread is gone, so this count is final unless a later
    // thread takes the timer over.
    int seen = fired;
    clock.Advance(std::chrono::milliseconds(5000));
    Connected();  // a new receive thread does not inherit the old timers
    clock.Advance(std::chrono::milliseconds(5000));
    // That a timer does not fire cannot be waited for. Timer 8 serves as a marker: once it has
    // fired on the new thread, an inherited timer 7, due earlier, would have fired too.
    std::promise<void> settled;
    s.SetThreadTimer(
        8, 1, [&] { settled.set_value(); }, false);
    clock.Advance(std::chrono::milliseconds(1));
    ASSERT_EQ(settled.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(fired.load(), seen);
}

TEST_F(StationTest, SendsFromSeveralThreadsNeverInterleave) {
    CSkinny& s = Connected();
    constexpr int kEach = 200;
    // One thread sends capabilities and the other keep-alives, so a mix-up would put bytes of one
    // kind into a frame of the other.
    auto sender = [&](bool caps) {
        for (int i = 0; i < kEach; ++i)
            EXPECT_TRUE(caps ? s.SendStationCapabilitiesResMsg() : s.SendStationKeepAliveMsg());
    };
    std::thread a(sender, true), b(sender, false);
    a.join();
    b.join();
    for (int i = 0; i < kEach; ++i) {
        auto caps = cm.WaitForMessage(0x10, 5000);
        ASSERT_TRUE(caps.has_value());
        // Comparing the whole message, not just its id, also catches foreign bytes in the middle
        // of a frame.
        EXPECT_EQ(caps->message, sccp_expect::CapabilitiesRes());
        ASSERT_TRUE(cm.WaitForMessage(0x00, 5000).has_value());
    }
    EXPECT_TRUE(cm.Failures().empty());
}

TEST_F(StationTest, EachMessageLeavesAtOnceInASegmentOfItsOwn) {
    // Back-to-back messages neither wait for the CallManager's acknowledgement
    // nor go out in pieces. The connection itself says it never waits (on
    // loopback the acknowledgement mostly comes before the next message, so
    // waiting for it merges messages only now and then); fewer messages than
    // a new connection's congestion window (10 segments) may be in flight at
    // once, so each has a segment of its own whenever the acknowledgements
    // come.
    CSkinny& s = Connected();
    // The station runs in this process, so its socket can be found and asked directly. Exactly one
    // is expected, or the option might be read from a different connection. The name hides the
    // fixture's station here.
    const std::vector<int> station = cm.StationSocketsHere();
    ASSERT_EQ(station.size(), 1u);
    int noDelay = 0;
    socklen_t length = sizeof noDelay;
    ASSERT_EQ(getsockopt(station[0], IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
    EXPECT_EQ(noDelay, 1) << "messages wait for the acknowledgement of the one before";
    constexpr int kMessages = 8;
    // Even rounds send a keep-alive and odd ones capabilities, so neighbouring messages differ.
    for (int i = 0; i < kMessages; ++i)
        ASSERT_TRUE(i % 2 ? s.SendStationCapabilitiesResMsg() : s.SendStationKeepAliveMsg());
    for (int i = 0; i < kMessages; ++i)
        ASSERT_TRUE(cm.WaitForMessage(i % 2 ? 0x10 : 0x00, 5000).has_value());
    // Merged messages would give fewer segments, pieces twice as many; a
    // probe for a late acknowledgement may repeat one.
    EXPECT_EQ(cm.Received().size(), size_t(kMessages));
    // For 8 messages the count must lie between 8 and 11. Two merged messages would give 7, and
    // cutting every message in two would give 16.
    EXPECT_GE(cm.DataSegmentsIn(), uint32_t(kMessages));
    EXPECT_LT(cm.DataSegmentsIn(), uint32_t(kMessages + kMessages / 2));
}

TEST_F(StationTest, AFrameThatCannotBeFinishedEndsTheConnection) {
    // Must be set before Connected() builds the station. The short limit lets a send into a full
    // buffer give up quickly.
    settings.nSendTimeoutMs = 50;
    CSkinny& s = Connected();
    cm.SetReading(false);  // the CallManager stops reading; the send buffer fills
    // Counts the sends that reported success; the upper limit ends the loop if the buffer never
    // fills.
    size_t sent = 0;
    while (s.SendStationCapabilitiesResMsg() && sent < 1000000) ++sent;
    cm.SetReading(true);
    for (int i = 0; i < 2000 && cm.Received().size() < sent; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(cm.Failures().empty());
    auto received = cm.Received();
    // Every send that returned true must arrive whole, and the one that returned false must not
    // show up as a message.
    ASSERT_EQ(received.size(), sent);
    for (auto& m : received) EXPECT_EQ(m.id, 0x10u);
    // How much of the last frame still fitted depends on the system's buffers, so either outcome
    // is allowed, and the trace tells which one happened.
    if (TraceText().find("CSkinny::SendSkinnyMessage - frame cut after") != std::string::npos) {
        // Part of a frame went out: nothing may follow it, the connection ends.
        EXPECT_FALSE(s.SendStationKeepAliveMsg());
        ASSERT_TRUE(cm.WaitForPeerClose(10000));
        EXPECT_LT(cm.TrailingBytesAtClose(), 304u);
        EXPECT_TRUE(view.WaitFor(WM_RESET_SKINNY, 5000).has_value());
    } else {
        // Nothing of the frame went out: the stream is still whole.
        EXPECT_TRUE(s.SendStationKeepAliveMsg());
        EXPECT_TRUE(cm.WaitForMessage(0x00, 5000).has_value());
    }
}

TEST_F(StationTest, ScriptedCallManagerAnswersUntilSilentAndReportsMissedExpectations) {
    Dispatched got;
    CSkinny& s = MakeStation();
    got.Attach(s);
    Connected();
    // From now on cm answers a keep-alive by itself, until Silence() is played.
    cm.AutoReply(0x00, {Frame(0x100)});
    ASSERT_TRUE(s.SendStationKeepAliveMsg());
    // The answer has to arrive before silence is set, or the first keep-alive might go unanswered
    // as well.
    for (int i = 0; i < 400 && got.Ids().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cm.Play({SCM::Silence()});
    ASSERT_TRUE(cm.WaitScript(5000));
    ASSERT_TRUE(s.SendStationKeepAliveMsg());
    // The two keep-alives satisfy the first two expectations. The third is meant to fail after its
    // short wait, which makes WaitScript() return false and leaves one entry in Failures().
    cm.Play({SCM::Expect(0x00), SCM::Expect(0x00), SCM::Expect(0x55, 50)});
    EXPECT_FALSE(cm.WaitScript(5000));
    EXPECT_EQ(cm.Failures(), (std::vector<std::string>{"expected message 0x55 did not come"}));
    // Only the first KeepAlive was answered; both were recorded with their time.
    EXPECT_EQ(got.Ids(), (std::vector<uint32_t>{0x100}));
    auto received = cm.Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_LE(received[0].at, received[1].at);
    EXPECT_EQ(received[1].connection, 1);
}

TEST_F(StationTest, RegisteringTextFollowsTheLanguage) {
    // An English "Register" in any case becomes "Registering...", while other words just get the
    // dots. A missing text falls back to its id, which gets the dots too.
    struct Case {
        const char* translation;  // nullptr: the language has no such text
        const char* expected;
    } cases[] = {{"Register", "Registering..."},
                 {"REGISTER", "Registering..."},
                 {"Anmelden", "Anmelden..."},
                 {nullptr, "idPromptRegistering..."}};
    const char* before = getenv("ZARN_RESOURCES");
    // Copied because setenv() may invalidate the pointer from getenv(); afterwards before only
    // tells whether the variable was set.
    std::string previous = before ? before : "";
    setenv("ZARN_RESOURCES", home.Path().c_str(), 1);
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // A new name per case, Test1 to Test4, each with a file of its own, so no case reads the
        // text of another.
        std::string language = "Test" + std::to_string(++n);
        std::string dir = home.File("Locale/" + language);
        ASSERT_TRUE(zarn::platform::MakeDirs(dir));
        std::string entry = c.translation
                                ? std::string("<string id=\"idPromptRegistering\" value=\"") +
                                      c.translation + "\"/>"
                                : "";
        ASSERT_TRUE(WriteFile(dir + "/" + language + ".xml", "<strings>" + entry + "</strings>"));
        ASSERT_EQ(theApp.Strings().ReadLanguageFile(language), 0);
        EXPECT_EQ(MakeStation().GetRegisteringText(), c.expected);
    }
    // An unset variable is removed again rather than left empty, since the two are not the same to
    // a reader of the environment.
    if (before)
        setenv("ZARN_RESOURCES", previous.c_str(), 1);
    else
        unsetenv("ZARN_RESOURCES");
    // theApp is shared by all tests in the process, so the default language is loaded again, and
    // only now that the resource path is back.
    theApp.Strings().LoadLanguage(CStringTable::kDefaultLanguage);
}

TEST_F(StationTest, ClosingWhileHoldingTheStationLockLetsAWaitingHandlerEnd) {
    std::promise<void> entered, go;
    std::atomic<bool> done{false};
    CSkinny& s = MakeStation();
    s.SetMessageObserver([&](const skinny::Message&) {
        entered.set_value();
        go.get_future().wait();
        std::lock_guard lock(s.StationLock());  // as every handler does
        done = true;
    });
    Connected();
    ASSERT_TRUE(cm.SendFrame(0x100));
    entered.get_future().wait();
    // Taken while the handler is still parked on go. If go were set first, the handler could
    // finish before this thread had the lock, and nothing would be tested.
    std::lock_guard lock(s.StationLock());
    go.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the handler waits for the lock
    // Waits for the receive thread, whose handler needs the lock held here. Unless the lock is
    // given up during that wait, the two block each other forever.
    s.CloseConnection();
    EXPECT_TRUE(done);
    EXPECT_FALSE(s.HasReceiveThread());
    // The lock must be held again on return, as the lock_guard above still counts on releasing it.
    EXPECT_TRUE(s.StationLock().HeldByThisThread());
}
