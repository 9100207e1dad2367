// The media messages against one station and the scripted CallManager: the
// channel each message creates, updates or deletes, what goes back to the
// CallManager, and the peers that are refused.
#include <condition_variable>
#include <mutex>

#include "AudioBackend.h"
#include "MediaChannel.h"
#include "MediaMessages.h"
#include "RTPSession.h"
#include "RtpTestPeer.h"
#include "StationFakes.h"

using namespace zarn::testsupport;
using namespace media_msg;
namespace rtptest = zarn::rtptest;

namespace {

// Builds a new backend on each call. MediaStation uses it by default, and HeldTeardownBackend
// forwards its calls to one.
std::shared_ptr<zarn::media::IAudioBackend> NullBackend() {
    zarn::media::BackendConfig config;
    config.name = "null";
    return zarn::media::CreateAudioBackend(config);
}

// Null devices whose playback stream, once armed, waits in its destructor
// until released: a channel being torn down is held right there.
class HeldTeardownBackend final : public zarn::media::IAudioBackend {
public:
    // To be called once per teardown to hold. Clearing m_held here keeps a later WaitHeld from
    // returning at once because of the teardown before.
    void Arm() {
        std::lock_guard lock(m_lock);
        m_armed = true;
        m_held = false;
    }
    bool WaitHeld(int timeoutMs) {
        std::unique_lock lock(m_lock);
        // The predicate is checked before sleeping, so a destructor that got there first is still
        // noticed. The result is false if no playback stream reached its destructor in time.
        return m_wake.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_held; });
    }
    void Release() {
        std::lock_guard lock(m_lock);
        // The destructor waits for exactly this flag to drop. Streams destroyed after this pass
        // straight through until the next Arm.
        m_armed = false;
        m_wake.notify_all();
    }

    const char* Name() const override { return "held"; }
    std::unique_ptr<zarn::media::IPcmOutput> OpenOutput(const zarn::media::PcmFormat& format,
                                                        int& error) override {
        auto inner = m_inner->OpenOutput(format, error);
        // A failed open stays null, with the error set by the inner backend; only a real stream is
        // wrapped.
        return inner ? std::make_unique<Output>(*this, std::move(inner)) : nullptr;
    }
    std::unique_ptr<zarn::media::IPcmInput> OpenInput(const zarn::media::PcmFormat& format,
                                                      int& error) override {
        return m_inner->OpenInput(format, error);
    }
    bool GetVolume(uint32_t& volume) override { return m_inner->GetVolume(volume); }
    bool SetVolume(uint32_t volume) override { return m_inner->SetVolume(volume); }
    const zarn::platform::IClock& Clock() const override { return m_inner->Clock(); }

private:
    // Keeps a plain reference to the backend, whose lock it takes while being destroyed, so the
    // backend has to outlive its streams.
    struct Output final : zarn::media::IPcmOutput {
        Output(HeldTeardownBackend& b, std::unique_ptr<zarn::media::IPcmOutput> o)
            : backend(b), out(std::move(o)) {}
        // The body runs before the members are destroyed, so the inner stream still exists while
        // the teardown is held here.
        ~Output() override {
            std::unique_lock lock(backend.m_lock);
            if (!backend.m_armed) return;
            backend.m_held = true;
            backend.m_wake.notify_all();
            // Waiting gives up m_lock, which lets the test thread get through WaitHeld and
            // Release; if the lock were kept, neither could proceed.
            backend.m_wake.wait(lock, [&] { return !backend.m_armed; });
        }
        bool Write(const uint8_t* data, size_t bytes) override { return out->Write(data, bytes); }
        void Abort() override { out->Abort(); }
        void Resume() override { out->Resume(); }
        HeldTeardownBackend& backend;
        std::unique_ptr<zarn::media::IPcmOutput> out;
    };

    std::shared_ptr<zarn::media::IAudioBackend> m_inner = NullBackend();
    std::mutex m_lock;
    // Serves both directions: the destructor announces m_held and Release announces the end of
    // m_armed. Each waiter checks its own flag again after waking.
    std::condition_variable m_wake;
    bool m_armed = false;
    bool m_held = false;
};

