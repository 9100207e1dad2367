// Writes the phone's sounds as 8000 Hz mono 16-bit WAV files:
//   zarn_soundgen <sounds folder> <language sounds folder>...
// The program folder's Sounds/ gets the key clicks (DTMF pairs), the ring tones,
// the hang-up, low-signal, music-on-hold and test sounds; each language's
// Sounds/ gets the call-progress tones at their usual frequencies and cadences.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <numbers>
#include <string>
#include <vector>

#include "WavFile.h"

namespace {

constexpr uint32_t kRate = 8000;  // [Hz]
constexpr double kLevel = 0.22;   // peak of one sine component, of full scale
constexpr int kRampSamples = 40;  // 5 ms fade at both ends of a burst, against clicks

// A burst of summed sines, or silence when freqs is empty.
struct Segment {
    std::vector<double> freqs;  // [Hz]
    int ms;
};

using Samples = std::vector<int16_t>;

void Append(Samples& out, const Segment& seg) {
    const int n = static_cast<int>(kRate) * seg.ms / 1000;
    for (int i = 0; i < n; ++i) {
        double v = 0;
        for (double f : seg.freqs) v += std::sin(2 * std::numbers::pi * f * i / kRate);
        double ramp = std::min({1.0, double(i) / kRampSamples, double(n - 1 - i) / kRampSamples});
        out.push_back(static_cast<int16_t>(std::lround(v * kLevel * ramp * 32767)));
    }
}

Samples Make(std::initializer_list<Segment> segs, int repeat = 1) {
    Samples out;
    for (int r = 0; r < repeat; ++r)
        for (const Segment& s : segs) Append(out, s);
    return out;
}

// A tone that loops without a seam: every frequency completes whole cycles in 1 s.
Samples Steady(std::vector<double> freqs) {
    Samples out;
    for (uint32_t i = 0; i < kRate; ++i) {
        double v = 0;
        for (double f : freqs) v += std::sin(2 * std::numbers::pi * f * i / kRate);
        out.push_back(static_cast<int16_t>(std::lround(v * kLevel * 32767)));
    }
    return out;
}

int g_failures = 0;

void Write(const std::string& dir, const std::string& name, const Samples& s) {
    if (!zarn::media::WriteWavFile(dir + "/" + name, s, kRate)) {
        std::fprintf(stderr, "zarn_soundgen: cannot write %s/%s\n", dir.c_str(), name.c_str());
        ++g_failures;
    }
}

// Key clicks: DTMF row and column pairs for 0..9, "*" (10) and "#" (11).
void WriteKeyClicks(const std::string& dir) {
    const char* keys = "0123456789*#";
    const char* rows[] = {"123", "456", "789", "*0#"};
    const double rowHz[] = {697, 770, 852, 941}, colHz[] = {1209, 1336, 1477};
    for (int n = 0; n < 12; ++n) {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 3; ++c)
                if (rows[r][c] == keys[n])
                    Write(dir, "dtmf_" + std::to_string(n) + ".wav",
                          Make({{{rowHz[r], colHz[c]}, 100}}));
    }
}

void WriteProgramSounds(const std::string& dir) {
    WriteKeyClicks(dir);
    // Ring tones; the profile dialog lists every Ringin<name>.wav.
    Write(dir, "RinginDefault.wav", Make({{{440, 480}, 2000}, {{}, 4000}}));
    Write(dir, "RinginDouble.wav",
          Make({{{440, 480}, 400}, {{}, 200}, {{440, 480}, 400}, {{}, 2000}}));
    Samples warble;
    for (int i = 0; i < 20; ++i) Append(warble, {{i % 2 ? 1250.0 : 1000.0}, 50});
    Append(warble, {{}, 2000});
    Write(dir, "RinginWarble.wav", warble);

    Write(dir, "hang_up.wav", Make({{{660}, 120}, {{}, 40}, {{440}, 200}}));
    Write(dir, "low_signal.wav",
          Make({{{880}, 150}, {{}, 50}, {{660}, 150}, {{}, 50}, {{440}, 150}}));
    Write(dir, "music_on_hold.wav",
          Make({{{523.25}, 400},
                {{659.25}, 400},
                {{783.99}, 400},
                {{659.25}, 400},
                {{587.33}, 400},
                {{698.46}, 400},
                {{880.00}, 400},
                {{698.46}, 400},
                {{523.25}, 800},
                {{}, 400}}));
    Write(dir, "def_test.wav", Make({{{1004}, 1000}}));
}

// Call-progress tones of one language folder.
void WriteProgressTones(const std::string& dir) {
    Write(dir, "def_dialtone.wav", Steady({350, 440}));
    Write(dir, "def_busy.wav", Make({{{480, 620}, 500}, {{}, 500}}));
    Write(dir, "def_alert.wav", Make({{{440, 480}, 2000}, {{}, 4000}}));
    Write(dir, "def_reorder.wav", Make({{{480, 620}, 250}, {{}, 250}}));
    Write(dir, "def_rec_beep.wav", Make({{{1400}, 500}}));
    Write(dir, "def_offhook.wav", Make({{{1400, 2060, 2450, 2600}, 100}, {{}, 100}}, 5));
    // Special information tone, then silence.
    Write(dir, "def_nonumber.wav",
          Make({{{913.8}, 274}, {{1370.6}, 274}, {{1776.7}, 380}, {{}, 1000}}));
    Write(dir, "def_busyverification.wav", Make({{{440}, 300}, {{}, 5700}}));
    Write(dir, "def_callwaiting.wav", Make({{{440}, 300}}));
    Write(dir, "def_confirm.wav", Make({{{350, 440}, 100}, {{}, 100}}, 3));
    Write(dir, "def_recalldial.wav", Make({{{350, 440}, 100}, {{}, 100}}, 5));
    Write(dir, "def_ziptone.wav", Make({{{440}, 100}, {{}, 100}, {{440}, 100}}));
    Write(dir, "def_onhold.wav", Make({{{440}, 200}, {{}, 200}, {{440}, 200}}));
    Write(dir, "def_silence.wav", Make({{{}, 1000}}));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: zarn_soundgen <sounds folder> <language sounds folder>...\n");
        return 2;
    }
    WriteProgramSounds(argv[1]);
    for (int i = 2; i < argc; ++i) WriteProgressTones(argv[i]);
    return g_failures == 0 ? 0 : 1;
}
