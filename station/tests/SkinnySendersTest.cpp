/*
 * Calls the station's send methods and checks both what reaches a scripted CallManager and what
 * lands in the trace. A typical test prepares the station's state, calls a sender, waits on the
 * fake for the message id and compares the whole message with one built by the expect helpers.
 * State has to be set before the send, because messages take their line, call reference, address
 * and port from it. Other tests cover registration, the choice of announced address and port, and
 * sends that are refused or have no connection.
 */
#include <arpa/inet.h>

#include <functional>
#include <future>

#include "StationFakes.h"
#include "StationMessages.h"

using namespace zarn::testsupport;
namespace expect = zarn::testsupport::sccp_expect;

namespace {
const std::array<uint8_t, 4> kIp = {10, 1, 2, 3};
}

TEST_F(StationTest, EveryOutboundMessageMatchesItsTable) {
    CSkinny& s = Connected();
    // The two status requests translate a button position into its instance: called with 3 below,
    // they must put 5 in the message, while their trace text still shows 3.
    s.SetButton(3, 5, 9);  // position 3: instance 5, a line
    s.SetSlot(0, 0x1234, 1, false);
    s.SetSlot(1, 0x5678, 2, false);
    s.SetCallState(0, 1);  // current slot 1, no call up
    s.SetNumberOfLines(2);
    // OpenReceiveChannelAck carries this id; the tests further down that leave it unset expect 0
    // in its place.
    s.SetPassThruPartyId(0xABCDEF);
    s.SetLocalRtpPort(20000);

    struct Case {
        const char* name;
        // Returns true when the message went out, whatever sense the sender's own result has.
        std::function<bool(CSkinny&)> send;
        // The whole message, beginning with its 32-bit id. The loop reads the id from here to know
        // what to wait for.
        Bytes expected;
        // nullptr leaves the trace unchecked, as in the row with the cut EnblocCall, where the
        // bytes are the point: 30 digits go in and 23 come out.
        const char* trace;
    } cases[] = {
        {"KeepAlive", [](CSkinny& s) { return s.SendStationKeepAliveMsg(); }, expect::IdOnly(0x00),
         "--> KeepAlive message."},
        {"KeypadButton #", [](CSkinny& s) { return s.SendStationKeypadButtonMsg(15); },
         expect::KeypadButton(15), "--> KeypadButtonMsg: [15]"},
        {"EnblocCall", [](CSkinny& s) { return s.SendStationEnblocCallMsg("18003569377"); },
         expect::EnblocCall("18003569377"), "--> StationEnblocCall: [18003569377]"},
        {"EnblocCall cut to its field",
         [](CSkinny& s) { return s.SendStationEnblocCallMsg(std::string(30, '5')); },
         expect::EnblocCall(std::string(23, '5')), nullptr},
        {"Stimulus", [](CSkinny& s) { return s.SendStationStimulusMsg(15, 1); },
         expect::Stimulus(15, 1), "--> StationStimulus message."},
        {"OffHook starts a call on the call plane's line",
         [](CSkinny& s) { return s.SendStationOffHookMsg(); }, expect::OffHook(1, 0),
         "--> OffHookMsg"},
        {"OffHook for a given call",
         [](CSkinny& s) { return s.SendStationOffHookMsgForCall(2, 0x5678); },
         expect::OffHook(2, 0x5678), nullptr},
        {"OnHook names the current slot's call",
         [](CSkinny& s) { return s.SendStationOnHookMsg(); }, expect::OnHook(2, 0x5678),
         "--> StationOnHookMsg"},
        {"SpeedDialStatReq", [](CSkinny& s) { return s.SendStationSpeedDialStatReqMsg(3); },
         expect::SpeedDialStatReq(5), "--> SpeedDial Status Request message, nLineNumber=3."},
        {"LineStatReq", [](CSkinny& s) { return s.SendStationLineStatReqMsg(3); },
         expect::LineStatReq(5), "--> LineStatus Request message, line 3"},
        {"ConfigStatReq", [](CSkinny& s) { return s.SendStationConfigStatReqMsg(); },
         expect::IdOnly(0x0C), "--> ConfigStatReqMessage"},
        {"TimeDateReq", [](CSkinny& s) { return s.SendStationTimeDateReqMsg(); },
         expect::IdOnly(0x0D), "--> StationTimeDateReqMsg"},
        {"ButtonTemplateReq", [](CSkinny& s) { return s.SendStationButtonTemplateReqMsg(); },
         expect::IdOnly(0x0E), "--> ButtonTemplateReqMsg"},
        {"CapabilitiesRes", [](CSkinny& s) { return s.SendStationCapabilitiesResMsg(); },
         expect::CapabilitiesRes(), "--> CapabilitiesResMsg"},
        {"OpenReceiveChannelAck",
         [](CSkinny& s) { return s.SendStationOpenReceiveChannelAckMsg(); },
         expect::OpenReceiveChannelAck(kIp, 20000, 0xABCDEF),
         "--> OpenChannel Ack - IP Address 10.1.2.3, port 20000 (local)"},
        {"SoftKeySetReq", [](CSkinny& s) { return s.SendStationSoftKeySetReqMsg(); },
         expect::IdOnly(0x25), "--> SoftKeySetReq message."},
        {"SoftKeyEvent for the current slot",
         [](CSkinny& s) { return s.SendStationSoftKeyEventMsg(10); },
         expect::SoftKeyEvent(10, 2, 0x5678), "--> SoftKeyEventMsg"},
        {"SoftKeyEvent for a given call",
         [](CSkinny& s) { return s.SendStationSoftKeyEventMsgForCall(11, 0x9999); },
         expect::SoftKeyEvent(11, 2, 0x9999), nullptr},
        {"SoftKeyTemplateReq", [](CSkinny& s) { return s.SendStationSoftKeyTemplateReqMsg(); },
         expect::IdOnly(0x28), "--> SoftKeyTemplateReq message."},
        {"RegisterAvailableLines",
         [](CSkinny& s) { return s.SendStationRegisterAvailableLinesMsg(); },
         expect::RegisterAvailableLines(2), "--> StationRegisterAvailableLinesMsg"},
        // Unregister answers in the opposite sense: false when it was sent.
        {"Unregister", [](CSkinny& s) { return !s.SendStationUnregisterMsg(); },
         expect::IdOnly(0x27), "--> UnregisterMsg"},
    };
    // All rows share one station and one connection. EnblocCall, OffHook and SoftKeyEvent each
    // occur twice with different contents, so a wait has to yield the next message of that id and
    // not the earlier one again.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // ASSERT rather than EXPECT: after a failed send there is nothing to wait for, and got
        // must hold a value before it is dereferenced.
        ASSERT_TRUE(c.send(s));
        auto got = cm.WaitForMessage(ReadU32(c.expected, 0), 5000);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->message, c.expected);
        if (c.trace) {
            EXPECT_TRUE(Traced(c.trace)) << c.trace;
        }
    }
    // Set by the KeepAlive in the first row. None of the later sends, Unregister included, may
    // clear it.
    EXPECT_TRUE(s.IsKeepAliveOutstanding());
    EXPECT_TRUE(cm.Failures().empty());
}

