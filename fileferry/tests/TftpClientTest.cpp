// The TFTP transfer against a scripted server on loopback: the script plays
// the server's side on this thread while the client runs on its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

#include "CommandLine.h"
#include "NetNamespace.h"
#include "Paths.h"
#include "TempHome.h"
#include "TftpClient.h"
#include "TftpTestServers.h"

using namespace zarn::testsupport;

namespace {

constexpr int kScriptWaitMs = 5000;  // a script step that waits longer has failed

class ScriptedServer {
public:
    UdpPeer listen;  // stands for port 69
    UdpPeer tid;     // the server's transfer port
    sockaddr_in client{};
    TempHome home;
    std::string local = home.File("download.bin");
    std::atomic<pid_t> clientThread{0};
    std::function<void()> onClientThread;  // runs there before the client is made
    bool refused = false;

    // Runs the client against `listen`, and `script` as the server.
    int Run(const std::function<void()>& script, CTftpClient::Limits limits = Short()) {
        int result = 0;
        std::thread worker([&] {
            clientThread = static_cast<pid_t>(syscall(SYS_gettid));
            if (onClientThread) onClientThread();
            CTftpClient c(limits);
            result =
                c.GetFile(local.c_str(), "127.0.0.1", "SEP001122334455.cnf.xml", listen.Port());
            refused = c.Refused();
        });
        auto rrq = listen.Recv(kScriptWaitMs);
        if (rrq) {
            client = rrq->from;
            EXPECT_EQ(rrq->Word(0), 1);
            std::string body(rrq->bytes.begin() + 2, rrq->bytes.end());
            EXPECT_EQ(body, std::string("SEP001122334455.cnf.xml\0octet\0", 30));
            script();
        } else {
            ADD_FAILURE() << "no read request";
        }
        worker.join();
        return result;
    }

    static CTftpClient::Limits Short() {
        CTftpClient::Limits l;
        l.timeoutMs = 300;
        return l;
    }

    void Send(const std::vector<uint8_t>& bytes) { ASSERT_TRUE(tid.SendTo(client, bytes)); }
    // The next datagram at the transfer port: opcode and word 2.
    std::pair<uint16_t, uint16_t> Reply() {
        auto d = tid.Recv(kScriptWaitMs);
        if (!d) return {0, 0};
        return {d->Word(0), d->Word(2)};
    }
    std::pair<uint16_t, uint16_t> Ack(uint16_t block) { return {4, block}; }
    std::pair<uint16_t, uint16_t> Error(uint16_t code) { return {5, code}; }
};

// Stops a thread at its system calls of two kinds (the client's sends and
// reads) where the test asks: Install() runs on that thread, and from then
// on each such call waits for this gate's own thread, which lets it go on at
// once unless Hold() chose that call, and then once Release() is called.
class CallGate {
public:
    ~CallGate() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable()) m_thread.join();
        if (m_listener >= 0) close(m_listener);
    }

    bool Install() {
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_sendto, 1, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_recvfrom, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;  // this thread only
        m_listener = static_cast<int>(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                                              SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
        if (m_listener < 0) return false;
        m_thread = std::thread([this] { Serve(); });
        return true;
    }

    // The `nth` call of kind `call` from now on is to stop.
    void Hold(long call, int nth) {
        std::lock_guard lock(m_mutex);
        m_call = call;
        m_countdown = nth;
    }
    // True once that call waits.
    bool Held() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kScriptWaitMs),
                                  [&] { return m_held; });
    }
    void Release() {
        {
            std::lock_guard lock(m_mutex);
            m_held = false;
        }
        m_changed.notify_all();
    }

