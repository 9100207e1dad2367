/*
 * Implements socket objects over POSIX descriptors and translates errno values into Winsock
 * numbers. The factories open a descriptor and hand it to a socket object, which closes it on
 * destruction. A failed send, receive or option call stores its translated error in one variable
 * per thread, shared by the sockets used there, so LastError has to be read before another call
 * fails on that thread. SelectEvents sets the mask that Wait and GetNetworkEvents filter by; with
 * the initial mask of 0 both report nothing.
 */
#include "VoipSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/errqueue.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "LongWait.h"

namespace {

// A success does not clear this, so the value means something only right after a failure. Calls
// refused for a missing descriptor leave it as it was.
thread_local int t_lastError = 0;

// Reads errno, so it has to run directly after the failed system call, before anything that could
// change errno.
int Fail(int result = -1) {
    t_lastError = WsaErrorFromErrno(errno);
    return result;
}

// Reads the flags first so that only O_NONBLOCK changes; if they cannot be read, the descriptor is
// left as it is.
void SetNonBlocking(int fd, bool on) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return;
    fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

// Waits for a non-blocking connect; 0 connected, else the Winsock error.
int FinishConnect(int fd, int timeoutMs) {
    // One fixed deadline on the steady clock: interrupted and sliced polls draw on the same
    // budget, and setting the wall clock does not move it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    zarn::platform::LongWait longWait;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        // With no time left poll is still called once, so a time-out of 0 can find a connection
        // that is already complete.
        if (left < 0) left = 0;
        pollfd p{fd, POLLOUT, 0};
        int rc = poll(&p, 1, longWait.Slice(static_cast<int>(left)));
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return WsaErrorFromErrno(errno);
        if (rc == 0) {
            // A slice may be shorter than the time left, so an empty poll alone is no time-out;
            // the deadline decides.
            if (std::chrono::steady_clock::now() >= deadline) return WSAETIMEDOUT;
            longWait.Elapsed();
            continue;
        }
        // A failed connect makes the socket writable too. SO_ERROR tells success (0) from failure
        // (the errno value of the attempt).
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) return WsaErrorFromErrno(errno);
        return err == 0 ? 0 : WsaErrorFromErrno(err);
    }
}

}  // namespace

int WsaErrorFromErrno(int err) {
    switch (err) {
        case 0:
            return 0;
        case EINTR:
            return WSAEINTR;
        case EBADF:
            return WSAEBADF;
        case EACCES:
        case EPERM:
            return WSAEACCES;
        case EFAULT:
            return WSAEFAULT;
        case EMFILE:
        case ENFILE:
            return WSAEMFILE;
        // On Linux EWOULDBLOCK has the same value as EAGAIN, so this case covers both and a second
        // label would not compile.
        case EAGAIN:
            return WSAEWOULDBLOCK;
        case EINPROGRESS:
            return WSAEINPROGRESS;
        case EALREADY:
            return WSAEALREADY;
        case ENOTSOCK:
            return WSAENOTSOCK;
        case EMSGSIZE:
            return WSAEMSGSIZE;
        case EAFNOSUPPORT:
            return WSAEAFNOSUPPORT;
        case EADDRINUSE:
            return WSAEADDRINUSE;
        case EADDRNOTAVAIL:
            return WSAEADDRNOTAVAIL;
        case ENETDOWN:
            return WSAENETDOWN;
        case ENETUNREACH:
            return WSAENETUNREACH;
        case ECONNABORTED:
            return WSAECONNABORTED;
        case ECONNRESET:
        case EPIPE:
            return WSAECONNRESET;
        case ENOBUFS:
        case ENOMEM:
            return WSAENOBUFS;
        case EISCONN:
            return WSAEISCONN;
        case ENOTCONN:
            return WSAENOTCONN;
        case ESHUTDOWN:
            return WSAESHUTDOWN;
        case ETIMEDOUT:
            return WSAETIMEDOUT;
        case ECONNREFUSED:
            return WSAECONNREFUSED;
        case EHOSTUNREACH:
            return WSAEHOSTUNREACH;
        default:
            return WSAEINVAL;
    }
}

