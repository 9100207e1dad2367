#pragma once
// DHCPINFORM client (RFC 2131, options per RFC 2132): asks the network's DHCP
// server for configuration options without requesting an address, then looks
// options up in its answer. Requests must not overlap, and a lookup must not
// run while a request is under way (one caller: the registration worker).
#include <cstdint>

#include "RadiolinkExport.h"

// Results of DHCPDoInformRequest.
enum : uint32_t {
    DHCP_INFORM_OK = 0,
    DHCP_INFORM_BAD_REPLY = 9,  // only datagrams that were not our answer arrived
    DHCP_INFORM_RECV_FAILED = 54,
    DHCP_INFORM_TIMEOUT = 1460,
    DHCP_INFORM_NO_SOCKET = 5035,  // UDP port 68 on the local address cannot be bound
};

extern "C" {

// One exchange from localAddress (dotted IPv4) port 68 to the broadcast
// address port 67. `mac` is the adapter's 6-byte hardware address,
// `requestList` 4 option codes for option 55 (NULL leaves option 55 out).
// Waits at most timeoutMs for our answer [ms].
RADIOLINK_API uint32_t DHCPDoInformRequest(const char* localAddress, const uint8_t* mac,
                                           uint32_t timeoutMs, const uint8_t* requestList);

// 1 and the option's data and length when the last accepted answer holds
// `code`; 0 (nothing written) otherwise or when a pointer is NULL. The data
// stays valid until the next DHCPDoInformRequest.
RADIOLINK_API int DHCPGetOption(uint8_t code, const uint8_t** data, uint32_t* length);
}
