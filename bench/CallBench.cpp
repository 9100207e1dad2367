// Whole calls on loopback: two RTP sessions with WAV-file devices talking to
// each other. Measured: process CPU time per call-second (per phone, both
// directions, echo canceller on), heap allocations per packet once the call
// runs, the one-way mouth-to-ear delay with default settings, and how long
// deleting a channel during a call takes.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Event.h"
#include "MediaChannel.h"
#include "RTPSession.h"
#include "RtpTestPeer.h"
#include "TempHome.h"
#include "WavFile.h"

// Every C++ heap allocation of the process, to find any made per packet. The
// replacements pair malloc with free, which the compiler cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<uint64_t> g_allocations{0};
}

void* operator new(size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

using namespace zarn::rtptest;
using Steady = std::chrono::steady_clock;

constexpr int kEchoTailMs = 64;      // [ms] the canceller on, as a profile sets it
constexpr double kCallSpeed = 4.0;   // file devices run this much faster than real time
constexpr double kCallSeconds = 12;  // [s] of call time measured
constexpr double kWarmSeconds = 2;   // [s] of call time before measuring

// CPU time of each thread of the process [s], by thread name.
std::map<std::string, double> ThreadCpuSeconds() {
    std::map<std::string, double> byName;
    const double tick = double(sysconf(_SC_CLK_TCK));
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream commFile(task.path() / "comm"), statFile(task.path() / "stat");
        std::string name, stat;
        std::getline(commFile, name);
        std::getline(statFile, stat);
        // Fields after the parenthesised name: state is field 3, utime 14, stime 15.
        std::istringstream rest(stat.substr(stat.rfind(')') + 2));
        std::string field;
        double utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::stod(field);
            if (i == 15) stime = std::stod(field);
        }
        byName[name] += (utime + stime) / tick;
    }
    return byName;
}

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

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

uint64_t PacketsOf(const CMediaChannel& channel) {
    uint32_t received = 0;
    channel.GetStatistics(&received, nullptr, nullptr, nullptr, nullptr);
    return received;
}

void WaitCallSeconds(double callSeconds, double speed) {
    std::this_thread::sleep_for(std::chrono::duration<double>(callSeconds / speed));
}

// CPU per call-second of one phone (one session, sending and receiving), in %
// of one core; allocations per packet sent or received once the call runs.
void CallCpu(benchmark::State& state) {
    const int32_t kind = int32_t(state.range(0));
    const int echoTailMs = int(state.range(1));
    zarn::testsupport::TempHome home;
    const auto voice = GlidingTone(size_t(8000 * (kCallSeconds + kWarmSeconds + 2)), 1);
    const auto other = GlidingTone(voice.size(), 7);
    for (auto _ : state) {
        Call call(home, kind, kCallSpeed, echoTailMs, voice, other);
        WaitCallSeconds(kWarmSeconds, kCallSpeed);
        const uint64_t packets0 = PacketsOf(*call.a) + PacketsOf(*call.b);
        const auto threads0 = ThreadCpuSeconds();
        const uint64_t allocations0 = g_allocations.load();
        const double cpu0 = ProcessCpuSeconds();
        const auto wall0 = Steady::now();
        WaitCallSeconds(kCallSeconds, kCallSpeed);
        const double cpu = ProcessCpuSeconds() - cpu0;
        const double wall = std::chrono::duration<double>(Steady::now() - wall0).count();
        const uint64_t allocations = g_allocations.load() - allocations0;
        const uint64_t packets = PacketsOf(*call.a) + PacketsOf(*call.b) - packets0;
        state.SetIterationTime(wall);
        const double callSeconds = wall * kCallSpeed;
        // Two phones: each receives what the other sends.
        state.counters["cpu_pct_per_phone"] = 100.0 * cpu / (2 * callSeconds);
        state.counters["cpu_us_per_phone_20ms"] = 1e6 * cpu / (2 * callSeconds * 50);
        state.counters["packets_per_phone_s"] = double(packets) / (2 * callSeconds);
        state.counters["allocs_per_packet"] = packets ? double(allocations) / (2.0 * packets) : -1;
        // Where the time goes, by thread (the audio layer's threads are unnamed
        // and count under the program's name; ticks of 10 ms, so rough).
        for (const auto& [name, seconds] : ThreadCpuSeconds()) {
            const auto before = threads0.find(name);
            const double used = seconds - (before == threads0.end() ? 0 : before->second);
            state.counters["pct_" + name] = 100.0 * used / (2 * callSeconds);
        }
    }
}
// The targets hold for the echo canceller on; the last run shows its share.
BENCHMARK(CallCpu)
    ->ArgNames({"kind", "echo_ms"})
    ->Args({kCodecKindMuLaw, kEchoTailMs})
    ->Args({kCodecKindG729, kEchoTailMs})
    ->Args({kCodecKindMuLaw, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// What one thread waking another costs on this machine: the yardstick for the
// call's figures, since every packet crosses several threads (capture driver,
// send, receive, playout, playback driver). A pacer thread sleeps 2 ms, wakes
// a worker through an event and waits for its answer: three wake-ups a round.
void Wakeup(benchmark::State& state) {
    constexpr int kRounds = 500;
    for (auto _ : state) {
        zarn::platform::Event ping, pong;
        std::thread worker([&] {
            for (int i = 0; i < kRounds; ++i) {
                zarn::platform::WaitAny({&ping}, -1);
                pong.Set();
            }
        });
        const double cpu0 = ProcessCpuSeconds();
        const auto wall0 = Steady::now();
        for (int i = 0; i < kRounds; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ping.Set();
            zarn::platform::WaitAny({&pong}, -1);
        }
        const double cpu = ProcessCpuSeconds() - cpu0;
        worker.join();
        state.SetIterationTime(std::chrono::duration<double>(Steady::now() - wall0).count());
        state.counters["cpu_us_per_wakeup"] = 1e6 * cpu / (3 * kRounds);
    }
}
BENCHMARK(Wakeup)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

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
        bool Write(const uint8_t* data, size_t bytes) override {
            const auto start = Steady::now();  // the previous buffer has just played out
            const int onset = Onset(data, bytes, loud);
            if (onset >= 0) {
                std::lock_guard g(timer->m_lock);
                timer->m_heard.push_back(start +
                                         std::chrono::microseconds(1000000ll * onset / rate));
            }
            return out->Write(data, bytes);
        }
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
        size_t Read(uint8_t* data, size_t bytes) override {
            const size_t got = in->Read(data, bytes);
            const auto end = Steady::now();  // the buffer's last sample was just spoken
            const int onset = Onset(data, got, loud);
            if (onset >= 0) {
                std::lock_guard g(timer->m_lock);
                timer->m_spoken.push_back(
                    end - std::chrono::microseconds(1000000ll * (got / 2 - size_t(onset)) / rate));
            }
            return got;
        }
        void Abort() override { in->Abort(); }
        void Resume() override { in->Resume(); }
        std::unique_ptr<zarn::media::IPcmInput> in;
        ClickTimer* timer;
        uint32_t rate;
        bool loud = false;
    };

    std::shared_ptr<zarn::media::IAudioBackend> m_inner;
    std::mutex m_lock;
    std::vector<Steady::time_point> m_spoken;
    std::vector<Steady::time_point> m_heard;
};