// Tests characters only: "1.2.3.4.5" passes here and is then refused by ParseIPv4, so numeric text
// never reaches the name lookup in Connect.
bool IsDottedAddressText(const char* text) {
    if (!text || !*text) return false;
    for (const char* p = text; *p; ++p) {
        if (!((*p >= '0' && *p <= '9') || *p == '.')) return false;
    }
    return true;
}

bool ParseIPv4(const char* text, in_addr* out) {
    // inet_pton answers 1 only for four complete parts; a short form such as "10.1" is refused.
    return text && inet_pton(AF_INET, text, out) == 1;
}

CVoipSocket::CVoipSocket(int fd, SocketFlavor flavor) : m_fd(fd), m_flavor(flavor) {}

CVoipSocket::~CVoipSocket() {
    if (m_fd >= 0) close(m_fd);
}

// Returns the count the kernel accepted. On a non-blocking TCP socket that can be less than
// length, and the caller has to send the rest.
int CVoipSocket::Send(const void* buffer, int length, int flags) {
    if (m_fd < 0 || length < 0) return -1;
    ssize_t n = send(m_fd, buffer, static_cast<size_t>(length), flags | MSG_NOSIGNAL);
    return n < 0 ? Fail() : static_cast<int>(n);
}

// On a TCP socket 0 means the peer has ended its side. A non-blocking socket with nothing to read
// gives -1 and WSAEWOULDBLOCK as the last error.
int CVoipSocket::Recv(void* buffer, int size, int flags) {
    if (m_fd < 0 || size < 0) return -1;
    ssize_t n = recv(m_fd, buffer, static_cast<size_t>(size), flags);
    return n < 0 ? Fail() : static_cast<int>(n);
}

int CVoipSocket::GetEvent() { return m_fd; }

int CVoipSocket::SelectEvents(long mask) {
    if (m_fd < 0) return -1;
    // Replaces the earlier mask, so the wanted bits go in together: reading and closing is 0x01 |
    // 0x20 = 0x21.
    m_eventMask = mask;
    return 0;
}

long CVoipSocket::Wait(int timeoutMs) {
    if (m_fd < 0) return 0;
    // poll reports POLLHUP and POLLERR unasked, but the peer's half-close only when POLLRDHUP is
    // requested.
    short want = POLLRDHUP;
    if (m_eventMask & FD_READ) want |= POLLIN;
    if (m_eventMask & FD_WRITE) want |= POLLOUT;
    pollfd p{m_fd, want, 0};
    int rc;
    do {
        rc = poll(&p, 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    if (rc <= 0) return 0;
    // Polls the state afresh, so the translation into FD_ bits stays in one place.
    return GetNetworkEvents();
}

// Looks at the present state and consumes nothing: an event is reported again on the next call
// until its cause is gone, for example until the data is read.
long CVoipSocket::GetNetworkEvents() {
    if (m_fd < 0) return 0;
    pollfd p{m_fd, POLLIN | POLLOUT | POLLRDHUP, 0};
    if (poll(&p, 1, 0) <= 0) return 0;
    long events = 0;
    if ((m_eventMask & FD_READ) && (p.revents & POLLIN)) events |= FD_READ;
    if ((m_eventMask & FD_WRITE) && (p.revents & POLLOUT)) events |= FD_WRITE;
    // Data followed by the peer's close sets POLLIN and POLLRDHUP together; with the mask 0x21 the
    // result is then 0x21.
    if ((m_eventMask & FD_CLOSE) && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)))
        events |= FD_CLOSE;
    return events;
}

int CVoipSocket::Ioctl(unsigned long command, uint32_t* value) {
    if (m_fd < 0 || !value) return -1;
    if (command == static_cast<unsigned long>(FIONBIO)) {
        // fcntl rather than the ioctl: the descriptor's flags stay the one truth.
        SetNonBlocking(m_fd, *value != 0);
        return 0;
    }
    int arg = static_cast<int>(*value);
    if (ioctl(m_fd, command, &arg) < 0) return Fail();
    // ioctl worked on a copy, so in the default flavor *value still holds the caller's input after
    // a success.
    if (m_flavor.ioctlReturnsOutput) *value = static_cast<uint32_t>(arg);
    return 0;
}