// Appears in the traces as 16777343, the octets read with the first one lowest: 127 + 1 *
// 16777216.
constexpr Octets kLoopback = {127, 0, 0, 1};

// The count n must not exceed the size of the message. The cast matches the signed offset that
// iterators take.
Bytes FirstBytes(const Bytes& message, size_t n) {
    return Bytes(message.begin(), message.begin() + long(n));
}

}  // namespace

// Call MediaStation first in each test, as the helpers below work on the station it makes. Tests
// then pass messages in with Deliver and look at the channel, the acknowledgement and the voice
// route counters.
class MediaTest : public HostedStationTest {
protected:
    CSkinny& MediaStation(std::shared_ptr<zarn::media::IAudioBackend> backend = NullBackend()) {
        CSkinny& s = MakeHosted();
        Connected();
        // The backend is in place before the first media message, so the channels which that
        // message creates already use it. The default argument is evaluated per call, which gives
        // each station a backend of its own.
        s.SetAudioBackend(std::move(backend));
        return s;
    }
    // Sends one whole message (id first) and waits until it is handled.
    void Deliver(const Bytes& message) {
        // A failed ASSERT leaves only Deliver, not the test that called it, so later expectations
        // may fail as well.
        ASSERT_TRUE(cm.SendBytes(FrameMessage(message)));
        // The message is handled on the station's receiving side. Without this wait the caller
        // would look at the channel before the message had any effect.
        ASSERT_TRUE(station->WaitReceiveIdle(5000));
    }
    // The port of the next OpenReceiveChannelAck (0: none came).
    uint32_t AckedPort(uint32_t passThruPartyId) {
        auto ack = cm.WaitForMessage(0x22, 5000);
        if (!ack) return 0;
        // The port is not known beforehand, so it is read from byte 12 and put into the expected
        // message. The comparison then checks the address, the party id and the layout around it,
        // and callers check the port itself.
        const uint32_t port = ReadU32(ack->message, 12);
        EXPECT_EQ(ack->message,
                  sccp_expect::OpenReceiveChannelAck({10, 1, 2, 3}, port, passThruPartyId));
        return port;
    }
    // The send side starts capturing on its own thread.
    bool Capturing() {
        // The session is looked up anew on each try, so a channel that does not exist yet counts
        // as not capturing instead of being dereferenced.
        return WaitUntil([&] {
            CRTPSession* session = Session();
            return session && session->IsCapturing();
        });
    }
    // The local shared_ptr ends on return, so the raw pointer is good only while the station or
    // the test still holds the channel. Fetch it again after a message that may have deleted the
    // channel.
    CRTPSession* Session() {
        auto channel = station->GetMediaChannel();
        return channel ? channel->Session() : nullptr;
    }
};

TEST_F(MediaTest, OpenReceiveChannelAnswersWithABoundPortAndReceivesWithoutAPeer) {
    MediaStation();
    Deliver(OpenReceiveChannel(0x1234, kMuLaw, 30, 7));
    const uint32_t port = AckedPort(0x1234);
    // RTP by convention takes an even port and leaves the odd one above it to RTCP, so 32766 is
    // the last usable port below 32768.
    EXPECT_GE(port, 16384u);
    EXPECT_LE(port, 32766u);
    EXPECT_EQ(port % 2, 0u);
    CRTPSession* session = Session();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->LocalPort(), port);
    EXPECT_FALSE(CZARNApp::IsPortAvailable(0, int(port)));  // the channel holds it
    EXPECT_FALSE(session->IsCapturing());                   // no peer yet
    EXPECT_EQ(session->CodecKind(), kCodecKindMuLaw);
    EXPECT_EQ(host.voiceRouteOn, 1);  // the voice route comes with the channel
    EXPECT_TRUE(
        Traced("<-- StationOpenReceiveChannelID: conferenceID = 7, passThruPartyID = 4660, "
               "millisecondPacketSize = 30, compressionType = 4, qualifierIn.ecValue = 0, "
               "qualifierIn.g723BitRate = 0"));
    EXPECT_TRUE(Traced("    UpdateSocket: LocalPort = 50462986:" + std::to_string(port) +
                       ", Remote = 0:0"));
    EXPECT_TRUE(Traced("Posted message to start receiving"));

    // A second one during the call moves the same channel to a new port.
    auto first = station->GetMediaChannel();
    Deliver(OpenReceiveChannel(0x1235, kMuLaw));
    const uint32_t second = AckedPort(0x1235);
    // Holding the first channel in a shared_ptr keeps its address from being used again, so equal
    // pointers do mean the same channel.
    EXPECT_EQ(station->GetMediaChannel(), first);
    EXPECT_EQ(Session()->LocalPort(), second);
    EXPECT_EQ(host.voiceRouteOn, 1);
}

