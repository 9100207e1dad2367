#pragma once
// G.711 A-law and mu-law by the segment method, one byte per sample.
#include "AudioCodec.h"

class CG711Codec : public CAudioCodec {
public:
    float PcmBitsPerSample() const override { return 16.0f; }
    float CodedBitsPerSample() const override { return 8.0f; }
    // Converts min(coded length, capacity / 2) bytes; 87 for a law flag other
    // than 0 or 1 or a null buffer with work to do.
    int Decode(const uint8_t* coded, uint32_t codedLength, void* pcm, uint32_t pcmCapacity, int law,
               uint32_t* pcmProduced, uint32_t* codedConsumed) override;
    // Converts min(coded capacity, PCM length / 2) samples; PCM may be unaligned.
    int Encode(const void* pcm, uint32_t pcmLength, uint8_t* coded, uint32_t codedCapacity, int law,
               uint32_t* codedProduced, uint32_t* pcmConsumed) override;

    static uint8_t LinearToALaw(int16_t sample);
    static int16_t ALawToLinear(uint8_t code);
    static uint8_t LinearToMuLaw(int16_t sample);
    static int16_t MuLawToLinear(uint8_t code);
};
