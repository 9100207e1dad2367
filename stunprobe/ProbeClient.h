#pragma once
// One NAT probe: from a local UDP port bound to the machine's own address,
// ask a probe server "GET NAT:<address>:<port>" and read what it saw.
// An answer "NAT=<address>:<port>" means behind NAT; any other answer means
// not behind NAT (the public pair is then the local one).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "LocalNet.h"

namespace stunprobe {

constexpr int kDefaultLocalPort = 16010;
constexpr int kDefaultServerPort = 4301;
constexpr size_t kAnswerBytes = 1024;        // an answer this long or longer is refused
constexpr size_t kMaxHiddenValueChars = 63;  // host names and port texts of a hidden run
constexpr size_t kMaxDialogServerChars = 99;

struct ProbeOutcome {
    bool ok = false;
    bool behindNat = false;
    std::string localAddress;  // dotted; empty until one was chosen
    int localPort = 0;
    std::string publicAddress;  // dotted quad
    int publicPort = 0;
    std::string error;  // the failure text; empty on success
};

struct ProbeSetup {
    int waitMs = 2000;  // for the server's answer, from the request on [ms]
    // The local address to bind (network byte order); default: the first
    // usable interface address.
    std::function<std::optional<uint32_t>()> localAddress;
};

// The first IPv4 address of an interface that is up and is none of
// 127.0.0.0/8, 169.254.0.0/16 and the device-link addresses 192.168.55.100-102.
std::optional<uint32_t> ChooseLocalAddress(const std::vector<zarn::platform::NetInterface>& list);

// A port text: decimal digits only, 1..65535.
std::optional<int> ParsePort(std::string_view text);

// Reads an answer into `outcome` (whose local pair is set). False with the
// error text set when a "NAT=" answer holds no usable address or port.
bool ParseAnswer(std::string_view answer, ProbeOutcome& outcome);

ProbeOutcome ProbeServer(const std::string& server, int serverPort, int localPort,
                         const ProbeSetup& setup = {});

}  // namespace stunprobe