// Each new channel gets the codec of the message that creates it, never the
// one before it.
TEST_F(MediaTest, CompressionTypeGivesTheCodecOfTheNewChannel) {
    MediaStation();
    struct Case {
        uint32_t compression;
        int32_t kind;
    } cases[] = {{kALaw, kCodecKindALaw}, {kG729, kCodecKindG729}, {kMuLaw, kCodecKindMuLaw},
                 {kALaw, kCodecKindALaw}, {0, kCodecKindMuLaw},    {99, kCodecKindMuLaw}};
    // The order of the rows matters: type 0 follows A-law, so the mu-law expected there cannot be
    // left over from the previous channel. Types 0 and 99 both end at mu-law.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.compression);
        Deliver(OpenReceiveChannel(1, c.compression));
        ASSERT_NE(Session(), nullptr);
        EXPECT_EQ(Session()->CodecKind(), c.kind);
        // Needed between rows, because an OpenReceiveChannel that finds a channel moves that one
        // instead of creating a new one.
        Deliver(CloseReceiveChannel());
        EXPECT_EQ(station->GetMediaChannel(), nullptr);
    }
}

TEST_F(MediaTest, StartMediaTransmissionWithoutAChannelCreatesOneAndTurnsTheVoiceRouteOn) {
    MediaStation();
    rtptest::LoopbackPeer peer;
    // The packet period comes from the setting if that is not 0 (30 wins over the message's 20),
    // else from the message (40), else it is 20 ms.
    struct Case {
        int setting;          // PacketSize [ms]
        uint32_t packetSize;  // in the message [ms]
        uint32_t compression;
        uint16_t period;  // [ms]
        int32_t kind;
        bool fromRegistry;
    } cases[] = {
        {0, 40, kALaw, 40, kCodecKindALaw, false},
        {0, 0, 77, 20, kCodecKindMuLaw, false},  // no packet time anywhere: 20 ms
        {30, 20, kG729, 30, kCodecKindG729, true},
    };
    const int localPort = rtptest::FreeUdpPort();
    station->SetLocalRtpPort(localPort);  // the application's port: no OpenReceiveChannel came
    int round = 0;
    for (const Case& c : cases) {
        // Puts both inputs into one number: setting 30 with packet size 20 shows as 30020.
        SCOPED_TRACE(c.setting * 1000 + c.packetSize);
        ++round;
        {
            // The receive thread is running while the setting changes, hence the lock. The change
            // has to come before the message, since the period is chosen when that is handled.
            std::lock_guard l(host.lock);
            host.app.m_nPacketSize = c.setting;
        }
        Deliver(StartMediaTransmission(9, kLoopback, peer.Port(), c.packetSize, c.compression));
        CRTPSession* session = Session();
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(session->CodecKind(), c.kind);
        EXPECT_EQ(session->PacketPeriod(), c.period);
        EXPECT_TRUE(Capturing());
        // Each round creates one channel and deletes it again, so both route counters have to
        // equal the round number.
        EXPECT_EQ(host.voiceRouteOn, round);
        // The row with a setting comes last, so its trace line cannot already be there when the
        // earlier rounds check that it is missing.
        EXPECT_EQ(Traced("  Will use packet size 30 (from registry)"), c.fromRegistry);
        auto packet = rtptest::ReceiveRtp(peer, 5000);  // the call is audible
        ASSERT_TRUE(packet);
        Deliver(StopMediaTransmission());
        EXPECT_EQ(station->GetMediaChannel(), nullptr);
        EXPECT_EQ(host.voiceRouteOff, round);
        // Packets of this round may still be queued at the peer; left there, they could pass for
        // the packet the next round waits for.
        peer.Drain(50);
    }
    EXPECT_TRUE(Traced("CSkinny::OnStartMediaTransmission - packet size 0 unusable; 20 ms used"));
    // Written for the last row: the trace gives the 20 ms found in the message, although the
    // channel used the 30 ms of the setting.
    EXPECT_TRUE(
        Traced("<-- StationStartMediaTransmissionID: RemoteIpAddress: (16777343) "
               "127.0.0.1, RemotePortNumber: " +
               std::to_string(peer.Port()) + ", PacketSize: 20, MediaPayloadType: 11"));
    EXPECT_TRUE(Traced("  Remote: (16777343) 127.0.0.1:" + std::to_string(peer.Port())));
    EXPECT_TRUE(Traced("  Local: (50462986) 10.1.2.3:" + std::to_string(localPort)));
}

