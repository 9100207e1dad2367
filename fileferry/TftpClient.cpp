#include "TftpClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "DebugOut.h"
#include "VoipSocket.h"

namespace {

constexpr uint16_t kOpRrq = 1;
constexpr uint16_t kOpData = 3;
constexpr uint16_t kOpAck = 4;
constexpr uint16_t kOpError = 5;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

bool WriteAll(int fd, const uint8_t* data, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

CTftpClient::CTftpClient(Limits limits) : m_limits(limits) {
    SocketFlavor flavor;
    flavor.ioctlReturnsOutput = true;
    CUdpSocket* raw = nullptr;
    if (CreateUnboundUdpSocket(&raw, flavor) == 0 && raw) {
        m_socket.reset(raw);
        // The network's reports about what was sent (a closed port) show as FD_CLOSE.
        m_socket->ReportSendErrors();
        m_socket->SelectEvents(FD_READ | FD_CLOSE);
        uint32_t nonBlocking = 1;
        m_socket->Ioctl(FIONBIO, &nonBlocking);
    }
}

CTftpClient::~CTftpClient() { CloseFile(); }

void CTftpClient::CloseFile() {
    if (m_file >= 0) close(m_file);
    m_file = -1;
}

int CTftpClient::GetFile(const char* localName, const char* server, const char* remoteName,
                         uint16_t port) {
    if (!localName || !server || !remoteName) return TFTP_ERROR_INVALID_PARAM;
    return Download(localName, server, remoteName, port);
}

int CTftpClient::Download(const char* localName, const char* server, const char* remoteName,
                          uint16_t port) {
    if (!m_socket) return TFTP_ERROR_INTERNALERROR;
    if (!localName || !*localName || !remoteName || !*remoteName || !server || port == 0)
        return TFTP_ERROR_INVALID_PARAM;
    size_t nameLength = std::strlen(remoteName);
    if (nameLength > kMaxRemoteNameBytes) return TFTP_ERROR_INVALID_PARAM;
    // The caller resolves names; anything but a dotted IPv4 address is refused.
    m_server = {};
    m_server.sin_family = AF_INET;
    m_server.sin_port = htons(port);
    if (!ParseIPv4(server, &m_server.sin_addr)) return TFTP_ERROR_INVALID_PARAM;

    m_state = State::Idle;
    m_duplicates = 0;
    m_written = 0;
    m_serverAnswered = false;
    m_refused = false;
    TakeSendErrors();  // reports of an earlier transfer
    m_file = open(localName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_file < 0) return TFTP_ERROR_FILEEXISTS;

    // RRQ: opcode, file name, 0, "octet", 0.
    uint8_t* p = m_packet;
    Put16(p, kOpRrq);
    std::memcpy(p + 2, remoteName, nameLength);
    p[2 + nameLength] = 0;
    std::memcpy(p + 3 + nameLength, "octet", 6);
    int length = static_cast<int>(nameLength + 9);
    if (m_socket->SendTo(p, length, 0, reinterpret_cast<sockaddr*>(&m_server), sizeof m_server) !=
        length) {
        CloseFile();
        return TFTP_ERROR_NETWORK;
    }
    m_state = State::Receiving;
    m_expectedBlock = 1;
    m_deadline = Clock::now() + std::chrono::milliseconds(m_limits.timeoutMs);

    int result = TFTP_ERROR_NONE;
    while (m_state == State::Receiving && result == TFTP_ERROR_NONE) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now());
        if (left.count() <= 0) {
            result = TFTP_ERROR_TIMEOUT;
            break;
        }
        const long events = m_socket->Wait(static_cast<int>(left.count()));
        if (events & FD_CLOSE) result = TakeSendErrors();
        if (result == TFTP_ERROR_NONE && (events & FD_READ)) result = ProcessPackets();
    }
    CloseFile();
    return result;
}

