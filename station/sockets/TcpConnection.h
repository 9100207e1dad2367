#pragma once
// The station's holder of one TCP socket object. A connection is never
// reconnected: the station makes a new one for every attempt.
#include <memory>

#include "VoipSocket.h"

class CTcpConnection {
public:
    // A socket that cannot be created leaves the connection empty; every
    // operation then answers its "no socket" value (-1, or 0 for events).
    explicit CTcpConnection(SocketFlavor flavor = {});
    virtual ~CTcpConnection();
    CTcpConnection(const CTcpConnection&) = delete;
    CTcpConnection& operator=(const CTcpConnection&) = delete;

    // Once connected, messages go out without waiting (TCP_NODELAY).
    int Connect(uint16_t port, const char* host,
                int timeoutMs = CTcpSocket::kDefaultConnectTimeoutMs);
    int Send(const void* buffer, int length, int flags);
    int Recv(void* buffer, int size, int flags);
    int GetEvent();  // the descriptor to poll, -1 without a socket
    int SelectEvents(long mask);
    long GetNetworkEvents();
    int SetOption(int level, int option, const void* value, int length);
    int Shutdown();
    int LastError();
    // The local IPv4 address of the connection, network byte order; 0 while
    // it is not connected.
    uint32_t GetLocalAddress();
    bool HasSocket() const { return m_socket != nullptr; }

private:
    std::unique_ptr<CTcpSocket> m_socket;
};
