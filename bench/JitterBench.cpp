// The jitter buffer's added delay and late loss on simulated networks: 20-ms
// G.711 packets with 0, 20 and 60 ms of uniform random jitter, and a sender
// whose clock runs 100 ppm fast or slow, each over 10 minutes of virtual time
// (the buffer and a simulated device on a virtual clock, no playout thread).
//   added delay: from a packet's arrival to the start of its playout [ms]
//   late loss:   packets never played (dropped as too late or overwritten)
#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "JitterSim.h"

namespace {

struct Scenario {
    const char* name;
    double jitterMs;  // arrivals spread uniformly over [0, jitter) [ms]
    double ppm;       // sender clock rate error, + fast [ppm]
};

struct Result {
    double meanDelay, p95Delay, lateLoss, finalTarget;
    uint32_t dropped, missed;
};

Result Run(const Scenario& s, uint32_t minutes) {
    constexpr uint32_t kPacketMs = 20;
    constexpr uint32_t kBase = 100000;  // sender timeline origin [ms]
    constexpr double kTransitMs = 5;
    const uint32_t durationMs = minutes * 60000;
    zarn::testaudio::JitterSim sim;

    // Packets in order of arrival: (arrival [ms], index).
    std::mt19937 rng(12345);
    std::uniform_real_distribution<double> jitter(0, s.jitterMs > 0 ? s.jitterMs : 1e-9);
    const double sendPeriod = kPacketMs / (1 + s.ppm * 1e-6);  // receiver ms per packet
    const uint32_t count = uint32_t(durationMs / sendPeriod);
    std::vector<std::pair<double, uint32_t>> arrivals(count);
    for (uint32_t k = 0; k < count; ++k)
        arrivals[k] = {k * sendPeriod + kTransitMs + (s.jitterMs > 0 ? jitter(rng) : 0), k};
    std::sort(arrivals.begin(), arrivals.end());
    std::vector<double> arrivalOf(count);
    for (auto [t, k] : arrivals) arrivalOf[k] = t;

    std::vector<double> delays;
    delays.reserve(count);
    std::vector<bool> played(count, false);
    uint32_t now = 0;
    sim.onPlayed = [&](const zarn::testaudio::JitterSim::Buffer& b) {
        if (b.silence || b.tag < kBase) return;
        uint32_t k = (b.tag - kBase) / kPacketMs;
        if (k >= count || played[k]) return;
        played[k] = true;
        delays.push_back(double(now) - b.ms - arrivalOf[k]);
    };

    size_t next = 0;
    for (now = 0; now < durationMs; ++now) {
        while (next < arrivals.size() && arrivals[next].first <= now) {
            sim.Put(kBase + arrivals[next].second * kPacketMs, kPacketMs);
            ++next;
        }
        sim.Advance(1);
    }
    // Packets sent in the last two seconds may still be queued: not counted.
    uint32_t judged = count - uint32_t(2000 / sendPeriod), lost = 0;
    for (uint32_t k = 0; k < judged; ++k) lost += played[k] ? 0 : 1;
    std::sort(delays.begin(), delays.end());
    double mean = 0;
    for (double d : delays) mean += d;
    mean /= double(delays.size());
    return {mean,
            delays[size_t(0.95 * double(delays.size()))],
            100.0 * lost / judged,
            double(sim.buffer.Inspect().target),
            sim.buffer.m_nDropped,
            sim.buffer.m_nMissed};
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t minutes = argc > 1 ? uint32_t(std::max(1, std::atoi(argv[1]))) : 10;
    const Scenario scenarios[] = {
        {"jitter 0 ms", 0, 0},
        {"jitter 20 ms", 20, 0},
        {"jitter 60 ms", 60, 0},
        {"jitter 20 ms, sender +100 ppm", 20, +100},
        {"jitter 20 ms, sender -100 ppm", 20, -100},
    };
    std::printf("Jitter buffer, 20-ms packets, %u simulated minutes each\n", minutes);
    std::printf("%-32s %10s %10s %10s %8s %8s %8s\n", "network", "mean [ms]", "p95 [ms]",
                "late [%]", "T [ms]", "dropped", "missed");
    for (const auto& s : scenarios) {
        Result r = Run(s, minutes);
        std::printf("%-32s %10.1f %10.1f %10.3f %8.0f %8u %8u\n", s.name, r.meanDelay, r.p95Delay,
                    r.lateLoss, r.finalTarget, r.dropped, r.missed);
    }
    return 0;
}
