#pragma once
// One TFTP read request (RFC 1350, "octet" mode) and the transfer that follows.
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include "TftpCodes.h"

class CUdpSocket;

class CTftpClient {
public:
    static constexpr int kBlockBytes = 512;
    static constexpr int kPacketBytes = 4 + kBlockBytes;
    static constexpr int kMaxRemoteNameBytes = 499;
    static constexpr int kMaxDuplicates = 25;       // the next duplicate ends the transfer
    static constexpr int kDefaultTimeoutMs = 5000;  // silence from the server that ends it [ms]
    static constexpr uint64_t kMaxFileBytes = 64ull << 20;  // larger downloads are refused [bytes]

    struct Limits {
        int timeoutMs = kDefaultTimeoutMs;
        uint64_t maxFileBytes = kMaxFileBytes;
    };

    enum class State { Idle, Receiving, Complete, Failed };

    explicit CTftpClient(Limits limits);
    CTftpClient() : CTftpClient(Limits{}) {}
    ~CTftpClient();
    CTftpClient(const CTftpClient&) = delete;
    CTftpClient& operator=(const CTftpClient&) = delete;

    // Checks the arguments (null gives 9) and runs Download.
    int GetFile(const char* localName, const char* server, const char* remoteName, uint16_t port);
    // The transfer; TFTP_ERROR_NONE or the failure's code.
    int Download(const char* localName, const char* server, const char* remoteName, uint16_t port);

    State GetState() const { return m_state; }
    uint16_t Duplicates() const { return m_duplicates; }
    // The server's host answered that nothing listens on its port (ICMP port
    // unreachable): a final answer, which ends the transfer at once with the
    // result of a server that does not answer (TFTP_ERROR_TIMEOUT).
    bool Refused() const { return m_refused; }

private:
    using Clock = std::chrono::steady_clock;

    int ProcessPackets();
    // TFTP_ERROR_TIMEOUT once the server's port is reported closed; *taken
    // counts the reports read.
    int TakeSendErrors(int* taken = nullptr);
    int HandleServerPacket(int length);
    // TFTP_ERROR_NONE, or the result of a report taken on the way.
    int SendAck(uint16_t block);
    int SendError(uint16_t code, const sockaddr_in& to);
    int SendPacket(const uint8_t* data, int length, const sockaddr_in& to);
    void CloseFile();

    Limits m_limits;
    State m_state = State::Idle;
    int m_file = -1;
    uint16_t m_expectedBlock = 0;  // wraps from 65535 to 0
    uint16_t m_duplicates = 0;     // duplicate DATA blocks of this transfer
    uint64_t m_written = 0;        // [bytes]
    sockaddr_in m_server{};        // port 69 until the server's first answer
    bool m_serverAnswered = false;
    bool m_refused = false;
    Clock::time_point m_deadline;  // moved on by each datagram of the server only
    std::unique_ptr<CUdpSocket> m_socket;
    // One byte over the largest packet, so that a longer datagram shows.
    uint8_t m_packet[kPacketBytes + 1] = {};
};