TEST_F(StationTest, RegisterOpensTheConnectionAndAnnouncesTheStation) {
    CSkinny& s = MakeStation();
    int natRefreshes = 0;
    // The view answers the NAT refresh while another thread of it waits for
    // the station lock: the refresh must not be made while the lock is held.
    std::future<std::string> viewThread;
    bool lockFreeDuringRefresh = false;
    view.SetSendHandler([&](const zarn::platform::WindowMessage& m) {
        // The comparison adds 1 for a NAT refresh and 0 for another message, so the count stays
        // right if the station sends the view something else.
        natRefreshes += m.msg == WM_REFRESH_NAT_PORT;
        // The future is declared outside the handler because one from std::async blocks in its
        // destructor until the task ends. A local one would hang here if the sender held the lock:
        // the task would wait for the lock, and the sender for this handler to return.
        viewThread = std::async(std::launch::async, [&] { return s.GetLineText(0); });
        // If the lock is held, the wait runs out and the flag stays false, so the test fails
        // instead of deadlocking. GetLineText then finishes once the sender lets go of the lock.
        lockFreeDuringRefresh =
            viewThread.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        return 0;
    });
    ASSERT_TRUE(s.SendStationRegisterMsg());
    EXPECT_TRUE(lockFreeDuringRefresh);
    auto got = cm.WaitForMessage(0x01, 5000);
    ASSERT_TRUE(got.has_value());
    // "SEP" and exactly 12 MAC characters although the MAC text is longer.
    EXPECT_EQ(got->message, expect::Register("00AABBCCDDEE", kIp, kDeviceType));
    // Exactly one refresh per registration; a second would be as wrong as none.
    EXPECT_EQ(natRefreshes, 1);
    // A successful registration also leaves the receive thread in place; the refused one in the
    // next test must not.
    EXPECT_TRUE(s.HasReceiveThread());
    for (const char* line :
         {"SendStationRegisterMsg - started", "SendStationRegisterMsg - TCP socket opened.",
          "  - MAC:00AABBCCDDEE ", "--> Register message."})
        EXPECT_TRUE(Traced(line)) << line;
    EXPECT_TRUE(Traced("Registering with CallManager at 127.0.0.1:" + std::to_string(cm.Port())));
}

