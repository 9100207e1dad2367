#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "VoiceActivityDetector.h"

namespace {

constexpr size_t kBuffer = 160;  // [samples] 20 ms

std::vector<int16_t> Noise(size_t count, double amplitude, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> u(-amplitude, amplitude);
    std::vector<int16_t> x(count);
    for (auto& v : x) v = int16_t(u(random));
    return x;
}

std::vector<int16_t> Tone(size_t count, double amplitude) {
    std::vector<int16_t> x(count);
    for (size_t i = 0; i < count; ++i) x[i] = int16_t(amplitude * std::sin(0.25 * double(i)));
    return x;
}

// Decisions of one detector over a signal in 20-ms buffers.
std::vector<int> Decide(CVoiceActivityDetector& vad, const std::vector<int16_t>& x) {
    std::vector<int> out;
    for (size_t i = 0; i + kBuffer <= x.size(); i += kBuffer) {
        out.push_back(vad.Detect(x.data() + i, kBuffer));
    }
    return out;
}

}  // namespace

// After initialisation the first difference jumps by -1700: zeros count as
// speech until the envelope has decayed and the 500-ms hangover has run out,
// then as silence for good.
TEST(VoiceActivityDetector, ZerosAfterInitialisationEndInSilence) {
    CVoiceActivityDetector vad;
    const std::vector<int16_t> zeros(8000 * 4, 0);
    const std::vector<int> decisions = Decide(vad, zeros);
    ASSERT_EQ(decisions.front(), 1);
    size_t speechBuffers = 0;
    while (speechBuffers < decisions.size() && decisions[speechBuffers] == 1) ++speechBuffers;
    EXPECT_GE(speechBuffers * kBuffer, size_t(CVoiceActivityDetector::kHangover));
    ASSERT_LT(speechBuffers, decisions.size()) << "never fell silent";
    for (size_t i = speechBuffers; i < decisions.size(); ++i) EXPECT_EQ(decisions[i], 0) << i;
    EXPECT_TRUE(vad.IsSilence(zeros.data(), kBuffer));
}

TEST(VoiceActivityDetector, BlocksOf40AndEmptyBuffers) {
    // One call of 100 samples decides as blocks of 40, 40 and 20; an empty
    // buffer is silence and changes nothing.
    const std::vector<int16_t> signal = Noise(8000 * 3, 3000, 1);
    CVoiceActivityDetector whole, split;
    for (size_t i = 0; i + 100 <= signal.size(); i += 100) {
        const int16_t* p = signal.data() + i;
        EXPECT_EQ(whole.Detect(nullptr, 0), 0);
        EXPECT_EQ(whole.Detect(p, 0), 0);
        const int a = whole.Detect(p, 100);
        const int b = split.Detect(p, 40) | split.Detect(p + 40, 40) | split.Detect(p + 80, 20);
        ASSERT_EQ(a, b) << i;
    }
    EXPECT_EQ(whole.Floor(), split.Floor());
}

TEST(VoiceActivityDetector, SpeechAboveTheNoiseFloorAndTalkSpurtStarts) {
    CVoiceActivityDetector vad;
    // Quiet background: the floor follows it down and it becomes silence.
    const std::vector<int> quiet = Decide(vad, Noise(8000 * 3, 8, 2));
    EXPECT_EQ(quiet.back(), 0);
    EXPECT_FALSE(vad.StartsTalkSpurt());

    struct Step {
        std::vector<int16_t> buffer;
        int speech;
        bool spurtStart;
    };
    const auto tone = Tone(kBuffer, 2000);
    const auto hush = Noise(kBuffer, 8, 3);
    std::vector<Step> steps = {{tone, 1, true}, {tone, 1, false}};
    for (int i = 0; i < 25; ++i) steps.push_back({hush, 1, false});  // the hangover
    for (const auto& step : steps) {
        EXPECT_EQ(vad.Detect(step.buffer.data(), kBuffer), step.speech);
        EXPECT_EQ(vad.StartsTalkSpurt(), step.spurtStart);
    }
    // Once silent again, the next speech starts a new spurt.
    for (int i = 0; i < 50 && vad.Detect(hush.data(), kBuffer) == 1; ++i) {
    }
    ASSERT_TRUE(vad.IsSilence(hush.data(), kBuffer));
    EXPECT_FALSE(vad.StartsTalkSpurt());
    EXPECT_EQ(vad.Detect(tone.data(), kBuffer), 1);
    EXPECT_TRUE(vad.StartsTalkSpurt()) << "a new talk spurt after silence";
}