TEST_F(MediaTest, OpenReceiveChannelAndStartMediaTransmissionMeetInOneChannelEitherWay) {
    MediaStation();
    rtptest::LoopbackPeer peer;

    // The usual order: the channel from OpenReceiveChannel is completed.
    Deliver(OpenReceiveChannel(5, kMuLaw));
    const uint32_t port = AckedPort(5);
    auto channel = station->GetMediaChannel();
    Deliver(StartMediaTransmission(5, kLoopback, peer.Port(), 20, kMuLaw));
    EXPECT_EQ(station->GetMediaChannel(), channel);
    EXPECT_EQ(host.voiceRouteOn, 1);  // switched once, when OpenReceiveChannel made the channel
    EXPECT_TRUE(Capturing());
    EXPECT_EQ(Session()->LocalPort(), port);
    EXPECT_TRUE(Traced("  UpdateSocket (1): " + std::to_string(port) + ", " +
                       std::to_string(peer.Port()) + ", 50462986, 16777343"));
    sockaddr_in from{};
    ASSERT_TRUE(peer.Receive(5000, &from));
    EXPECT_EQ(ntohs(from.sin_port), port);  // sent from the port the CallManager was told
    // StopMediaTransmission already deletes the channel, and CloseReceiveChannel then finds none.
    // The second half so starts without a channel.
    Deliver(StopMediaTransmission());
    Deliver(CloseReceiveChannel());
    channel.reset();  // the test's hold on the old session and its port

    // OpenReceiveChannel after StartMediaTransmission: the receive port moves,
    // the call goes on sending with its codec and period.
    {
        std::lock_guard l(host.lock);
        host.app.m_nPacketSize = 0;  // the CallManager's period holds
    }
    Deliver(StartMediaTransmission(6, kLoopback, peer.Port(), 30, kMuLaw));
    channel = station->GetMediaChannel();
    Deliver(OpenReceiveChannel(6, kALaw));
    const uint32_t moved = AckedPort(6);
    EXPECT_EQ(station->GetMediaChannel(), channel);
    CRTPSession* session = Session();
    EXPECT_EQ(session->LocalPort(), moved);
    EXPECT_TRUE(Capturing());
    // The message asked for A-law, but a channel that is already sending keeps the codec it was
    // created with.
    EXPECT_EQ(session->CodecKind(), kCodecKindMuLaw);
    EXPECT_EQ(session->PacketPeriod(), 30);
    // Packets keep coming, now from the new port.
    bool fromMovedPort = false;
    // Packets sent before the move may still be queued with the old source port, so one packet
    // proves nothing. At 30 ms each, 200 packets cover about 6 seconds.
    for (int i = 0; i < 200 && !fromMovedPort; ++i) {
        auto datagram = peer.Receive(5000, &from);
        ASSERT_TRUE(datagram);
        fromMovedPort = ntohs(from.sin_port) == moved;
    }
    EXPECT_TRUE(fromMovedPort);
}

