#include "EchoCanceller.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <numbers>

#include "DebugOut.h"

using zarn::platform::DebugOut;

namespace {

constexpr int32_t kScale = 1000;           // fixed-point scale of the coefficients
constexpr int kStages = 12;                // high-pass cascade
constexpr int32_t kStageCoeff = 8;         // per stage, x 1/1000: about 10 Hz at 8 kHz
constexpr int32_t kCascadeGain = 170;      // x 1/1000
constexpr int32_t kFarActive = 583;        // far peak below which nothing adapts
constexpr int32_t kDoubleTalkRatio = 710;  // near/far peak x 1000
// Adaptation step mu = kStepGain / kStepScale of normalised LMS. Above about
// 1.0 the pre-whitened update diverges; 0.3 gave the best echo return loss
// enhancement on speech.
constexpr int64_t kStepGain = 3;
constexpr int64_t kStepScale = 10;
constexpr int kWeightShift = 24;  // weights in Q24: gain 1.0 = 1 << 24
constexpr int kStepShift = 16;    // extra fraction bits of the per-sample step
constexpr int64_t kStepHalf = int64_t(1) << (kStepShift - 1);
constexpr int64_t kStepLimit = INT32_MAX;    // the step is a 32-bit factor
constexpr int64_t kResidualLimit = 1 << 17;  // keeps e * 2^40 * kStepGain within 64 bits
constexpr int32_t kEnergyPerMs = 36;         // regularisation per ms of tail
constexpr int32_t kAdaptAttenuation = 100;   // 40 dB while adapting

// DC removal and the 12-stage high-pass cascade, x 1000. It runs at the scale
// of 1000: at the sample scale each stage's update truncates to 0 below a
// difference of 125, a dead zone that distorts the signal beyond what the
// filter can model.
struct HighPass {
    int32_t dcMean = 0;             // running mean x 1000
    int64_t lowPass[kStages] = {};  // x 1000
    int64_t Run(int16_t sample) {
        const int32_t x = kScale * sample;
        dcMean += (x - dcMean) / kScale;
        int64_t p = x - dcMean;
        for (int k = 0; k < kStages; ++k) {
            lowPass[k] += ((p - lowPass[k]) * kStageCoeff) / kScale;
            p -= lowPass[k];
        }
        return p;
    }
};

struct Whitening {
    int32_t b0, b1, a1;  // x 1000
    int32_t previousIn = 0, previousOut = 0;
    int32_t Run(int32_t in) {
        const int32_t out = (b0 * in + b1 * previousIn + a1 * previousOut) / kScale;
        previousIn = in;
        previousOut = out;
        return out;
    }
};

}  // namespace

struct EchoCancellerState {
    int16_t nFrame;
    int16_t nTaps;
    HighPass nearHighPass;
    // The far reference passes the same high-pass, so that the filter models
    // the echo path alone: the long tails of the DC tracker and the cascade
    // do not fit in the taps and would leave a residual about 30 dB down.
    HighPass farHighPass;
    int16_t nSlotLength;       // [samples] per far peak slot
    int32_t nSampleCount = 0;  // [samples] in the current slot
    int32_t nSlot = 0;
    int32_t nHangoverReload;  // [samples] double-talk hangover
    int32_t nHangover = 0;
    int32_t* pSlotPeaks = nullptr;  // nSlotLength entries
    int32_t nFarPeak = 0;
    Whitening farWhitening;
    Whitening errorWhitening;
    // Histories of 2 x taps: entries [head, head + taps) are the window,
    // newest first, so that moving them one place older costs one store.
    int32_t* pFar = nullptr;
    int32_t* pFarWhite = nullptr;
    int nHead = 0;
    int32_t* pWeights = nullptr;
    int64_t nEnergy;  // regularisation + sum of xf^2 over the newest taps - 1
    EchoCancellerStats stats = {};
};