private:
    void Serve() {
        for (;;) {
            pollfd p{m_listener, POLLIN, 0};
            int ready = poll(&p, 1, 50);
            {
                std::lock_guard lock(m_mutex);
                if (m_stop) return;
            }
            if (ready <= 0) continue;
            if (!(p.revents & POLLIN)) return;  // the thread has ended
            seccomp_notif request{};
            if (ioctl(m_listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) continue;
            {
                std::unique_lock lock(m_mutex);
                if (static_cast<long>(request.data.nr) == m_call && m_countdown > 0 &&
                    --m_countdown == 0) {
                    m_held = true;
                    m_changed.notify_all();
                    // A script that has failed lets it go on after a while.
                    m_changed.wait_for(lock, std::chrono::milliseconds(kScriptWaitMs),
                                       [&] { return !m_held || m_stop; });
                }
            }
            seccomp_notif_resp response{};
            response.id = request.id;
            response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
            ioctl(m_listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
        }
    }

    int m_listener = -1;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    long m_call = -1;
    int m_countdown = 0;
    bool m_held = false;
    bool m_stop = false;
};

bool WaitUntil(const std::function<bool()>& condition) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kScriptWaitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

std::string TaskFile(pid_t thread, const char* name) {
    return ReadFile("/proc/self/task/" + std::to_string(thread) + "/" + name);
}

// The system call a thread of this process sleeps in; -1 while it runs.
long SleepsIn(pid_t thread) {
    std::istringstream in(TaskFile(thread, "syscall"));
    long call = -1;
    return in >> call ? call : -1;
}

bool SleepsInPoll(pid_t thread) {
    const long call = SleepsIn(thread);
#ifdef SYS_poll
    if (call == SYS_poll) return true;
#endif
    return call == SYS_ppoll;
}

// How often a thread has gone to sleep; -1 once it has ended.
long Sleeps(pid_t thread) {
    const std::string status = TaskFile(thread, "status");
    const char* key = "voluntary_ctxt_switches:";
    size_t at = status.find(key);
    if (at == std::string::npos) return -1;
    return std::strtol(status.c_str() + at + std::strlen(key), nullptr, 10);
}

// Bytes held for a UDP socket of the calling thread's network namespace,
// datagrams and network reports alike, by its local port.
long QueuedAt(uint16_t port) {
    std::istringstream table(ReadFile("/proc/thread-self/net/udp"));
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        size_t colon = local.find(':');
        if (colon == std::string::npos || std::stoul(local.substr(colon + 1), nullptr, 16) != port)
            continue;
        colon = queues.find(':');
        if (colon == std::string::npos) return -1;
        return std::stol(queues.substr(colon + 1), nullptr, 16);
    }
    return -1;
}

}  // namespace

TEST(TftpClient, ServerErrorCodesComeBackUnchanged) {
    struct Case {
        std::vector<uint8_t> datagram;
        int code;
    } cases[] = {
        {TftpError(0, "nope"), 0},     {TftpError(1, "nope"), 1},
        {TftpError(2, "nope"), 2},     {TftpError(7, "nope"), 7},
        {TftpError(300, "nope"), 300}, {{0, 5, 0, 1}, 1},  // the code alone, no message
    };
    for (const auto& c : cases) {
        ScriptedServer s;
        int result = s.Run([&] { s.Send(c.datagram); });
        EXPECT_EQ(result, c.code);
        EXPECT_TRUE(zarn::platform::FileExists(s.local)) << c.code;
        EXPECT_EQ(ReadFile(s.local), "") << c.code;
        EXPECT_FALSE(s.tid.Recv(0)) << c.code << ": an ERROR is not answered";
    }
}

