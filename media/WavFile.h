#pragma once
// Minimal RIFF/WAVE reading and writing of 16-bit PCM for the file backends
// and the tests. Each object is used by one thread.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "AudioBackend.h"

namespace zarn::media {

class WavReader {
public:
    WavReader() = default;
    ~WavReader();
    WavReader(const WavReader&) = delete;
    WavReader& operator=(const WavReader&) = delete;

    // Finds the "fmt " and "data" chunks; false for anything that is not PCM.
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return m_file != nullptr; }
    const PcmFormat& Format() const { return m_format; }
    // Reads up to `bytes` of audio; returns the bytes read (0 at the end).
    size_t Read(uint8_t* data, size_t bytes);

private:
    FILE* m_file = nullptr;
    PcmFormat m_format;
    uint32_t m_left = 0;  // audio bytes not yet read [bytes]
};

class WavWriter {
public:
    WavWriter() = default;
    ~WavWriter();  // Close()
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    bool Open(const std::string& path, const PcmFormat& format);
    bool Write(const uint8_t* data, size_t bytes);
    // Writes the final chunk sizes and closes the file.
    void Close();
    bool IsOpen() const { return m_file != nullptr; }

private:
    FILE* m_file = nullptr;
    uint32_t m_written = 0;  // audio bytes [bytes]
};

// Whole-file helpers for tests and tools.
bool WriteWavFile(const std::string& path, const std::vector<int16_t>& samples,
                  uint32_t rate = 8000);
bool ReadWavFile(const std::string& path, std::vector<int16_t>& samples,
                 PcmFormat* format = nullptr);

}  // namespace zarn::media
