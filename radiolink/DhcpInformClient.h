#pragma once
// The DHCPINFORM exchange behind the Radiolink exports: builds the request,
// checks the answer and indexes its options. One object per process.
#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>

class CDhcpInformClient {
public:
    static constexpr size_t kPacketBytes = 1500;
    static constexpr size_t kOptionsOffset = 240;  // after the magic cookie
    static constexpr uint8_t kMessageTypeInform = 8;
    static constexpr uint8_t kMessageTypeAck = 5;
    static constexpr uint16_t kClientPort = 68;
    static constexpr uint16_t kServerPort = 67;

    // One exchange; a DHCP_INFORM_* result.
    uint32_t DoInformRequest(const char* localAddress, const uint8_t* mac, uint32_t timeoutMs,
                             const uint8_t* requestList);
    bool GetOption(uint8_t code, const uint8_t** data, uint32_t* length) const;

    // Builds the DHCPINFORM datagram in the packet buffer; its length [bytes].
    size_t BuildRequest(in_addr ciaddr, const uint8_t* mac, uint32_t xid,
                        const uint8_t* requestList);
    // Takes the first `length` bytes of the packet buffer as an answer: true and
    // the options indexed when it is a BOOTREPLY of at least 240 bytes with the
    // magic cookie, our transaction id and hardware address and message type ACK.
    bool AcceptReply(size_t length, uint32_t xid, const uint8_t* mac);
    uint8_t* Packet() { return m_packet.data(); }
    void Clear();

    static uint32_t MakeTransactionId(uint64_t tickMs) {
        return 0x40000000u | static_cast<uint32_t>(tickMs & 0xFFFFFFu);
    }

private:
    void IndexOptions(size_t length);

    std::array<uint8_t, kPacketBytes> m_packet{};  // request, then the answer over it
    size_t m_replyLength = 0;                      // 0 without an accepted answer [bytes]
    std::map<uint8_t, size_t> m_options;           // code -> offset of its length byte
};
