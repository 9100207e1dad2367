#pragma once
// Socket objects over POSIX sockets, shared by the station, Radiolink and
// Fileferry. A socket object owns one descriptor; poll() on that descriptor
// takes the place of a separate network event, so GetEvent() hands out the
// descriptor itself. Results follow the Winsock conventions the callers
// compare against: -1 for a failed call, Winsock error numbers (mapped from
// errno) from the factories, Connect and LastError.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

// Network event bits (FD_ values) reported by GetNetworkEvents and Wait.
constexpr long FD_READ = 0x01;
constexpr long FD_WRITE = 0x02;
constexpr long FD_CLOSE = 0x20;

// Winsock error numbers the callers compare against.
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int ERROR_INVALID_PARAMETER = 87;

// Maps an errno value to its Winsock number (WSAEINVAL for one without a match).
int WsaErrorFromErrno(int err);

// The per-deliverable differences of the socket classes.
struct SocketFlavor {
    // Station and Fileferry: an empty local address text binds to any address.
    // Radiolink passes an empty text to the address conversion, which refuses it.
    bool emptyAddressMeansAny = true;
    // Fileferry: Ioctl writes the command's output back into the 32-bit value.
    bool ioctlReturnsOutput = false;
};

class CVoipSocket {
public:
    explicit CVoipSocket(int fd = -1, SocketFlavor flavor = {});
    virtual ~CVoipSocket();  // closes the descriptor
    CVoipSocket(const CVoipSocket&) = delete;
    CVoipSocket& operator=(const CVoipSocket&) = delete;

    // Sends with MSG_NOSIGNAL added, so a closed peer never raises SIGPIPE.
    virtual int Send(const void* buffer, int length, int flags);
    virtual int Recv(void* buffer, int size, int flags);
    // The descriptor to poll on; -1 without a socket.
    virtual int GetEvent();
    // Chooses which FD_ bits Wait and GetNetworkEvents report.
    virtual int SelectEvents(long mask);
    // The selected network events once one occurs within timeoutMs; 0 on time-out.
    virtual long Wait(int timeoutMs);
    // The selected events present now. FD_CLOSE is reported together with
    // FD_READ while unread data is left, so a reader drains before closing.
    virtual long GetNetworkEvents();
    virtual int Ioctl(unsigned long command, uint32_t* value);
    virtual int SetOption(int level, int option, const void* value, int length);
    virtual int GetOption(int level, int option, void* value, int* length);
    // The calling thread's last error of this layer, as a Winsock number.
    virtual int LastError();
    // The socket's own address (getsockname); 0 when it has none.
    int GetLocalName(sockaddr_in* local);

    bool HasSocket() const { return m_fd >= 0; }

protected:
    int m_fd = -1;
    long m_eventMask = 0;
    SocketFlavor m_flavor;
};

class CTcpSocket : public CVoipSocket {
public:
    // Connect time-out when none is given [ms].
    static constexpr int kDefaultConnectTimeoutMs = 5000;

    explicit CTcpSocket(int fd, SocketFlavor flavor = {}) : CVoipSocket(fd, flavor) {}
    // Connects to a dotted IPv4 address or a host name within timeoutMs.
    // 0 when connected; -1 for a missing, malformed or unresolvable host;
    // otherwise the Winsock error (WSAETIMEDOUT when the time ran out).
    // The socket is non-blocking afterwards, whatever the result.
    int Connect(uint16_t port, const char* host, int timeoutMs = kDefaultConnectTimeoutMs);
    // Shuts the connection down in both directions; 0 or -1.
    int Shutdown();
};

class CUdpSocket : public CVoipSocket {
public:
    explicit CUdpSocket(int fd, SocketFlavor flavor = {}) : CVoipSocket(fd, flavor) {}
    // The datagram's length; 0 when none is waiting; `size` when it was cut;
    // -1 on any other error or without a socket.
    int RecvFrom(void* buffer, int size, int flags, sockaddr* from, socklen_t* fromLength);
    int SendTo(const void* buffer, int length, int flags, const sockaddr* to, socklen_t toLength);
    // Queues the network's error reports (ICMP) about datagrams this socket
    // sent, connected or not: Wait and GetNetworkEvents then report FD_CLOSE
    // while one is queued. 0 or -1.
    int ReportSendErrors();
    // Takes the oldest queued report: its Winsock error (WSAECONNREFUSED for a
    // closed port), and in *to the address and port the datagram was sent to.
    // 0 when none is queued (a pending error without a report is cleared).
    int TakeSendError(sockaddr_in* to);
};

// True when every character is a decimal digit or a dot (no name lookup then).
bool IsDottedAddressText(const char* text);
// Converts dotted IPv4 text; false for anything inet_pton refuses.
bool ParseIPv4(const char* text, in_addr* out);

// 0 and a new socket object in *result, or the Winsock error (result empty).
// Without a result place: 0 and nothing created.
int CreateTcpSocket(CTcpSocket** result, SocketFlavor flavor = {});
// A bound IPv4 datagram socket without address reuse. A missing local address
// (or an empty one, unless the flavor says otherwise) binds to any address.
// 0 on success; 87 without a result place; else the Winsock error of the step.
int CreateUdpSocket(uint16_t port, const char* localAddress, CUdpSocket** result,
                    SocketFlavor flavor = {});
// Fileferry's factory: an unbound IPv4 datagram socket. 0 without a result
// place, 0 on success, the Winsock error when the socket cannot be created.
int CreateUnboundUdpSocket(CUdpSocket** result, SocketFlavor flavor = {});
