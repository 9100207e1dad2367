#include "DhcpInform.h"

#include "DhcpInformClient.h"

namespace {
// Lives while the library is loaded; not locked (see DhcpInform.h).
CDhcpInformClient g_client;
}  // namespace

extern "C" {

uint32_t DHCPDoInformRequest(const char* localAddress, const uint8_t* mac, uint32_t timeoutMs,
                             const uint8_t* requestList) {
    return g_client.DoInformRequest(localAddress, mac, timeoutMs, requestList);
}

int DHCPGetOption(uint8_t code, const uint8_t** data, uint32_t* length) {
    return g_client.GetOption(code, data, length) ? 1 : 0;
}
}
