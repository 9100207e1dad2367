/*
 * Runs whole frames through two separate bcg729 channels, one for encoding and one for decoding,
 * which live as long as the object. Each channel carries its state from frame to frame, so the
 * frames of one stream must pass through the same object in order. The law argument is ignored,
 * and the reported byte counts tell the caller where to resume.
 */
#include "G729Codec.h"

#include <algorithm>
#include <cstring>

#include "DebugOut.h"

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

using zarn::platform::DebugOut;

namespace {

// The PCM buffers are accessed as int16_t, which needs an even address.
bool IsOdd(const void* p) { return reinterpret_cast<uintptr_t>(p) & 1; }

}  // namespace

CG729Codec::CG729Codec() {
    m_pEncoder = initBcg729EncoderChannel(0);  // VAD/DTX off: every frame is speech
    // A failed channel stays null and construction goes on: only the direction that needs it then
    // returns kMediaBadArgument.
    if (!m_pEncoder) DebugOut("CG729Codec::CG729Codec - encoder initialisation failed");
    m_pDecoder = initBcg729DecoderChannel();
    if (!m_pDecoder) DebugOut("CG729Codec::CG729Codec - decoder initialisation failed");
}

CG729Codec::~CG729Codec() {
    if (m_pEncoder) closeBcg729EncoderChannel(m_pEncoder);
    if (m_pDecoder) closeBcg729DecoderChannel(m_pDecoder);
}

int CG729Codec::Encode(const void* pcm, uint32_t pcmLength, uint8_t* coded, uint32_t codedCapacity,
                       int /*law*/, uint32_t* codedProduced, uint32_t* pcmConsumed) {
    // Cleared first so that the early return below reports no progress.
    SetOuts(codedProduced, 0, pcmConsumed, 0);
    if (!m_pEncoder || !pcm || IsOdd(pcm) || pcmLength == 0 || !coded || codedCapacity == 0) {
        DebugOut("CG729Codec::Encode - bad argument");
        return kMediaBadArgument;
    }
    // With 330 PCM bytes and room for 25 coded bytes, both sides allow 2 frames: 320 bytes are
    // consumed and 20 produced. Input shorter than a frame gives 0 frames and still kMediaOk.
    const uint32_t frames = std::min(pcmLength / kFramePcmBytes, codedCapacity / kFrameBytes);
    const auto* in = static_cast<const int16_t*>(pcm);
    uint32_t done = 0;
    int result = kMediaOk;
    for (; done < frames; ++done) {
        uint8_t length = 0;
        bcg729Encoder(m_pEncoder, in + done * kFrameSamples, coded + done * kFrameBytes, &length);
        if (length != kFrameBytes) {
            DebugOut("CG729Codec::Encode - frame %u refused (%u bytes)", done, length);
            result = kMediaFrameRefused;
            // Leaving before the increment keeps this frame out of both counts.
            break;
        }
    }
    SetOuts(codedProduced, done * kFrameBytes, pcmConsumed, done * kFramePcmBytes);
    return result;
}

int CG729Codec::Decode(const uint8_t* coded, uint32_t codedLength, void* pcm, uint32_t pcmCapacity,
                       int /*law*/, uint32_t* pcmProduced, uint32_t* codedConsumed) {
    SetOuts(pcmProduced, 0, codedConsumed, 0);
    if (!m_pDecoder || !coded || codedLength == 0 || !pcm || IsOdd(pcm) || pcmCapacity == 0) {
        DebugOut("CG729Codec::Decode - bad argument");
        return kMediaBadArgument;
    }
    // The scarcer side sets the count, so neither buffer is overrun.
    const uint32_t frames = std::min(codedLength / kFrameBytes, pcmCapacity / kFramePcmBytes);
    auto* out = static_cast<int16_t*>(pcm);
    for (uint32_t i = 0; i < frames; ++i) {
        // An 8 kbit/s speech frame: not erased, not SID.
        bcg729Decoder(m_pDecoder, coded + i * kFrameBytes, kFrameBytes, 0, 0, 0,
                      out + i * kFrameSamples);
    }
    SetOuts(pcmProduced, frames * kFramePcmBytes, codedConsumed, frames * kFrameBytes);
    return kMediaOk;
}