int CTftpClient::ProcessPackets() {
    // Once the last block is acknowledged the transfer is over: whatever is
    // still queued (a late block, an ERROR) is left unread.
    while (m_state == State::Receiving) {
        std::memset(m_packet, 0, sizeof m_packet);
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        int length = m_socket->RecvFrom(m_packet, sizeof m_packet, MSG_DONTWAIT,
                                        reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (length < 0) {
            // A network report that came in after the wait fails the read and
            // waits in the error queue; without one the socket itself failed.
            const int readError = m_socket->LastError();
            int taken = 0;
            if (int result = TakeSendErrors(&taken); result != TFTP_ERROR_NONE) return result;
            if (taken == 0) {
                zarn::platform::DebugOut("CTftpClient::ProcessPackets - receive failed (%d)",
                                         readError);
                return TFTP_ERROR_NETWORK;
            }
            // A flood of reports must not keep this loop past the server's silence.
            if (Clock::now() >= m_deadline) return TFTP_ERROR_TIMEOUT;
            continue;
        }
        if (length == 0) return TFTP_ERROR_NONE;  // nothing waiting

        // Only the server's address, and once it has answered only its port,
        // belongs to the transfer; anyone else gets ERROR 5 and is ignored.
        bool fromServer = fromLength >= sizeof from &&
                          from.sin_addr.s_addr == m_server.sin_addr.s_addr &&
                          (!m_serverAnswered || from.sin_port == m_server.sin_port);
        if (!fromServer) {
            if (int result = SendError(TFTP_ERROR_UNKNOWNTID, from); result != TFTP_ERROR_NONE)
                return result;
            // A flood of strays must not keep this loop past the server's silence.
            if (Clock::now() >= m_deadline) return TFTP_ERROR_TIMEOUT;
            continue;
        }
        if (!m_serverAnswered) {
            m_server.sin_port = from.sin_port;
            m_serverAnswered = true;
        }
        m_deadline = Clock::now() + std::chrono::milliseconds(m_limits.timeoutMs);
        int result = HandleServerPacket(length);
        if (result != TFTP_ERROR_NONE) return result;
    }
    return TFTP_ERROR_NONE;
}

// Reads the network's reports about sent datagrams, whether they came in
// during the wait or failed a read or a send. Only the server's own port
// reported closed ends the transfer. Any other report (a host or network
// unreachable, a filter, a smaller path MTU, the port of a stray sender
// answered with ERROR 5) may come from anywhere on the path, or be forged:
// the transfer goes on until the server's silence.
int CTftpClient::TakeSendErrors(int* taken) {
    sockaddr_in to{};
    int result = TFTP_ERROR_NONE;
    while (int error = m_socket->TakeSendError(&to)) {
        if (taken) ++*taken;
        if (m_state != State::Receiving) continue;  // of an earlier transfer
        if (error == WSAECONNREFUSED && to.sin_addr.s_addr == m_server.sin_addr.s_addr &&
            to.sin_port == m_server.sin_port) {
            m_refused = true;
            result = TFTP_ERROR_TIMEOUT;
            continue;
        }
        char address[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &to.sin_addr, address, sizeof address);
        zarn::platform::DebugOut("CTftpClient - network report %d about %s:%u ignored", error,
                                 address, ntohs(to.sin_port));
    }
    return result;
}

int CTftpClient::HandleServerPacket(int length) {
    uint16_t opcode = length >= 2 ? Get16(m_packet) : 0;
    if (m_state != State::Receiving) {  // a late datagram after the last block
        if (opcode == kOpData) SendError(TFTP_ERROR_ILLEGALOPERATION, m_server);
        return TFTP_ERROR_NONE;
    }
    if (opcode == kOpError && length >= 4) {
        m_state = State::Failed;
        return Get16(m_packet + 2);
    }
    // Other opcodes, datagrams too short for their header and datagrams
    // longer than a DATA packet are not part of a read transfer.
    if (opcode != kOpData || length < 4 || length > kPacketBytes) {
        m_state = State::Failed;
        SendError(TFTP_ERROR_ILLEGALOPERATION, m_server);
        return TFTP_ERROR_ILLEGALOPERATION;
    }
    uint16_t block = Get16(m_packet + 2);
    size_t dataLength = static_cast<size_t>(length - 4);
    // Signed distance, so that the comparison holds across the wrap at 65535.
    auto ahead = static_cast<int16_t>(static_cast<uint16_t>(block - m_expectedBlock));
    if (ahead > 0) {
        m_state = State::Failed;
        SendError(TFTP_ERROR_UNKNOWNTID, m_server);
        return TFTP_ERROR_UNKNOWNTID;
    }
    if (ahead < 0) {
        const int sent = SendAck(block);
        if (m_duplicates++ >= kMaxDuplicates) return TFTP_ERROR_HOSTERROR;
        return sent;
    }
    if (m_written + dataLength > m_limits.maxFileBytes ||
        !WriteAll(m_file, m_packet + 4, dataLength)) {
        m_state = State::Failed;
        SendError(TFTP_ERROR_DISKFULL, m_server);
        return TFTP_ERROR_DISKFULL;
    }
    m_written += dataLength;
    const int sent = SendAck(block);
    ++m_expectedBlock;
    if (dataLength < static_cast<size_t>(kBlockBytes)) {
        m_state = State::Complete;  // the whole file is written, whatever the reports say
        return TFTP_ERROR_NONE;
    }
    return sent;
}

int CTftpClient::SendAck(uint16_t block) {
    uint8_t ack[4];
    Put16(ack, kOpAck);
    Put16(ack + 2, block);
    return SendPacket(ack, sizeof ack, m_server);
}

int CTftpClient::SendError(uint16_t code, const sockaddr_in& to) {
    // Opcode, code, an empty message and its terminator, one further zero byte.
    uint8_t error[6] = {};
    Put16(error, kOpError);
    Put16(error + 2, code);
    return SendPacket(error, sizeof error, to);
}

// A network report pending on the socket fails the next send on it, as it
// fails a read: the report is taken and the datagram goes again. Any other
// failed send is left to the server's retransmission or its silence.
int CTftpClient::SendPacket(const uint8_t* data, int length, const sockaddr_in& to) {
    for (;;) {
        if (m_socket->SendTo(data, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
            length)
            return TFTP_ERROR_NONE;
        int taken = 0;
        if (int result = TakeSendErrors(&taken); result != TFTP_ERROR_NONE) return result;
        if (taken == 0 || Clock::now() >= m_deadline) return TFTP_ERROR_NONE;
    }
}
