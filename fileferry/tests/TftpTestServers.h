#pragma once
// Test peers for TFTP: a raw UDP socket on loopback for scripted servers and
// stray senders, forged network reports (ICMP), and tftpd-hpa run in the
// foreground and killed by pid.
#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Process.h"

namespace zarn::testsupport {

sockaddr_in Loopback(uint16_t port);

struct Datagram {
    std::vector<uint8_t> bytes;
    sockaddr_in from{};
    uint16_t FromPort() const { return ntohs(from.sin_port); }
    uint16_t Word(size_t offset) const {  // big-endian u16, 0 past the end
        return offset + 1 < bytes.size()
                   ? static_cast<uint16_t>(bytes[offset] << 8 | bytes[offset + 1])
                   : 0;
    }
};

class UdpPeer {
public:
    explicit UdpPeer(uint16_t port = 0);  // 0: any free port on 127.0.0.1
    ~UdpPeer();
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;
    uint16_t Port() const { return m_port; }
    bool SendTo(const sockaddr_in& to, const std::vector<uint8_t>& bytes) const;
    std::optional<Datagram> Recv(int timeoutMs) const;

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

// Sends the network's error reports about a datagram from `from` to `to`, as
// a router or the destination's host would: ICMP destination unreachable
// quoting the datagram's IP and UDP headers, sent to `from` (a raw socket:
// root only). Every report goes to the loopback of the constructing thread's
// network namespace.
class IcmpReporter {
public:
    IcmpReporter();
    ~IcmpReporter();
    IcmpReporter(const IcmpReporter&) = delete;
    IcmpReporter& operator=(const IcmpReporter&) = delete;
    bool Ok() const { return m_fd >= 0; }
    // Type 3 with `code` (0 net, 1 host, 3 port unreachable, 4 fragmentation
    // needed with a next-hop MTU of 1280, 13 administratively prohibited).
    bool Unreachable(uint8_t code, const sockaddr_in& from, const sockaddr_in& to) const;

private:
    int m_fd = -1;
};

std::vector<uint8_t> TftpData(uint16_t block, size_t length, uint8_t fill = 'x');
std::vector<uint8_t> TftpError(uint16_t code, const std::string& text = {});
std::vector<uint8_t> TftpAck(uint16_t block);

// in.tftpd serving `dir` (chrooted, as root) on `address`:69 of the network
// namespace of the thread that constructs it (see NetNamespace::Run).
class Tftpd {
public:
    static constexpr const char* kProgram = "/usr/sbin/in.tftpd";
    Tftpd(const std::string& dir, const std::string& address);
    ~Tftpd();  // kills it by pid
    bool Ready() const { return m_ready; }

private:
    zarn::platform::Process m_process;
    bool m_ready = false;
};

// A sparse file of `size` bytes whose last byte is `last` (quick for large sizes).
bool MakeSparseFile(const std::string& path, uint64_t size, char last);

}  // namespace zarn::testsupport