EchoCancellerState* EchoCancellerCreate(int tailMs, int frameSamples) {
    if (tailMs <= 0 || tailMs > kEchoMaxTail || frameSamples <= 0 || frameSamples > 32767) {
        DebugOut("EchoCancellerCreate - bad tail %d or frame %d", tailMs, frameSamples);
        return nullptr;
    }
    auto* s = new (std::nothrow) EchoCancellerState;
    if (!s) return nullptr;
    const int taps = 8 * tailMs;
    s->nFrame = int16_t(frameSamples);
    s->nTaps = int16_t(taps);
    s->nSlotLength = int16_t(tailMs);
    s->nHangoverReload = tailMs;
    s->nEnergy = kEnergyPerMs * tailMs;
    // a1 = exp(-pi) in single precision, x 1000: 43.
    const int32_t a1 = int32_t(std::exp(-std::numbers::pi_v<float>) * 1000.0f);
    // (1 + a1) / 2 with both terms at the scale of 1000.
    const int32_t b0 = (a1 + kScale) / 2;
    s->farWhitening = {b0, -b0, a1};
    s->errorWhitening = {b0, -b0, a1};
    s->pSlotPeaks = static_cast<int32_t*>(std::calloc(tailMs, sizeof(int32_t)));
    s->pFar = static_cast<int32_t*>(std::calloc(2 * taps, sizeof(int32_t)));
    s->pFarWhite = static_cast<int32_t*>(std::calloc(2 * taps, sizeof(int32_t)));
    s->pWeights = static_cast<int32_t*>(std::calloc(taps, sizeof(int32_t)));
    if (!s->pSlotPeaks || !s->pFar || !s->pFarWhite || !s->pWeights) {
        EchoCancellerDestroy(s);
        return nullptr;
    }
    return s;
}

void EchoCancellerDestroy(EchoCancellerState* s) {
    if (!s) return;
    std::free(s->pSlotPeaks);
    std::free(s->pFar);
    std::free(s->pFarWhite);
    std::free(s->pWeights);
    delete s;
}

EchoCancellerStats EchoCancellerGetStats(const EchoCancellerState* s) {
    return s ? s->stats : EchoCancellerStats{};
}

void EchoCancellerResetStats(EchoCancellerState* s) {
    if (s) s->stats = {};
}

int EchoCancellerTaps(const EchoCancellerState* s) { return s ? s->nTaps : 0; }
const int32_t* EchoCancellerWeights(const EchoCancellerState* s) {
    return s ? s->pWeights : nullptr;
}

namespace {

// Far-end peak tracking and double-talk detection; true for an adaptation
// sample. The near signal (x 1000) is compared before the cascade's gain, at
// the far signal's scale.
bool Adapting(EchoCancellerState* s, int64_t nearFiltered, int16_t farSample) {
    if (farSample > s->pSlotPeaks[s->nSlot]) {
        s->pSlotPeaks[s->nSlot] = farSample;
        if (farSample > s->nFarPeak) s->nFarPeak = farSample;
    }
    if (++s->nSampleCount >= s->nSlotLength) {
        s->nSampleCount = 0;
        int32_t peak = 0;
        for (int i = 0; i < s->nSlotLength; ++i) peak = std::max(peak, s->pSlotPeaks[i]);
        s->nFarPeak = peak;
        s->nSlot = (s->nSlot + 1) % s->nSlotLength;
        s->pSlotPeaks[s->nSlot] = 0;
    }
    if (std::abs(nearFiltered) >= int64_t(s->nFarPeak) * kDoubleTalkRatio) {
        s->nHangover = s->nHangoverReload;
    }
    if (s->nHangover != 0) --s->nHangover;
    return s->nFarPeak >= kFarActive && s->nHangover == 0;
}

// The two passes over the taps, over contiguous arrays so that the compiler
// vectorises both. On x86-64 they are also built for AVX-512, AVX2 and
// SSE4.2 (signed 32 x 32 -> 64-bit products in vector lanes; plain SSE2 has
// none, so the filter's sum stays scalar there), chosen at load time by the
// processor; the plain build elsewhere. Not under the thread sanitizer:
// the loader runs the clones' resolvers before its runtime is up, and the
// instrumented resolver crashes the program at start.
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define VECTOR_CLONES \
    __attribute__((target_clones("arch=x86-64-v4", "avx2", "arch=x86-64-v2", "default")))
#else
#define VECTOR_CLONES
#endif

VECTOR_CLONES int64_t Dot(const int32_t* w, const int32_t* x, int taps) {
    // 64-bit sum: up to 1024 taps of Q24 weights times far samples of about
    // 16 bits.
    int64_t sum = 0;
    for (int i = 0; i < taps; ++i) sum += int64_t(w[i]) * x[i];
    return sum;
}

VECTOR_CLONES void Update(int32_t* w, const int32_t* xf, int32_t step, int taps) {
    // Rounded: a truncating shift would push every weight down by half a step
    // per sample, in a direction the whitened error cannot see (the whitening
    // removes DC).
    // A runaway weight wraps (unsigned add) rather than overflow; the output
    // is clipped anyway.
    for (int i = 0; i < taps; ++i) {
        const int64_t delta = (int64_t(step) * xf[i] + kStepHalf) >> kStepShift;
        w[i] = int32_t(uint32_t(w[i]) + uint32_t(delta));
    }
}

}  // namespace

