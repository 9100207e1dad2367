#pragma once
// A connected station with recording fakes for everything it calls outside
// itself (control API, WAV player, frame, host), and helpers to deliver
// CallManager messages and to collect what went out on the wire.
#include <mutex>
#include <string>
#include <vector>

#include "StationFixture.h"
#include "StationServices.h"

struct RecordingEvents final : IStationEvents {
    void RaiseEvent(const StationEvent& event) override {
        std::lock_guard lock(m);
        events.push_back(event);
    }
    // Codes and call references as "code:ref", in order; clears the record.
    std::vector<std::string> Take() {
        std::lock_guard lock(m);
        std::vector<std::string> out;
        for (auto& e : events)
            out.push_back(std::to_string(e.code) + ":" + std::to_string(e.callRef));
        events.clear();
        return out;
    }
    std::vector<StationEvent> TakeAll() {
        std::lock_guard lock(m);
        auto out = events;
        events.clear();
        return out;
    }
    std::mutex m;
    std::vector<StationEvent> events;
};

struct RecordingSounds final : IStationSounds, IStationPlayer {
    struct Played {
        std::string path;
        bool loop;
        int volume;
    };
    void PlayAlerting() override {}
    bool IsPlaying() override {
        std::lock_guard lock(m);
        return playing;
    }
    void Stop() override {
        std::lock_guard lock(m);
        playing = false;
        ++stops;
    }
    void Play(const std::string& path, bool loop, int volume) override {
        std::lock_guard lock(m);
        played.push_back({path, loop, volume});
        playing = true;
    }
    std::vector<Played> Take() {
        std::lock_guard lock(m);
        auto out = played;
        played.clear();
        return out;
    }
    std::mutex m;
    std::vector<Played> played;
    bool playing = false;
    int stops = 0;
};

struct RecordingFrame final : IStationFrame {
    void ShowCallBalloon(const std::string& text, int seconds, bool balloon,
                         bool vibration) override {
        std::lock_guard lock(m);
        balloons.push_back(text + "|" + std::to_string(seconds) + "|" + std::to_string(balloon) +
                           std::to_string(vibration));
    }
    void SetCallFromText(const std::string& text) override { callFrom = text; }
    void SetLoudspeakerRoute() override { ++loudspeaker; }
    void SetForwardAllFlag(bool on) override { forwardAll = on; }
    void SetForwardAllTarget(const std::string& number) override { forwardTarget = number; }
    void BringToFront() override { ++front; }
    std::mutex m;
    std::vector<std::string> balloons;
    std::string callFrom, forwardTarget;
    int loudspeaker = 0, front = 0;
    bool forwardAll = false;
};

struct FakeHost final : IStationHost {
    std::shared_ptr<const CFrameSettings> Frame() override {
        std::lock_guard lock(m);
        return std::make_shared<const CFrameSettings>(frame);
    }
    std::shared_ptr<const CAppSettings> App() override {
        return std::make_shared<const CAppSettings>();
    }
    void SetFrameMac(const std::string&) override {}
    int WifiSignal() override { return -50; }
    void HideCallBalloon() override { ++hidden; }
    std::mutex m;
    CFrameSettings frame;
    int hidden = 0;
};

class CallTest : public StationTest {
protected:
    using Bytes = zarn::testsupport::Bytes;

    // Payload fields at their offsets from the message id, as the tables give them.
    class Fields {
    public:
        Fields& U32(size_t offset, uint32_t value) {
            m_bytes.U32At(offset - 4, value);
            return *this;
        }
        Fields& Text(size_t offset, const std::string& text) {
            m_bytes.TextAt(offset - 4, text);
            return *this;
        }
        // Pads the message to `length` bytes (id included).
        Fields& Length(size_t length) {
            if (m_bytes.Get().size() < length - 4) m_bytes.BytesAt(length - 5, {0});
            return *this;
        }
        const Bytes& Get() const { return m_bytes.Get(); }

    private:
        zarn::testsupport::MessageBytes m_bytes;
    };

    CSkinny& Station(zarn::platform::IClock& clock = zarn::platform::SystemClock::Instance()) {
        MakeStation(clock);
        CSkinny& s = Connected();
        s.SetEvents(&events);
        s.SetSounds(&sounds);
        s.SetStationPlayer(&sounds);
        s.SetStationFrame(&frame);
        s.SetHost(&host);
        view.TakeAll();
        return s;
    }

    // Delivers one message from the CallManager and waits until it is handled.
    void Deliver(uint32_t id, const Fields& fields = {}) {
        ASSERT_TRUE(cm.SendFrame(id, fields.Get()));
        ASSERT_TRUE(station->WaitReceiveIdle(5000));
    }

    // Every message the station sent since the last call, in order.
    std::vector<Bytes> Sent() {
        station->SendStationKeepAliveMsg();  // the marker: the CallManager has all before it
        EXPECT_TRUE(cm.WaitForMessage(0x00, 5000).has_value());
        auto all = cm.Received();
        std::vector<Bytes> out;
        for (size_t i = m_mark; i < all.size(); ++i)
            if (all[i].id != 0x00) out.push_back(all[i].message);
        m_mark = all.size();
        return out;
    }

    // Ids of the view messages posted since the last call.
    std::vector<uint32_t> Posts() {
        std::vector<uint32_t> ids;
        for (auto& m : view.TakeAll()) ids.push_back(m.msg);
        return ids;
    }
    size_t CountPosts(uint32_t msg) {
        size_t n = 0;
        for (uint32_t id : Posts()) n += id == msg;
        return n;
    }

    static std::string Localized(const char* id) { return " " + theApp.GetString(id); }

    RecordingEvents events;
    RecordingSounds sounds;
    RecordingFrame frame;
    FakeHost host;

private:
    size_t m_mark = 0;
};
