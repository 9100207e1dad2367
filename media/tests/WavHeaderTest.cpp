/*
 * Builds WAV files byte by byte in memory, writes each to disk and checks what ReadWavLayout
 * reports for it. Small string builders nest to form an image: integers go into chunks, chunks
 * into a RIFF container. The fixture's Read then puts the image in a file and hands an open
 * descriptor to the parser. One test compares a table of images with exact results, one reads back
 * the output of WriteWavFile, and one damages a good image at random and checks only the bounds of
 * what is accepted.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>

#include "TempHome.h"
#include "WavFile.h"
#include "WavHeader.h"

using zarn::media::ReadWavLayout;
using zarn::media::WavError;
using zarn::media::WavLayout;
using zarn::testsupport::TempHome;

namespace {

// Lowest byte first whatever the host's byte order: 8000 (0x1F40) becomes 40 1F 00 00.
std::string Le32(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}
// The low half comes first in Le32, so its first two bytes are the 16-bit form.
std::string Le16(uint16_t v) { return Le32(v).substr(0, 2); }

// The size field counts the body without the pad byte, so a reader has to round odd sizes up to
// find the next chunk.
std::string Chunk(const std::string& id, const std::string& body) {
    std::string c = id + Le32(static_cast<uint32_t>(body.size())) + body;
    return body.size() % 2 ? c + '\0' : c;
}

std::string Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                std::string extra = {}) {
    // Bytes per frame: mono 16-bit gives 2, and 0 channels or 0 bits give 0.
    uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    return Chunk("fmt ", Le16(tag) + Le16(channels) + Le32(rate) + Le32(rate * align) +
                             Le16(align) + Le16(bits) + extra);
}

// The size covers "WAVE" and the chunks passed in. Cases that append bytes after this call leave
// them outside it.
std::string Riff(const std::string& chunks) {
    return "RIFF" + Le32(4 + chunks.size()) + "WAVE" + chunks;
}

// 24 bytes: an 8-byte chunk header and 16 of format.
const std::string kPcm = Fmt(1, 1, 8000, 16);
const std::string kAudio(100, 'a');

struct Case {
    const char* name;
    std::string bytes;
    WavError error;
    // Refused cases leave both at 0, and they are not compared.
    uint64_t offset = 0;  // expected data offset and size when accepted
    uint64_t size = 0;
};

class WavHeader : public ::testing::Test {
protected:
    // Overwrites the same file on each call. EXPECT is used because a fatal ASSERT cannot return
    // from a non-void function.
    WavError Read(const std::string& bytes, WavLayout& layout) {
        std::string path = m_home.File("t.wav");
        EXPECT_TRUE(zarn::testsupport::WriteFile(path, bytes));
        int fd = open(path.c_str(), O_RDONLY);
        WavError e = ReadWavLayout(fd, layout);
        close(fd);
        return e;
    }
    TempHome m_home;
};

}  // namespace

TEST_F(WavHeader, WalksTheChunksToDataAndRefusesWhatItCannotPlay) {
    const std::string kList = Chunk("LIST", std::string(7, 'x'));  // odd size: one pad byte
    // Offsets add up from 12 bytes of RIFF header, 24 of fmt and 8 of data header, which makes 44.
    // The LIST chunk takes 8 + 7 + 1 = 16 more, hence 60, and a 2-byte fmt extension gives 46. An
    // oversized data length is cut to the 100 bytes present, and 7 bytes of 2-byte frames to 6.
    const Case cases[] = {
        {"canonical", Riff(kPcm + Chunk("data", kAudio)), WavError::kNone, 44, 100},
        {"chunk before data is skipped", Riff(kPcm + kList + Chunk("data", kAudio)),
         WavError::kNone, 60, 100},
        {"chunk before fmt", Riff(kList + kPcm + Chunk("data", kAudio)), WavError::kNone, 60, 100},
        {"fmt with extension", Riff(Fmt(1, 2, 44100, 8, Le16(0)) + Chunk("data", kAudio)),
         WavError::kNone, 46, 100},
        {"size past end of file", Riff(kPcm) + "data" + Le32(0xFFFFFFFF) + kAudio, WavError::kNone,
         44, 100},
        {"partial frame dropped", Riff(kPcm + Chunk("data", std::string(7, 'a'))), WavError::kNone,
         44, 6},
        {"no audio", Riff(kPcm + Chunk("data", "")), WavError::kNone, 44, 0},
        {"empty file", "", WavError::kTruncated},
        {"short header", "RIFF" + Le32(4), WavError::kTruncated},
        {"not RIFF", "RIFX" + Le32(4) + "WAVE" + kPcm, WavError::kNotRiffWave},
        {"not WAVE", "RIFF" + Le32(4) + "AVI " + kPcm, WavError::kNotRiffWave},
        {"fmt too short", Riff(Chunk("fmt ", std::string(14, '\1')) + Chunk("data", kAudio)),
         WavError::kFmtTooShort},
        {"fmt cut off", Riff("fmt " + Le32(16) + Le16(1)), WavError::kTruncated},
        {"float", Riff(Fmt(3, 1, 8000, 32) + Chunk("data", kAudio)), WavError::kNotPcm},
        {"extensible", Riff(Fmt(0xFFFE, 1, 8000, 16) + Chunk("data", kAudio)), WavError::kNotPcm},
        {"no channels", Riff(Fmt(1, 0, 8000, 16) + Chunk("data", kAudio)), WavError::kBadChannels},
        {"three channels", Riff(Fmt(1, 3, 8000, 16) + Chunk("data", kAudio)),
         WavError::kBadChannels},
        {"24 bits", Riff(Fmt(1, 1, 8000, 24) + Chunk("data", kAudio)), WavError::kBadBits},
        {"0 bits", Riff(Fmt(1, 1, 8000, 0) + Chunk("data", kAudio)), WavError::kBadBits},
        {"rate 0", Riff(Fmt(1, 1, 0, 16) + Chunk("data", kAudio)), WavError::kBadRate},
        {"rate absurd", Riff(Fmt(1, 1, 0xFFFFFFFF, 16) + Chunk("data", kAudio)),
         WavError::kBadRate},
        {"data before fmt", Riff(Chunk("data", kAudio) + kPcm), WavError::kNoFmt},
        {"no data", Riff(kPcm + kList), WavError::kNoData},
        {"chunk size past end", Riff(kPcm) + "LIST" + Le32(0xFFFFFFF0) + kAudio, WavError::kNoData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WavLayout layout;
        // The second Read runs only when the comparison fails, to put the error text in the
        // message.
        EXPECT_EQ(Read(c.bytes, layout), c.error)
            << zarn::media::WavErrorText(Read(c.bytes, layout));
        if (c.error == WavError::kNone) {
            EXPECT_EQ(layout.dataOffset, c.offset);
            EXPECT_EQ(layout.dataBytes, c.size);
        }
    }
}

TEST_F(WavHeader, WrittenFileReadsBack) {
    std::string path = m_home.File("w.wav");
    ASSERT_TRUE(zarn::media::WriteWavFile(path, {1, -2, 3}));
    std::string bytes = zarn::testsupport::ReadFile(path);
    WavLayout layout;
    ASSERT_EQ(Read(bytes, layout), WavError::kNone);
    EXPECT_EQ(layout.format.rate, 8000u);
    EXPECT_EQ(layout.format.channels, 1);
    EXPECT_EQ(layout.format.bits, 16);
    EXPECT_EQ(layout.dataBytes, 6u);
    // The explicit length keeps the embedded zero bytes; -2 is stored as FE FF.
    EXPECT_EQ(bytes.substr(44), std::string("\x01\x00\xFE\xFF\x03\x00", 6));
}

// Mutations of a good file: a refused one gives an error, an accepted one a
// data range inside the file and whole frames.
TEST_F(WavHeader, MutatedFilesAreRefusedOrReadInside) {
    // The fixed seed repeats the same mutations on each run, so the index in a failure message
    // identifies the file.
    std::mt19937 random(2224);
    // Yields 0 to n - 1. n must not be 0, as n - 1 would wrap; the loop below stops once the image
    // is empty.
    auto below = [&](uint32_t n) {
        return std::uniform_int_distribution<uint32_t>(0, n - 1)(random);
    };
    const std::string good = Riff(kPcm + Chunk("LIST", "abc") + Chunk("data", kAudio));
    for (int i = 0; i < 200; ++i) {
        std::string bytes = good;
        for (uint32_t n = 1 + below(3); n > 0 && !bytes.empty(); --n) {
            size_t at = below(static_cast<uint32_t>(bytes.size()));
            // About one edit in five cuts the file at that position, possibly to nothing; the
            // others overwrite one byte.
            if (below(5) == 0)
                bytes.resize(at);
            else
                bytes[at] = static_cast<char>(below(256));
        }
        WavLayout layout;
        if (Read(bytes, layout) != WavError::kNone) continue;
        ASSERT_LE(layout.dataOffset + layout.dataBytes, bytes.size()) << i;
        ASSERT_EQ(layout.dataBytes % layout.format.BlockAlign(), 0u) << i;
    }
}
