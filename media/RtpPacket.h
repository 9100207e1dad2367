#pragma once
// RTP version 2 packets (12-byte fixed header) in the plain form, one payload
// per packet, and in the redundancy form (payload type 121): redundant blocks
// with a 4-byte header of our own layout (F bit + PT; 12-bit timestamp offset;
// 12-bit length), then the primary block with a 1-byte header.
#include <cstddef>
#include <cstdint>

constexpr size_t kRtpHeaderSize = 12;  // [bytes]
constexpr uint8_t kRtpPayloadRedundant = 121;

// One audio block: what the builder takes and the parser returns.
struct RTPBlock {
    int32_t nCodecKind;    // kCodecKind*; 0 for an unknown payload type
    uint32_t bPrimary;     // 1 for the primary (last) block
    const uint8_t* pData;  // into the packet (parser) or the caller's buffer
    uint32_t nLength;      // [bytes]
    // [samples] Primary: the RTP timestamp. Redundant, to the builder: the
    // offset (12 bits) below the primary's; from the parser: the timestamp.
    uint32_t nTimestamp;
};

// The fixed header as received.
struct RTPHeader {
    uint8_t nVersion;
    bool bPadding;
    bool bExtension;
    uint8_t nCsrcCount;
    bool bMarker;
    uint8_t nPayloadType;
    uint16_t nSequence;
    uint32_t nTimestamp;  // [samples]
    uint32_t nSsrc;
};

// Payload type of a codec kind; -1 for a kind that has none.
int RtpPayloadTypeOfKind(int32_t codecKind);
// Codec kind of a payload type; 0 for an unknown one.
int32_t RtpKindOfPayloadType(uint8_t payloadType);

// Builds one packet into buffer. One block gives the plain form, two or more
// the redundancy form (redundant blocks first; nothing after the primary),
// none a packet without payload. The extension is written only when it fits.
// Stops at the first block that does not fit.
// Returns the bytes written; 0 for a null buffer, a capacity below 12 or a
// single block of a kind without a payload type.
size_t BuildRTPPacket(uint8_t* buffer, size_t capacity, uint16_t sequence, uint32_t ssrc,
                      bool marker, const RTPBlock* blocks, size_t blockCount,
                      const uint8_t* extension = nullptr, size_t extensionLength = 0);

// Parses one datagram. Returns 1 when accepted, 0 when it is null, shorter
// than the header, not version 2, or its CSRC list, extension or padding run
// past its end. Blocks point into the datagram. When the array is too small
// for every block, the redundant blocks that do not fit are skipped so that
// the primary block is always returned. Each out argument may be null.
int ParseRTPPacket(const uint8_t* datagram, size_t length, RTPBlock* blocks, size_t arraySize,
                   size_t* blockCount, const uint8_t** extension = nullptr,
                   size_t* extensionLength = nullptr, RTPHeader* header = nullptr);
