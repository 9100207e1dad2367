#pragma once
// Pieces shared by the call benchmarks: two phones on loopback with file
// devices, and a backend that times clicks from mouth to ear.
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "MediaChannel.h"
#include "RtpTestPeer.h"
#include "TempHome.h"
#include "WavFile.h"

namespace zarn::bench {

using namespace zarn::rtptest;
using Steady = std::chrono::steady_clock;

// Two phones on loopback, each with its own file devices.
struct Call {
    Call(zarn::testsupport::TempHome& home, int32_t kind, double speed, int echoTailMs,
         const std::vector<int16_t>& voiceA, const std::vector<int16_t>& voiceB,
         std::shared_ptr<zarn::media::IAudioBackend> backendA = nullptr,
         std::shared_ptr<zarn::media::IAudioBackend> backendB = nullptr) {
        zarn::media::WriteWavFile(home.File("a.wav"), voiceA);
        zarn::media::WriteWavFile(home.File("b.wav"), voiceB);
        if (!backendA) backendA = WavBackend(home.File("a.wav"), "", speed);
        if (!backendB) backendB = WavBackend(home.File("b.wav"), "", speed);
        const uint16_t portA = FreeUdpPort();
        const uint16_t portB = FreeUdpPort();
        // As the station does: OpenReceiveChannel, then StartMediaTransmission.
        a = std::make_unique<CMediaChannel>("0.0.0.0", 65535, portA, 0, kind, backendA);
        b = std::make_unique<CMediaChannel>("0.0.0.0", 65535, portB, 0, kind, backendB);
        a->SetSessionParams("127.0.0.1", portB, portA, 20, kind);
        b->SetSessionParams("127.0.0.1", portA, portB, 20, kind);
        if (echoTailMs) {
            a->SetEchoCancellation(echoTailMs);
            b->SetEchoCancellation(echoTailMs);
        }
    }
    std::unique_ptr<CMediaChannel> a, b;
};

inline void WaitCallSeconds(double callSeconds, double speed) {
    std::this_thread::sleep_for(std::chrono::duration<double>(callSeconds / speed));
}

// A backend that notes when a click is spoken into its capture stream and
// when it comes out of its playback stream, on the monotonic clock.
class ClickTimer final : public zarn::media::IAudioBackend {
public:
    static constexpr int16_t kThreshold = 8000;

    explicit ClickTimer(std::shared_ptr<zarn::media::IAudioBackend> inner)
        : m_inner(std::move(inner)) {}
    const char* Name() const override { return "clicktimer"; }
    std::unique_ptr<zarn::media::IPcmOutput> OpenOutput(const zarn::media::PcmFormat& format,
                                                        int& error) override {
        auto out = m_inner->OpenOutput(format, error);
        return out ? std::make_unique<Output>(std::move(out), this, format.rate) : nullptr;
    }
    std::unique_ptr<zarn::media::IPcmInput> OpenInput(const zarn::media::PcmFormat& format,
                                                      int& error) override {
        auto in = m_inner->OpenInput(format, error);
        return in ? std::make_unique<Input>(std::move(in), this, format.rate) : nullptr;
    }
    bool GetVolume(uint32_t& v) override { return m_inner->GetVolume(v); }
    bool SetVolume(uint32_t v) override { return m_inner->SetVolume(v); }
    const zarn::platform::IClock& Clock() const override { return m_inner->Clock(); }

