/*
 * Lets a test play everything around the station: the values it sets come back through the host's
 * getters, and what the station calls outward is counted or stored for the test to read. Strings
 * and lists are guarded by a mutex and plain values are atomic, because the station may call from
 * its own threads. HostedStationTest plugs the fakes in, while cm_msg builds the CallManager's
 * messages, either to pass straight to handlers or to script as replies over the connection.
 */
#pragma once
// Recording fakes of the station's host, control API events and sounds, and
// a fixture whose station runs on a manual clock with them plugged in.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "SkinnyMessage.h"
#include "StationFixture.h"
#include "StationHost.h"
#include "StationMessages.h"

class FakeStationHost final : public IStationHost {
public:
    // Returns a fresh copy on each call, so a snapshot the station holds does not change when the
    // test edits frame. The test should take lock for such edits once station threads are running.
    std::shared_ptr<const CFrameSettings> Frame() override {
        std::lock_guard l(lock);
        return std::make_shared<CFrameSettings>(frame);
    }
    std::shared_ptr<const CAppSettings> App() override {
        std::lock_guard l(lock);
        return std::make_shared<CAppSettings>(app);
    }
    void SetFrameMac(const std::string& mac) override {
        std::lock_guard l(lock);
        frame.m_szMac = mac;
    }
    int WifiSignal() override { return signal; }
    bool VpnConnected() override { return vpn; }
    bool NetworkConnectionExists() override { return network; }
    std::vector<std::string> AdapterMacs() override {
        std::lock_guard l(lock);
        return macs;
    }
    bool IsMainWindowForeground() override { return foreground; }
    void SetAudioRoute() override { ++audioRoutes; }
    // The conditional picks the counter and the increment applies to that one, so switching on and
    // switching off are counted separately.
    void EnableSymbolAudio(bool on) override { ++(on ? voiceRouteOn : voiceRouteOff); }
    void SignalIncomingCall() override { ++incomingSignals; }

    std::mutex lock;
    CFrameSettings frame;
    CAppSettings app;
    std::vector<std::string> macs;
    std::atomic<int> signal{-50};
    std::atomic<bool> vpn{true}, network{true}, foreground{false};
    std::atomic<int> audioRoutes{0}, incomingSignals{0};
    std::atomic<int> voiceRouteOn{0}, voiceRouteOff{0};
};

class RecordingEvents final : public IStationEvents {
public:
    void RaiseEvent(const StationEvent& event) override {
        std::lock_guard l(lock);
        events.push_back(event);
    }
    // Leaves the events in place, unlike Take, which empties the list so that the next Take
    // returns only newer ones.
    std::vector<int> Codes() {
        std::lock_guard l(lock);
        std::vector<int> codes;
        for (auto& e : events) codes.push_back(e.code);
        return codes;
    }
    std::vector<StationEvent> Take() {
        std::lock_guard l(lock);
        return std::exchange(events, {});
    }
    std::mutex lock;
    std::vector<StationEvent> events;
};

// Makes no sound. A sound counts as playing until Stop is called, even one that does not loop,
// because nothing here ends it by itself.
class RecordingSounds final : public IStationSounds {
public:
    struct Played {
        std::string path;
        bool loop;
        int volume;
    };
    void Play(const std::string& path, bool loop, int volume) override {
        std::lock_guard l(lock);
        // Counted apart from the list, so the total survives Take.
        if (path.find("def_alert.wav") != std::string::npos) ++alerting;
        played.push_back({path, loop, volume});
        playing = true;
    }
    std::vector<Played> Take() {
        std::lock_guard l(lock);
        return std::exchange(played, {});
    }
    bool IsPlaying() override { return playing; }
    void Stop() override {
        ++stops;
        playing = false;
    }
    std::mutex lock;
    std::vector<Played> played;
    std::atomic<int> alerting{0}, stops{0};
    std::atomic<bool> playing{false};
};

// Waits for a condition that another thread makes true; no timed assertion,
// only an upper bound against a hang.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    // Measured in real time, not on the manual clock, since it bounds the wait for another thread.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tried before the deadline, so it runs at least once even with a timeout of
    // 0. It is called without any lock and must do its own locking.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A received message built from its bytes (id first), for calling handlers directly.
struct Msg {
    explicit Msg(zarn::testsupport::Bytes b) : bytes(std::move(b)) {}
    // Implicit, so a Msg can be passed directly where a handler takes a skinny::Message.
    operator skinny::Message() const { return skinny::Message(bytes.data(), bytes.size()); }
    zarn::testsupport::Bytes bytes;
};