int CVoipSocket::SetOption(int level, int option, const void* value, int length) {
    if (m_fd < 0 || length < 0) return -1;
    return setsockopt(m_fd, level, option, value, static_cast<socklen_t>(length)) < 0 ? Fail() : 0;
}

int CVoipSocket::GetOption(int level, int option, void* value, int* length) {
    if (m_fd < 0 || !length || *length < 0) return -1;
    // The length goes in as the room at value and comes out as the size written; a failure leaves
    // it unchanged.
    socklen_t len = static_cast<socklen_t>(*length);
    if (getsockopt(m_fd, level, option, value, &len) < 0) return Fail();
    *length = static_cast<int>(len);
    return 0;
}

int CVoipSocket::LastError() { return t_lastError; }

int CVoipSocket::GetLocalName(sockaddr_in* local) {
    if (m_fd < 0 || !local) return -1;
    // The storage fits an address of another family too, and the family is checked before the
    // copy, so *local is written only for an IPv4 name.
    sockaddr_storage name{};
    socklen_t length = sizeof name;
    if (getsockname(m_fd, reinterpret_cast<sockaddr*>(&name), &length) < 0) return Fail();
    if (name.ss_family != AF_INET) return -1;
    std::memcpy(local, &name, sizeof *local);
    return 0;
}

int CTcpSocket::Connect(uint16_t port, const char* host, int timeoutMs) {
    if (m_fd < 0) return -1;
    // Stays -1 while there is no usable address, and the last error is then untouched; a failed
    // attempt replaces it with a positive Winsock number.
    int result = -1;
    in_addr address{};
    bool haveAddress = false;
    if (host && IsDottedAddressText(host)) {
        haveAddress = ParseIPv4(host, &address);
    } else if (host && *host) {
        // The hints limit the lookup to IPv4, which is why the first answer can be read as a
        // sockaddr_in. The port comes from the caller.
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* answer = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &answer) == 0 && answer) {
            address = reinterpret_cast<sockaddr_in*>(answer->ai_addr)->sin_addr;
            haveAddress = true;
        }
        if (answer) freeaddrinfo(answer);
    }
    if (haveAddress) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr = address;
        // Non-blocking connect bounded by the time-out: the caller may be the
        // user-interface thread.
        SetNonBlocking(m_fd, true);
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
            result = 0;
        } else if (errno == EINPROGRESS) {
            // EINPROGRESS is the normal start of a non-blocking connect. A negative time-out
            // counts as 0.
            result = FinishConnect(m_fd, timeoutMs < 0 ? 0 : timeoutMs);
        } else {
            result = WsaErrorFromErrno(errno);
        }
        if (result != 0) t_lastError = result;
    }
    // Repeated here for the paths that found no address and so never reached the connect attempt.
    SetNonBlocking(m_fd, true);
    return result;
}

// Ends the traffic but keeps the descriptor, which the destructor closes.
int CTcpSocket::Shutdown() {
    if (m_fd < 0) return -1;
    return shutdown(m_fd, SHUT_RDWR) < 0 ? Fail() : 0;
}

