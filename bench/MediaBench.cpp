// Per-packet cost of the media primitives on 20-ms buffers (160 samples).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "EchoCanceller.h"
#include "G711Codec.h"
#include "G729Codec.h"
#include "RtpPacket.h"
#include "SessionParams.h"
#include "VoiceActivityDetector.h"

namespace {

// Times the codec, voice detector, echo canceller and RTP functions separately, each as its own
// Google Benchmark case. A case prepares its input and any codec or detector object before the
// timed loop, so state held there carries over from one iteration to the next. DoNotOptimize keeps
// the compiler from discarding results that nothing else reads. PCM lengths go to the codecs in
// bytes, so 160 samples are passed as 320, while the detector and the canceller take sample
// counts.
constexpr int kSamples = 160;  // [samples] 20 ms at 8 kHz

// A 20-ms tone with some noise, so that every code path is taken.
std::vector<int16_t> Buffer(int frames = 1) {
    std::vector<int16_t> pcm(size_t(kSamples) * frames);
    uint32_t seed = 1;
    for (size_t i = 0; i < pcm.size(); ++i) {
        seed = seed * 1664525 + 1013904223;
        // The noise term lies in -2048..2047, so with the tone the peak stays near 10048, well
        // inside int16_t. The fixed seed makes the input the same on each call.
        pcm[i] = int16_t(8000 * std::sin(0.3 * double(i)) + int16_t(seed >> 16) / 16);
    }
    return pcm;
}

void G711Encode(benchmark::State& state) {
    CG711Codec codec;
    const auto pcm = Buffer();
    uint8_t coded[kSamples];
    for (auto _ : state) {
        codec.Encode(pcm.data(), 2 * kSamples, coded, kSamples, int(state.range(0)), nullptr,
                     nullptr);
        benchmark::DoNotOptimize(coded);
    }
}
// Each Arg runs the case once more with that law, read back through state.range(0).
BENCHMARK(G711Encode)->Arg(kLawA)->Arg(kLawMu);

void G711Decode(benchmark::State& state) {
    CG711Codec codec;
    const auto pcm = Buffer();
    uint8_t coded[kSamples];
    // Coded once outside the loop with the same law, so only decoding is timed.
    codec.Encode(pcm.data(), 2 * kSamples, coded, kSamples, int(state.range(0)), nullptr, nullptr);
    int16_t out[kSamples];
    for (auto _ : state) {
        codec.Decode(coded, kSamples, out, 2 * kSamples, int(state.range(0)), nullptr, nullptr);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(G711Decode)->Arg(kLawA)->Arg(kLawMu);

void G729Encode10ms(benchmark::State& state) {
    CG729Codec codec;
    const auto pcm = Buffer(100);
    uint8_t coded[10];
    size_t frame = 0;
    for (auto _ : state) {
        codec.Encode(pcm.data() + 80 * frame, 160, coded, 10, 0, nullptr, nullptr);
        // 100 buffers of 160 samples hold 200 frames of 80. The last frame starts at 80 * 199 =
        // 15920 and ends exactly at 16000, so the wrap must stay at 200.
        frame = (frame + 1) % 200;
        benchmark::DoNotOptimize(coded);
    }
}
BENCHMARK(G729Encode10ms);

void G729Decode10ms(benchmark::State& state) {
    CG729Codec codec;
    const auto pcm = Buffer(100);
    std::vector<uint8_t> coded(200 * 10);
    codec.Encode(pcm.data(), uint32_t(pcm.size() * 2), coded.data(), uint32_t(coded.size()), 0,
                 nullptr, nullptr);
    int16_t out[80];
    size_t frame = 0;
    for (auto _ : state) {
        codec.Decode(coded.data() + 10 * frame, 10, out, 160, 0, nullptr, nullptr);
        frame = (frame + 1) % 200;
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(G729Decode10ms);

void VoiceActivity20ms(benchmark::State& state) {
    CVoiceActivityDetector vad;
    const auto pcm = Buffer();
    for (auto _ : state) benchmark::DoNotOptimize(vad.Detect(pcm.data(), kSamples));
}
BENCHMARK(VoiceActivity20ms);

// Tail in ms as the argument; the far end is active so that the filter adapts.
void EchoCanceller20ms(benchmark::State& state) {
    EchoCancellerState* canceller = EchoCancellerCreate(int(state.range(0)), 80);
    const auto far = Buffer();
    auto near = Buffer();
    // The near end is the far end at a quarter of its level with no delay, a pure echo.
    for (auto& v : near) v = int16_t(v / 4);
    std::vector<int16_t> work(kSamples);
    for (auto _ : state) {
        // The canceller gets a writable pointer, so each iteration starts from a fresh copy. The
        // sizes match, so the copy needs no allocation, but its time is counted.
        work = near;
        EchoCancellerProcess(canceller, work.data(), far.data(), 80);
        EchoCancellerProcess(canceller, work.data() + 80, far.data() + 80, 80);
        benchmark::DoNotOptimize(work.data());
    }
    EchoCancellerDestroy(canceller);
}
BENCHMARK(EchoCanceller20ms)->Arg(64)->Arg(128);

void RtpBuild(benchmark::State& state) {
    uint8_t payload[kSamples] = {};
    const RTPBlock block = {kCodecKindMuLaw, 1, payload, kSamples, 0};
    uint8_t packet[1500];
    uint16_t sequence = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            BuildRTPPacket(packet, sizeof packet, sequence++, 0x1234, false, &block, 1));
    }
}
BENCHMARK(RtpBuild);

void RtpParse(benchmark::State& state) {
    uint8_t payload[kSamples] = {};
    const RTPBlock block = {kCodecKindMuLaw, 1, payload, kSamples, 0};
    uint8_t packet[1500];
    const size_t size = BuildRTPPacket(packet, sizeof packet, 1, 0x1234, false, &block, 1);
    RTPBlock blocks[2];
    size_t count = 0;
    RTPHeader header;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            ParseRTPPacket(packet, size, blocks, 2, &count, nullptr, nullptr, &header));
    }
}
BENCHMARK(RtpParse);

}  // namespace

BENCHMARK_MAIN();
