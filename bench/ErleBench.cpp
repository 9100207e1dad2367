// Echo canceller quality on synthetic echo: far-end speech (espeak-ng, 8 kHz)
// through a known echo path, cancelled 80 samples at a time as the capture
// path does. One line per case:
//   ERLE [dB]         10*log10(echo power / output power), last 5 s, far end
//                     only; "silent" when the output is all zero
//   filter ERLE [dB]  the adaptive filter alone: filtered near / residual
//   near loss [dB]    near-end speech lost during double talk
//   cost [us/20 ms]   processing time per 20-ms frame
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "EchoCanceller.h"
#include "TempHome.h"
#include "TestAudio.h"

namespace {

constexpr int kRate = 8000;          // [samples/s]
constexpr int kFrame = 80;           // [samples] per canceller call
constexpr int kMeasure = 5 * kRate;  // [samples] measured at the end

const char* kFarText =
    "The birch canoe slid on the smooth planks. Glue the sheet to the dark blue background. "
    "It is easy to tell the depth of a well. These days a chicken leg is a rare dish. "
    "Rice is often served in round bowls. The juice of lemons makes fine punch. "
    "The box was thrown beside the parked truck. The hogs were fed chopped corn and garbage.";
const char* kNearText =
    "Four hours of steady work faced us. A large size in stockings is hard to sell. "
    "The boy was there when the sun rose. A rod is used to catch pink salmon. "
    "The source of the huge river is the clear spring. Kick the ball straight and follow "
    "through.";

struct Case {
    const char* name;
    int delayMs;    // [ms] pure delay of the echo path
    double gainDb;  // [dB] echo level relative to the far signal
    bool noise;     // white noise at -65 dBFS added at the microphone
    int tailMs;     // [ms] canceller tail
};

std::vector<double> Scaled(const std::vector<int16_t>& x, double peak) {
    double max = 1;
    for (int16_t v : x) max = std::max(max, std::fabs(double(v)));
    std::vector<double> y(x.size());
    for (size_t i = 0; i < x.size(); ++i) y[i] = x[i] * peak / max;
    return y;
}

// Repeats x until it is at least length samples long.
std::vector<double> Looped(const std::vector<double>& x, size_t length) {
    std::vector<double> y;
    while (y.size() < length) y.insert(y.end(), x.begin(), x.end());
    y.resize(length);
    return y;
}

// Delay, then a 32-tap FIR decaying by e every 6 taps with fixed random signs,
// scaled to the echo gain.
std::vector<double> EchoOf(const std::vector<double>& far, int delayMs, double gainDb) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> h(32);
    double energy = 0;
    for (size_t k = 0; k < h.size(); ++k) {
        h[k] = (k == 0 ? 1.0 : u(random)) * std::exp(-double(k) / 6);
        energy += h[k] * h[k];
    }
    const double gain = std::pow(10, gainDb / 20) / std::sqrt(energy);
    const size_t delay = size_t(delayMs) * kRate / 1000;
    std::vector<double> echo(far.size(), 0.0);
    for (size_t n = delay; n < far.size(); ++n) {
        double sum = 0;
        for (size_t k = 0; k < h.size() && k + delay <= n; ++k) sum += h[k] * far[n - delay - k];
        echo[n] = gain * sum;
    }
    return echo;
}

int16_t Clip(double v) { return int16_t(std::lround(std::clamp(v, -32768.0, 32767.0))); }

struct Run {
    std::vector<int16_t> out;
    EchoCancellerStats stats;  // over the measured end
    double microseconds;       // [us] total processing time
};

Run Cancel(const std::vector<int16_t>& nearIn, const std::vector<int16_t>& far, int tailMs) {
    Run run{nearIn, {}, 0};
    EchoCancellerState* state = EchoCancellerCreate(tailMs, kFrame);
    const size_t measureFrom = nearIn.size() - kMeasure;
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i + kFrame <= nearIn.size(); i += kFrame) {
        if (i == measureFrom) EchoCancellerResetStats(state);
        EchoCancellerProcess(state, run.out.data() + i, far.data() + i, kFrame);
    }
    run.microseconds =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    run.stats = EchoCancellerGetStats(state);
    EchoCancellerDestroy(state);
    return run;
}