// The last block completes the download whatever is queued behind it. The
// local file is a pipe kept full, so that the client stays inside its first
// write until every datagram of the script is waiting at its socket.
TEST(TftpClient, DatagramsQueuedAfterTheLastBlockAreIgnored) {
    ScriptedServer s;
    s.local = s.home.File("download.fifo");
    ASSERT_EQ(mkfifo(s.local.c_str(), 0600), 0);
    int pipe = open(s.local.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(pipe, 0);
    size_t filler = 0;
    std::vector<char> block(4096, 'x');
    for (ssize_t n; (n = write(pipe, block.data(), block.size())) > 0;)
        filler += static_cast<size_t>(n);
    ASSERT_GT(filler, 0u);
    fcntl(pipe, F_SETFL, fcntl(pipe, F_GETFL) & ~O_NONBLOCK);

    std::string written;
    int result = s.Run([&] {
        s.Send(TftpData(1, 512, 'a'));
        s.Send(TftpData(2, 10, 'b'));
        s.Send(TftpError(0, ""));
        // Only now may the client write: drain the filler and the download.
        std::string all;
        char buffer[4096];
        while (all.size() < filler + 522) {
            ssize_t n = read(pipe, buffer, sizeof buffer);
            if (n <= 0) break;
            all.append(buffer, static_cast<size_t>(n));
        }
        written = all.substr(std::min(filler, all.size()));
    });
    close(pipe);
    EXPECT_EQ(result, TFTP_ERROR_NONE);
    EXPECT_EQ(written, std::string(512, 'a') + std::string(10, 'b'));
}

TEST(TftpClient, DuplicatesAreAcknowledgedNotWrittenAndBounded) {
    ScriptedServer s;
    int result = s.Run([&] {
        s.Send(TftpData(1, 512, 'a'));
        EXPECT_EQ(s.Reply(), s.Ack(1));
        s.Send(TftpData(1, 512, 'a'));
        EXPECT_EQ(s.Reply(), s.Ack(1)) << "a duplicate is acknowledged with its own number";
        s.Send(TftpData(2, 3, 'b'));
        EXPECT_EQ(s.Reply(), s.Ack(2));
    });
    EXPECT_EQ(result, TFTP_ERROR_NONE);
    EXPECT_EQ(ReadFile(s.local), std::string(512, 'a') + "bbb");

    ScriptedServer many;
    result = many.Run([&] {
        many.Send(TftpData(1, 512));
        EXPECT_EQ(many.Reply(), many.Ack(1));
        for (int i = 1; i <= CTftpClient::kMaxDuplicates + 1; ++i) {
            many.Send(TftpData(1, 512));
            EXPECT_EQ(many.Reply(), many.Ack(1)) << i;
        }
    });
    EXPECT_EQ(result, TFTP_ERROR_HOSTERROR);
}

TEST(TftpClient, BadServerDatagramsEndTheTransfer) {
    std::vector<uint8_t> oversize = TftpData(1, 600);
    struct Case {
        const char* name;
        std::vector<uint8_t> datagram;
        int result;
        std::pair<uint16_t, uint16_t> reply;
    } cases[] = {
        {"block from ahead", TftpData(2, 512), TFTP_ERROR_UNKNOWNTID, {5, 5}},
        {"over 516 bytes", oversize, TFTP_ERROR_ILLEGALOPERATION, {5, 4}},
        {"shorter than a header", {0, 3, 0}, TFTP_ERROR_ILLEGALOPERATION, {5, 4}},
        {"an ACK", TftpAck(1), TFTP_ERROR_ILLEGALOPERATION, {5, 4}},
        {"unknown opcode", {0, 9, 0, 1}, TFTP_ERROR_ILLEGALOPERATION, {5, 4}},
    };
    for (auto& c : cases) {
        ScriptedServer s;
        int result = s.Run([&] {
            s.Send(c.datagram);
            EXPECT_EQ(s.Reply(), c.reply) << c.name;
        });
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(ReadFile(s.local), "") << c.name;
    }
}

TEST(TftpClient, StraySendersGetError5AndCannotHoldTheTransferOpen) {
    ScriptedServer s;
    UdpPeer stray;
    int result = s.Run([&] {
        s.Send(TftpData(1, 512, 'a'));
        EXPECT_EQ(s.Reply(), s.Ack(1));
        // Another port of the same host: not the server's transfer.
        ASSERT_TRUE(stray.SendTo(s.client, TftpData(2, 10, 'z')));
        auto answer = stray.Recv(kScriptWaitMs);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->Word(0), 5);
        EXPECT_EQ(answer->Word(2), 5);
        s.Send(TftpData(2, 1, 'b'));
        EXPECT_EQ(s.Reply(), s.Ack(2)) << "the server saw no ERROR";
    });
    EXPECT_EQ(result, TFTP_ERROR_NONE);
    EXPECT_EQ(ReadFile(s.local), std::string(512, 'a') + "b");

    // The server falls silent while a stray keeps sending: the silence still ends it.
    ScriptedServer silent;
    std::atomic<bool> done{false};
    std::thread flood;
    result = silent.Run([&] {
        silent.Send(TftpData(1, 512));
        EXPECT_EQ(silent.Reply(), silent.Ack(1));
        flood = std::thread([&] {
            while (!done) {
                stray.SendTo(silent.client, TftpData(2, 10));
                stray.Recv(20);
            }
        });
    });
    done = true;
    flood.join();
    EXPECT_EQ(result, TFTP_ERROR_TIMEOUT);
}

