/*
 * Reads the interface table, tests whether a UDP address can be bound, and converts between host
 * names, dotted text and IPv4 values. The table is built by merging the kernel's separate link and
 * address entries by interface name, then sorting by index. The functions share no state, and
 * addresses pass through in network byte order.
 */
#include "LocalNet.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

namespace zarn::platform {

namespace {

// An IPv4 label such as "eth0:1" names an address of "eth0".
std::string LinkName(const char* name) {
    std::string s(name ? name : "");
    auto colon = s.find(':');
    return colon == std::string::npos ? s : s.substr(0, colon);
}

}  // namespace

std::optional<std::vector<NetInterface>> ListNetInterfaces(int* error) {
    ifaddrs* head = nullptr;
    if (getifaddrs(&head) != 0) {
        if (error) *error = errno;
        return std::nullopt;
    }
    std::map<std::string, NetInterface> byName;
    // Finds or creates the record for an entry's link, so "eth0" and "eth0:1" share one. The flags
    // come from entries that carry the plain name; an alias label does not overwrite them.
    auto entry = [&](const ifaddrs* ifa) -> NetInterface& {
        std::string name = LinkName(ifa->ifa_name);
        NetInterface& itf = byName[name];
        if (itf.name.empty()) {
            itf.name = name;
            itf.index = if_nametoindex(name.c_str());
        }
        if (name == ifa->ifa_name) {
            itf.up = (ifa->ifa_flags & IFF_UP) != 0;
            itf.loopback = (ifa->ifa_flags & IFF_LOOPBACK) != 0;
        }
        return itf;
    };
    // getifaddrs lists the links (AF_PACKET) first, then the addresses.
    for (const ifaddrs* ifa = head; ifa; ifa = ifa->ifa_next) {
        if (!ifa->ifa_name) continue;
        // An entry without an address still puts its interface in the table.
        if (!ifa->ifa_addr) {
            entry(ifa);
            continue;
        }
        if (ifa->ifa_addr->sa_family == AF_PACKET) {
            const auto* ll = reinterpret_cast<const sockaddr_ll*>(ifa->ifa_addr);
            NetInterface& itf = entry(ifa);
            itf.index = static_cast<unsigned>(ll->sll_ifindex);
            // The reported length can exceed the 8 bytes that sll_addr holds, as with 20-byte
            // InfiniBand addresses, so it is cut to what is there.
            size_t len = std::min<size_t>(ll->sll_halen, sizeof ll->sll_addr);
            itf.hardwareAddress.assign(ll->sll_addr, ll->sll_addr + len);
        } else if (ifa->ifa_addr->sa_family == AF_INET) {
            Ipv4Address a;
            a.address = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr)->sin_addr.s_addr;
            // Without a netmask the mask stays 0.
            if (ifa->ifa_netmask)
                a.mask = reinterpret_cast<const sockaddr_in*>(ifa->ifa_netmask)->sin_addr.s_addr;
            entry(ifa).ipv4.push_back(a);
        }
    }
    freeifaddrs(head);

    std::vector<NetInterface> out;
    out.reserve(byName.size());
    for (auto& [name, itf] : byName) out.push_back(std::move(itf));
    // Stable, so interfaces with equal indexes, such as 0 after a failed lookup, stay in the map's
    // name order.
    std::stable_sort(out.begin(), out.end(), [](const NetInterface& a, const NetInterface& b) {
        return a.index < b.index;
    });
    return out;
}

// The answer holds for the moment of the call: the socket is closed again, so another program may
// take the port afterwards. With port 0 the kernel picks a free port.
BindResult TryBindUdp(uint32_t address, uint16_t port, int* error) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error) *error = errno;
        return BindResult::NoSocket;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address;
    sa.sin_port = htons(port);
    int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    // Saved before close, which may change errno.
    int bindError = errno;
    ::close(fd);
    if (rc != 0) {
        if (error) *error = bindError;
        return BindResult::NotBound;
    }
    return BindResult::Bound;
}

std::optional<uint32_t> ResolveIpv4(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps the resolver from listing each address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res)
        return std::nullopt;
    uint32_t value = reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(res);
    return value;
}

std::string FormatIpv4(uint32_t address) {
    char buf[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = address;
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

std::optional<uint32_t> ParseIpv4(const std::string& text) {
    in_addr a{};
    // inet_pton wants all four decimal parts, so "10.1" is refused.
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
    return a.s_addr;
}

}  // namespace zarn::platform
