/*
 * Writes and reads RTP packets, translating between codec kinds and payload types on the way. The
 * builder puts down the fixed header, then an optional extension, then the blocks, and fills in
 * the timestamp and payload type as they become known. The parser walks the same order, checking
 * each length against the bytes left before moving on. Nothing is kept between calls, and parsed
 * blocks point into the caller's datagram, so they are valid only as long as that buffer is.
 */
#include "RtpPacket.h"

#include <cstring>

#include "DebugOut.h"
#include "SessionParams.h"

using zarn::platform::DebugOut;

namespace {

constexpr uint8_t kVersion2 = 0x80;
constexpr uint8_t kExtensionBit = 0x10;
constexpr uint8_t kPaddingBit = 0x20;
constexpr uint8_t kMarkerBit = 0x80;
constexpr uint8_t kFollowBit = 0x80;  // redundancy form: another block follows
constexpr size_t kRedundantHeaderSize = 4;
constexpr size_t kPrimaryHeaderSize = 1;
constexpr uint32_t kMax12Bits = 0xFFF;

// Multi-byte fields go out in network order, byte by byte, so neither the host's byte order nor
// the alignment of p matters.
void Put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v >> 16);
    Put16(p + 2, v);
}
uint32_t Get16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t Get32(const uint8_t* p) { return Get16(p) << 16 | Get16(p + 2); }

}  // namespace

int RtpPayloadTypeOfKind(int32_t codecKind) {
    switch (codecKind) {
        case kCodecKindALaw:
            return 8;
        case kCodecKindMuLaw:
            return 0;
        case kCodecKindG729:
            return 18;
        case kCodecKindLowRate:
            return 97;
        default:
            return -1;
    }
}

// The 0 for an unknown type has the same value as kCodecKindKeep, so a caller must treat it as
// undecodable here and not as a request to keep the codec.
int32_t RtpKindOfPayloadType(uint8_t payloadType) {
    switch (payloadType) {
        case 0:
            return kCodecKindMuLaw;
        case 8:
            return kCodecKindALaw;
        case 18:
            return kCodecKindG729;
        case 97:
            return kCodecKindLowRate;
        default:
            return 0;
    }
}