int CUdpSocket::RecvFrom(void* buffer, int size, int flags, sockaddr* from, socklen_t* fromLength) {
    if (m_fd < 0 || size < 0) return -1;
    // MSG_TRUNC makes recvfrom report the datagram's full length, so a cut is seen.
    ssize_t n =
        recvfrom(m_fd, buffer, static_cast<size_t>(size), flags | MSG_TRUNC, from, fromLength);
    if (n < 0) {
        Fail();
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
    // With size 512 and a datagram of 1500 bytes, n is 1500 and the result 512 with WSAEMSGSIZE. A
    // datagram of exactly 512 bytes also gives 512 but leaves the last error alone.
    if (n > size) {
        t_lastError = WSAEMSGSIZE;
        return size;
    }
    return static_cast<int>(n);
}

int CUdpSocket::SendTo(const void* buffer, int length, int flags, const sockaddr* to,
                       socklen_t toLength) {
    if (m_fd < 0 || length < 0) return -1;
    ssize_t n =
        sendto(m_fd, buffer, static_cast<size_t>(length), flags | MSG_NOSIGNAL, to, toLength);
    return n < 0 ? Fail() : static_cast<int>(n);
}

int CreateTcpSocket(CTcpSocket** result, SocketFlavor flavor) {
    if (!result) return 0;
    *result = nullptr;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return t_lastError = WsaErrorFromErrno(errno);
    *result = new CTcpSocket(fd, flavor);
    return 0;
}

int CreateUdpSocket(uint16_t port, const char* localAddress, CUdpSocket** result,
                    SocketFlavor flavor) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) return t_lastError = WsaErrorFromErrno(errno);
    // The argument is worked out from errno before close runs, since close may change errno.
    auto fail = [&](int err) {
        close(fd);
        return t_lastError = err;
    };
    // With reuse off, binding to a port that another socket holds fails with WSAEADDRINUSE.
    int off = 0;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &off, sizeof off) < 0)
        return fail(WsaErrorFromErrno(errno));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Port 0 lets the kernel pick a free port at bind; GetLocalName then tells which one.
    local.sin_port = htons(port);
    // A null address means any address in both flavors. An empty text that the flavor does not
    // accept goes on to ParseIPv4 and ends as WSAEADDRNOTAVAIL.
    bool any = !localAddress || (flavor.emptyAddressMeansAny && !*localAddress);
    if (any) {
        local.sin_addr.s_addr = htonl(INADDR_ANY);
    } else if (!ParseIPv4(localAddress, &local.sin_addr)) {
        return fail(WSAEADDRNOTAVAIL);
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0)
        return fail(WsaErrorFromErrno(errno));
    *result = new CUdpSocket(fd, flavor);
    return 0;
}

// The kernel gives such a socket a free local port at its first send.
int CreateUnboundUdpSocket(CUdpSocket** result, SocketFlavor flavor) {
    if (!result) return 0;
    *result = nullptr;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) return t_lastError = WsaErrorFromErrno(errno);
    *result = new CUdpSocket(fd, flavor);
    return 0;
}

// Without IP_RECVERR, Linux does not pass ICMP errors to an unconnected UDP socket, so this has to
// be set before the sends concerned.
int CUdpSocket::ReportSendErrors() {
    int on = 1;
    return SetOption(IPPROTO_IP, IP_RECVERR, &on, sizeof on);
}

// Each call removes one report; calling until the result is 0 empties the queue.
int CUdpSocket::TakeSendError(sockaddr_in* to) {
    if (m_fd < 0) return 0;
    // The report carries the datagram's first bytes and a control message
    // with the error; only the error and the destination are read.
    uint8_t data[64];
    // The CMSG macros read headers in place, so the buffer needs the alignment of cmsghdr.
    alignas(cmsghdr) uint8_t control[256];
    sockaddr_in destination{};
    iovec io{data, sizeof data};
    msghdr m{};
    m.msg_name = &destination;
    m.msg_namelen = sizeof destination;
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    if (recvmsg(m_fd, &m, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) {
        // Nothing queued: a pending error without a report is cleared too,
        // so that the socket does not stay readable for errors.
        int pending = 0;
        socklen_t length = sizeof pending;
        getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &pending, &length);
        return 0;
    }
    int error = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR) continue;
        sock_extended_err report;
        // Copied out because the control data need not be aligned for this structure.
        std::memcpy(&report, CMSG_DATA(c), sizeof report);
        error = WsaErrorFromErrno(static_cast<int>(report.ee_errno));
    }
    // A 0 would tell the caller that the queue is empty, so an entry that was taken must give
    // another number.
    if (error == 0) error = WSAEINVAL;  // queued, but not a report of this kind
    if (to) *to = destination;
    t_lastError = error;
    return error;
}
