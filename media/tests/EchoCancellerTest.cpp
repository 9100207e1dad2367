#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "EchoCanceller.h"

namespace {

constexpr int kFrame = 80;   // [samples]
constexpr int kDelay = 320;  // [samples] 40 ms echo delay

using Canceller = std::unique_ptr<EchoCancellerState, decltype(&EchoCancellerDestroy)>;

Canceller Make(int tailMs) { return {EchoCancellerCreate(tailMs, kFrame), EchoCancellerDestroy}; }

// Speech-like far signal: noise through a one-pole low-pass, more energy low.
std::vector<int16_t> ColouredNoise(size_t count, double amplitude, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> n(0, amplitude);
    std::vector<int16_t> x(count);
    double y = 0;
    for (auto& v : x) {
        y = 0.8 * y + n(random);
        v = int16_t(std::clamp(y, -32000.0, 32000.0));
    }
    return x;
}

// The echo: far delayed by 40 ms at -10 dB.
std::vector<int16_t> EchoOf(const std::vector<int16_t>& far) {
    std::vector<int16_t> echo(far.size(), 0);
    for (size_t i = kDelay; i < far.size(); ++i) echo[i] = int16_t(0.316 * far[i - kDelay]);
    return echo;
}

void Cancel(EchoCancellerState* state, std::vector<int16_t>& nearSamples,
            const std::vector<int16_t>& far, size_t from, size_t to) {
    for (size_t i = from; i + kFrame <= to; i += kFrame) {
        EchoCancellerProcess(state, nearSamples.data() + i, far.data() + i, kFrame);
    }
}

int PeakTap(const EchoCancellerState* state) {
    const int32_t* w = EchoCancellerWeights(state);
    const int taps = EchoCancellerTaps(state);
    return int(std::max_element(w, w + taps,
                                [](int32_t a, int32_t b) { return std::abs(a) < std::abs(b); }) -
               w);
}

double FilterErleDb(const EchoCancellerStats& stats) {
    return 10 * std::log10(double(stats.nNearEnergy) / double(stats.nResidualEnergy + 1));
}

}  // namespace

TEST(EchoCanceller, CreationChecksTailAndFrame) {
    EXPECT_EQ(EchoCancellerCreate(0, kFrame), nullptr);
    EXPECT_EQ(EchoCancellerCreate(129, kFrame), nullptr);
    EXPECT_EQ(EchoCancellerCreate(100, 0), nullptr);
    Canceller c = Make(100);
    ASSERT_TRUE(c);
    EXPECT_EQ(EchoCancellerTaps(c.get()), 800);
    EchoCancellerDestroy(nullptr);
    int16_t samples[kFrame] = {};
    EXPECT_EQ(EchoCancellerProcess(nullptr, samples, samples, kFrame), 0);
    EXPECT_EQ(EchoCancellerProcess(c.get(), nullptr, samples, kFrame), 0);
    EXPECT_EQ(EchoCancellerProcess(c.get(), samples, nullptr, kFrame), 0);
}

// With a silent far end nothing adapts and the output is the near signal
// after DC removal and the high-pass cascade, scaled by 0.17; compared here
// with the same filters in double precision.
TEST(EchoCanceller, SilentFarEndPassesFilteredNear) {
    Canceller c = Make(64);
    const std::vector<int16_t> farSilent(8000, 0);
    std::vector<int16_t> nearSamples = ColouredNoise(8000, 2000, 7);
    for (size_t i = 0; i < nearSamples.size(); ++i) nearSamples[i] = int16_t(nearSamples[i] + 500);
    const std::vector<int16_t> input = nearSamples;
    Cancel(c.get(), nearSamples, farSilent, 0, nearSamples.size());

    double mean = 0, lowPass[12] = {};
    int worst = 0;
    for (size_t i = 0; i < input.size(); ++i) {
        mean += (input[i] - mean) / 1000;
        double p = input[i] - mean;
        for (double& lp : lowPass) {
            lp += (p - lp) * 0.008;
            p -= lp;
        }
        worst = std::max(worst, int(std::lround(std::fabs(p * 0.17 - nearSamples[i]))));
    }
    EXPECT_LE(worst, 2);
    const int32_t* w = EchoCancellerWeights(c.get());
    EXPECT_TRUE(std::all_of(w, w + EchoCancellerTaps(c.get()), [](int32_t v) { return v == 0; }));
    EXPECT_EQ(EchoCancellerGetStats(c.get()).nAdaptSamples, 0);
}

