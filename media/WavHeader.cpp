/*
 * Parses and builds RIFF/WAVE headers for PCM audio. ReadWavLayout walks the chunks with reads at
 * explicit offsets, checks the format through CheckFormat and returns where the audio lies;
 * MakeWavHeader produces the plain 44-byte form. Header numbers are put together byte by byte, so
 * the result does not depend on the host's byte order.
 */
#include "WavHeader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace zarn::media {

namespace {

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void PutLe16(std::string& s, uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}
void PutLe32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// pread may deliver less than asked, so the loop goes on until n bytes are in; the end of the file
// or an error gives false.
bool ReadAt(int fd, uint64_t offset, uint8_t* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = pread(fd, buf + got, n - got, static_cast<off_t>(offset + got));
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// fmt must hold 16 bytes. out is filled before it is checked, so after an error it may hold
// rejected values. The byte rate and block alignment at offsets 8 and 12 are not looked at.
WavError CheckFormat(const uint8_t* fmt, PcmFormat& out) {
    if (Le16(fmt) != 1) return WavError::kNotPcm;
    out.channels = Le16(fmt + 2);
    out.rate = Le32(fmt + 4);
    out.bits = Le16(fmt + 14);
    if (out.channels != 1 && out.channels != 2) return WavError::kBadChannels;
    if (out.bits != 8 && out.bits != 16) return WavError::kBadBits;
    if (out.rate == 0 || out.rate > kMaxSampleRate) return WavError::kBadRate;
    return WavError::kNone;
}

}  // namespace

const char* WavErrorText(WavError error) {
    switch (error) {
        case WavError::kNone:
            return "ok";
        case WavError::kTruncated:
            return "file ends inside the header";
        case WavError::kNotRiffWave:
            return "not a RIFF/WAVE file";
        case WavError::kFmtTooShort:
            return "fmt chunk shorter than 16 bytes";
        case WavError::kNotPcm:
            return "not PCM (format tag is not 1)";
        case WavError::kBadChannels:
            return "channels not 1 or 2";
        case WavError::kBadBits:
            return "bits per sample not 8 or 16";
        case WavError::kBadRate:
            return "sample rate 0 or too high";
        case WavError::kNoFmt:
            return "data chunk before the fmt chunk";
        case WavError::kNoData:
            return "no data chunk";
    }
    return "unknown";
}

WavError ReadWavLayout(int fd, WavLayout& layout) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return WavError::kTruncated;
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);

    uint8_t riff[12];
    if (!ReadAt(fd, 0, riff, sizeof riff)) return WavError::kTruncated;
    if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        return WavError::kNotRiffWave;

    bool haveFmt = false;
    // Each step moves at least 8 bytes on, so the walk ends at the end of the file.
    for (uint64_t pos = sizeof riff; pos + 8 <= fileSize;) {
        uint8_t head[8];
        if (!ReadAt(fd, pos, head, sizeof head)) return WavError::kTruncated;
        const uint32_t size = Le32(head + 4);
        if (std::memcmp(head, "fmt ", 4) == 0) {
            if (size < 16) return WavError::kFmtTooShort;
            // A longer fmt chunk is accepted: its first 16 bytes are read and the step at the end
            // of the loop skips the rest.
            uint8_t fmt[16];
            if (!ReadAt(fd, pos + 8, fmt, sizeof fmt)) return WavError::kTruncated;
            WavError e = CheckFormat(fmt, layout.format);
            if (e != WavError::kNone) return e;
            haveFmt = true;
        } else if (std::memcmp(head, "data", 4) == 0) {
            if (!haveFmt) return WavError::kNoFmt;
            layout.dataOffset = pos + 8;
            // Streaming writers leave the size at 0xFFFFFFFF: only what the file holds counts.
            uint64_t bytes = std::min<uint64_t>(size, fileSize - layout.dataOffset);
            // Cuts off a partial frame at the end: with 4-byte frames 1001 bytes become 1000.
            layout.dataBytes = bytes - bytes % layout.format.BlockAlign();
            return WavError::kNone;
        }
        // A chunk of 5 bytes takes 8 + 5 + 1 = 14. The sum is 64-bit, so a size near 2^32 cannot
        // wrap pos back.
        pos += 8 + static_cast<uint64_t>(size) + (size & 1u);  // chunks are padded to even sizes
    }
    return WavError::kNoData;
}

std::string MakeWavHeader(const PcmFormat& format, uint32_t dataBytes) {
    std::string h = "RIFF";
    // What follows the size field: 4 bytes "WAVE", 24 of fmt chunk and 8 of data chunk header make
    // 36.
    PutLe32(h, 36 + dataBytes);
    h += "WAVEfmt ";
    PutLe32(h, 16);
    PutLe16(h, 1);
    PutLe16(h, format.channels);
    PutLe32(h, format.rate);
    PutLe32(h, format.rate * format.BlockAlign());
    PutLe16(h, static_cast<uint16_t>(format.BlockAlign()));
    PutLe16(h, format.bits);
    h += "data";
    PutLe32(h, dataBytes);
    return h;
}

}  // namespace zarn::media