TEST(TftpClient, SilenceTimesOutAndTheSizeLimitHolds) {
    ScriptedServer silent;
    EXPECT_EQ(silent.Run([] {}), TFTP_ERROR_TIMEOUT);
    EXPECT_EQ(ReadFile(silent.local), "");

    ScriptedServer big;
    CTftpClient::Limits limits = ScriptedServer::Short();
    limits.maxFileBytes = 1024;
    int result = big.Run(
        [&] {
            big.Send(TftpData(1, 512));
            EXPECT_EQ(big.Reply(), big.Ack(1));
            big.Send(TftpData(2, 512));
            EXPECT_EQ(big.Reply(), big.Ack(2));
            big.Send(TftpData(3, 1));
            EXPECT_EQ(big.Reply(), big.Error(3));
        },
        limits);
    EXPECT_EQ(result, TFTP_ERROR_DISKFULL);
}

// "Port unreachable" from the server's host is a final answer: the transfer
// ends with the result of a silent server, long before its 5-s silence (the
// client would wait the full 5 s here). The same report about a stray
// sender's port, closed before its ERROR 5 arrived, changes nothing.
TEST(TftpClient, AClosedServerPortEndsTheTransferButAClosedStrayPortDoesNot) {
    TempHome home;
    const std::string local = home.File("download.bin");
    uint16_t closedPort;
    {
        UdpPeer gone;
        closedPort = gone.Port();
    }
    CTftpClient client;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.GetFile(local.c_str(), "127.0.0.1", "SEP001122334455.cnf.xml", closedPort),
              TFTP_ERROR_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2))
        << "the closed port must end the download before the server's silence";
    EXPECT_TRUE(client.Refused());
    EXPECT_EQ(ReadFile(local), "");

    ScriptedServer s;
    int result = s.Run(
        [&] {
            s.Send(TftpData(1, 512, 'a'));
            EXPECT_EQ(s.Reply(), s.Ack(1));
            {
                UdpPeer stray;
                ASSERT_TRUE(stray.SendTo(s.client, TftpData(2, 10, 'z')));
            }  // closed before the client answers it
            s.Send(TftpData(2, 1, 'b'));
            EXPECT_EQ(s.Reply(), s.Ack(2));
        },
        CTftpClient::Limits{});
    EXPECT_EQ(result, TFTP_ERROR_NONE);
    EXPECT_EQ(ReadFile(s.local), std::string(512, 'a') + "b");
}

