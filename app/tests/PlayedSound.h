#pragma once
// What the tests read back from the "wav" audio backend's playback file.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// Samples of 16-bit audio louder than `level`.
inline size_t LoudSamples(const std::vector<uint8_t>& audio, int level = 1000) {
    size_t loud = 0;
    for (size_t i = 0; i + 1 < audio.size(); i += 2) {
        int sample = static_cast<int16_t>(audio[i] | audio[i + 1] << 8);
        if (sample > level || sample < -level) ++loud;
    }
    return loud;
}

// Samples of a 16-bit file louder than `level`.
inline size_t LoudSamples(const std::string& file, int level = 1000) {
    return LoudSamples(WavAudio(file), level);
}

// The same for a file still being written: its header holds no sizes until
// it is closed, so the audio is what follows the 44-byte header so far.
inline size_t LoudSamplesSoFar(const std::string& file, int level = 1000) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    if (bytes.size() <= 44) return 0;
    return LoudSamples(std::vector<uint8_t>(bytes.begin() + 44, bytes.end()), level);
}

// Waits until the file has stopped growing: the same size over `quietMs`.
inline bool WaitForFileToStopGrowing(const std::string& file, int timeoutMs, int quietMs = 1000) {
    using Clock = std::chrono::steady_clock;
    auto size = [&] {
        std::error_code error;
        auto bytes = std::filesystem::file_size(file, error);
        return error ? 0 : bytes;
    };
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    auto last = size();
    auto since = Clock::now();
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto now = size();
        if (now != last) {
            last = now;
            since = Clock::now();
        } else if (Clock::now() - since >= std::chrono::milliseconds(quietMs)) {
            return true;
        }
    }
    return false;
}

}  // namespace zarn::testsupport
