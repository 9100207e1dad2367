/*
 * Sends one UDP request to a probe server and turns the reply into a ProbeOutcome. ProbeServer
 * works in a fixed order: choose a local address, bind, resolve the server, send, then wait until
 * a datagram from that very server arrives or the deadline passes. The outcome is filled on the
 * way, so Fail returns whatever is known by then, such as the local address. ParseAnswer starts
 * from the local pair and replaces it only when the answer names a usable public one.
 */
#include "ProbeClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

namespace stunprobe {

namespace {

bool Unusable(uint32_t address) {  // host byte order
    return (address >> 24) == 127 || (address >> 16) == 0xA9FE || address == 0 ||
           (address >= 0xC0A83764 && address <= 0xC0A83766);  // 192.168.55.100..102
}

// Owns the descriptor; copying is deleted because two owners would close it twice. The constructor
// cannot report a failure, so fd() is negative then and has to be checked before use.
class Socket {
public:
    Socket() : m_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (m_fd >= 0) close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// The address is already in network byte order and is stored as it is; only the port is converted.
sockaddr_in Endpoint(uint32_t address, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

ProbeOutcome Fail(ProbeOutcome outcome, std::string error) {
    outcome.ok = false;
    outcome.error = std::move(error);
    return outcome;
}

}  // namespace

std::optional<uint32_t> ChooseLocalAddress(const std::vector<zarn::platform::NetInterface>& list) {
    for (const auto& netif : list) {
        if (!netif.up || netif.loopback) continue;
        // ntohl serves the check alone; the address is returned in network order, as Endpoint
        // expects it.
        for (const auto& ip : netif.ipv4)
            if (!Unusable(ntohl(ip.address))) return ip.address;
    }
    return std::nullopt;
}

std::optional<int> ParsePort(std::string_view text) {
    // At most five digits keep the sum at 99999 or below, so the int cannot overflow; "65536" gets
    // past this line and is refused by the range check.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != text.npos)
        return std::nullopt;
    int port = 0;
    for (char c : text) port = port * 10 + (c - '0');
    if (port < 1 || port > 65535) return std::nullopt;
    return port;
}

bool ParseAnswer(std::string_view answer, ProbeOutcome& outcome) {
    outcome.behindNat = false;
    outcome.publicAddress = outcome.localAddress;
    outcome.publicPort = outcome.localPort;
    while (!answer.empty() && (answer.back() == '\r' || answer.back() == '\n' ||
                               answer.back() == ' ' || answer.back() == '\0'))
        answer.remove_suffix(1);
    if (answer.substr(0, 4) != "NAT=") return true;
    std::string_view rest = answer.substr(4);
    if (rest.empty()) return true;  // nothing named: the server saw the local pair
    size_t colon = rest.find(':');
    std::string_view address = rest.substr(0, colon);
    std::string_view port;
    if (colon != rest.npos) {
        port = rest.substr(colon + 1);
        port = port.substr(0, port.find(' '));
    }
    std::optional<uint32_t> value;
    if (address.size() <= 15) value = zarn::platform::ParseIpv4(std::string(address));
    std::optional<int> portValue =
        port.empty() ? std::optional<int>(outcome.localPort) : ParsePort(port);
    if (!value || *value == 0 || !portValue) {
        outcome.error = "Invalid answer";
        return false;
    }
    outcome.behindNat = true;
    outcome.publicAddress = std::string(address);
    outcome.publicPort = *portValue;
    return true;
}

ProbeOutcome ProbeServer(const std::string& server, int serverPort, int localPort,
                         const ProbeSetup& setup) {
    ProbeOutcome outcome;
    outcome.localPort = localPort;
    std::optional<uint32_t> local = setup.localAddress ? setup.localAddress() : [] {
        auto list = zarn::platform::ListNetInterfaces();
        return list ? ChooseLocalAddress(*list) : std::nullopt;
    }();
    if (!local) return Fail(outcome, "Cannot resolve local address");
    outcome.localAddress = zarn::platform::FormatIpv4(*local);

    Socket sock;
    if (sock.fd() < 0) return Fail(outcome, "Failed to create socket");
    int one = 1;
    if (setsockopt(sock.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        return Fail(outcome, "Client: Faild setsockopt");
    sockaddr_in bound = Endpoint(*local, localPort);
    // The range is tested before bind is called: port 0 would let the kernel choose one, and 65536
    // would wrap to 0 in Endpoint's cast.
    if (localPort < 1 || localPort > 65535 ||
        bind(sock.fd(), reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0)
        return Fail(outcome, "Failed to bind socket");

    std::optional<uint32_t> serverAddress;
    if (server.size() <= kMaxDialogServerChars) serverAddress = zarn::platform::ResolveIpv4(server);
    if (!serverAddress || serverPort < 1 || serverPort > 65535)
        return Fail(outcome, "Failed to resolve [" + server.substr(0, kMaxDialogServerChars) + "]");
    sockaddr_in to = Endpoint(*serverAddress, serverPort);
    char request[64];
    // At most 8 + 15 + 1 + 5 = 29 characters, so 64 bytes hold the request and its terminator.
    int length = std::snprintf(request, sizeof request, "GET NAT:%s:%d",
                               outcome.localAddress.c_str(), localPort);
    if (sendto(sock.fd(), request, static_cast<size_t>(length), MSG_NOSIGNAL,
               reinterpret_cast<sockaddr*>(&to), sizeof to) != length)
        return Fail(outcome, "Error sending");

    // One deadline for the whole wait: datagrams from anyone else do not extend it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(setup.waitMs);
    char answer[kAnswerBytes];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Fail(outcome, "Timeout");
        pollfd p{sock.fd(), POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left.count()));
        // The next round works out the time left anew, so signals do not lengthen the wait.
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Fail(outcome, "Error receiving");
        if (ready == 0) return Fail(outcome, "Timeout");
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        // MSG_TRUNC makes recvfrom return the datagram's full length even when it was cut to the
        // buffer, so n can exceed the bytes held in answer. The length check below must therefore
        // come before the string_view is built.
        ssize_t n = recvfrom(sock.fd(), answer, sizeof answer, MSG_TRUNC,
                             reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return Fail(outcome, "Error receiving");
        }
        if (from.sin_addr.s_addr != to.sin_addr.s_addr || from.sin_port != to.sin_port)
            continue;  // not the server's answer
        if (static_cast<size_t>(n) >= kAnswerBytes) return Fail(outcome, "Answer too long");
        if (!ParseAnswer(std::string_view(answer, static_cast<size_t>(n)), outcome))
            return Fail(outcome, outcome.error);
        outcome.ok = true;
        outcome.error.clear();
        return outcome;
    }
}

}  // namespace stunprobe
