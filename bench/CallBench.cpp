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

#include "CallRig.h"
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
using namespace zarn::bench;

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

uint64_t PacketsOf(const CMediaChannel& channel) {
    uint32_t received = 0;
    channel.GetStatistics(&received, nullptr, nullptr, nullptr, nullptr);
    return received;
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
        // Where the time goes, by thread (ticks of 10 ms, so rough).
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
// call's figures, since every packet crosses two threads (the device thread,
// which captures, sends and plays out, and the receive thread). A pacer thread sleeps 2 ms, wakes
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

// Mouth to ear, one way, real time, default session settings (no echo
// canceller, 20-ms packets, the jitter buffer's default target).
void MouthToEar(benchmark::State& state) {
    zarn::testsupport::TempHome home;
    for (auto _ : state) {
        const MouthToEarDelay delay = MeasureMouthToEar(home, 7.5);
        state.SetIterationTime(7.5);
        state.counters["clicks"] = double(delay.clicks);
        state.counters["delay_ms_mean"] = delay.clicks ? delay.meanMs : -1;
        state.counters["delay_ms_max"] = delay.clicks ? delay.maxMs : -1;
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
