#pragma once
// The CallManager's media messages (id first), offsets as in the station's
// tables, for the media handler and call tests.
#include <array>
#include <cstdint>

#include "ScriptedCallManager.h"

namespace media_msg {
using zarn::testsupport::Bytes;
using zarn::testsupport::MessageBytes;
using Octets = std::array<uint8_t, 4>;

// Compression types.
constexpr uint32_t kALaw = 2, kMuLaw = 4, kG729 = 11;

inline Bytes OpenReceiveChannel(uint32_t passThruPartyId, uint32_t compressionType,
                                uint32_t packetMs = 20, uint32_t conferenceId = 7) {
    return MessageBytes(28)
        .U32At(0, 0x105)
        .U32At(4, conferenceId)
        .U32At(8, passThruPartyId)
        .U32At(12, packetMs)
        .U32At(16, compressionType)
        .U32At(20, 0)   // echo-cancellation value
        .U32At(24, 0);  // G.723 bit rate
}

// Remote address as four octets in order; the fields after the compression
// type (qualifiers, call reference) are zero.
inline Bytes StartMediaTransmission(uint32_t passThruPartyId, const Octets& address, uint32_t port,
                                    uint32_t packetMs, uint32_t compressionType,
                                    uint32_t conferenceId = 7) {
    return MessageBytes(48)
        .U32At(0, 0x8A)
        .U32At(4, conferenceId)
        .U32At(8, passThruPartyId)
        .BytesAt(12, Bytes(address.begin(), address.end()))
        .U32At(16, port)
        .U32At(20, packetMs)
        .U32At(24, compressionType);
}

inline Bytes StartMulticastMediaReception(const Octets& group, uint32_t port) {
    return MessageBytes(32)
        .U32At(0, 0x101)
        .BytesAt(12, Bytes(group.begin(), group.end()))
        .U32At(16, port)
        .U32At(20, 20)
        .U32At(24, kMuLaw);
}

inline Bytes IdOnly(uint32_t id) { return MessageBytes(4).U32At(0, id); }
inline Bytes StopMediaTransmission() { return IdOnly(0x8B); }
inline Bytes CloseReceiveChannel() { return IdOnly(0x106); }

}  // namespace media_msg
