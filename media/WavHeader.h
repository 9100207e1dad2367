#pragma once
// RIFF/WAVE files of the sounds the phone plays: the header reader that the WAV
// player uses, and the writer that the sound generator and tests use.
#include <cstdint>
#include <string>
#include <vector>

namespace zarn::media {

struct WavFormat {
    uint32_t sampleRate = 0;                                               // [Hz]
    uint16_t channels = 0;                                                 // 1 or 2
    uint16_t bitsPerSample = 0;                                            // 8 or 16
    uint32_t BlockAlign() const { return channels * bitsPerSample / 8u; }  // [bytes per frame]
};

// Where the audio of a file lies.
struct WavLayout {
    WavFormat format;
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

// 44-byte canonical header for dataBytes bytes of PCM audio.
std::string MakeWavHeader(const WavFormat& format, uint32_t dataBytes);
// Writes 16-bit samples (interleaved when stereo) as a PCM WAV file; format.bitsPerSample
// must be 16.
bool WriteWavFile(const std::string& path, const WavFormat& format,
                  const std::vector<int16_t>& samples);

}  // namespace zarn::media
