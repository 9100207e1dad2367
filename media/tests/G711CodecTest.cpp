/*
 * Checks CG711Codec, the A-law and mu-law coder, at two levels: the static functions that convert
 * one sample or code, and the Encode and Decode calls that convert whole buffers. Fixed codes and
 * a decode-then-encode pass over every code pin the static functions, and a comparison with sox
 * covers the full input range through the buffer calls. The remaining tests fix the buffer
 * contract: how much is converted when one side is short, what is refused, and that PCM may start
 * at an odd address. Lengths and capacities are in bytes, so a sample counts two on the PCM side
 * and one on the coded side.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "G711Codec.h"
#include "TempHome.h"
#include "TestAudio.h"

using namespace zarn::testaudio;

// The samples sit at zero and at both ends of the range, where sign and clipping matter. -1 must
// already differ from 0: in mu-law it gives 0x7E, not the negative zero 0x7F. 32700 must give the
// same codes as 32767.
TEST(G711Codec, KnownCodes) {
    struct Case {
        int16_t sample;
        uint8_t alaw, mulaw;
    } cases[] = {
        {0, 0xD5, 0xFF},      {-1, 0x55, 0x7E},    {32767, 0xAA, 0x80},
        {-32768, 0x2A, 0x00}, {32700, 0xAA, 0x80},  // above the mu-law clip
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CG711Codec::LinearToALaw(c.sample), c.alaw) << c.sample;
        EXPECT_EQ(CG711Codec::LinearToMuLaw(c.sample), c.mulaw) << c.sample;
    }
}

TEST(G711Codec, DecodeThenEncodeGivesTheSameCode) {
    // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
    for (int code = 0; code < 256; ++code) {
        EXPECT_EQ(CG711Codec::LinearToALaw(CG711Codec::ALawToLinear(uint8_t(code))), code);
        // mu-law 0x7F is negative zero: it decodes to 0, which encodes as 0xFF.
        const int expected = code == 0x7F ? 0xFF : code;
        EXPECT_EQ(CG711Codec::LinearToMuLaw(CG711Codec::MuLawToLinear(uint8_t(code))), expected);
    }
}

// sox's own G.711 conversion is the independent reference, over every 16-bit
// sample and every code. sox rounds a sample to the coder's input resolution
// (13 bits A-law, 14 bits mu-law) where G.711 truncates by a shift, so sox is
// given each sample already truncated; -D keeps it from adding dither.
TEST(G711Codec, MatchesSoxOverAllInputs) {
    if (!HaveTool(kSox)) GTEST_SKIP() << "sox is not installed (" << kSox << ")";
    zarn::testsupport::TempHome home;
    std::vector<int16_t> samples(65536);
    // Index 0 holds -32768 and index 65535 holds 32767, so each 16-bit value occurs exactly once.
    for (int i = 0; i < 65536; ++i) samples[i] = int16_t(i - 32768);
    std::vector<uint8_t> codes(256);
    for (int i = 0; i < 256; ++i) codes[i] = uint8_t(i);
    ASSERT_TRUE(WriteRaw(home.File("codes.raw"), codes));

    // Converts one headerless file into another. Raw data does not describe itself, so rate,
    // encoding, width and channel count are spelled out for both sides.
    auto sox = [&](const std::string& inType, const std::string& in, const std::string& outType,
                   const std::string& out) {
        auto format = [](const std::string& encoding) -> std::vector<std::string> {
            const bool linear = encoding == "signed-integer";
            return {"-t", "raw", "-r", "8000", "-e", encoding, "-b", linear ? "16" : "8",
                    "-c", "1"};
        };
        std::vector<std::string> argv = {kSox, "-D"};
        // sox applies format options to the file name that follows them, so each set must come
        // directly before its own file.
        for (auto& a : format(inType)) argv.push_back(a);
        argv.push_back(in);
        for (auto& a : format(outType)) argv.push_back(a);
        argv.push_back(out);
        return RunTool(argv);
    };

    CG711Codec codec;
    struct Law {
        int flag;
        const char* encoding;
        int shift;  // [bits] below the coder's input resolution
    } laws[] = {{kLawA, "a-law", 3}, {kLawMu, "u-law", 2}};
    for (const auto& law : laws) {
        SCOPED_TRACE(law.encoding);
        std::vector<int16_t> truncated(samples.size());
        for (size_t i = 0; i < samples.size(); ++i) {
            // The right shift rounds down, also for negative samples: with shift 3, 1003 becomes
            // 125 * 8 = 1000 and -1 becomes -1 * 8 = -8. Multiplying avoids a left shift of a
            // negative number.
            truncated[i] = int16_t((samples[i] >> law.shift) * (1 << law.shift));
        }
        ASSERT_TRUE(WriteRaw(home.File("linear.raw"), ToBytes(truncated)));
        ASSERT_TRUE(sox("signed-integer", home.File("linear.raw"), law.encoding,
                        home.File("sox-coded.raw")));
        ASSERT_TRUE(sox(law.encoding, home.File("codes.raw"), "signed-integer",
                        home.File("sox-linear.raw")));

        const std::vector<uint8_t> soxCoded = ReadRaw(home.File("sox-coded.raw"));
        ASSERT_EQ(soxCoded.size(), samples.size());
        std::vector<uint8_t> ours(samples.size());
        uint32_t produced = 0, consumed = 0;
        // Our coder gets the untruncated samples, so its own truncation is tested too: 131072
        // bytes in, 65536 codes out.
        ASSERT_EQ(codec.Encode(samples.data(), uint32_t(samples.size() * 2), ours.data(),
                               uint32_t(ours.size()), law.flag, &produced, &consumed),
                  kMediaOk);
        EXPECT_EQ(produced, samples.size());
        int mismatches = 0;
        for (size_t i = 0; i < samples.size(); ++i) {
            // The count goes up only on a mismatch, and only the first five are printed, so a
            // broken coder does not flood the log with 65536 failures.
            if (ours[i] != soxCoded[i] && ++mismatches <= 5) {
                ADD_FAILURE() << "sample " << samples[i] << ": ours " << int(ours[i]) << ", sox "
                              << int(soxCoded[i]);
            }
        }
        EXPECT_EQ(mismatches, 0);

        const std::vector<int16_t> soxLinear = ToSamples(ReadRaw(home.File("sox-linear.raw")));
        ASSERT_EQ(soxLinear.size(), 256u);
        std::vector<int16_t> decoded(256);
        // 256 codes need 512 bytes of PCM. Both count pointers are null here, which a successful
        // call must accept.
        ASSERT_EQ(codec.Decode(codes.data(), 256, decoded.data(), 512, law.flag, nullptr, nullptr),
                  kMediaOk);
        for (int i = 0; i < 256; ++i) EXPECT_EQ(decoded[i], soxLinear[i]) << "code " << i;
    }
}

// The side that runs out first decides. Decoding 160 codes would need 320 bytes, but 200 bytes
// hold only 100 samples, so 100 codes are consumed and 200 bytes produced.
TEST(G711Codec, ConvertsWhatBothBuffersHold) {
    CG711Codec codec;
    struct Case {
        uint32_t inLength, outCapacity;  // [bytes]
        bool decode;
        uint32_t produced, consumed;
    } cases[] = {
        {160, 200, true, 200, 100},                                // PCM capacity limits
        {160, 400, true, 320, 160},  {320, 100, false, 100, 200},  // coded capacity limits
        {321, 400, false, 160, 320},                               // an odd byte is not a sample
        {0, 400, false, 0, 0},
    };
    uint8_t in[400] = {}, out[400];
    for (const auto& c : cases) {
        // Starting at 99 shows that the codec itself writes the counts, even when the right answer
        // is 0.
        uint32_t produced = 99, consumed = 99;
        const int rc =
            c.decode
                ? codec.Decode(in, c.inLength, out, c.outCapacity, kLawA, &produced, &consumed)
                : codec.Encode(in, c.inLength, out, c.outCapacity, kLawMu, &produced, &consumed);
        EXPECT_EQ(rc, kMediaOk);
        EXPECT_EQ(produced, c.produced) << c.inLength << "/" << c.outCapacity;
        EXPECT_EQ(consumed, c.consumed) << c.inLength << "/" << c.outCapacity;
    }
}

// The lengths fit each other in every call, so only the flag or the null pointer can be the reason
// for the refusal. A refused call must also set both counts to 0.
TEST(G711Codec, RefusesBadLawFlagAndNullBuffers) {
    CG711Codec codec;
    uint8_t buffer[320] = {};
    uint32_t produced = 99, consumed = 99;
    EXPECT_EQ(codec.Decode(buffer, 160, buffer, 320, 2, &produced, &consumed), kMediaBadArgument);
    EXPECT_EQ(produced, 0u);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(codec.Encode(buffer, 320, buffer, 160, -1, &produced, &consumed), kMediaBadArgument);
    EXPECT_EQ(codec.Encode(nullptr, 320, buffer, 160, kLawA, nullptr, nullptr), kMediaBadArgument);
    EXPECT_EQ(codec.Decode(buffer, 160, nullptr, 320, kLawA, nullptr, nullptr), kMediaBadArgument);
}

TEST(G711Codec, EncodesUnalignedPcm) {
    CG711Codec codec;
    // The aligned array makes storage + 1 an odd address, and its 11 bytes leave room for exactly
    // five samples behind it.
    alignas(2) uint8_t storage[11] = {};
    const int16_t samples[5] = {0, -1, 32767, -32768, 1000};
    std::memcpy(storage + 1, samples, sizeof samples);
    uint8_t coded[5];
    ASSERT_EQ(codec.Encode(storage + 1, 10, coded, 5, kLawA, nullptr, nullptr), kMediaOk);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(coded[i], CG711Codec::LinearToALaw(samples[i]));
}
