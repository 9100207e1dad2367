#pragma once
// A jitter buffer on a virtual clock with a simulated playback device, for
// the tests and the delay measurement in bench/. The device plays the
// buffers handed to it back to back, one after the other, each for its
// duration; every payload carries its sender start time [ms] in its first
// four bytes so that what plays can be traced to the packet it came from.
#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <vector>

#include "Clock.h"
#include "JitterBuffer.h"

namespace zarn::testaudio {

class FakeSink final : public IAudioPlaySink {
public:
    struct Buffer {
        bool silence;
        uint32_t ms;      // [ms]
        uint32_t tag;     // sender start of the payload; 0 for silence
        uint32_t length;  // payload bytes
        int codecClass;
    };

    int Play(int codecClass, int variant, const uint8_t* data, uint32_t length, int timeoutMs,
             uint32_t* consumed, uint32_t value) override {
        uint32_t tag = 0;
        if (length >= 4) std::memcpy(&tag, data, 4);
        pending.push_back({false, value, tag, length, codecClass});
        if (consumed) *consumed = length;
        return 0;
    }
    int PlaySilence(int ms, int timeoutMs, uint32_t value) override {
        if (ms <= 0) return 0;
        pending.push_back({true, value ? value : uint32_t(ms), 0, 0, 0});
        return 0;
    }
    int Flush() override {
        pending.clear();
        return 0;
    }
    void AddListener(Listener fn, void* context) override {
        listener = fn;
        listenerContext = context;
    }
    void RemoveListener(Listener fn, void* context) override { listener = nullptr; }

    // The device has played its oldest buffer.
    bool CompleteOne() {
        if (pending.empty()) return false;
        Buffer b = pending.front();
        pending.pop_front();
        played.push_back(b);
        if (listener) listener(listenerContext, b.ms, nullptr, 0, b.ms);
        return true;
    }

    std::deque<Buffer> pending;  // in the device, oldest first
    std::vector<Buffer> played;
    Listener listener = nullptr;
    void* listenerContext = nullptr;
};

// Drives a jitter buffer (no playout thread) and the simulated device in
// steps of 1 ms of virtual time.
class JitterSim {
public:
    explicit JitterSim(const char* registryPath = nullptr)
        : buffer(8, 20, registryPath, clock, &sink, false) {
        buffer.Start();
        buffer.Play();
    }

    uint32_t NowMs() const {
        return uint32_t(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now().time_since_epoch())
                .count());
    }

    // Puts `ms` of G.711 A-law (or G.729) audio starting at `start` on the
    // sender's timeline; the playout runs after it unless told not to.
    int Put(uint32_t start, uint32_t ms = 20, int codecClass = 1, bool playout = true) {
        uint32_t bytes = codecClass == 2 ? ms : ms * 8;
        std::vector<uint8_t> payload(bytes, 0xD5);
        for (uint32_t off = 0; off + 4 <= bytes; off += codecClass == 2 ? 20 : 160) {
            uint32_t tag = start + off / (codecClass == 2 ? 1 : 8);
            std::memcpy(payload.data() + off, &tag, 4);
        }
        int rc = buffer.Put(codecClass, 1, payload.data(), bytes, start + ms);
        if (playout) buffer.PlayoutStep();
        return rc;
    }

    // Lets `ms` of virtual time pass with the device playing.
    void Advance(uint32_t ms) { AdvanceUs(uint64_t(ms) * 1000); }

    // The same in microseconds: the device moves on every whole millisecond.
    void AdvanceUs(uint64_t us) {
        while (us > 0) {
            uint64_t step = std::min<uint64_t>(us, 1000 - fractionUs);
            clock.Advance(std::chrono::microseconds(step));
            us -= step;
            fractionUs += step;
            if (fractionUs < 1000) continue;
            fractionUs = 0;
            ++deviceMs;
            if (!sink.pending.empty() && deviceMs >= sink.pending.front().ms) {
                deviceMs = 0;
                Buffer front = sink.pending.front();
                sink.CompleteOne();
                onPlayed(front);
                buffer.PlayoutStep();
            } else if (sink.pending.empty()) {
                deviceMs = 0;
                buffer.PlayoutStep();
            }
        }
    }

    using Buffer = FakeSink::Buffer;
    // Called when a buffer has finished playing, at its end.
    std::function<void(const Buffer&)> onPlayed = [](const Buffer&) {};

    platform::ManualClock clock;
    FakeSink sink;
    CJitterBuffer buffer;
    uint32_t deviceMs = 0;    // time the front buffer has played [ms]
    uint64_t fractionUs = 0;  // virtual time since the last whole ms [us]
};

}  // namespace zarn::testaudio