size_t BuildRTPPacket(uint8_t* buffer, size_t capacity, uint16_t sequence, uint32_t ssrc,
                      bool marker, const RTPBlock* blocks, size_t blockCount,
                      const uint8_t* extension, size_t extensionLength) {
    if (!buffer || capacity < kRtpHeaderSize) return 0;
    if (!blocks) blockCount = 0;
    uint8_t payloadType = 0;
    // A single block names its codec in the fixed header, so a kind without a payload type fails
    // the whole packet. With several blocks the header says 121 and each block header carries its
    // own type.
    if (blockCount == 1) {
        const int pt = RtpPayloadTypeOfKind(blocks[0].nCodecKind);
        if (pt < 0) {
            DebugOut("BuildRTPPacket - no payload type for codec kind %d", blocks[0].nCodecKind);
            return 0;
        }
        payloadType = uint8_t(pt);
    } else if (blockCount > 1) {
        payloadType = kRtpPayloadRedundant;
    }

    buffer[0] = kVersion2;
    buffer[1] = marker ? kMarkerBit : 0;
    Put16(buffer + 2, sequence);
    // The timestamp stays 0 until the loop reaches the primary or single block; a packet without
    // one goes out with 0.
    Put32(buffer + 4, 0);
    Put32(buffer + 8, ssrc);
    size_t used = kRtpHeaderSize;

    if (extension && extensionLength > 0) {
        // The extension length is counted in 32-bit words, so it is rounded up and the gap zeroed:
        // 5 bytes become 2 words with 3 zero bytes. The subtraction below cannot wrap, because
        // used starts at 12, capacity is at least 12, and used grows only after a fit check.
        const size_t words = (extensionLength + 3) / 4;
        if (words <= 0xFFFF && capacity - used >= 4 + 4 * words) {
            buffer[0] |= kExtensionBit;
            Put16(buffer + used, 0);
            Put16(buffer + used + 2, uint32_t(words));
            std::memcpy(buffer + used + 4, extension, extensionLength);
            std::memset(buffer + used + 4 + extensionLength, 0, 4 * words - extensionLength);
            used += 4 + 4 * words;
        }
    }

    for (size_t i = 0; i < blockCount; ++i) {
        const RTPBlock& block = blocks[i];
        const bool redundancyForm = blockCount > 1;
        // Leaving the loop here or at a later check keeps what is already written, so the caller
        // gets a shorter but well-formed length rather than 0.
        if (!block.pData && block.nLength > 0) break;
        size_t headerSize = 0;
        if (redundancyForm) {
            const int pt = RtpPayloadTypeOfKind(block.nCodecKind);
            if (pt < 0) {
                DebugOut("BuildRTPPacket - block %zu: no payload type for codec kind %d", i,
                         block.nCodecKind);
                break;
            }
            if (!block.bPrimary && (block.nTimestamp > kMax12Bits || block.nLength > kMax12Bits)) {
                DebugOut("BuildRTPPacket - block %zu: offset %u or length %u beyond 12 bits", i,
                         block.nTimestamp, block.nLength);
                break;
            }
            headerSize = block.bPrimary ? kPrimaryHeaderSize : kRedundantHeaderSize;
            // Header and data are checked together, before either is written, so a block is never
            // left half in the packet.
            if (capacity - used < headerSize + block.nLength) break;
            uint8_t* h = buffer + used;
            if (block.bPrimary) {
                h[0] = uint8_t(pt);
            } else {
                // Offset and length share the middle byte. Offset 1000 (0x3E8) and length 300
                // (0x12C) give 0x3E, 0x81, 0x2C. The 12-bit check above keeps either value from
                // spilling into the other.
                h[0] = uint8_t(kFollowBit | pt);
                h[1] = uint8_t(block.nTimestamp >> 4);
                h[2] = uint8_t((block.nTimestamp & 0xF) << 4 | (block.nLength >> 8));
                h[3] = uint8_t(block.nLength);
            }
        } else if (capacity - used < block.nLength) {
            break;
        }
        // A single block is the packet's payload whatever its flag says.
        if (block.bPrimary || !redundancyForm) Put32(buffer + 4, block.nTimestamp);
        used += headerSize;
        if (block.nLength > 0) std::memcpy(buffer + used, block.pData, block.nLength);
        used += block.nLength;
        // The primary's data run to the end of the payload: nothing may follow.
        if (redundancyForm && block.bPrimary) break;
    }

    // Combined with OR because the marker bit already sits in this byte.
    buffer[1] |= payloadType;
    return used;
}

