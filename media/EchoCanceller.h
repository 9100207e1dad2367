#pragma once
// Software echo canceller for the capture path: removes DC and low-frequency
// content from the near (microphone) signal, estimates the echo with an
// adaptive FIR over the far (loudspeaker) signal, adapts it by normalised LMS
// on pre-whitened signals while only the far end talks, and suppresses the
// residual by 40 dB while adapting. Integer arithmetic per sample.
#include <cstddef>
#include <cstdint>

struct EchoCancellerState;

constexpr int kEchoMaxTail = 128;  // [ms]

// tailMs 1..128, frameSamples > 0; null when allocation fails or on a bad
// argument.
EchoCancellerState* EchoCancellerCreate(int tailMs, int frameSamples);
// Replaces count near samples (at most one frame) in place with the cancelled
// signal; far holds the loudspeaker samples at the same positions. Does
// nothing when a pointer is null. Returns 0.
int EchoCancellerProcess(EchoCancellerState* state, int16_t* nearSamples, const int16_t* farSamples,
                         int count);
void EchoCancellerDestroy(EchoCancellerState* state);

// What the canceller did since the last reset, for measurement and statistics
// (the sums hold for days of audio; reset them per measurement).
struct EchoCancellerStats {
    int64_t nAdaptSamples;    // samples that adapted the filter
    int64_t nHoldSamples;     // samples held by a quiet far end or double talk
    int64_t nNearEnergy;      // sum of the filtered near signal squared
    int64_t nResidualEnergy;  // sum of (near - echo estimate) squared
};
EchoCancellerStats EchoCancellerGetStats(const EchoCancellerState* state);
void EchoCancellerResetStats(EchoCancellerState* state);

// Read-only views for tests and measurement.
int EchoCancellerTaps(const EchoCancellerState* state);
const int32_t* EchoCancellerWeights(const EchoCancellerState* state);