// Clicks of 10 ms every 700 ms in silence.
std::vector<int16_t> Clicks(size_t samples) {
    std::vector<int16_t> out(samples, 0);
    for (size_t at = 4000; at + 80 < samples; at += 5600)
        for (size_t i = 0; i < 80; ++i) out[at + i] = int16_t(i % 8 < 4 ? 20000 : -20000);
    return out;
}

// Mouth to ear, one way, real time, default session settings (no echo
// canceller, 20-ms packets, the jitter buffer's default target).
void MouthToEar(benchmark::State& state) {
    zarn::testsupport::TempHome home;
    const auto clicks = Clicks(8000 * 8);
    for (auto _ : state) {
        auto speaker = std::make_shared<ClickTimer>(WavBackend(home.File("a.wav"), "", 1.0));
        auto listener = std::make_shared<ClickTimer>(WavBackend("", "", 1.0));
        double sum = 0, worst = 0;
        size_t n = 0;
        {
            Call call(home, kCodecKindMuLaw, 1.0, 0, clicks, std::vector<int16_t>(8000, 0), speaker,
                      listener);
            WaitCallSeconds(7.5, 1.0);
        }
        const auto spoken = speaker->Spoken();
        const auto heard = listener->Heard();
        // Each click against the first one heard after it (within 700 ms,
        // the spacing of the clicks).
        for (const auto& said : spoken) {
            auto it = std::find_if(heard.begin(), heard.end(), [&](auto t) { return t > said; });
            if (it == heard.end()) continue;
            const double ms = std::chrono::duration<double, std::milli>(*it - said).count();
            if (ms >= 700) continue;
            sum += ms;
            worst = std::max(worst, ms);
            ++n;
        }
        state.SetIterationTime(7.5);
        state.counters["clicks"] = double(n);
        state.counters["delay_ms_mean"] = n ? sum / double(n) : -1;
        state.counters["delay_ms_max"] = n ? worst : -1;
    }
}
BENCHMARK(MouthToEar)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Deleting one phone's channel in the middle of a call: what the station's
// lock would be held for if it deleted the channel under it.
void ChannelTeardown(benchmark::State& state) {
    zarn::testsupport::TempHome home;
    const auto voice = GlidingTone(8000 * 4, 1);
    double worst = 0;
    for (auto _ : state) {
        Call call(home, int32_t(state.range(0)), 1.0, kEchoTailMs, voice, voice);
        WaitCallSeconds(0.3, 1.0);
        const auto start = Steady::now();
        call.a.reset();
        const double ms = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
        state.SetIterationTime(ms / 1000.0);
        worst = std::max(worst, ms);
    }
    state.counters["worst_ms"] = worst;
}
BENCHMARK(ChannelTeardown)
    ->ArgName("kind")
    ->Arg(kCodecKindMuLaw)
    ->Arg(kCodecKindG729)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