// The network's reports about datagrams the client sent, forged on the
// loopback of a namespace of the test's own, after every fourth of 30 full
// blocks. Each comes while the client waits for the server, or just before
// it sends an ACK or reads again (held there, so that the report meets that
// call); the timing must not change the result. Only the server's own port
// reported closed ends the download.
TEST(TftpClient, NetworkReportsGiveOneResultWhenTheyComeDuringTheWaitASendOrARead) {
    if (!IsRoot()) GTEST_SKIP() << "needs root for a network namespace and a raw socket";
    NetNamespace ns;
    ASSERT_TRUE(ns.Ok()) << ns.Error();
    ASSERT_TRUE(ns.Ip({"link", "set", "lo", "up"})) << ns.Error();

    enum class About { ServerPort, OtherPort, OtherAddress };
    struct Case {
        const char* name;
        uint8_t code;  // of ICMP destination unreachable
        About about;
        bool ends;
    } cases[] = {
        {"port unreachable from the server's port", 3, About::ServerPort, true},
        {"port unreachable about another port", 3, About::OtherPort, false},
        {"port unreachable about another address", 3, About::OtherAddress, false},
        {"net unreachable", 0, About::ServerPort, false},
        {"host unreachable", 1, About::ServerPort, false},
        {"host unreachable about another port", 1, About::OtherPort, false},
        {"fragmentation needed", 4, About::ServerPort, false},
        {"administratively prohibited", 13, About::ServerPort, false},
    };
    struct Timing {
        const char* name;
        long call;  // the client's call the report meets; -1: its wait
        int nth;    // counted from the DATA block
    } timings[] = {{"during the wait", -1, 0},
                   {"before the ACK goes", SYS_sendto, 1},
                   {"before the read after the ACK", SYS_recvfrom, 2}};
    constexpr uint16_t kFullBlocks = 30;
    auto fill = [](uint16_t block) { return static_cast<char>('a' + block % 26); };

    for (const auto& c : cases) {
        for (const auto& when : timings) {
            const std::string name = std::string(c.name) + ", " + when.name;
            ASSERT_TRUE(ns.Run([&] {
                ScriptedServer s;
                IcmpReporter network;
                ASSERT_TRUE(network.Ok());
                CallGate gate;
                std::atomic<bool> gated{false};
                s.onClientThread = [&] { gated = gate.Install(); };
                std::string expected;
                const int result = s.Run(
                    [&] {
                        ASSERT_TRUE(gated) << "seccomp cannot stop the client's calls";
                        const pid_t client = s.clientThread;
                        const uint16_t clientPort = ntohs(s.client.sin_port);
                        sockaddr_in about = Loopback(s.tid.Port());
                        if (c.about == About::OtherPort)  // one the transfer does not use
                            about.sin_port = htons(static_cast<uint16_t>(s.tid.Port() + 1));
                        if (c.about == About::OtherAddress)
                            about.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1);
                        auto report = [&] { return network.Unreachable(c.code, s.client, about); };

                        for (uint16_t block = 1; block <= kFullBlocks + 1; ++block) {
                            const bool reported = block % 4 == 0;
                            const bool held = reported && when.call >= 0;
                            const size_t size = block <= kFullBlocks ? 512 : 0;
                            if (held) {
                                // The client waits for this block: no call is on its way.
                                ASSERT_TRUE(WaitUntil([&] { return SleepsInPoll(client); }))
                                    << name;
                                gate.Hold(when.call, when.nth);
                            }
                            s.Send(TftpData(block, size, static_cast<uint8_t>(fill(block))));
                            expected += std::string(size, fill(block));
                            if (held) {
                                ASSERT_TRUE(gate.Held()) << name << ": block " << block;
                                const long queued = QueuedAt(clientPort);
                                ASSERT_TRUE(report()) << name;
                                ASSERT_TRUE(WaitUntil([&] {
                                    return QueuedAt(clientPort) > queued;
                                })) << name
                                    << ": the report is not queued";
                                gate.Release();
                                if (c.ends) return;
                            }
                            ASSERT_EQ(s.Reply(), s.Ack(block)) << name << ": block " << block;
                            if (reported && !held) {
                                ASSERT_TRUE(WaitUntil([&] { return SleepsInPoll(client); }))
                                    << name;
                                const long sleeps = Sleeps(client);
                                ASSERT_TRUE(report()) << name;
                                // Woken by the report, the client has gone back to its wait.
                                ASSERT_TRUE(WaitUntil([&] { return Sleeps(client) != sleeps; }))
                                    << name;
                                if (c.ends) return;
                            }
                        }
                    },
                    CTftpClient::Limits{});
                EXPECT_EQ(result, c.ends ? TFTP_ERROR_TIMEOUT : TFTP_ERROR_NONE) << name;
                EXPECT_EQ(s.refused, c.ends) << name;
                EXPECT_EQ(ReadFile(s.local), expected) << name;
            }));
        }
    }
}

