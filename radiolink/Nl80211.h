#pragma once
// nl80211 through libnl-genl-3: the requests the adapter manager makes, and
// the parsing of their answers. Parsers take one generic-netlink message and
// trust no length in it: short attributes are ignored, SSIDs are clamped to
// 32 bytes, and of a repeated attribute the last one counts.
#include <linux/netlink.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "WifiSource.h"

struct nl_sock;

namespace radiolink {

// NL80211_CMD_NEW_INTERFACE answer: the SSID when the interface reports one.
bool ParseInterfaceMessage(nlmsghdr* message, std::vector<uint8_t>& ssid);
// One NL80211_CMD_NEW_SCAN_RESULTS entry; false without a whole BSSID.
bool ParseBssMessage(nlmsghdr* message, WifiBss& bss);
// One NL80211_CMD_NEW_STATION entry: the peer's address and its signal.
bool ParseStationMessage(nlmsghdr* message, uint8_t mac[6], std::optional<int32_t>& signalDbm);
// The SSID element of 802.11 information elements.
std::vector<uint8_t> SsidFromInformationElements(const uint8_t* ies, size_t length);

class CNl80211 {
public:
    CNl80211() = default;
    ~CNl80211();
    CNl80211(const CNl80211&) = delete;
    CNl80211& operator=(const CNl80211&) = delete;

    // Makes the socket ready: opened once and kept; the nl80211 family is
    // looked up until found. False when there is no nl80211 family (no
    // wireless driver) or no socket.
    bool Open();
    // One request about an interface; `each` sees every answer message.
    // False when the request fails; a socket that sent or received nothing
    // is closed.
    bool Request(uint8_t command, unsigned ifindex, bool dump,
                 const std::function<void(nlmsghdr*)>& each);

private:
    void Drop();  // closes the socket after a failure

    nl_sock* m_sock = nullptr;
    int m_family = -1;
};

}  // namespace radiolink