int EchoCancellerProcess(EchoCancellerState* s, int16_t* nearSamples, const int16_t* farSamples,
                         int count) {
    if (!s || !nearSamples || !farSamples) return 0;
    if (count > s->nFrame) count = s->nFrame;
    const int taps = s->nTaps;
    for (int n = 0; n < count; ++n) {
        const int16_t farSample = farSamples[n];
        const int64_t highPassed = s->nearHighPass.Run(nearSamples[n]);
        const bool adapt = Adapting(s, highPassed, farSample);
        const int32_t near = int32_t(highPassed * kCascadeGain / (kScale * kScale));

        s->nHead = s->nHead == 0 ? taps - 1 : s->nHead - 1;
        const int32_t farFiltered = int32_t(s->farHighPass.Run(farSample) / kScale);
        s->pFar[s->nHead] = s->pFar[s->nHead + taps] = farFiltered;
        const int32_t white = s->farWhitening.Run(farFiltered);
        s->pFarWhite[s->nHead] = s->pFarWhite[s->nHead + taps] = white;
        const int32_t* x = s->pFar + s->nHead;
        const int32_t* xf = s->pFarWhite + s->nHead;

        const int64_t sum = Dot(s->pWeights, x, taps);
        const int64_t estimate = sum >> kWeightShift;
        s->nEnergy += int64_t(xf[0]) * xf[0] - int64_t(xf[taps - 1]) * xf[taps - 1];
        const int32_t residual =
            int32_t(std::clamp<int64_t>(near - estimate, -kResidualLimit, kResidualLimit));
        ++(adapt ? s->stats.nAdaptSamples : s->stats.nHoldSamples);
        s->stats.nNearEnergy += int64_t(near) * near;
        s->stats.nResidualEnergy += int64_t(residual) * residual;
        // The error is whitened at every sample so that its filter state
        // follows the same signal as the far whitening.
        const int32_t e = s->errorWhitening.Run(residual);
        if (adapt) {
            // Normalised LMS: w += mu * e * xf / energy, the step in Q(24 + 16).
            const int64_t step =
                std::clamp<int64_t>((kStepGain * e * (int64_t(1) << (kWeightShift + kStepShift))) /
                                        (kStepScale * s->nEnergy),
                                    -kStepLimit, kStepLimit);
            Update(s->pWeights, xf, int32_t(step), taps);
        }
        // While adapting only the far end talks: what is left is echo.
        int32_t out = adapt ? residual / kAdaptAttenuation : residual;
        if (out > 32767) out = 32767;
        if (out < -32767) out = -32767;
        nearSamples[n] = int16_t(out);
    }
    return 0;
}
