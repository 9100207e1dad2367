/*
 * Performs one DHCPINFORM exchange and keeps the answer for later option lookups. A request is
 * built in the packet buffer and broadcast, then received datagrams overwrite it until one passes
 * the checks or the time runs out. The option index holds offsets into that same buffer, so index
 * and buffer must change together.
 */
#include "DhcpInformClient.h"

#include <chrono>
#include <cstring>
#include <memory>

#include "DhcpInform.h"
#include "VoipSocket.h"

namespace {

constexpr uint8_t kMagicCookie[4] = {99, 130, 83, 99};
constexpr uint8_t kBootRequest = 1;
constexpr uint8_t kBootReply = 2;
constexpr uint8_t kOptionPad = 0;
constexpr uint8_t kOptionMessageType = 53;
constexpr uint8_t kOptionRequestList = 55;
constexpr uint8_t kOptionEnd = 255;
constexpr size_t kRequestListLength = 4;

// For example, 0x40123456 goes out as 56 34 12 40. Replies are compared through the same function,
// so the byte order matters only in that both sides agree.
void PutXid(uint8_t* p, uint32_t xid) {
    // Low byte first, as the request has always carried it.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(xid >> (8 * i));
}

}  // namespace

void CDhcpInformClient::Clear() {
    m_packet.fill(0);
    m_replyLength = 0;
    m_options.clear();
}

size_t CDhcpInformClient::BuildRequest(in_addr ciaddr, const uint8_t* mac, uint32_t xid,
                                       const uint8_t* requestList) {
    uint8_t* p = m_packet.data();
    std::memset(p, 0, kPacketBytes);
    p[0] = kBootRequest;
    p[1] = 1;  // Ethernet
    p[2] = 6;  // hardware address length
    PutXid(p + 4, xid);
    std::memcpy(p + 12, &ciaddr.s_addr, 4);  // already in network order
    std::memcpy(p + 28, mac, 6);
    std::memcpy(p + 236, kMagicCookie, 4);
    // The cookie fills bytes 236 to 239, so options start at 240. With a request list the datagram
    // is 240 + 3 + 6 + 2 = 251 bytes long, without one 245.
    size_t n = kOptionsOffset;
    p[n++] = kOptionMessageType;
    p[n++] = 1;
    p[n++] = kMessageTypeInform;
    if (requestList) {
        p[n++] = kOptionRequestList;
        p[n++] = kRequestListLength;
        std::memcpy(p + n, requestList, kRequestListLength);
        n += kRequestListLength;
    }
    p[n++] = kOptionEnd;
    p[n++] = 0;
    return n;
}

bool CDhcpInformClient::AcceptReply(size_t length, uint32_t xid, const uint8_t* mac) {
    // Forgets the previous index first, because its offsets refer to a datagram that has been
    // overwritten.
    m_replyLength = 0;
    m_options.clear();
    const uint8_t* p = m_packet.data();
    uint8_t xidBytes[4];
    PutXid(xidBytes, xid);
    if (length < kOptionsOffset || length > kPacketBytes || p[0] != kBootReply ||
        std::memcmp(p + 4, xidBytes, 4) != 0 || std::memcmp(p + 28, mac, 6) != 0 ||
        std::memcmp(p + 236, kMagicCookie, 4) != 0)
        return false;
    // The index must exist before the message type can be checked, since GetOption reads from it.
    IndexOptions(length);
    const uint8_t* type = nullptr;
    uint32_t typeLength = 0;
    if (!GetOption(kOptionMessageType, &type, &typeLength) || typeLength != 1 ||
        type[0] != kMessageTypeAck) {
        // A refused datagram must not leave options that a later lookup would find.
        m_options.clear();
        return false;
    }
    m_replyLength = length;
    return true;
}

// Walks code, length, data triples. A message type at 240 has its length at 241 and its data at
// 242; 241 is stored, and the next code is read at 240 + 2 + 1 = 243. Pad and end are single bytes
// without a length. A truncated option ends the walk, but those before it stay indexed.
void CDhcpInformClient::IndexOptions(size_t length) {
    size_t i = kOptionsOffset;
    while (i < length) {
        uint8_t code = m_packet[i];
        if (code == kOptionPad) {
            ++i;
            continue;
        }
        if (code == kOptionEnd || i + 1 >= length) break;
        size_t dataLength = m_packet[i + 1];
        if (i + 2 + dataLength > length) break;  // runs past the datagram
        m_options.emplace(code, i + 1);          // the first occurrence wins
        i += 2 + dataLength;
    }
}

// The returned pointer leads into the packet buffer, so the data is not copied and the next
// request overwrites it.
bool CDhcpInformClient::GetOption(uint8_t code, const uint8_t** data, uint32_t* length) const {
    if (!data || !length) return false;
    auto it = m_options.find(code);
    if (it == m_options.end()) return false;
    *length = m_packet[it->second];
    *data = m_packet.data() + it->second + 1;
    return true;
}

uint32_t CDhcpInformClient::DoInformRequest(const char* localAddress, const uint8_t* mac,
                                            uint32_t timeoutMs, const uint8_t* requestList) {
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    uint64_t tickMs = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(start.time_since_epoch()).count());
    uint32_t xid = MakeTransactionId(tickMs);
    // Done before the arguments are checked, so that even a request that fails at once leaves no
    // options of an earlier answer.
    Clear();

    in_addr ciaddr{};
    if (!localAddress || !mac || !ParseIPv4(localAddress, &ciaddr)) return DHCP_INFORM_NO_SOCKET;
    SocketFlavor flavor;
    flavor.emptyAddressMeansAny = false;
    CUdpSocket* raw = nullptr;
    if (CreateUdpSocket(kClientPort, localAddress, &raw, flavor) != 0 || !raw)
        return DHCP_INFORM_NO_SOCKET;
    // Takes ownership here, so each return below also closes the exchange's socket object.
    std::unique_ptr<CUdpSocket> socket(raw);
    int on = 1;
    // The system refuses to send to the broadcast address without this option.
    socket->SetOption(SOL_SOCKET, SO_BROADCAST, &on, sizeof on);

    size_t length = BuildRequest(ciaddr, mac, xid, requestList);
    socket->SelectEvents(FD_READ);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kServerPort);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    socket->SendTo(m_packet.data(), static_cast<int>(length), 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof to);

    // Datagrams that are not our answer (other clients' exchanges, strays) are
    // dropped and the wait goes on until the time-out.
    auto deadline = start + std::chrono::milliseconds(timeoutMs);
    bool strayArrived = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The remainder is cut to whole milliseconds: with 0.4 ms left it is 0, and the clock
        // check below loops until the deadline has really passed.
        if (left.count() <= 0 || socket->Wait(static_cast<int>(left.count())) == 0) {
            if (Clock::now() < deadline) continue;  // woken without a datagram
            m_packet.fill(0);
            return strayArrived ? DHCP_INFORM_BAD_REPLY : DHCP_INFORM_TIMEOUT;
        }
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        // Clears the request or the previous stray, so that no old bytes remain behind a shorter
        // datagram.
        m_packet.fill(0);
        int received =
            socket->RecvFrom(m_packet.data(), static_cast<int>(kPacketBytes), MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (received < 0) {
            m_packet.fill(0);
            return DHCP_INFORM_RECV_FAILED;
        }
        if (received > 0 && AcceptReply(static_cast<size_t>(received), xid, mac))
            return DHCP_INFORM_OK;
        // Remembered only to choose the result at the deadline: a bad reply if something came,
        // otherwise a time-out. An empty datagram does not count.
        strayArrived = strayArrived || received > 0;
    }
}
