#pragma once
// G.729 (plain, not Annex A, no VAD/SID) over bcg729, in whole 10-ms frames:
// 80 samples (160 bytes) to 10 bytes and back. A remainder shorter than one
// frame is neither consumed nor produced.
#include "AudioCodec.h"

struct bcg729EncoderChannelContextStruct_struct;
struct bcg729DecoderChannelContextStruct_struct;

class CG729Codec : public CAudioCodec {
public:
    static constexpr uint32_t kFrameSamples = 80;
    static constexpr uint32_t kFramePcmBytes = 2 * kFrameSamples;
    static constexpr uint32_t kFrameBytes = 10;

    CG729Codec();
    ~CG729Codec() override;

    float PcmBitsPerSample() const override { return 16.0f; }
    float CodedBitsPerSample() const override { return 1.0f; }
    // 87 without a decoder state, for null or empty buffers or an odd PCM
    // address; 9 when a frame is refused (frames done stay counted).
    int Decode(const uint8_t* coded, uint32_t codedLength, void* pcm, uint32_t pcmCapacity, int law,
               uint32_t* pcmProduced, uint32_t* codedConsumed) override;
    int Encode(const void* pcm, uint32_t pcmLength, uint8_t* coded, uint32_t codedCapacity, int law,
               uint32_t* codedProduced, uint32_t* pcmConsumed) override;

    bool HasStates() const { return m_pEncoder && m_pDecoder; }

private:
    bcg729EncoderChannelContextStruct_struct* m_pEncoder = nullptr;
    bcg729DecoderChannelContextStruct_struct* m_pDecoder = nullptr;
};
