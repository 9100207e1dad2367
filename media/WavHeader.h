#pragma once
// The header of the RIFF/WAVE files the phone plays, as the WAV player reads it.
#include <cstdint>
#include <string>

#include "AudioBackend.h"

namespace zarn::media {

// Where the audio of a file lies.
struct WavLayout {
    PcmFormat format;
    uint64_t dataOffset = 0;  // file offset of the first audio byte
    uint64_t dataBytes = 0;   // whole frames only, never past the end of the file
};

enum class WavError {
    kNone,
    kTruncated,    // the file ends inside the RIFF header or a fmt chunk
    kNotRiffWave,  // no "RIFF" ... "WAVE" header
    kFmtTooShort,  // fmt chunk below 16 bytes
    kNotPcm,       // format tag other than 1
    kBadChannels,  // not 1 or 2
    kBadBits,      // not 8 or 16
    kBadRate,      // 0, or above kMaxSampleRate
    kNoFmt,        // "data" before any "fmt "
    kNoData,       // no "data" chunk
};

// Highest rate accepted [Hz]; a larger one would only size device buffers absurdly.
constexpr uint32_t kMaxSampleRate = 192000;

const char* WavErrorText(WavError error);

// Reads the header of an open file by offset (the file position is not used):
// walks the chunks after "WAVE" to the "data" chunk, taking the format from the
// "fmt " chunk before it and skipping every other chunk.
WavError ReadWavLayout(int fd, WavLayout& layout);

// 44-byte canonical header for dataBytes bytes of PCM audio (tests build odd files from it).
std::string MakeWavHeader(const PcmFormat& format, uint32_t dataBytes);

}  // namespace zarn::media
