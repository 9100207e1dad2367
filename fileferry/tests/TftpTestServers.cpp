#include "TftpTestServers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "TempHome.h"

namespace zarn::testsupport {

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

UdpPeer::UdpPeer(uint16_t port) {
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(port);
    if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    socklen_t length = sizeof a;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length);
    m_port = ntohs(a.sin_port);
}

UdpPeer::~UdpPeer() {
    if (m_fd >= 0) close(m_fd);
}

bool UdpPeer::SendTo(const sockaddr_in& to, const std::vector<uint8_t>& bytes) const {
    return sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                  sizeof to) == static_cast<ssize_t>(bytes.size());
}

std::optional<Datagram> UdpPeer::Recv(int timeoutMs) const {
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
    Datagram d;
    d.bytes.resize(65536);
    socklen_t length = sizeof d.from;
    ssize_t n = recvfrom(m_fd, d.bytes.data(), d.bytes.size(), 0,
                         reinterpret_cast<sockaddr*>(&d.from), &length);
    if (n < 0) return std::nullopt;
    d.bytes.resize(static_cast<size_t>(n));
    return d;
}

namespace {
std::vector<uint8_t> Header(uint16_t opcode, uint16_t word) {
    return {static_cast<uint8_t>(opcode >> 8), static_cast<uint8_t>(opcode),
            static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
}
}  // namespace

std::vector<uint8_t> TftpData(uint16_t block, size_t length, uint8_t fill) {
    std::vector<uint8_t> d = Header(3, block);
    d.insert(d.end(), length, fill);
    return d;
}

std::vector<uint8_t> TftpError(uint16_t code, const std::string& text) {
    std::vector<uint8_t> d = Header(5, code);
    d.insert(d.end(), text.begin(), text.end());
    d.push_back(0);
    return d;
}

std::vector<uint8_t> TftpAck(uint16_t block) { return Header(4, block); }

Tftpd::Tftpd(const std::string& dir, const std::string& address) {
    // -L foreground, -s chroot into dir, -u root so that the chroot's files
    // need no other user. No -p: files must be world readable, as by default.
    m_process.Start({kProgram, "-L", "-u", "root", "-a", address + ":69", "-s", dir});
    // Ready once port 69 shows in the UDP table of its own network namespace.
    std::string table = "/proc/" + std::to_string(m_process.Pid()) + "/net/udp";
    for (int i = 0; i < 500 && m_process.Running(); ++i) {
        if (m_process.Wait(0)) break;  // exited early
        if (ReadFile(table).find(":0045 ") != std::string::npos) {
            m_ready = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

Tftpd::~Tftpd() { m_process.Kill(); }

bool MakeSparseFile(const std::string& path, uint64_t size, char last) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = size == 0 || pwrite(fd, &last, 1, static_cast<off_t>(size - 1)) == 1;
    close(fd);
    return ok;
}

namespace {

// The Internet checksum of `length` bytes (an even number), ready to store big-endian.
uint16_t Checksum(const uint8_t* bytes, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += static_cast<uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

void Put16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}

}  // namespace

IcmpReporter::IcmpReporter() {
    m_fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (m_fd < 0) return;
    // Sending only: the ICMP of the namespace is not queued here.
    icmp_filter all{~0u};
    setsockopt(m_fd, SOL_RAW, ICMP_FILTER, &all, sizeof all);
}

IcmpReporter::~IcmpReporter() {
    if (m_fd >= 0) close(m_fd);
}

bool IcmpReporter::Unreachable(uint8_t code, const sockaddr_in& from, const sockaddr_in& to) const {
    // ICMP header (8 bytes), then the quoted IP header (20) and UDP header (8)
    // of a datagram with 4 bytes of data.
    uint8_t report[8 + 20 + 8] = {ICMP_DEST_UNREACH, code};
    if (code == ICMP_FRAG_NEEDED) Put16(report + 6, 1280);  // the next hop's MTU
    uint8_t* ip = report + 8;
    ip[0] = 0x45;
    Put16(ip + 2, 20 + 8 + 4);
    Put16(ip + 6, 0x4000);  // don't fragment
    ip[8] = 64;             // time to live
    ip[9] = IPPROTO_UDP;
    std::memcpy(ip + 12, &from.sin_addr, 4);
    std::memcpy(ip + 16, &to.sin_addr, 4);
    Put16(ip + 10, Checksum(ip, 20));
    uint8_t* udp = ip + 20;
    std::memcpy(udp, &from.sin_port, 2);
    std::memcpy(udp + 2, &to.sin_port, 2);
    Put16(udp + 4, 8 + 4);
    Put16(report + 2, Checksum(report, sizeof report));

    sockaddr_in host = from;
    host.sin_port = 0;
    return sendto(m_fd, report, sizeof report, 0, reinterpret_cast<const sockaddr*>(&host),
                  sizeof host) == static_cast<ssize_t>(sizeof report);
}

}  // namespace zarn::testsupport
