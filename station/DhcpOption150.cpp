// GetDCHPOption150: the TFTP servers of DHCP option 150, asked through Radiolink.
#include <arpa/inet.h>
#include <strings.h>

#include "DhcpInform.h"
#include "NetworkAdapters.h"
#include "Tftp.h"
#include "ZarnApp.h"

namespace {

constexpr uint8_t kOptionTftpServers = 150;

// Needs four readable bytes in network order, as DHCP delivers them, so no byte swap is done.
std::string Dotted(const uint8_t* bytes) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, bytes, text, sizeof text);
    return text;
}

}  // namespace

bool GetDCHPOption150(const std::string& mac, std::string& server1, std::string& server2,
                      unsigned timeoutMs) {
    server1.clear();
    server2.clear();
    CNetworkAdapters adapters;
    int row = -1;
    for (int i = 0; i < adapters.m_nCount; ++i) {
        // An empty MAC matches no row, so adapters without an address are not picked by accident.
        // Letter case is ignored, and the last matching row wins.
        if (!mac.empty() && strcasecmp(adapters.m_szMac[i].c_str(), mac.c_str()) == 0) row = i;
    }
    if (row < 0) {
        theApp.Trace("GetDCHPOption150: failed to locate adapter for specified MAC");
        return false;
    }
    const uint8_t requestList[4] = {kOptionTftpServers, 0, 0, 0};
    // The request goes out with the IP and hardware address of the matching row; the option is
    // read from the answer only after it succeeds.
    uint32_t rc =
        DHCPDoInformRequest(adapters.m_szIpAddress[row].c_str(),
                            adapters.m_abHardwareAddress[row].data(), timeoutMs, requestList);
    if (rc != 0) {
        theApp.TraceF("GetDCHPOption150: DHCPDoInformRequest failed, error %u", rc);
        return false;
    }
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    if (!DHCPGetOption(kOptionTftpServers, &data, &length)) {
        theApp.Trace("GetDCHPOption150: DHCPGetOption failed");
        return false;
    }
    theApp.TraceF("GetDCHPOption150: returned %u bytes", length);
    // 4 bytes give one server, 8 give two, and 12 give the first two. Other lengths below 8 leave
    // both texts empty while the result is still true, so callers must look at the texts.
    if (length == 4 || length >= 8) server1 = Dotted(data);
    if (length >= 8) server2 = Dotted(data + 4);
    theApp.TraceF("GetDCHPOption: retrieved TFTP1=[%s], TFTP2=[%s]", server1.c_str(),
                  server2.c_str());
    return true;
}
