#pragma once
// One call's media endpoints and coding; plain data, owned by whoever builds it.
#include <cstdint>

enum : int32_t {
    kCodecKindKeep = 0,  // keep the session's current codec
    kCodecKindALaw = 1,
    kCodecKindMuLaw = 2,
    kCodecKindG729 = 3,
    kCodecKindLowRate = 6,  // the 1.9-bit coder; no codec class exists for it
};

struct SessionParams {
    static constexpr int kAddressSize = 64;  // [bytes] with the terminating zero

    char szRemoteAddress[kAddressSize];  // dotted IPv4, "0.0.0.0" until known
    uint16_t nRemotePort;                // 65535 until known
    uint16_t nLocalPort;                 // 0 = none
    int32_t nCodecKind;                  // kCodecKind*
    uint16_t nPacketPeriod;              // [ms] of audio per packet; 0 = 60
};

// Clears the record, then fills it. A null address leaves it empty; a longer
// text is cut to 63 characters.
SessionParams MakeSessionParams(const char* remoteAddress, uint16_t remotePort, uint16_t localPort,
                                int32_t codecKind, uint16_t packetPeriod);
