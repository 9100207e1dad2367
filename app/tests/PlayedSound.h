#pragma once
// What the tests read back from the "wav" audio backend's playback file.
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "WavFile.h"

namespace zarn::testsupport {

// The audio of a WAV file; empty when it cannot be read.
inline std::vector<uint8_t> WavAudio(const std::string& path) {
    zarn::media::WavReader reader;
    std::vector<uint8_t> audio;
    if (!reader.Open(path)) return audio;
    uint8_t buffer[4096];
    while (size_t n = reader.Read(buffer, sizeof buffer))
        audio.insert(audio.end(), buffer, buffer + n);
    return audio;
}

// Waits until the file holds exactly `audio` (a sound played whole, and last).
inline bool WaitForPlayed(const std::string& file, const std::vector<uint8_t>& audio,
                          int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (WavAudio(file) == audio) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Samples of a 16-bit file louder than `level`.
inline size_t LoudSamples(const std::string& file, int level = 1000) {
    std::vector<uint8_t> audio = WavAudio(file);
    size_t loud = 0;
    for (size_t i = 0; i + 1 < audio.size(); i += 2) {
        int sample = static_cast<int16_t>(audio[i] | audio[i + 1] << 8);
        if (sample > level || sample < -level) ++loud;
    }
    return loud;
}

}  // namespace zarn::testsupport
