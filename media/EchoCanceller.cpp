#include "EchoCanceller.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "DebugOut.h"

using zarn::platform::DebugOut;

namespace {

constexpr int32_t kScale = 1000;           // fixed-point scale of the coefficients
constexpr int kStages = 12;                // high-pass cascade
constexpr int32_t kStageCoeff = 8;         // per stage, x 1/1000: about 10 Hz at 8 kHz
constexpr int32_t kCascadeGain = 170;      // x 1/1000
constexpr int32_t kFarActive = 583;        // far peak below which nothing adapts
constexpr int32_t kDoubleTalkRatio = 710;  // near/far peak x 1000
constexpr int32_t kStepGain = 5;
constexpr int32_t kEnergyPerMs = 36;        // regularisation per ms of tail
constexpr int32_t kAdaptAttenuation = 100;  // 40 dB while adapting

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
    int32_t nDcMean = 0;  // near mean x 1000
    int32_t lowPass[kStages] = {};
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
    int32_t nEnergy;  // regularisation + sum of xf^2 over the newest taps - 1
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
    // a1 = exp(-pi) in single precision, x 1000.
    const int32_t a1 = int32_t(float(std::exp(-float(M_PI))) * 1000.0f);
    const int32_t b0 = (a1 + 1) / 2;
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

int EchoCancellerTaps(const EchoCancellerState* s) { return s ? s->nTaps : 0; }
const int32_t* EchoCancellerWeights(const EchoCancellerState* s) {
    return s ? s->pWeights : nullptr;
}

namespace {

// DC removal and the high-pass cascade; returns the near signal scaled by 0.17.
int32_t NearFilter(EchoCancellerState* s, int16_t nearSample) {
    const int32_t x = kScale * nearSample;
    s->nDcMean += (x - s->nDcMean) / kScale;
    int32_t p = (x - s->nDcMean) / kScale;
    for (int k = 0; k < kStages; ++k) {
        s->lowPass[k] += ((p - s->lowPass[k]) * kStageCoeff) / kScale;
        p -= s->lowPass[k];
    }
    return p * kCascadeGain / kScale;
}

// Far-end peak tracking and double-talk detection; true for an adaptation
// sample.
bool Adapting(EchoCancellerState* s, int32_t nearFiltered, int16_t farSample) {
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
    if (std::abs(nearFiltered) * kScale >= s->nFarPeak * kDoubleTalkRatio) {
        s->nHangover = s->nHangoverReload;
    }
    if (s->nHangover != 0) --s->nHangover;
    return s->nFarPeak >= kFarActive && s->nHangover == 0;
}

}  // namespace

int EchoCancellerProcess(EchoCancellerState* s, int16_t* nearSamples, const int16_t* farSamples,
                         int count) {
    if (!s || !nearSamples || !farSamples) return 0;
    if (count > s->nFrame) count = s->nFrame;
    const int taps = s->nTaps;
    for (int n = 0; n < count; ++n) {
        const int16_t farSample = farSamples[n];
        const int32_t near = NearFilter(s, nearSamples[n]);
        const bool adapt = Adapting(s, near, farSample);

        s->nHead = s->nHead == 0 ? taps - 1 : s->nHead - 1;
        const int32_t white = s->farWhitening.Run(farSample) / kScale;
        s->pFar[s->nHead] = s->pFar[s->nHead + taps] = farSample;
        s->pFarWhite[s->nHead] = s->pFarWhite[s->nHead + taps] = white;
        const int32_t* x = s->pFar + s->nHead;
        const int32_t* xf = s->pFarWhite + s->nHead;

        int64_t estimate = 0;
        for (int i = 0; i < taps; ++i) estimate += int64_t(s->pWeights[i]) * x[i];
        s->nEnergy += xf[0] * xf[0] - xf[taps - 1] * xf[taps - 1];
        const int32_t residual = near - int32_t(estimate);
        if (adapt) {
            const int32_t e = s->errorWhitening.Run(residual);
            const int32_t step = (kStepGain * e) / s->nEnergy;
            for (int i = 0; i < taps; ++i) s->pWeights[i] += step * xf[i];
        }
        int32_t out = adapt ? residual / kAdaptAttenuation : residual;
        if (out > 32767) out = 32767;
        if (out < -32767) out = -32767;
        nearSamples[n] = int16_t(out);
    }
    return 0;
}