double PowerDb(double num, double den) { return 10 * std::log10(num / den); }

// A ratio in dB, or "silent" when the output had no power at all.
std::string RatioText(double num, double den) {
    char text[32];
    if (den <= 0) return "  silent";
    std::snprintf(text, sizeof text, "%5.1f dB", PowerDb(num, den));
    return text;
}

}  // namespace

int main() {
    zarn::testsupport::TempHome home;
    const auto farSpeech = zarn::testaudio::SpeakSentences(home.Path(), kFarText, "en");
    const auto nearSpeech = zarn::testaudio::SpeakSentences(home.Path(), kNearText, "en+f3");
    if (farSpeech.empty() || nearSpeech.empty()) {
        std::printf("bench_erle: skipped, espeak-ng or sox is not installed\n");
        return 0;
    }
    const size_t length = 30 * kRate;  // [samples] 30 s: 25 s to converge, 5 s measured
    const std::vector<double> far = Looped(Scaled(farSpeech, 0.5 * 32767), length);
    // Near speech at about the far level, talking over the last 10 s.
    const std::vector<double> nearTalk = Scaled(nearSpeech, 0.5 * 32767);
    std::vector<int16_t> farPcm(length);
    for (size_t i = 0; i < length; ++i) farPcm[i] = Clip(far[i]);

    const Case cases[] = {
        {"main: 40 ms, -10 dB", 40, -10, false, 64}, {"10 ms, -10 dB", 10, -10, false, 64},
        {"100 ms, -10 dB", 100, -10, false, 128},    {"40 ms, -6 dB", 40, -6, false, 64},
        {"40 ms, -20 dB", 40, -20, false, 64},       {"40 ms, -10 dB, noise", 40, -10, true, 64},
    };
    std::printf("%-24s %5s %9s %12s %10s %14s\n", "case", "tail", "ERLE", "filter ERLE",
                "near loss", "cost");
    for (const Case& c : cases) {
        std::vector<double> echo = EchoOf(far, c.delayMs, c.gainDb);
        if (c.noise) {
            std::mt19937 random(5);
            std::normal_distribution<double> n(0, 32768 * std::pow(10, -65.0 / 20));
            for (double& v : echo) v += n(random);
        }
        std::vector<int16_t> echoPcm(length), doublePcm(length);
        const size_t talkFrom = length - 10 * kRate;
        for (size_t i = 0; i < length; ++i) {
            echoPcm[i] = Clip(echo[i]);
            const double talk =
                i >= talkFrom && i - talkFrom < nearTalk.size() ? nearTalk[i - talkFrom] : 0;
            doublePcm[i] = Clip(echo[i] + talk);
        }

        const Run farOnly = Cancel(echoPcm, farPcm, c.tailMs);
        const Run doubleTalk = Cancel(doublePcm, farPcm, c.tailMs);

        double echoPower = 0, outPower = 0;
        for (size_t i = length - kMeasure; i < length; ++i) {
            echoPower += double(echoPcm[i]) * echoPcm[i];
            outPower += double(farOnly.out[i]) * farOnly.out[i];
        }
        // Near speech in the output: the double-talk output less the far-only
        // output, over the samples where the near talker is active.
        double talkPower = 0, keptPower = 0;
        for (size_t i = talkFrom; i < length && i - talkFrom < nearTalk.size(); ++i) {
            const double talk = nearTalk[i - talkFrom];
            if (std::fabs(talk) < 300) continue;
            const double kept = double(doubleTalk.out[i]) - farOnly.out[i];
            talkPower += talk * talk;
            keptPower += kept * kept;
        }
        const double frames = double(length) / 160;
        std::printf(
            "%-24s %3dms %9s %12s %10s %8.1f us/20ms\n", c.name, c.tailMs,
            RatioText(echoPower, outPower).c_str(),
            RatioText(double(farOnly.stats.nNearEnergy), double(farOnly.stats.nResidualEnergy))
                .c_str(),
            RatioText(talkPower, keptPower).c_str(), farOnly.microseconds / frames);
    }
    return 0;
}