TEST(EchoCanceller, FullScaleStepSettlesToZero) {
    Canceller c = Make(32);
    const std::vector<int16_t> farSilent(8000 * 3, 0);
    std::vector<int16_t> nearSamples(farSilent.size(), 0);
    nearSamples[0] = 32767;
    Cancel(c.get(), nearSamples, farSilent, 0, nearSamples.size());
    for (size_t i = nearSamples.size() - 800; i < nearSamples.size(); ++i) {
        EXPECT_EQ(nearSamples[i], 0) << i;
    }
}

// Far end only: the filter finds the echo delay and removes most of the echo;
// the output, attenuated while adapting, is far below the echo.
TEST(EchoCanceller, AdaptsToTheEchoPath) {
    Canceller c = Make(64);
    const std::vector<int16_t> far = ColouredNoise(8000 * 8, 3000, 1);
    std::vector<int16_t> nearSamples = EchoOf(far);
    const std::vector<int16_t> echo = nearSamples;
    const size_t measureFrom = far.size() - 8000;
    Cancel(c.get(), nearSamples, far, 0, measureFrom);
    EchoCancellerResetStats(c.get());
    Cancel(c.get(), nearSamples, far, measureFrom, far.size());

    EXPECT_NEAR(PeakTap(c.get()), kDelay, 1);
    const EchoCancellerStats stats = EchoCancellerGetStats(c.get());
    EXPECT_GT(stats.nAdaptSamples, 7900);
    EXPECT_GT(FilterErleDb(stats), 12.0);
    double echoPower = 0, outPower = 0;
    for (size_t i = measureFrom; i < far.size(); ++i) {
        echoPower += double(echo[i]) * echo[i];
        outPower += double(nearSamples[i]) * nearSamples[i];
    }
    EXPECT_GT(10 * std::log10(echoPower / (outPower + 1)), 40.0);
}

// The filter's echo return loss enhancement over the last second of the
// far-end-only scenario above, run for `seconds`.
double ErleAfterSeconds(int seconds) {
    Canceller c = Make(64);
    const std::vector<int16_t> far = ColouredNoise(8000 * size_t(seconds), 3000, 1);
    std::vector<int16_t> nearSamples = EchoOf(far);
    const size_t measureFrom = far.size() - 8000;
    Cancel(c.get(), nearSamples, far, 0, measureFrom);
    EchoCancellerResetStats(c.get());
    Cancel(c.get(), nearSamples, far, measureFrom, far.size());
    return FilterErleDb(EchoCancellerGetStats(c.get()));
}

// A longer call keeps the echo down: small biases in the weight update add
// up over time and would make the filter drift away again.
TEST(EchoCanceller, StaysAdaptedThroughALongCall) {
    const double at8 = ErleAfterSeconds(8);
    const double at30 = ErleAfterSeconds(30);
    EXPECT_GE(at30, 18.0);
    EXPECT_GE(at30, at8);
}

// A near talker louder than the echo holds the adaptation, so the filter
// keeps the echo path through double talk.
TEST(EchoCanceller, DoubleTalkHoldsTheFilter) {
    Canceller c = Make(64);
    const std::vector<int16_t> far = ColouredNoise(8000 * 8, 3000, 1);
    std::vector<int16_t> nearSamples = EchoOf(far);
    const size_t talkFrom = 8000 * 6;
    const std::vector<int16_t> talk = ColouredNoise(far.size() - talkFrom, 6000, 9);
    for (size_t i = talkFrom; i < far.size(); ++i) {
        nearSamples[i] = int16_t(std::clamp(nearSamples[i] + talk[i - talkFrom], -32767, 32767));
    }
    Cancel(c.get(), nearSamples, far, 0, talkFrom);
    const std::vector<int32_t> before(EchoCancellerWeights(c.get()),
                                      EchoCancellerWeights(c.get()) + EchoCancellerTaps(c.get()));
    EchoCancellerResetStats(c.get());
    Cancel(c.get(), nearSamples, far, talkFrom, far.size());

    const EchoCancellerStats stats = EchoCancellerGetStats(c.get());
    EXPECT_GT(stats.nHoldSamples, 9 * stats.nAdaptSamples);
    EXPECT_NEAR(PeakTap(c.get()), kDelay, 1);
    const int32_t* after = EchoCancellerWeights(c.get());
    EXPECT_NEAR(double(after[kDelay]) / before[kDelay], 1.0, 0.2);
}