TEST(TftpClient, ADuplicateAcrossTheBlockNumberWrapIsStillADuplicate) {
    ScriptedServer s;
    s.local = "/dev/null";  // 32 MiB of blocks need not reach the disk
    int result = s.Run([&] {
        uint16_t block = 1;
        for (int i = 0; i < 65536; ++i, ++block) {  // 1..65535, then 0
            s.Send(TftpData(block, 512));
            ASSERT_EQ(s.Reply(), s.Ack(block)) << i;
        }
        s.Send(TftpData(65535, 512));
        EXPECT_EQ(s.Reply(), s.Ack(65535));
        s.Send(TftpData(1, 7));
        EXPECT_EQ(s.Reply(), s.Ack(1));
    });
    EXPECT_EQ(result, TFTP_ERROR_NONE);
}

TEST(TftpClient, RefusesBadArguments) {
    TempHome home;
    std::string local = home.File("x");
    std::string longName(CTftpClient::kMaxRemoteNameBytes + 1, 'n');
    struct Case {
        const char *local, *server, *remote;
        uint16_t port;
    } cases[] = {
        {nullptr, "127.0.0.1", "f", 69},
        {local.c_str(), nullptr, "f", 69},
        {local.c_str(), "127.0.0.1", nullptr, 69},
        {"", "127.0.0.1", "f", 69},
        {local.c_str(), "127.0.0.1", "", 69},
        {local.c_str(), "127.0.0.1", "f", 0},
        {local.c_str(), "tftp-a", "f", 69},
        {local.c_str(), "127.0.0.1", longName.c_str(), 69},
    };
    for (auto& c : cases) {
        CTftpClient client;
        EXPECT_EQ(client.GetFile(c.local, c.server, c.remote, c.port), TFTP_ERROR_INVALID_PARAM);
    }
    EXPECT_FALSE(zarn::platform::FileExists(local));
}

TEST(FileferryCommandLine, FindsSwitchesInAnyOrderAndCase) {
    std::vector<std::string> args = {"/LOCAL_FILE:\"/tmp/a b/tftp.txt\"",
                                     "/Remote_File:SEP1.cnf.xml", "/TFTP:10.0.0.5"};
    FileferryArgs a = ParseCommandLine(args);
    EXPECT_EQ(*a.server, "10.0.0.5");
    EXPECT_EQ(*a.remoteFile, "SEP1.cnf.xml");
    EXPECT_EQ(*a.localFile, "/tmp/a b/tftp.txt");
    EXPECT_EQ(*GetSwitchValue({"/local_file:\"/open quote"}, "/local_file"), "/open quote");
    EXPECT_EQ(*GetSwitchValue({"/tftpx:1"}, "/tftp"), "");
    EXPECT_FALSE(GetSwitchValue({"/tftp:" + std::string(1000, '1')}, "/tftp"));

    struct Case {
        std::vector<std::string> args;
        int result;
    } cases[] = {
        {{"/remote_file:f", "/local_file:/x"}, TFTP_ERROR_FILENOTFOUND},
        {{"/tftp:127.0.0.1", "/local_file:/x"}, TFTP_ERROR_ACCESSVIOLATION},
        {{"/tftp:127.0.0.1", "/remote_file:f"}, TFTP_ERROR_DISKFULL},
        {{"/tftp:127.0.0.1", "/remote_file:f", "/local_file:" + std::string(1000, 'x')},
         TFTP_ERROR_INVALID_PARAM},
    };
    for (auto& c : cases) EXPECT_EQ(RunDownload(ParseCommandLine(c.args), 100), c.result);
}

TEST(FileferryCommandLine, ExitStatusesCarryEveryResult) {
    struct Case {
        int result, status;
    } cases[] = {{TFTP_ERROR_NONE, 0}, {0, 255}, {1, 1}, {14, 14}, {254, 254}, {300, 255}};
    for (auto& c : cases) {
        EXPECT_EQ(TftpExitStatusFromResult(c.result), c.status) << c.result;
        int back = TftpResultFromExitStatus(c.status);
        EXPECT_EQ(back, c.result > 254 ? TFTP_ERROR_UNDEFINED : c.result) << c.result;
    }
}
