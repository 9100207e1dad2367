/*
 * Forwards each call to one TCP socket object made in the constructor and hands its result back
 * unchanged. The pointer is set once and stays empty if creation failed, so each forwarding method
 * tests it first and answers a fixed value instead. Connect has to succeed before data can flow.
 */
#include "TcpConnection.h"

#include <netinet/tcp.h>

CTcpConnection::CTcpConnection(SocketFlavor flavor) {
    // The factory clears this pointer before it opens a socket, so after a failure reset receives
    // null.
    CTcpSocket* socket = nullptr;
    CreateTcpSocket(&socket, flavor);
    m_socket.reset(socket);
}

CTcpConnection::~CTcpConnection() = default;

int CTcpConnection::Connect(uint16_t port, const char* host, int timeoutMs) {
    if (!m_socket) return -1;
    int rc = m_socket->Connect(port, host, timeoutMs);
    if (rc == 0) {
        // The stream carries small request/reply messages, each written whole:
        // none may wait for the acknowledgement of the one before it.
        int on = 1;
        // The result is not checked: a connection without this option still counts as connected.
        m_socket->SetOption(IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return rc;
}

int CTcpConnection::Send(const void* buffer, int length, int flags) {
    return m_socket ? m_socket->Send(buffer, length, flags) : -1;
}

int CTcpConnection::Recv(void* buffer, int size, int flags) {
    return m_socket ? m_socket->Recv(buffer, size, flags) : -1;
}

int CTcpConnection::GetEvent() { return m_socket ? m_socket->GetEvent() : -1; }

int CTcpConnection::SelectEvents(long mask) { return m_socket ? m_socket->SelectEvents(mask) : -1; }

long CTcpConnection::GetNetworkEvents() { return m_socket ? m_socket->GetNetworkEvents() : 0; }

int CTcpConnection::SetOption(int level, int option, const void* value, int length) {
    return m_socket ? m_socket->SetOption(level, option, value, length) : -1;
}

int CTcpConnection::Shutdown() { return m_socket ? m_socket->Shutdown() : -1; }

int CTcpConnection::LastError() { return m_socket ? m_socket->LastError() : 0; }

uint32_t CTcpConnection::GetLocalAddress() {
    sockaddr_in local{};
    if (!m_socket || m_socket->GetLocalName(&local) != 0) return 0;
    return local.sin_addr.s_addr;
}
