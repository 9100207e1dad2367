/*
 * Converts single samples between 16-bit linear PCM and the two G.711 laws, and whole buffers by
 * looping over those converters. The buffer methods first cut the work to what both sides can
 * hold, then check the arguments, convert and report the byte counts for both sides. Nothing is
 * kept between calls, so a stream may be split at any sample.
 */
#include "G711Codec.h"

#include <bit>
#include <cstring>

#include "DebugOut.h"

using zarn::platform::DebugOut;

uint8_t CG711Codec::LinearToALaw(int16_t sample) {
    int value = sample >> 3;  // 13-bit magnitude range
    uint8_t mask = 0xD5;
    if (value < 0) {
        mask = 0x55;
        // One's complement maps -1 to 0 and -4096 to 4095, so both signs share the range 0 to
        // 0xFFF.
        value = -1 - value;
    }
    // Segment bounds are 0x1F, 0x3F, ..., 0xFFF: the segment is the bit width
    // above 5. The value never exceeds 0xFFF, so segment 8 cannot occur.
    const int width = std::bit_width(unsigned(value));
    const int segment = width > 5 ? width - 5 : 0;
    // Segments 0 and 1 share one step size. Sample 1000 gives value 125, width 7, segment 2,
    // mantissa 15 and code 0xFA, which decodes to 1008.
    const int mantissa = (segment < 2 ? value >> 1 : value >> segment) & 0x0F;
    return uint8_t((segment << 4 | mantissa) ^ mask);
}

int16_t CG711Codec::ALawToLinear(uint8_t code) {
    code ^= 0x55;
    int t = (code & 0x0F) << 4;
    const int segment = (code >> 4) & 0x07;
    if (segment == 0) {
        // Adding 8, half a step of 16, puts the result mid-interval; the 0x108 below also restores
        // the leading bit that the code leaves out.
        t += 8;
    } else {
        t = (t + 0x108) << (segment - 1);
    }
    return int16_t((code & 0x80) ? t : -t);
}

uint8_t CG711Codec::LinearToMuLaw(int16_t sample) {
    constexpr int kClip = 8159;
    constexpr int kBias = 33;  // 0x84 >> 2
    int value = sample >> 2;   // 14-bit range
    uint8_t mask = 0xFF;
    if (value < 0) {
        mask = 0x7F;
        value = -value;
    }
    // Clipping before the bias caps the sum at 8192, which -32768 reaches as well.
    if (value > kClip) value = kClip;
    value += kBias;
    // Bounds 0x3F, 0x7F, ..., 0x1FFF: the segment is the bit width above 6.
    const int width = std::bit_width(unsigned(value));
    const int segment = width > 6 ? width - 6 : 0;
    // Only a clipped 8192 has width 14 and so segment 8, which would spill into the sign bit; it
    // becomes the largest code of its sign.
    if (segment >= 8) return uint8_t(0x7F ^ mask);
    return uint8_t((segment << 4 | ((value >> (segment + 1)) & 0x0F)) ^ mask);
}

int16_t CG711Codec::MuLawToLinear(uint8_t code) {
    code = uint8_t(~code);
    // The bias is added before the shift and removed after it: code 0xCE inverts to 0x31, giving
    // 140 << 3 = 1120, then 988.
    const int t = (((code & 0x0F) << 3) + 0x84) << ((code >> 4) & 0x07);
    return int16_t((code & 0x80) ? 0x84 - t : t - 0x84);
}

int CG711Codec::Decode(const uint8_t* coded, uint32_t codedLength, void* pcm, uint32_t pcmCapacity,
                       int law, uint32_t* pcmProduced, uint32_t* codedConsumed) {
    const uint32_t n = codedLength < pcmCapacity / 2 ? codedLength : pcmCapacity / 2;
    // An unknown law fails even with no work to do, while null buffers pass when n is 0.
    if ((law != kLawA && law != kLawMu) || (n > 0 && (!coded || !pcm))) {
        DebugOut("CG711Codec::Decode - bad argument (law %d)", law);
        SetOuts(pcmProduced, 0, codedConsumed, 0);
        return kMediaBadArgument;
    }
    auto* out = static_cast<uint8_t*>(pcm);
    for (uint32_t i = 0; i < n; ++i) {
        const int16_t sample = law == kLawA ? ALawToLinear(coded[i]) : MuLawToLinear(coded[i]);
        std::memcpy(out + 2 * i, &sample, 2);
    }
    SetOuts(pcmProduced, 2 * n, codedConsumed, n);
    return kMediaOk;
}

int CG711Codec::Encode(const void* pcm, uint32_t pcmLength, uint8_t* coded, uint32_t codedCapacity,
                       int law, uint32_t* codedProduced, uint32_t* pcmConsumed) {
    const uint32_t n = codedCapacity < pcmLength / 2 ? codedCapacity : pcmLength / 2;
    if ((law != kLawA && law != kLawMu) || (n > 0 && (!coded || !pcm))) {
        DebugOut("CG711Codec::Encode - bad argument (law %d)", law);
        SetOuts(codedProduced, 0, pcmConsumed, 0);
        return kMediaBadArgument;
    }
    const auto* in = static_cast<const uint8_t*>(pcm);
    for (uint32_t i = 0; i < n; ++i) {
        int16_t sample;
        // An odd last byte of PCM is left unconsumed, since n counts whole samples.
        std::memcpy(&sample, in + 2 * i, 2);
        coded[i] = law == kLawA ? LinearToALaw(sample) : LinearToMuLaw(sample);
    }
    SetOuts(codedProduced, n, pcmConsumed, 2 * n);
    return kMediaOk;
}
