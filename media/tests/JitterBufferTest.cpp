#include "JitterBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <sstream>

#include "JitterSim.h"
#include "RegistryStore.h"
#include "TempHome.h"

using zarn::testaudio::JitterSim;

namespace {

// The ready queue as text, front first, leaving out the buffer's own silence:
// "1000 1020 ~1040 1060" (~ marks a silence filler).
std::string Queue(CJitterBuffer& jb) {
    std::ostringstream out;
    for (auto [start, silence] : jb.ReadyFrames()) {
        if (start == 0xFFFFFFFF) continue;
        if (out.tellp() > 0) out << ' ';
        out << (silence ? "~" : "") << start;
    }
    return out.str();
}

struct PlacementCase {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> puts;  // (start, ms) in arrival order
    const char* queue;
    uint32_t received, missed, outOfOrder, dropped;
};

class Placement : public testing::TestWithParam<PlacementCase> {};

TEST_P(Placement, OrdersFillsReplacesAndDrops) {
    const auto& c = GetParam();
    JitterSim sim;
    for (auto [start, ms] : c.puts) {
        ASSERT_EQ(sim.Put(start, ms, 1, false), 0);
        sim.clock.Advance(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(Queue(sim.buffer), c.queue);
    EXPECT_EQ(sim.buffer.m_nReceived, c.received);
    EXPECT_EQ(sim.buffer.m_nMissed, c.missed);
    EXPECT_EQ(sim.buffer.m_nOutOfOrder, c.outOfOrder);
    EXPECT_EQ(sim.buffer.m_nDropped, c.dropped);
}

constexpr uint32_t kWrap = 0xFFFFFFFF;  // -1 ms on the wrapping timeline

INSTANTIATE_TEST_SUITE_P(
    JitterBuffer, Placement,
    testing::Values(
        PlacementCase{
            "InOrder", {{1000, 20}, {1020, 20}, {1040, 20}}, "1000 1020 1040", 3, 0, 0, 0},
        PlacementCase{"SixtyMsPacketIsThreeFrames", {{1000, 60}}, "1000 1020 1040", 3, 0, 0, 0},
        PlacementCase{"GapGetsFillerAtTheMissingStart",
                      {{1000, 20}, {1020, 20}, {1060, 20}},
                      "1000 1020 ~1040 1060",
                      2,
                      1,
                      0,
                      0},
        PlacementCase{"LatePacketTakesTheFillersPlace",
                      {{1000, 20}, {1020, 20}, {1060, 20}, {1040, 20}},
                      "1000 1020 1040 1060",
                      2,
                      0,
                      1,
                      0},
        PlacementCase{"GapAfterSixtyMsPacketsIsFilledWhole",
                      {{1000, 60}, {1120, 60}},
                      "1000 1020 1040 ~1060 ~1080 ~1100 1120 1140 1160",
                      5,
                      1,
                      0,
                      0},
        PlacementCase{"DuplicateReplacesTheQueuedFrame",
                      {{1000, 20}, {1020, 20}, {1020, 20}},
                      "1000 1020",
                      2,
                      0,
                      1,
                      0},
        PlacementCase{"ReorderedPacketIsInsertedInPlace",
                      {{1000, 20}, {1040, 20}, {1060, 20}, {1020, 20}},
                      "1000 1020 1040 1060",
                      2,
                      0,
                      1,
                      0},
        PlacementCase{"OlderThanAllQueuedIsDropped",
                      {{1000, 20}, {1020, 20}, {980, 20}},
                      "1000 1020",
                      2,
                      0,
                      1,
                      1},
        PlacementCase{"TimelineWrapsInOrder",
                      {{kWrap - 39, 20}, {kWrap - 19, 20}, {0, 20}, {20, 20}},
                      "4294967256 4294967276 0 20",
                      4,
                      0,
                      0,
                      0},
        PlacementCase{
            "GapAcrossTheWrap", {{kWrap - 19, 20}, {20, 20}}, "4294967276 ~0 20", 1, 1, 0, 0},
        PlacementCase{"LatePacketAcrossTheWrap",
                      {{kWrap - 19, 20}, {20, 20}, {0, 20}},
                      "4294967276 0 20",
                      1,
                      0,
                      1,
                      0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JitterBuffer, StartsWithFourSilenceFramesAndRefusesWhatItCannotStore) {
    JitterSim sim;
    auto s = sim.buffer.Inspect();
    EXPECT_EQ(s.target, 100u);
    EXPECT_EQ(s.ready, 4u);
    EXPECT_EQ(s.buffered, 80u);
    EXPECT_EQ(s.ready + s.free, 51u);  // MAX / F + 1 frames
    EXPECT_EQ(sim.buffer.Start(), kMediaNotReady);
    EXPECT_EQ(sim.buffer.Play(), kMediaNotReady);

    uint8_t payload[20] = {};
    EXPECT_EQ(sim.buffer.Put(1, 1, nullptr, 20, 100), kMediaBadArgument);
    EXPECT_EQ(sim.buffer.Put(1, 1, payload, 0, 100), kMediaBadArgument);
    EXPECT_EQ(sim.buffer.Put(9, 1, payload, 20, 100), kMediaBadArgument);
    EXPECT_EQ(sim.buffer.PutRtp(1, 1, payload, 20, 100, 0), kMediaBadArgument);

    // G.729: 20 bytes are one 20-ms frame; 7 bytes store nothing.
    EXPECT_EQ(sim.Put(2000, 20, 2, false), 0);
    EXPECT_EQ(Queue(sim.buffer), "2000");
    EXPECT_EQ(sim.buffer.Put(2, 3, payload, 7, 2027), 0);
    EXPECT_EQ(Queue(sim.buffer), "2000");

    sim.buffer.Stop();
    EXPECT_EQ(sim.buffer.Put(1, 1, payload, 20, 100), kMediaNotReady);
}

TEST(JitterBuffer, RtpTimestampsUnwrapAcrossTheirWrap) {
    JitterSim sim;
    uint8_t payload[160] = {};
    uint32_t ts = 0xFFFFFF00u;  // wraps after two packets
    for (int i = 0; i < 6; ++i, ts += 160) {
        ASSERT_EQ(sim.buffer.PutRtp(1, 1, payload, 160, ts), 0);
        sim.clock.Advance(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(sim.buffer.m_nReceived, 6u);
    EXPECT_EQ(sim.buffer.m_nMissed, 0u);
    EXPECT_EQ(sim.buffer.m_nOutOfOrder, 0u);
    // One packet late across the wrap still finds its place.
    ASSERT_EQ(sim.buffer.PutRtp(1, 1, payload, 160, ts + 160), 0);
    ASSERT_EQ(sim.buffer.PutRtp(1, 1, payload, 160, ts), 0);
    EXPECT_EQ(sim.buffer.m_nMissed, 0u);
    EXPECT_EQ(sim.buffer.m_nOutOfOrder, 1u);
    EXPECT_EQ(sim.buffer.m_nDropped, 0u);
}

TEST(JitterBuffer, GrowsWithJitterAndShrinksOnlyAfterReceptionPaused) {
    JitterSim sim;
    uint32_t start = 1000;
    // A long calm start: an average over every packet so far would hardly
    // move any more when the jitter comes.
    for (int i = 0; i < 3000; ++i, start += 20) {
        sim.Put(start);
        sim.Advance(20);
    }
    EXPECT_EQ(sim.buffer.m_nAverageJitter, 0u);
    // Arrivals alternately 0 and 80 ms apart: the transit time swings by 40 ms.
    for (int i = 0; i < 40; ++i, start += 40) {
        sim.Put(start);
        sim.Put(start + 20);
        sim.Advance(80);
    }
    uint32_t grown = sim.buffer.Inspect().target;
    EXPECT_GT(sim.buffer.m_nAverageJitter, 20u);
    EXPECT_GE(grown, 140u);

    // Steady arrivals: the jitter decays, yet the target stays while packets keep coming.
    for (int i = 0; i < 300; ++i, start += 20) {
        sim.Put(start);
        sim.Advance(20);
    }
    EXPECT_LT(sim.buffer.m_nAverageJitter, 3u);
    EXPECT_EQ(sim.buffer.Inspect().target, grown);

    // Reception pauses for a second (the sender's clock runs on): one frame
    // less, and only the delay the buffer held before is filled with silence,
    // not the second that has passed.
    sim.Advance(1000);
    sim.Put(start + 1000, 20, 1, false);
    auto s = sim.buffer.Inspect();
    EXPECT_EQ(s.target, grown - 20);
    EXPECT_LE(s.buffered, grown + 4 * 20);
}

struct ArrivalNoiseCase {
    const char* name;
    uint32_t noiseUs;  // each packet arrives up to this late, at random [us]
    bool grows;
};

class ArrivalNoise : public testing::TestWithParam<ArrivalNoiseCase> {};

// 60 s of 20-ms packets sent on time, each arriving late by a random amount.
// The clock starts 0.85 ms into a millisecond so that arrivals straddle the
// millisecond boundaries, as they do on a real network.
TEST_P(ArrivalNoise, TargetGrowsOnlyWithRealJitter) {
    JitterSim sim;
    std::mt19937 random(23);
    std::uniform_int_distribution<uint32_t> late(0, GetParam().noiseUs);
    std::vector<std::pair<uint64_t, uint32_t>> arrivals;  // (arrival [us], start [ms])
    for (uint32_t i = 0; i < 3000; ++i)
        arrivals.emplace_back(850 + uint64_t(i) * 20000 + late(random), 1000 + 20 * i);
    std::sort(arrivals.begin(), arrivals.end());
    uint64_t nowUs = 0;
    uint32_t changes = 0, target = sim.buffer.Inspect().target;
    for (auto [at, start] : arrivals) {
        sim.AdvanceUs(at - nowUs);
        nowUs = at;
        sim.Put(start);
        uint32_t t = sim.buffer.Inspect().target;
        changes += t != target;
        target = t;
    }
    if (GetParam().grows) {
        EXPECT_GT(target, 100u);
    } else {
        EXPECT_EQ(changes, 0u);
        EXPECT_EQ(sim.buffer.m_nAverageJitter, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(JitterBuffer, ArrivalNoise,
                         testing::Values(ArrivalNoiseCase{"CleanNetwork", 300, false},
                                         ArrivalNoiseCase{"Jitter30ms", 30000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JitterBuffer, TimestampJumpsStartANewTimelineInsteadOfJitter) {
    // Consecutive packets whose RTP timestamps jump by about 2^31 samples:
    // each one is a new timeline, never an overflowing jitter estimate.
    JitterSim sim;
    uint8_t payload[8] = {};
    for (uint32_t k = 1; k <= 12; ++k) {
        ASSERT_EQ(sim.buffer.PutRtp(1, 2, payload, sizeof payload, k * 0x7FFFFFFFu), 0);
        sim.Advance(20);
    }
    EXPECT_EQ(sim.buffer.m_nAverageJitter, 0u);
    EXPECT_EQ(sim.buffer.Inspect().target, 100u);
}

TEST(JitterBuffer, GrowsBySeveralFramesWhenPlayoutOvertakesTheStream) {
    JitterSim sim;
    uint32_t start = 1000;
    for (int i = 0; i < 50; ++i, start += 20) {
        sim.Put(start);
        sim.Advance(20);
    }
    ASSERT_EQ(sim.buffer.Inspect().target, 100u);
    // The network stalls for 400 ms; the playout runs dry and plays silence.
    sim.Advance(400);
    sim.Put(start);
    uint32_t target = sim.buffer.Inspect().target;
    EXPECT_GE(target, 140u);  // the jitter rule alone adds one frame per frame
    EXPECT_LE(target, 1000u);
    // The packets held up in the stall follow and are all kept.
    for (int i = 1; i < 20; ++i) sim.Put(start + 20 * i);
    EXPECT_EQ(sim.buffer.m_nDropped, 0u);
}

TEST(JitterBuffer, DelayStaysBoundedWhenTheSenderClockRunsFast) {
    JitterSim sim;
    uint32_t start = 1000;
    // 10 packets of 20 ms every 199 ms: the sender runs 0.5 % fast, which
    // would pile up 150 ms in 30 s.
    for (int i = 0; i < 1500; ++i, start += 20) {
        sim.Put(start);
        sim.Advance(i % 10 == 9 ? 19 : 20);
    }
    auto s = sim.buffer.Inspect();
    EXPECT_LE(s.target, 120u);
    EXPECT_LE(s.buffered, s.target + 40);
}

TEST(JitterBuffer, PlaysEveryPacketOnceInOrderAndFeedsAtMostFourBuffers) {
    JitterSim sim;
    std::vector<uint32_t> tags;
    sim.onPlayed = [&](const JitterSim::Buffer& b) {
        if (!b.silence) tags.push_back(b.tag);
    };
    uint32_t start = 5000;
    // Packets 2 and 3 of every 4 swap places on the way.
    for (int i = 0; i < 100; i += 4, start += 80) {
        for (int k : {0, 2, 1, 3}) {
            sim.Put(start + 20 * k);
            EXPECT_LE(sim.buffer.Inspect().outstanding, CJitterBuffer::kMaxOutstanding);
        }
        sim.Advance(80);
    }
    sim.Advance(1000);
    ASSERT_EQ(tags.size(), 100u);
    for (size_t i = 0; i < tags.size(); ++i) EXPECT_EQ(tags[i], 5000 + 20 * i);
}

TEST(JitterBuffer, OnACleanNetworkAddsTheTargetAndTwoDeviceBuffersAtMost) {
    // Each packet waits behind the rest of the target in the ready queue
    // (T0 - F) and behind the buffers the device holds: two, not four.
    JitterSim sim;
    std::map<uint32_t, uint32_t> arrived;  // sender start -> arrival [ms]
    uint32_t worst = 0;
    sim.onPlayed = [&](const JitterSim::Buffer& b) {
        if (b.silence || !arrived.count(b.tag)) return;
        worst = std::max(worst, sim.NowMs() - b.ms - arrived[b.tag]);
    };
    for (uint32_t start = 1000; start < 11000; start += 20) {
        arrived[start] = sim.NowMs();
        sim.Put(start);
        sim.Advance(20);
    }
    EXPECT_GT(worst, 0u);
    EXPECT_LE(worst, 100u - 20u + 2 * 20u);
}

TEST(JitterBuffer, PlayoutWakesOnlyWhenTheDeviceHasRoom) {
    JitterSim sim;
    sim.Put(1000);  // the playout fills the device
    ASSERT_EQ(sim.buffer.Inspect().outstanding, CJitterBuffer::kMaxOutstanding);
    EXPECT_FALSE(sim.buffer.PlayoutWakePending());
    // A packet while the device is full leaves the playout asleep...
    sim.Put(1020, 20, 1, false);
    EXPECT_FALSE(sim.buffer.PlayoutWakePending());
    // ...until the device has played a buffer.
    sim.sink.CompleteOne();
    EXPECT_TRUE(sim.buffer.PlayoutWakePending());
    sim.buffer.PlayoutStep();
    EXPECT_EQ(sim.buffer.Inspect().outstanding, CJitterBuffer::kMaxOutstanding);
    EXPECT_FALSE(sim.buffer.PlayoutWakePending());
}

// A device whose hand-overs wait until the test opens its gate.
class GatedSink final : public IAudioPlaySink {
public:
    int Play(int, int, const uint8_t*, uint32_t length, int, uint32_t* consumed,
             uint32_t) override {
        if (consumed) *consumed = length;
        return Pass();
    }
    int PlaySilence(int, int, uint32_t) override { return Pass(); }
    int Flush() override { return 0; }
    void AddListener(Listener fn, void* context) override {
        listener = fn;
        listenerContext = context;
    }
    void RemoveListener(Listener, void*) override {}

    // Whether a hand-over waits in the gate within 2 s.
    bool WaitInside() {
        std::unique_lock lock(m_lock);
        return m_wake.wait_for(lock, std::chrono::seconds(2), [&] { return m_inside; });
    }
    void Open() {
        std::lock_guard lock(m_lock);
        m_open = true;
        m_wake.notify_all();
    }

    Listener listener = nullptr;
    void* listenerContext = nullptr;

private:
    int Pass() {
        std::unique_lock lock(m_lock);
        m_inside = true;
        m_wake.notify_all();
        m_wake.wait(lock, [&] { return m_open; });
        return 0;
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_inside = false;
    bool m_open = false;
};

// A completion that arrives while the playout thread's pass waits in the
// device returns at once and leaves the next pass to that thread: it must not
// hold up the device thread that completes.
TEST(JitterBuffer, ACompletionDuringAPlayoutPassReturnsAtOnce) {
    GatedSink sink;
    zarn::platform::ManualClock clock;
    CJitterBuffer jb(8, 20, nullptr, clock, &sink, true);
    struct Opener {
        GatedSink& sink;
        ~Opener() { sink.Open(); }  // before the buffer joins its playout thread
    } opener{sink};
    ASSERT_EQ(jb.Start(), kMediaOk);
    ASSERT_EQ(jb.Play(), kMediaOk);
    const std::vector<uint8_t> payload(160, 0xD5);
    ASSERT_EQ(jb.Put(1, 1, payload.data(), uint32_t(payload.size()), 1020), kMediaOk);
    ASSERT_TRUE(sink.WaitInside());
    auto completion = std::async(std::launch::async,
                                 [&] { sink.listener(sink.listenerContext, 20, nullptr, 0, 20); });
    EXPECT_TRUE(completion.wait_for(std::chrono::seconds(2)) == std::future_status::ready)
        << "the completion waited for the pass";
    EXPECT_TRUE(jb.PlayoutWakePending());  // the waiting pass's thread plays on
    sink.Open();
    completion.get();
}

TEST(JitterBuffer, FlushDropsQueuedAudioAndRefills) {
    JitterSim sim;
    for (uint32_t s = 1000; s < 1200; s += 20) sim.Put(s, 20, 1, false);
    sim.buffer.PlayoutStep();
    EXPECT_EQ(sim.buffer.Inspect().outstanding, CJitterBuffer::kMaxOutstanding);
    EXPECT_EQ(sim.buffer.Flush(), 0);
    auto s = sim.buffer.Inspect();
    EXPECT_EQ(Queue(sim.buffer), "");
    EXPECT_EQ(s.ready, s.target / 20 - 1);  // T / F - 1 frames of silence
    EXPECT_EQ(s.outstanding, 0);
    EXPECT_EQ(sim.buffer.m_nReceived, 0u);
    // The stream starts over without counting the new start as late.
    sim.Put(50000);
    EXPECT_EQ(Queue(sim.buffer), "50000");
}

TEST(JitterBuffer, ReadsItsSettingsAndWritesBackMissingOnes) {
    zarn::testsupport::TempHome home;
    auto store = zarn::platform::RegistryStore::Default();
    const zarn::platform::RegPath key{"SOFTWARE", "Quorel", "Voip", "Params", "Phone", "Jitter"};
    const auto root = zarn::platform::RegRoot::LocalMachine;
    ASSERT_TRUE(store->CreateKey(root, key));
    ASSERT_TRUE(store->SetDword(root, key, "InitialBufferTime", 115));
    JitterSim sim("SOFTWARE\\Quorel\\Voip\\Params\\Phone");
    auto s = sim.buffer.Inspect();
    EXPECT_EQ(s.baseTarget, 130u);  // 115 + 115 mod 20
    EXPECT_EQ(s.maxTarget, 1000u);
    EXPECT_EQ(store->GetDword(root, key, "MaxBufferTime"), 1000u);
}

}  // namespace