class HostedStationTest : public StationTest {
protected:
    void SetUp() override {
        StationTest::SetUp();
        // The first twelve characters of the fixture's longer kMac, so host and station agree on
        // the address that is sent.
        host.frame.m_szMac = "00AABBCCDDEE";
    }
    CSkinny& MakeHosted() {
        // Replaces any station made earlier. The fakes are attached afterwards, so the constructor
        // runs without them.
        CSkinny& s = MakeStation(manualClock);
        s.SetHost(&host);
        s.SetEvents(&events);
        s.SetSounds(&sounds);
        return s;
    }
    // Sends CapabilitiesRes as a marker and returns the ids the CallManager
    // got since the previous marker, so that what a direct call sent is known.
    std::vector<uint32_t> SentSinceMark() {
        // Needs a connected station, because the marker has to reach the CallManager. Once it has
        // arrived, whatever was sent before it on the same connection has arrived too.
        EXPECT_TRUE(station->SendStationCapabilitiesResMsg());
        EXPECT_TRUE(cm.WaitForMessage(0x10, 5000).has_value());
        auto ids = cm.ReceivedIds();
        // Drops the marker at the end. If the first call finds 0x01, 0x0E, 0x10, it returns the
        // first two and sets mark to 3; with five ids at the next call, it returns just the one at
        // index 3.
        std::vector<uint32_t> since(ids.begin() + static_cast<long>(mark), ids.end() - 1);
        mark = ids.size();
        return since;
    }
    size_t mark = 0;
    // These members are destroyed before the base class's station, which holds pointers to them.
    // The base TearDown resets the station first, so an override of TearDown must still call it.
    FakeStationHost host;
    RecordingEvents events;
    RecordingSounds sounds;
};

// Messages the CallManager sends, offsets as in the station's tables.
namespace cm_msg {
using zarn::testsupport::Bytes;
using zarn::testsupport::MessageBytes;
inline Bytes Id(uint32_t id) { return MessageBytes(4).U32At(0, id); }
inline Bytes RegisterAck(uint32_t keepAliveSeconds) {
    return MessageBytes(16).U32At(0, 0x81).U32At(4, keepAliveSeconds).TextAt(8, "M/D/YA");
}
// Button template: offset, count, total and the (instance, definition) pairs.
inline Bytes ButtonTemplate(uint32_t offset, uint32_t count, uint32_t total,
                            const std::vector<std::pair<uint8_t, uint8_t>>& pairs) {
    // A 16-byte header and two bytes per pair: one pair makes 18 bytes. count is written as given
    // and not checked against pairs, so a test can make them disagree.
    MessageBytes m(16 + 2 * pairs.size());
    m.U32At(0, 0x97).U32At(4, offset).U32At(8, count).U32At(12, total);
    for (size_t i = 0; i < pairs.size(); ++i)
        m.BytesAt(16 + 2 * i, {pairs[i].first, pairs[i].second});
    return m;
}
inline Bytes ConfigStat(uint32_t lines, uint32_t speedDials) {
    return MessageBytes(116).U32At(0, 0x93).U32At(108, lines).U32At(112, speedDials);
}
inline Bytes LineStat(uint32_t line, const std::string& number, const std::string& name,
                      const std::string& label) {
    // The offsets leave 24 bytes for the number (8 to 31) and 40 each for the name (32 to 71) and
    // the label (72 to 111).
    return MessageBytes(112)
        .U32At(0, 0x92)
        .U32At(4, line)
        .TextAt(8, number)
        .TextAt(32, name)
        .TextAt(72, label);
}
inline Bytes Text(uint32_t id, const std::string& text) {
    // The extra byte leaves room for a terminating NUL: "Hi" gives 4 + 2 + 1 = 7 bytes.
    return MessageBytes(4 + text.size() + 1).U32At(0, id).TextAt(4, text);
}
inline Bytes CallState(uint32_t state, uint32_t callRef, uint32_t lineInstance = 1) {
    // The message has the line before the call reference, the reverse of the parameter order,
    // which lets the line default to 1.
    return MessageBytes(16)
        .U32At(0, 0x111)
        .U32At(4, state)
        .U32At(8, lineInstance)
        .U32At(12, callRef);
}
// The payload of a message built above, for ScriptedCallManager::Send.
inline Bytes Payload(const Bytes& message) { return Bytes(message.begin() + 4, message.end()); }

// The CallManager's side of a whole registration (line 1 "4001"), and keepalives.
inline void AnswerRegistration(zarn::testsupport::ScriptedCallManager& cm) {
    using zarn::testsupport::Frame;
    using zarn::testsupport::FrameMessage;
    // Each entry ties an id the station sends to the frames returned for it. Here one request gets
    // two frames, the acknowledgement with a 30-second keepalive and then 0x9B.
    cm.AutoReply(0x01, {FrameMessage(RegisterAck(30)), Frame(0x9B)});
    // Offset 0, one button of one in total, so the template is complete in a single message.
    cm.AutoReply(0x0E, {FrameMessage(ButtonTemplate(0, 1, 1, {{1, 9}}))});
    cm.AutoReply(0x28, {Frame(0x108)});
    cm.AutoReply(0x0C, {FrameMessage(ConfigStat(1, 0))});
    cm.AutoReply(0x25, {Frame(0x109)});
    cm.AutoReply(0x0B, {FrameMessage(LineStat(1, "4001", "Phone", ""))});
    cm.AutoReply(0x00, {Frame(0x100)});
}
}  // namespace cm_msg
