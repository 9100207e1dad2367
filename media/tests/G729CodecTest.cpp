/*
 * Checks CG729Codec, which turns 80 samples (160 bytes of PCM) into 10 coded bytes and back. The
 * first two tests fix the buffer contract: whole frames only, and refusal of empty, null or
 * misaligned buffers. The last one sends synthesised speech through an encoder and a separate
 * decoder and compares the waveforms with BestCorrelation, because a lossy coder cannot be checked
 * sample by sample.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "G729Codec.h"
#include "TempHome.h"
#include "TestAudio.h"

using namespace zarn::testaudio;

TEST(G729Codec, ConvertsWholeFramesOnly) {
    CG729Codec codec;
    ASSERT_TRUE(codec.HasStates());
    // Room for four frames on each side: 640 bytes of PCM and 40 coded bytes.
    alignas(4) int16_t pcm[4 * 80] = {};
    uint8_t coded[40] = {};
    // Input short of a frame and empty input differ: 100 bytes succeed with nothing converted,
    // while a length or capacity of 0 is a bad argument. Otherwise the smaller side counts: 340
    // bytes hold two frames of 160, so 320 are consumed and 20 produced.
    struct Case {
        bool decode;
        uint32_t inLength, outCapacity;  // [bytes]
        int result;
        uint32_t produced, consumed;
    } cases[] = {
        {false, 340, 40, kMediaOk, 20, 320},  // 170 samples: two frames
        {false, 640, 25, kMediaOk, 20, 320},  // the coded capacity limits
        {false, 100, 40, kMediaOk, 0, 0},     // less than one frame
        {false, 0, 40, kMediaBadArgument, 0, 0}, {false, 320, 0, kMediaBadArgument, 0, 0},
        {true, 28, 640, kMediaOk, 320, 20},  // the 8 bytes left are not a frame
        {true, 40, 300, kMediaOk, 160, 10},  // the PCM capacity limits
        {true, 0, 640, kMediaBadArgument, 0, 0}, {true, 10, 0, kMediaBadArgument, 0, 0},
    };
    for (const auto& c : cases) {
        uint32_t produced = 99, consumed = 99;
        const int rc =
            c.decode ? codec.Decode(coded, c.inLength, pcm, c.outCapacity, 0, &produced, &consumed)
                     : codec.Encode(pcm, c.inLength, coded, c.outCapacity, 0, &produced, &consumed);
        EXPECT_EQ(rc, c.result) << c.decode << " " << c.inLength << "/" << c.outCapacity;
        EXPECT_EQ(produced, c.produced) << c.decode << " " << c.inLength << "/" << c.outCapacity;
        EXPECT_EQ(consumed, c.consumed) << c.decode << " " << c.inLength << "/" << c.outCapacity;
    }
}

// PCM at an odd address is refused in both directions, unlike in the G.711 codec. The two spare
// bytes keep pcm + 1 with 320 bytes inside the array, so alignment is the only thing wrong.
TEST(G729Codec, RefusesOddAndNullPcm) {
    CG729Codec codec;
    alignas(4) uint8_t pcm[2 * 160 + 2] = {};
    uint8_t coded[20] = {};
    uint32_t produced = 99, consumed = 99;
    EXPECT_EQ(codec.Encode(pcm + 1, 320, coded, 20, 0, &produced, &consumed), kMediaBadArgument);
    EXPECT_EQ(produced, 0u);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(codec.Decode(coded, 20, pcm + 1, 320, 0, nullptr, nullptr), kMediaBadArgument);
    EXPECT_EQ(codec.Encode(nullptr, 320, coded, 20, 0, nullptr, nullptr), kMediaBadArgument);
    EXPECT_EQ(codec.Decode(nullptr, 20, pcm, 320, 0, nullptr, nullptr), kMediaBadArgument);
}

namespace {

// Largest normalised correlation of b against a delayed by 0..maxLag samples.
double BestCorrelation(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int maxLag,
                       int* bestLag) {
    double best = -1;
    for (int lag = 0; lag <= maxLag; ++lag) {
        double ab = 0, aa = 0, bb = 0;
        // The overlap shrinks as the lag grows, so both energies are summed again over just the
        // samples compared at this lag.
        for (size_t i = 0; i + lag < b.size() && i < a.size(); ++i) {
            ab += double(a[i]) * b[i + lag];
            aa += double(a[i]) * a[i];
            bb += double(b[i + lag]) * b[i + lag];
        }
        // The small term prevents 0 / 0 on silence, which then scores 0. Against sums of squared
        // integers it does not matter.
        const double r = ab / std::sqrt(aa * bb + 1e-9);
        // Only a strictly better value wins, so the shortest lag is kept on a tie.
        if (r > best) {
            best = r;
            *bestLag = lag;
        }
    }
    return best;
}

}  // namespace

// A spoken sentence survives encode and decode: the decoded signal follows the
// original closely once the codec delay is allowed for.
TEST(G729Codec, SpeechRoundTripFollowsTheOriginal) {
    if (!HaveTool(kEspeak) || !HaveTool(kSox)) {
        GTEST_SKIP() << "espeak-ng or sox is not installed";
    }
    zarn::testsupport::TempHome home;
    const std::vector<int16_t> speech =
        SpeakSentences(home.Path(), "The quick brown fox jumps over the lazy dog.");
    ASSERT_GT(speech.size(), 8000u);
    // Rounds down, leaving out a tail of fewer than 80 samples: 20050 samples give 250 frames,
    // 2500 coded bytes and 40000 bytes of PCM.
    const uint32_t frames = uint32_t(speech.size() / 80);

    // Two objects, as at the two ends of a call, so nothing but the coded bytes passes from
    // encoder to decoder.
    CG729Codec encoder, decoder;
    std::vector<uint8_t> coded(frames * 10);
    uint32_t produced = 0, consumed = 0;
    ASSERT_EQ(encoder.Encode(speech.data(), frames * 160, coded.data(), uint32_t(coded.size()), 0,
                             &produced, &consumed),
              kMediaOk);
    EXPECT_EQ(produced, frames * 10);
    std::vector<int16_t> decoded(frames * 80);
    ASSERT_EQ(decoder.Decode(coded.data(), uint32_t(coded.size()), decoded.data(),
                             uint32_t(decoded.size() * 2), 0, &produced, &consumed),
              kMediaOk);
    EXPECT_EQ(produced, frames * 160);

    int lag = -1;
    // 400 samples are 50 ms at 8 kHz, the longest codec delay the search allows for.
    const double correlation = BestCorrelation(speech, decoded, 400, &lag);
    EXPECT_GT(correlation, 0.6) << "best lag " << lag;

    // Against an unrelated signal (the speech reversed) it stays near chance.
    std::vector<int16_t> reversed(speech.rbegin(), speech.rend());
    // The reversed speech has the same samples and so the same level. A low score here shows that
    // trying 401 lags does not by itself reach the limit above.
    int otherLag = -1;
    EXPECT_LT(BestCorrelation(reversed, decoded, 400, &otherLag), 0.3);
}