TEST_F(StationTest, RegisterFailsWhenTheCallManagerRefuses) {
    uint16_t port;
    {
        // Used only to obtain a port number. The fake is destroyed at the end of this block, so
        // the connection attempt below goes to a port it no longer serves.
        ScriptedCallManager gone;
        port = gone.Port();
    }
    // Built by hand because the station has to point at the abandoned port and not at the
    // fixture's own CallManager.
    station =
        std::make_unique<CSkinny>(view.Handle(), 0, port, "127.0.0.1", kMac, kDeviceType, settings);
    EXPECT_FALSE(station->SendStationRegisterMsg());
    EXPECT_FALSE(station->HasReceiveThread());
    EXPECT_FALSE(Traced("--> Register message."));
}

TEST_F(StationTest, OpenReceiveChannelAckAnnouncesThePublicPortOnlyBehindNat) {
    // Both flags are needed for the public port: only the last row expects 40000, while either
    // flag alone leaves the local RTP port 20000.
    struct Case {
        bool natTraversal, behindNat;
        uint32_t port;
        const char* how;
    } cases[] = {{false, false, 20000, "local"},
                 {true, false, 20000, "local"},
                 {false, true, 20000, "local"},
                 {true, true, 40000, "NATed"}};
    CSkinny& s = Connected();
    s.SetLocalRtpPort(20000);
    for (auto& c : cases) {
        // Works on a copy, so the fixture's settings stay as they were and each row sets both
        // flags afresh.
        CSkinnySettings nat = settings;
        nat.bNatTraversal = c.natTraversal;
        nat.bBehindNat = c.behindNat;
        nat.nNatPublicPort = 40000;
        // Settings are replaced while the connection is up, and the next acknowledgement must
        // already follow them.
        s.SetSettings(nat);
        ASSERT_TRUE(s.SendStationOpenReceiveChannelAckMsg());
        auto got = cm.WaitForMessage(0x22, 5000);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->message, expect::OpenReceiveChannelAck(kIp, c.port, 0));
        EXPECT_TRUE(Traced(std::string("--> OpenChannel Ack - IP Address 10.1.2.3, port ") +
                           std::to_string(c.port) + " (" + c.how + ")"));
    }
}

// Register and OpenReceiveChannelAck carry the local address of the
// CallManager connection (loopback here) unless the user chose an address or
// the phone announces its public address behind NAT. The " IP: " line and the
// address the dialogs read follow it; before connecting they give the
// application's address.
TEST_F(HostedStationTest, AnnouncedAddressIsTheConnectionsUnlessChosenOrPublic) {
    struct Case {
        const char* what;
        const char* local;  // the address the application gives
        bool fromConnection;
        bool behindNat;
        std::array<uint8_t, 4> announced;
        const char* trace;  // nullptr: neither line
    } cases[] = {
        {"no choice: the connection's address",
         "10.1.2.3",
         true,
         false,
         {127, 0, 0, 1},
         "CSkinny - announcing 127.0.0.1, the local address of the CallManager connection "
         "(adapter address 10.1.2.3)"},
        {"chosen and another route: kept, with a warning",
         "10.1.2.3",
         false,
         false,
         {10, 1, 2, 3},
         "CSkinny - the chosen local address 10.1.2.3 is not the local address of the "
         "CallManager connection (127.0.0.1); media may not reach the phone"},
        {"chosen and the same", "127.0.0.1", false, false, {127, 0, 0, 1}, nullptr},
        {"public address behind NAT", "198.51.100.7", true, true, {198, 51, 100, 7}, nullptr},
    };
    // Settings are filled in before MakeHosted, and each row gets a station of its own, so an
    // address learned from one connection does not reach the next row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        settings.sLocalIpAddress = c.local;
        settings.bAddressFromConnection = c.fromConnection;
        settings.bNatTraversal = settings.bBehindNat = c.behindNat;
        settings.nNatPublicPort = 40000;
        CSkinny& s = MakeHosted();
        // inet_pton returns 1 on success and stores the address in network byte order, which is
        // therefore the order GetLocalAddress has to use.
        in_addr local{};
        ASSERT_EQ(inet_pton(AF_INET, c.local, &local), 1);
        EXPECT_EQ(s.GetLocalAddress(), local.s_addr);
        // The trace keeps growing across rows. Remembering its length lets the checks below look
        // only at what this row added, so a line from the first row cannot count for the third.
        const size_t traceBefore = TraceText().size();
        ASSERT_TRUE(s.Register());
        auto registered = cm.WaitForMessage(0x01, 5000);
        ASSERT_TRUE(registered.has_value());
        EXPECT_EQ(registered->message, expect::Register("00AABBCCDDEE", c.announced, kDeviceType));
        const std::string dotted =
            std::to_string(c.announced[0]) + "." + std::to_string(c.announced[1]) + "." +
            std::to_string(c.announced[2]) + "." + std::to_string(c.announced[3]);
        // Behind NAT this line shows the public address but still port 20000, while the
        // acknowledgement below carries 40000.
        EXPECT_EQ(s.GetLineText(0), " IP: " + dotted + " : 20000");
        s.SetLocalRtpPort(20000);
        ASSERT_TRUE(s.SendStationOpenReceiveChannelAckMsg());
        auto ack = cm.WaitForMessage(0x22, 5000);
        ASSERT_TRUE(ack.has_value());
        EXPECT_EQ(ack->message,
                  expect::OpenReceiveChannelAck(c.announced, c.behindNat ? 40000 : 20000, 0));
        const std::string trace = TraceText().substr(traceBefore);
        if (c.trace) {
            // The leading separator and the trailing newline pin the message to its full text, so
            // extra words at either end would fail.
            EXPECT_NE(trace.find(std::string(" - ") + c.trace + "\n"), std::string::npos) << trace;
        }
        // Checks both directions: both possible lines contain these words, so a row with nullptr
        // also proves that neither was written.
        EXPECT_EQ(c.trace != nullptr, trace.find("CallManager connection") != std::string::npos)
            << trace;
    }
}

