// The TFTP transfer against a scripted server on loopback: the script plays
// the server's side on this thread while the client runs on its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "CommandLine.h"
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

    // Runs the client against `listen`, and `script` as the server.
    int Run(const std::function<void()>& script, CTftpClient::Limits limits = Short()) {
        int result = 0;
        std::thread worker([&] {
            CTftpClient c(limits);
            result =
                c.GetFile(local.c_str(), "127.0.0.1", "SEP001122334455.cnf.xml", listen.Port());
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
// ends with the result of a silent server, without waiting out its silence
// (the client waits up to the full 5 s here). The same report about a stray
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
    EXPECT_EQ(client.GetFile(local.c_str(), "127.0.0.1", "SEP001122334455.cnf.xml", closedPort),
              TFTP_ERROR_TIMEOUT);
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
