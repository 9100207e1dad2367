/*
 * Exercises the TCP and UDP socket wrappers against real loopback sockets and checks the
 * Winsock-style codes they return, the LastError they leave and the blocking mode of their
 * descriptors. Most TCP cases connect a socket from NewTcp to a Listener on a port the kernel
 * picks, then use the accepted descriptor as the peer. The factories hand out raw pointers, which
 * the tests put into a unique_ptr at once. The last case lowers the process's descriptor limit for
 * a moment, so it must restore it before anything else opens a file or socket.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "TcpConnection.h"
#include "VoipSocket.h"

namespace {

// A loopback TCP listener on an ephemeral port.
struct Listener {
    // The zeroed sin_port asks the kernel for a free port, so getsockname has to run after bind to
    // learn which one was given. It comes back in network order and is stored in host order.
    explicit Listener(int backlog = 4) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd, backlog);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { close(fd); }
    // Blocks until a connection is queued. The returned descriptor belongs to the caller; the
    // destructor closes only the listening one.
    int Accept() { return accept(fd, nullptr, nullptr); }
    int fd;
    uint16_t port;
};

// A port on loopback that nothing listens on.
uint16_t ClosedPort() {
    // The port number is copied out before the destructor closes the listener, so the caller gets
    // a number that was valid a moment ago.
    Listener l;
    return l.port;
}

// Uses EXPECT because the ASSERT macros need a function returning void. After a failed creation
// the caller may therefore hold a null pointer.
std::unique_ptr<CTcpSocket> NewTcp() {
    CTcpSocket* s = nullptr;
    EXPECT_EQ(CreateTcpSocket(&s), 0);
    return std::unique_ptr<CTcpSocket>(s);
}

bool IsNonBlocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

}  // namespace

TEST(SocketAddress, OnlyDigitsAndDotsSkipTheNameLookup) {
    struct Case {
        const char* text;
        bool dotted;
    } cases[] = {{"10.1.2.3", true}, {"127.0.0.1", true},  {"10.1.2.3 ", false},
                 {"cm-1", false},    {"a10.1.2.3", false}, {"", false}};
    for (auto& c : cases) EXPECT_EQ(IsDottedAddressText(c.text), c.dotted) << c.text;
    EXPECT_FALSE(IsDottedAddressText(nullptr));
}

TEST(TcpSocket, ConnectsByAddressAndByNameAndEndsNonBlocking) {
    Listener l;
    // The numeric host can skip the name lookup while "localhost" needs it, so both ways through
    // Connect are covered.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        auto s = NewTcp();
        EXPECT_EQ(s->Connect(l.port, host), 0) << host;
        EXPECT_TRUE(IsNonBlocking(s->GetEvent()));
        close(l.Accept());
    }
}

TEST(TcpSocket, BadHostsGiveMinusOneAndLeaveTheSocketNonBlocking) {
    for (const char* host : {static_cast<const char*>(nullptr), "", "999.1.2.3", "1.2.3"}) {
        auto s = NewTcp();
        EXPECT_EQ(s->Connect(2000, host), -1) << (host ? host : "(null)");
        EXPECT_TRUE(IsNonBlocking(s->GetEvent()));
    }
}

TEST(TcpSocket, RefusedConnectGivesTheWinsockError) {
    auto s = NewTcp();
    // A refusal comes back as the error code itself, unlike the plain -1 for a host that cannot be
    // resolved.
    EXPECT_EQ(s->Connect(ClosedPort(), "127.0.0.1"), WSAECONNREFUSED);
    EXPECT_EQ(s->LastError(), WSAECONNREFUSED);
}

TEST(TcpSocket, ConnectGivesUpAfterItsTimeOut) {
    // A listener that never accepts and whose queue is full drops further SYNs.
    Listener l(0);
    // Keeps the earlier sockets open, because closing them could free places in the listener's
    // queue.
    std::vector<std::unique_ptr<CTcpSocket>> fillers;
    int result = 0;
    // How many connects succeed before the queue is full is up to the kernel, so up to eight are
    // tried, each with a 200 ms limit, until one times out.
    for (int i = 0; i < 8 && result != WSAETIMEDOUT; ++i) {
        fillers.push_back(NewTcp());
        result = fillers.back()->Connect(l.port, "127.0.0.1", 200);
    }
    EXPECT_EQ(result, WSAETIMEDOUT);
}

TEST(TcpSocket, SendToAClosedPeerFailsWithoutKillingTheProcess) {
    Listener l;
    auto s = NewTcp();
    ASSERT_EQ(s->Connect(l.port, "127.0.0.1"), 0);
    int peer = l.Accept();
    // Linger 0: the close resets the connection.
    linger lg{1, 0};
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    close(peer);
    char data[512] = {};
    int last = 0;
    // The first sends may succeed before the reset has been processed, so the loop goes on until
    // one fails. On Linux a send on a broken connection raises SIGPIPE unless that is suppressed,
    // which would end the test program here.
    for (int i = 0; i < 50 && last >= 0; ++i) last = s->Send(data, sizeof data, 0);
    EXPECT_EQ(last, -1);
    EXPECT_EQ(s->LastError(), WSAECONNRESET);
}

TEST(TcpSocket, DataThatCameWithTheCloseIsReportedAsReadAndClose) {
    Listener l;
    auto s = NewTcp();
    ASSERT_EQ(s->Connect(l.port, "127.0.0.1"), 0);
    ASSERT_EQ(s->SelectEvents(FD_READ | FD_CLOSE), 0);
    // Nothing has been sent yet, so a wait of zero must return no events, not even for the
    // finished connect.
    EXPECT_EQ(s->Wait(0), 0);
    int peer = l.Accept();
    ASSERT_EQ(send(peer, "abc", 3, 0), 3);
    close(peer);
    long events = s->Wait(2000);
    // The data and the close may arrive separately, and the first wait may see just FD_READ.
    // Polling for up to about two more seconds lets both show up in one result.
    for (int i = 0; i < 100 && events != (FD_READ | FD_CLOSE); ++i) events = s->Wait(20);
    EXPECT_EQ(events, FD_READ | FD_CLOSE);
    char buf[8];
    // The close must not discard the three bytes: they are read first, and only then does 0 report
    // the orderly end.
    EXPECT_EQ(s->Recv(buf, sizeof buf, 0), 3);
    EXPECT_EQ(s->Recv(buf, sizeof buf, 0), 0);
}

TEST(UdpSocket, RecvFromReportsNothingWaitingAndCutDatagrams) {
    CUdpSocket* raw = nullptr;
    ASSERT_EQ(CreateUdpSocket(0, "127.0.0.1", &raw), 0);
    std::unique_ptr<CUdpSocket> s(raw);
    uint32_t on = 1;
    ASSERT_EQ(s->Ioctl(FIONBIO, &on), 0);
    char buf[4];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    // An empty queue gives 0, not -1, so only LastError tells it from an empty datagram. Without
    // FIONBIO this call would block.
    EXPECT_EQ(s->RecvFrom(buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len), 0);
    EXPECT_EQ(s->LastError(), WSAEWOULDBLOCK);

    sockaddr_in self{};
    socklen_t selfLen = sizeof self;
    // The socket was bound to port 0, so its real port is looked up here in order to send a
    // datagram to itself.
    getsockname(s->GetEvent(), reinterpret_cast<sockaddr*>(&self), &selfLen);
    ASSERT_EQ(s->SendTo("0123456789", 10, 0, reinterpret_cast<sockaddr*>(&self), selfLen), 10);
    pollfd p{s->GetEvent(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    // RecvFrom takes the length by pointer and may have changed it, so it is set again before
    // reuse.
    len = sizeof from;
    // Ten bytes meet a four-byte buffer: the call reports 4, the bytes that fit, and not an error.
    EXPECT_EQ(s->RecvFrom(buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len), 4);
    EXPECT_EQ(std::string(buf, 4), "0123");
}

TEST(UdpSocket, FactoryBindsWithoutAddressReuse) {
    CUdpSocket* first = nullptr;
    ASSERT_EQ(CreateUdpSocket(0, "", &first), 0);  // empty: any local address
    std::unique_ptr<CUdpSocket> a(first);
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    getsockname(a->GetEvent(), reinterpret_cast<sockaddr*>(&bound), &len);
    EXPECT_EQ(bound.sin_addr.s_addr, htonl(INADDR_ANY));

    // A non-null marker shows that the factory itself clears the output on failure. It must never
    // be dereferenced.
    CUdpSocket* second = reinterpret_cast<CUdpSocket*>(1);
    EXPECT_EQ(CreateUdpSocket(ntohs(bound.sin_port), nullptr, &second), WSAEADDRINUSE);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(CreateUdpSocket(0, "", nullptr), ERROR_INVALID_PARAMETER);
}

TEST(UdpSocket, FlavorsOfTheOtherDeliverables) {
    // Radiolink: an empty address text goes to the conversion, which refuses it.
    CUdpSocket* s = nullptr;
    SocketFlavor radiolink;
    radiolink.emptyAddressMeansAny = false;
    EXPECT_EQ(CreateUdpSocket(0, "", &s, radiolink), WSAEADDRNOTAVAIL);
    EXPECT_EQ(s, nullptr);

    // Fileferry: unbound socket; Ioctl hands the command's output back.
    SocketFlavor fileferry;
    fileferry.ioctlReturnsOutput = true;
    EXPECT_EQ(CreateUnboundUdpSocket(nullptr, fileferry), 0);
    ASSERT_EQ(CreateUnboundUdpSocket(&s, fileferry), 0);
    std::unique_ptr<CUdpSocket> ff(s);
    // 77 is a marker: it becomes 0, the count of waiting bytes, only if Ioctl writes the output
    // back. With the default flavor below it must survive.
    uint32_t value = 77;
    ASSERT_EQ(ff->Ioctl(FIONREAD, &value), 0);
    EXPECT_EQ(value, 0u);

    ASSERT_EQ(CreateUnboundUdpSocket(&s), 0);
    std::unique_ptr<CUdpSocket> station(s);
    value = 77;
    ASSERT_EQ(station->Ioctl(FIONREAD, &value), 0);
    EXPECT_EQ(value, 77u);
}

TEST(TcpConnection, WithoutASocketEveryOperationFails) {
    // Exhaust the descriptor limit so that the socket cannot be created.
    rlimit old{};
    getrlimit(RLIMIT_NOFILE, &old);
    // dup returns the lowest free descriptor. With that number as the soft limit, the next
    // descriptor would have to be at least the limit, so creating one fails. If 0 to 4 are open,
    // next is 5 and only 0 to 4 are allowed.
    int next = dup(0);
    close(next);
    rlimit tight = old;
    tight.rlim_cur = static_cast<rlim_t>(next);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    CTcpConnection connection;
    // Restored before the first check, since reporting a failure may itself need descriptors.
    setrlimit(RLIMIT_NOFILE, &old);

    EXPECT_FALSE(connection.HasSocket());
    char buf[4] = {};
    int one = 1;
    EXPECT_EQ(connection.Connect(2000, "127.0.0.1"), -1);
    EXPECT_EQ(connection.Send(buf, 4, 0), -1);
    EXPECT_EQ(connection.Recv(buf, 4, 0), -1);
    EXPECT_EQ(connection.GetEvent(), -1);
    EXPECT_EQ(connection.SelectEvents(FD_READ), -1);
    // The exception among these calls: without a socket it reports no events (0) instead of -1.
    EXPECT_EQ(connection.GetNetworkEvents(), 0);
    EXPECT_EQ(connection.SetOption(SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one), -1);
    EXPECT_EQ(connection.Shutdown(), -1);
}