TEST_F(MediaTest, PeersThatCannotBeSentToAreRefusedAndChangeNothing) {
    MediaStation();
    // Opens a channel without a peer, so that a refused peer that still had an effect would show
    // up as capturing, a new channel or another port.
    Deliver(OpenReceiveChannel(3, kMuLaw));
    const uint32_t port = AckedPort(3);
    auto channel = station->GetMediaChannel();
    struct Case {
        Octets address;
        // The message carries 32 bits. Cut to 16 bits, 65536 would become 0 and 4294967295 would
        // become 65535, which looks like a real port, so the range has to be checked on the full
        // value.
        uint32_t port;
        const char* line;
    } cases[] = {
        {{0, 0, 0, 0}, 4000, "remote 0.0.0.0:4000 refused (not known)"},
        {{255, 255, 255, 255}, 4000, "remote 255.255.255.255:4000 refused (broadcast)"},
        {{224, 0, 0, 1}, 4000, "remote 224.0.0.1:4000 refused (multicast)"},
        {{239, 255, 255, 250}, 4000, "remote 239.255.255.250:4000 refused (multicast)"},
        {{127, 0, 0, 1}, 0, "remote 127.0.0.1:0 refused (bad port)"},
        {{127, 0, 0, 1}, 65536, "remote 127.0.0.1:65536 refused (bad port)"},
        {{127, 0, 0, 1}, 0xFFFFFFFF, "remote 127.0.0.1:4294967295 refused (bad port)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Deliver(StartMediaTransmission(4, c.address, c.port, 20, kMuLaw));
        EXPECT_TRUE(
            Traced(std::string("CSkinny::OnStartMediaTransmission - ") + c.line + "; ignored"));
        EXPECT_EQ(station->GetMediaChannel(), channel);
        EXPECT_FALSE(Session()->IsCapturing());
        EXPECT_EQ(Session()->LocalPort(), port);
    }
    // Without a channel a refused peer makes none and leaves the route alone.
    Deliver(CloseReceiveChannel());
    Deliver(StartMediaTransmission(4, {224, 1, 2, 3}, 4000, 20, kMuLaw));
    EXPECT_EQ(station->GetMediaChannel(), nullptr);
    // Both counters stand at 1 from the channel opened at the start and closed just above; the
    // refused peer adds nothing to either.
    EXPECT_EQ(host.voiceRouteOn, 1);
    EXPECT_EQ(host.voiceRouteOff, 1);
}

TEST_F(MediaTest, StopAndCloseDeleteTheChannelAndItsVoiceRoute) {
    MediaStation();
    rtptest::LoopbackPeer peer;
    // Nothing to stop: no route change.
    Deliver(StopMediaTransmission());
    Deliver(CloseReceiveChannel());
    EXPECT_EQ(host.voiceRouteOff, 0);
    EXPECT_TRUE(Traced("<-- StationStopMediaTransmissionID"));
    EXPECT_TRUE(Traced("<-- StationCloseReceiveChannelID"));

    Deliver(OpenReceiveChannel(1, kMuLaw));
    const uint32_t port = AckedPort(1);
    Deliver(StartMediaTransmission(1, kLoopback, peer.Port(), 20, kMuLaw));
    Deliver(StopMediaTransmission());
    EXPECT_EQ(station->GetMediaChannel(), nullptr);
    EXPECT_TRUE(CZARNApp::IsPortAvailable(0, int(port)));  // the socket went with it
    EXPECT_EQ(host.voiceRouteOff, 1);
    sounds.playing = true;  // a tone still playing
    Deliver(CloseReceiveChannel());
    // CloseReceiveChannel stops a playing tone even though StopMediaTransmission has already
    // removed the channel. The route counter stays, since there was no channel to delete.
    EXPECT_EQ(sounds.stops, 1);
    EXPECT_EQ(host.voiceRouteOff, 1);

    // CloseReceiveChannel first: the channel goes, and its route with it.
    Deliver(StartMediaTransmission(2, kLoopback, peer.Port(), 20, kMuLaw));
    EXPECT_EQ(host.voiceRouteOn, 2);
    Deliver(CloseReceiveChannel());
    EXPECT_EQ(station->GetMediaChannel(), nullptr);
    EXPECT_EQ(sounds.stops, 1);  // nothing was playing
    EXPECT_EQ(host.voiceRouteOff, 2);
    Deliver(StopMediaTransmission());
    EXPECT_EQ(host.voiceRouteOff, 2);

    // A reset during a call ends the channel and its route too.
    Deliver(OpenReceiveChannel(3, kMuLaw));
    // Only the checks inside are wanted here; the port itself is not used.
    AckedPort(3);
    EXPECT_EQ(host.voiceRouteOn, 3);
    station->ResetSkinny(0, cm.Port(), cm.Address(), kMac, kDeviceType);
    EXPECT_EQ(station->GetMediaChannel(), nullptr);
    EXPECT_EQ(host.voiceRouteOff, 3);
}

// A channel is torn down outside the station lock: the user interface is
// never kept waiting while the session joins its threads.
TEST_F(MediaTest, TeardownLeavesTheStationLockFree) {
    auto backend = std::make_shared<HeldTeardownBackend>();
    // The test keeps its own pointer to the backend, because it has to arm and release it while
    // the station is using it.
    CSkinny& s = MediaStation(backend);
    for (const Bytes& closing : {StopMediaTransmission(), CloseReceiveChannel()}) {
        SCOPED_TRACE(ReadU32(closing, 0));
        Deliver(OpenReceiveChannel(1, kMuLaw));
        ASSERT_NE(s.GetMediaChannel(), nullptr);
        // Armed only once the channel exists, so that the teardown caused by the closing message
        // is the one that gets held.
        backend->Arm();
        // Deliver cannot be used here: it waits until the message is handled, and the handling is
        // stuck in the held destructor until Release.
        ASSERT_TRUE(cm.SendBytes(FrameMessage(closing)));
        ASSERT_TRUE(backend->WaitHeld(5000));
        {
            // Only tries the lock. If the teardown did hold it, a blocking lock would hang for
            // good, since Release comes further down. The block ends the hold before the teardown
            // goes on.
            std::unique_lock lock(s.StationLock(), std::try_to_lock);
            EXPECT_TRUE(lock.owns_lock());
        }
        EXPECT_EQ(s.GetMediaChannel(), nullptr);  // already taken out
        backend->Release();
        // The next round must not start until the receive thread has left this teardown.
        ASSERT_TRUE(s.WaitReceiveIdle(5000));
    }
}

TEST_F(MediaTest, ShortMediaMessagesAreDroppedWithATraceLine) {
    MediaStation();
    struct Case {
        Bytes message;
        const char* line;
    } cases[] = {
        {FirstBytes(OpenReceiveChannel(1, kMuLaw), 24),
         "CSkinny::OnMessage - message 0x105 of 24 bytes is too short (28); dropped"},
        {FirstBytes(StartMediaTransmission(1, kLoopback, 4000, 20, kMuLaw), 24),
         "CSkinny::OnMessage - message 0x8A of 24 bytes is too short (28); dropped"},
        {FirstBytes(StartMulticastMediaReception({239, 1, 2, 3}, 5000), 14),
         "CSkinny::OnMessage - message 0x101 of 14 bytes is too short (16); dropped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The message is cut before it is framed, so what the station gets is a whole frame whose
        // content is too short for its id.
        Deliver(c.message);
        EXPECT_TRUE(Traced(c.line));
    }
    EXPECT_EQ(station->GetMediaChannel(), nullptr);
    EXPECT_TRUE(SentSinceMark().empty());  // no acknowledgement, and the connection is still up
}

TEST_F(MediaTest, MulticastReceptionOnlyRecordsTheGroup) {
    MediaStation();
    Deliver(StartMulticastMediaReception({239, 1, 2, 203}, 5000));
    // The group is stored in the global theApp and not in the station, and no channel is made for
    // it.
    EXPECT_EQ(theApp.GetMulticastAddress(), "239.1.2.203");
    EXPECT_TRUE(Traced("<-- StationStartMulticastMediaReceptionID"));
    Deliver(IdOnly(0x103));
    EXPECT_TRUE(Traced("<-- StationStopMulticastMediaReceptionID"));
    EXPECT_EQ(station->GetMediaChannel(), nullptr);
    EXPECT_TRUE(SentSinceMark().empty());
}

TEST_F(MediaTest, MuteFlushAndCountersReachTheChannelAndAnswerWithoutOne) {
    CSkinny& s = MediaStation();
    // Any value other than 0 would do: it shows that the counter calls leave the variable alone
    // when there is no channel.
    uint32_t counter = 77;
    EXPECT_FALSE(s.IsMuted());
    EXPECT_EQ(s.SetMute(true), 0);
    EXPECT_TRUE(s.FlushMedia());
    // The result is 0 with a channel too, as the later GetBytesSent shows, so only the counter
    // tells the two apart. SetMute does differ: 0 without a channel, 1 with one.
    EXPECT_EQ(s.GetBytesReceived(counter), 0);
    EXPECT_EQ(s.GetBytesSent(counter), 0);
    EXPECT_EQ(counter, 77u);

    rtptest::LoopbackPeer peer;
    Deliver(OpenReceiveChannel(1, kMuLaw));
    Deliver(StartMediaTransmission(1, kLoopback, peer.Port(), 20, kMuLaw));
    ASSERT_TRUE(rtptest::ReceiveRtp(peer, 5000));
    EXPECT_EQ(s.GetBytesSent(counter), 0);
    EXPECT_TRUE(WaitUntil([&] {  // counted once the socket took the packet
        s.GetBytesSent(counter);
        return counter > 0;
    }));
    EXPECT_EQ(s.SetMute(true), 1);
    EXPECT_TRUE(s.IsMuted());
    // Checked without waiting, so capturing must have ended by the time SetMute returns. Starting
    // again happens on another thread, which is why unmuting is followed by Capturing.
    EXPECT_FALSE(Session()->IsCapturing());
    EXPECT_EQ(s.SetMute(false), 1);
    EXPECT_TRUE(Capturing());
    EXPECT_TRUE(s.FlushMedia());
}

TEST_F(MediaTest, ResetAndDestructionEndTheChannel) {
    CSkinny& s = MediaStation();
    Deliver(OpenReceiveChannel(1, kMuLaw));
    const uint32_t port = AckedPort(1);
    // A weak pointer does not keep the channel alive, so expired() shows that the last owner let
    // go, not just that the station forgot it.
    std::weak_ptr<CMediaChannel> channel = s.GetMediaChannel();
    s.ResetSkinny(20000, cm.Port(), cm.Address(), kMac, kDeviceType);
    EXPECT_TRUE(channel.expired());
    EXPECT_TRUE(CZARNApp::IsPortAvailable(0, int(port)));

    // ResetSkinny closed the connection, so a new one is needed before another message can be
    // delivered.
    Connected();
    Deliver(OpenReceiveChannel(2, kMuLaw));
    channel = s.GetMediaChannel();
    ASSERT_FALSE(channel.expired());
    // Destroys the station, so s must not be used from here on; only the weak pointer is still
    // looked at.
    station.reset();
    EXPECT_TRUE(channel.expired());
}