TEST_F(StationTest, WithoutAConnectionSendersFailSilentlyButUnregisterStillReports) {
    CSkinny& s = MakeStation();
    std::vector<int> events;
    // Packs code and reference into one number: code 4 with reference 0 becomes 4000.
    s.SetApiEventSink([&](int code, uint32_t ref) { events.push_back(code * 1000 + int(ref)); });
    EXPECT_FALSE(s.SendStationKeepAliveMsg());
    EXPECT_FALSE(s.SendStationOffHookMsg());
    EXPECT_FALSE(s.SendStationCapabilitiesResMsg());
    EXPECT_FALSE(s.SendStationOpenReceiveChannelAckMsg());
    // A keep-alive that could not be sent must not count as waiting for an answer.
    EXPECT_FALSE(s.IsKeepAliveOutstanding());
    EXPECT_FALSE(Traced("--> KeepAlive message."));
    EXPECT_FALSE(Traced("--> OffHookMsg"));
    // Unlike the other senders tried here, this one leaves a line in the trace when it fails.
    EXPECT_TRUE(Traced("Failed to send out SendStationOpenReceiveChannelAckMsg message"));

    EXPECT_TRUE(s.SendStationUnregisterMsg());  // true: the send failed
    // Unregister is traced even though nothing was sent, whereas the failed KeepAlive and OffHook
    // above leave no such line.
    EXPECT_TRUE(Traced("--> UnregisterMsg"));
    // The list covers the whole test, so the four failed senders must have raised no event.
    EXPECT_EQ(events, (std::vector<int>{4000}));
}

TEST_F(StationTest, DigitsKeyedDuringACallStayOutOfTheTrace) {
    CSkinny& s = Connected();
    ASSERT_TRUE(s.SendStationKeypadButtonMsg(7));
    EXPECT_TRUE(Traced("--> KeypadButtonMsg: [7]"));
    // The first argument says whether a call is up and the second is the current slot.
    s.SetCallState(1, 0);  // a call is up: a voicemail PIN, say
    for (int digit : {4, 3, 2, 1}) ASSERT_TRUE(s.SendStationKeypadButtonMsg(digit));
    // Five messages: the 7 and the four digits of the call. Hiding digits from the trace must not
    // stop them from being sent.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(cm.WaitForMessage(0x03, 5000).has_value());
    std::string trace = TraceText();
    // The 7 is left out because it was keyed before the call and is expected in the trace.
    for (int digit : {4, 3, 2, 1})
        EXPECT_EQ(trace.find("KeypadButtonMsg: [" + std::to_string(digit) + "]"),
                  std::string::npos);
    EXPECT_TRUE(Traced("--> KeypadButtonMsg"));
}

TEST_F(StationTest, OutOfRangeButtonPositionsAreRefused) {
    CSkinny& s = Connected();
    for (int position : {-1, 9, 1000}) {
        EXPECT_FALSE(s.SendStationLineStatReqMsg(position));
        EXPECT_FALSE(s.SendStationSpeedDialStatReqMsg(position));
    }
    // Serves as an end marker. TCP keeps the order, so a request sent by mistake would arrive
    // before this KeepAlive and appear in ReceivedIds; the list must hold the KeepAlive alone.
    s.SendStationKeepAliveMsg();
    ASSERT_TRUE(cm.WaitForMessage(0x00, 5000).has_value());
    EXPECT_EQ(cm.ReceivedIds(), (std::vector<uint32_t>{0x00}));
}
