#pragma once
// Codec interface between 16-bit PCM and RTP payload. Lengths and capacities
// are in bytes; each out argument may be null. Results are Win32 numbers.
#include <cstdint>

enum : int {
    kMediaOk = 0,
    kMediaNoMemory = 8,      // ERROR_NOT_ENOUGH_MEMORY
    kMediaFrameRefused = 9,  // the G.729 library refused a frame
    kMediaBadArgument = 87,  // ERROR_INVALID_PARAMETER
};

// Law flag of the G.711 calls.
enum : int { kLawMu = 0, kLawA = 1 };

class CAudioCodec {
public:
    CAudioCodec() = default;
    CAudioCodec(const CAudioCodec&) = delete;
    CAudioCodec& operator=(const CAudioCodec&) = delete;
    virtual ~CAudioCodec() = default;

    virtual float PcmBitsPerSample() const = 0;
    virtual float CodedBitsPerSample() const = 0;
    virtual int Decode(const uint8_t* coded, uint32_t codedLength, void* pcm, uint32_t pcmCapacity,
                       int law, uint32_t* pcmProduced, uint32_t* codedConsumed) = 0;
    virtual int Encode(const void* pcm, uint32_t pcmLength, uint8_t* coded, uint32_t codedCapacity,
                       int law, uint32_t* codedProduced, uint32_t* pcmConsumed) = 0;

protected:
    // Writes both out arguments of a conversion, either of which may be null.
    static void SetOuts(uint32_t* produced, uint32_t producedValue, uint32_t* consumed,
                        uint32_t consumedValue) {
        if (produced) *produced = producedValue;
        if (consumed) *consumed = consumedValue;
    }
};
