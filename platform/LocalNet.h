#pragma once
// Facts about this machine's network: its interfaces with their hardware and
// IPv4 addresses (getifaddrs), a UDP bind test and IPv4 name lookup
// (getaddrinfo). Every call works in the network namespace of the calling
// thread. IPv4 values are in network byte order throughout.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarn::platform {

struct Ipv4Address {
    uint32_t address = 0;  // network byte order
    uint32_t mask = 0;     // network byte order
};

struct NetInterface {
    std::string name;
    unsigned index = 0;  // kernel interface index; the list is sorted by it
    bool up = false;
    bool loopback = false;
    std::vector<uint8_t> hardwareAddress;  // as the link reports it; empty when it has none
    std::vector<Ipv4Address> ipv4;         // in the order the kernel lists them
};

// The interface table, sorted by interface index. nullopt when it cannot be
// read; `error` then holds errno.
std::optional<std::vector<NetInterface>> ListNetInterfaces(int* error = nullptr);

enum class BindResult { Bound, NoSocket, NotBound };
// Binds an IPv4 UDP socket to address:port without address reuse and closes
// it again. `error` gets errno on failure.
BindResult TryBindUdp(uint32_t address, uint16_t port, int* error = nullptr);

// The first IPv4 address of a host name through the system resolver.
std::optional<uint32_t> ResolveIpv4(const std::string& host);

// Dotted text of a value, and the value of strict dotted text (inet_pton).
std::string FormatIpv4(uint32_t address);
std::optional<uint32_t> ParseIpv4(const std::string& text);

}  // namespace zarn::platform
