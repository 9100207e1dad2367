/*
 * Builds a zeroed call record from its separate values.
 */
#include "SessionParams.h"

#include <cstring>

SessionParams MakeSessionParams(const char* remoteAddress, uint16_t remotePort, uint16_t localPort,
                                int32_t codecKind, uint16_t packetPeriod) {
    SessionParams params;
    std::memset(&params, 0, sizeof params);
    if (remoteAddress) {
        // Copying at most 63 characters leaves the last byte of the cleared array at zero, so the
        // text is terminated even when cut.
        const size_t length = strnlen(remoteAddress, SessionParams::kAddressSize - 1);
        std::memcpy(params.szRemoteAddress, remoteAddress, length);
    }
    params.nRemotePort = remotePort;
    params.nLocalPort = localPort;
    params.nCodecKind = codecKind;
    params.nPacketPeriod = packetPeriod;
    return params;
}
