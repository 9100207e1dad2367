#pragma once
// A connected station with recording fakes for everything it calls outside
// itself (host, control API, sounds, WAV player, frame), and helpers to
// deliver CallManager messages and to collect what went out on the wire.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "StationFakes.h"
#include "StationServices.h"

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

class CallTest : public HostedStationTest {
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

    // A new station on the manual clock, connected, with every fake plugged in.
    CSkinny& Station() {
        MakeHosted();
        CSkinny& s = Connected();
        s.SetStationFrame(&frame);
        view.TakeAll();
        events.Take();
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

    // Codes and call references of the events raised since the last call, as "code:ref".
    std::vector<std::string> Events() {
        std::vector<std::string> out;
        for (auto& e : events.Take())
            out.push_back(std::to_string(e.code) + ":" + std::to_string(e.callRef));
        return out;
    }

    RecordingFrame frame;

private:
    size_t m_mark = 0;
};