    std::vector<Steady::time_point> Spoken() {
        std::lock_guard g(m_lock);
        return m_spoken;
    }
    std::vector<Steady::time_point> Heard() {
        std::lock_guard g(m_lock);
        return m_heard;
    }

private:
    // The index of the first sample of a click (loud after quiet), or -1.
    static int Onset(const uint8_t* data, size_t bytes, bool& loud) {
        const auto* s = reinterpret_cast<const int16_t*>(data);
        int onset = -1;
        for (size_t i = 0; i < bytes / 2; ++i) {
            const bool now = s[i] > kThreshold || s[i] < -kThreshold;
            if (now && !loud && onset < 0) onset = int(i);
            if (now) loud = true;
        }
        if (onset < 0 && bytes >= 2) {
            bool any = false;
            for (size_t i = 0; i < bytes / 2; ++i) any |= s[i] > 2000 || s[i] < -2000;
            if (!any) loud = false;  // a quiet buffer ends the click
        }
        return onset;
    }
    struct Output final : zarn::media::IPcmOutput {
        Output(std::unique_ptr<zarn::media::IPcmOutput> o, ClickTimer* t, uint32_t rate)
            : out(std::move(o)), timer(t), rate(rate) {}
        // Notes a click in a buffer handed to the device.
        void Note(const uint8_t* data, size_t bytes) {
            const auto start = Steady::now();  // the previous buffer has just played out
            const int onset = Onset(data, bytes, loud);
            if (onset >= 0) {
                std::lock_guard g(timer->m_lock);
                timer->m_heard.push_back(start +
                                         std::chrono::microseconds(1000000ll * onset / rate));
            }
        }
        bool Write(const uint8_t* data, size_t bytes) override {
            Note(data, bytes);
            return out->Write(data, bytes);
        }
        bool CanSplit() const override { return out->CanSplit(); }
        void BeginWrite(const uint8_t* data, size_t bytes) override {
            Note(data, bytes);
            out->BeginWrite(data, bytes);
        }
        bool PollWrite(bool& ok) override { return out->PollWrite(ok); }
        void AddWait(zarn::media::PcmWait& wait) override { out->AddWait(wait); }
        void Abort() override { out->Abort(); }
        void Resume() override { out->Resume(); }
        std::unique_ptr<zarn::media::IPcmOutput> out;
        ClickTimer* timer;
        uint32_t rate;
        bool loud = false;
    };
    struct Input final : zarn::media::IPcmInput {
        Input(std::unique_ptr<zarn::media::IPcmInput> i, ClickTimer* t, uint32_t rate)
            : in(std::move(i)), timer(t), rate(rate) {}
        // Notes a click in a buffer the device has just filled.
        void Note(const uint8_t* data, size_t got) {
            const auto end = Steady::now();  // the buffer's last sample was just spoken
            const int onset = Onset(data, got, loud);
            if (onset >= 0) {
                std::lock_guard g(timer->m_lock);
                timer->m_spoken.push_back(
                    end - std::chrono::microseconds(1000000ll * (got / 2 - size_t(onset)) / rate));
            }
        }
        size_t Read(uint8_t* data, size_t bytes) override {
            const size_t got = in->Read(data, bytes);
            Note(data, got);
            return got;
        }
        bool CanSplit() const override { return in->CanSplit(); }
        void BeginRead(uint8_t* data, size_t bytes) override {
            pending = data;
            in->BeginRead(data, bytes);
        }
        bool PollRead(size_t& got) override {
            if (!in->PollRead(got)) return false;
            Note(pending, got);
            return true;
        }
        void AddWait(zarn::media::PcmWait& wait) override { in->AddWait(wait); }
        void Abort() override { in->Abort(); }
        void Resume() override { in->Resume(); }
        std::unique_ptr<zarn::media::IPcmInput> in;
        ClickTimer* timer;
        uint32_t rate;
        bool loud = false;
        uint8_t* pending = nullptr;  // the chunk being read in steps
    };

    std::shared_ptr<zarn::media::IAudioBackend> m_inner;
    std::mutex m_lock;
    std::vector<Steady::time_point> m_spoken;
    std::vector<Steady::time_point> m_heard;
};

// Clicks of 10 ms every 700 ms in silence.
inline std::vector<int16_t> Clicks(size_t samples) {
    std::vector<int16_t> out(samples, 0);
    for (size_t at = 4000; at + 80 < samples; at += 5600)
        for (size_t i = 0; i < 80; ++i) out[at + i] = int16_t(i % 8 < 4 ? 20000 : -20000);
    return out;
}

struct MouthToEarDelay {
    size_t clicks = 0;  // clicks heard
    double meanMs = 0, maxMs = 0;
};

// Mouth to ear, one way, real time, default session settings (no echo
// canceller, 20-ms packets, the jitter buffer's default target): clicks
// spoken into one phone for `seconds`, timed where the other plays them.
inline MouthToEarDelay MeasureMouthToEar(zarn::testsupport::TempHome& home, double seconds) {
    const auto clicks = Clicks(size_t(8000 * (seconds + 0.5)));
    auto speaker = std::make_shared<ClickTimer>(WavBackend(home.File("a.wav"), "", 1.0));
    auto listener = std::make_shared<ClickTimer>(WavBackend("", "", 1.0));
    {
        Call call(home, kCodecKindMuLaw, 1.0, 0, clicks, std::vector<int16_t>(8000, 0), speaker,
                  listener);
        WaitCallSeconds(seconds, 1.0);
    }
    const auto spoken = speaker->Spoken();
    const auto heard = listener->Heard();
    // Each click against the first one heard after it (within 700 ms, the
    // spacing of the clicks).
    MouthToEarDelay delay;
    double sum = 0;
    for (const auto& said : spoken) {
        auto it = std::find_if(heard.begin(), heard.end(), [&](auto t) { return t > said; });
        if (it == heard.end()) continue;
        const double ms = std::chrono::duration<double, std::milli>(*it - said).count();
        if (ms >= 700) continue;
        sum += ms;
        delay.maxMs = std::max(delay.maxMs, ms);
        ++delay.clicks;
    }
    if (delay.clicks) delay.meanMs = sum / double(delay.clicks);
    return delay;
}

}  // namespace zarn::bench