int ParseRTPPacket(const uint8_t* datagram, size_t length, RTPBlock* blocks, size_t arraySize,
                   size_t* blockCount, const uint8_t** extension, size_t* extensionLength,
                   RTPHeader* header) {
    if (!datagram || length < kRtpHeaderSize) {
        DebugOut("ParseRTPPacket - datagram of %zu bytes refused", datagram ? length : 0);
        return 0;
    }
    if ((datagram[0] & 0xC0) != kVersion2) {
        DebugOut("ParseRTPPacket - version %d refused", datagram[0] >> 6);
        return 0;
    }
    const size_t csrcCount = datagram[0] & 0x0F;
    const bool hasExtension = datagram[0] & kExtensionBit;
    const bool hasPadding = datagram[0] & kPaddingBit;
    const uint8_t payloadType = datagram[1] & 0x7F;
    const uint32_t timestamp = Get32(datagram + 4);

    // Up to 15 CSRC entries of 4 bytes follow the fixed header, so the payload may start as late
    // as byte 72. Once offset is known not to exceed length, the subtractions below cannot wrap.
    size_t offset = kRtpHeaderSize + 4 * csrcCount;
    if (offset > length) {
        DebugOut("ParseRTPPacket - %zu CSRC entries run past %zu bytes", csrcCount, length);
        return 0;
    }
    const uint8_t* extensionData = nullptr;
    size_t extensionBytes = 0;
    if (hasExtension) {
        if (length - offset < 4) {
            DebugOut("ParseRTPPacket - extension header runs past %zu bytes", length);
            return 0;
        }
        // The length field counts 32-bit words after the 4-byte extension header: a value of 2
        // means 8 bytes.
        extensionBytes = 4 * size_t(Get16(datagram + offset + 2));
        offset += 4;
        if (length - offset < extensionBytes) {
            DebugOut("ParseRTPPacket - extension of %zu bytes runs past %zu bytes", extensionBytes,
                     length);
            return 0;
        }
        if (extensionBytes > 0) extensionData = datagram + offset;
        offset += extensionBytes;
    }
    size_t end = length;
    if (hasPadding) {
        // The last byte of the datagram holds the padding count, which includes that byte itself.
        // It is compared with what follows the headers, so end never falls below offset.
        const size_t padding = datagram[length - 1];
        if (padding > length - offset) {
            DebugOut("ParseRTPPacket - padding of %zu bytes runs past the payload", padding);
            return 0;
        }
        end -= padding;
    }

    size_t count = 0;
    if (payloadType != kRtpPayloadRedundant) {
        // A packet without payload is still accepted; it returns 1 with a block count of 0.
        if (offset < end && arraySize > 0 && blocks) {
            blocks[0] = {RtpKindOfPayloadType(payloadType), 1, datagram + offset,
                         uint32_t(end - offset), timestamp};
            count = 1;
        }
    } else if (blocks) {
        // Redundant blocks first, the primary last. Keep a slot for the
        // primary: it is the one the receiver plays.
        while (offset < end && count < arraySize) {
            const uint8_t* h = datagram + offset;
            if (!(h[0] & kFollowBit)) {
                blocks[count++] = {RtpKindOfPayloadType(h[0] & 0x7F), 1, h + kPrimaryHeaderSize,
                                   uint32_t(end - offset - kPrimaryHeaderSize), timestamp};
                break;
            }
            if (end - offset < kRedundantHeaderSize) {
                DebugOut("ParseRTPPacket - redundant block header runs past the payload");
                break;
            }
            const uint32_t timeOffset = uint32_t(h[1]) << 4 | h[2] >> 4;
            const uint32_t blockLength = uint32_t(h[2] & 0x0F) << 8 | h[3];
            // A block that overruns ends the walk but does not refuse the packet: the result is
            // still 1, with the blocks found so far and no primary. Callers must check bPrimary
            // and not assume the last entry has it.
            if (end - offset - kRedundantHeaderSize < blockLength) {
                DebugOut("ParseRTPPacket - redundant block of %u bytes runs past the payload",
                         blockLength);
                break;
            }
            // With an array of 1 and two redundant blocks, both are stepped over and the primary
            // lands in entry 0. This test also keeps count below arraySize, so the loop runs on to
            // the primary.
            if (count + 1 < arraySize) {
                // The subtraction wraps modulo 2^32 as RTP timestamps do: 100 minus 480 gives
                // 4294966916.
                blocks[count++] = {RtpKindOfPayloadType(h[0] & 0x7F), 0, h + kRedundantHeaderSize,
                                   blockLength, timestamp - timeOffset};
            }
            offset += kRedundantHeaderSize + blockLength;
        }
    }

    // The out arguments are written only on acceptance; every refusal above returns with them
    // untouched.
    if (blockCount) *blockCount = count;
    if (extension) *extension = extensionData;
    if (extensionLength) *extensionLength = extensionBytes;
    if (header) {
        *header = {uint8_t(datagram[0] >> 6),
                   hasPadding,
                   hasExtension,
                   uint8_t(csrcCount),
                   (datagram[1] & kMarkerBit) != 0,
                   payloadType,
                   uint16_t(Get16(datagram + 2)),
                   timestamp,
                   Get32(datagram + 8)};
    }
    return 1;
}
