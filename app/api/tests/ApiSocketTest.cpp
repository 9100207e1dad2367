// The request socket: its mode, its framing and limits, who may connect,
// requests running on the user-interface thread, and a round trip with the
// example client.
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include "ApiServer.h"
#include "ApiTestSupport.h"
#include "zarn/zarn_api.h"

namespace {

int Connect(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    timeval limit{10, 0};  // a missing answer fails the test instead of hanging it
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

std::string Frame(const std::string& request, uint32_t length) {
    std::string f(4, '\0');
    for (int i = 0; i < 4; ++i) f[i] = static_cast<char>(length >> (8 * i));
    return f + request;
}
std::string Frame(const std::string& request) {
    return Frame(request, static_cast<uint32_t>(request.size()));
}

bool SendBytes(int fd, const std::string& bytes) {
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// The answer's result code; nullopt when the connection closed instead.
std::optional<int32_t> ReadAnswer(int fd) {
    unsigned char a[4];
    size_t got = 0;
    while (got < 4) {
        ssize_t n = recv(fd, a + got, 4 - got, 0);
        if (n <= 0) return std::nullopt;
        got += static_cast<size_t>(n);
    }
    return static_cast<int32_t>(a[0] | (a[1] << 8) | (a[2] << 16) | (uint32_t(a[3]) << 24));
}

// Closed, or reset when the server left bytes of ours unread.
bool ClosedByPeer(int fd) {
    char c;
    ssize_t n = recv(fd, &c, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

class ApiSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the server's thread starts, which then runs the requests.
        phone.onCall = [this](const std::string& call) {
            // The station would report the call ringing out.
            if (call.rfind("MakeCall ", 0) == 0)
                api.RaiseEvent(ZARN_EVENT_RINGOUT, 1001, "", call.substr(9));
        };
        ASSERT_TRUE(server.Start());
    }
    int Execute(const std::string& request) {
        if (!ui.InLoopThread()) ++offUiThread;
        return api.ExecuteRequest(request);
    }
    // Sends one framed request on a new connection; its answer.
    std::optional<int32_t> RoundTrip(const std::string& bytes) {
        int fd = Connect(names.socketPath);
        if (fd < 0) return std::nullopt;
        std::optional<int32_t> answer;
        if (SendBytes(fd, bytes)) answer = ReadAnswer(fd);
        close(fd);
        return answer;
    }

    zarn::testsupport::TempHome home;
    apitest::FakePhone phone;
    zarn::api::ApiNames names = apitest::UniqueNames(home);
    CSharedMemoryApi api{phone, names};
    std::atomic<int> offUiThread{0};
    apitest::UiLoop ui;
    CApiServer server{names.socketPath, [this](const std::string& r) { return Execute(r); },
                      [this](std::function<void()> job) { ui.Post(std::move(job)); }};
};

TEST_F(ApiSocketTest, SocketIsPrivateToItsUser) {
    struct stat st {};
    ASSERT_EQ(lstat(names.socketPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    server.Stop();
    EXPECT_NE(lstat(names.socketPath.c_str(), &st), 0) << "removed when the server stops";
}

TEST_F(ApiSocketTest, RequestsAndTheirAnswers) {
    const std::string longest = "MakeCall:" + std::string(ZARN_API_MAX_REQUEST - 9, '7');
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<int32_t> answer;
        bool closed;  // the server closed the connection after it
    } cases[] = {
        {"a request", Frame("EndCall"), 0, false},
        {"an unknown request", Frame("EndCall now"), 5, false},
        {"an empty request", Frame(""), 1, false},
        {"the longest request", Frame(longest), 0, false},
        {"a request one byte too long", Frame(longest + "7"), -1, true},
        {"a length beyond any request", Frame("", 0xFFFFFFFF), -1, true},
        {"a request that is not UTF-8", Frame("MakeCall:6\xff"), -1, true},
        {"a truncated UTF-8 character", Frame("MakeCall:6\xc3"), -1, true},
    };
    for (auto& c : cases) {
        int fd = Connect(names.socketPath);
        ASSERT_GE(fd, 0) << c.what;
        ASSERT_TRUE(SendBytes(fd, c.bytes)) << c.what;
        EXPECT_EQ(ReadAnswer(fd), c.answer) << c.what;
        if (c.closed) {
            EXPECT_TRUE(ClosedByPeer(fd)) << c.what;
        }
        close(fd);
    }
    EXPECT_EQ(phone.Calls(), "EndCall; MakeCall " + longest.substr(9));
    EXPECT_EQ(offUiThread, 0);
}

// Several requests on one connection, one sent in pieces and two in one write.
TEST_F(ApiSocketTest, RequestsFollowOneAnotherOnAConnection) {
    int fd = Connect(names.socketPath);
    ASSERT_GE(fd, 0);
    std::string first = Frame("HoldCall");
    ASSERT_TRUE(SendBytes(fd, first.substr(0, 2)));
    ASSERT_TRUE(SendBytes(fd, first.substr(2, 5)));
    ASSERT_TRUE(SendBytes(fd, first.substr(7)));
    EXPECT_EQ(ReadAnswer(fd), 0);
    ASSERT_TRUE(SendBytes(fd, Frame("ResumeCall") + Frame("Bogus") + Frame("AcceptCall")));
    EXPECT_EQ(ReadAnswer(fd), 0);
    EXPECT_EQ(ReadAnswer(fd), 5);
    EXPECT_EQ(ReadAnswer(fd), 0);
    close(fd);
    EXPECT_EQ(phone.Calls(), "HoldCall; ResumeCall; AcceptCall");
    EXPECT_EQ(offUiThread, 0);
}

// A peer of another user is refused before it is heard. The peer connects as
// that user with root's file access, so only the credential check stops it.
TEST_F(ApiSocketTest, PeerOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    const std::string request = Frame("EndCall");  // the child allocates nothing
    pid_t child = fork();
    if (child == 0) {
        if (setresuid(0, 65534, 0) != 0) _exit(10);
        setfsuid(0);
        int fd = Connect(names.socketPath);
        if (fd < 0) _exit(11);
        SendBytes(fd, request);
        _exit(ReadAnswer(fd) ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered, 10/11: could not connect";
    EXPECT_EQ(phone.Calls(), "");
}

TEST_F(ApiSocketTest, ClientProgramRoundTrip) {
    apitest::Child client({apitest::ClientPath(), "-s", names.socketPath, "-b", names.block, "-e",
                           names.events, "-w", "1", "-t", "10000", "MakeCall:600"});
    std::string out;
    EXPECT_EQ(client.Finish(&out), 0);
    EXPECT_EQ(out,
              "result 0\n"
              "report code=8 callref=1001 text1=\"\" text2=\"600\" text3=\"\" text4=\"\" "
              "number1=0 number2=0 number3=0 connected=0\n");
    EXPECT_EQ(phone.Calls(), "MakeCall 600");

    // A transfer reports between its steps, while the client waits for the
    // answer: it still gets every report, after the result.
    apitest::Child transfer({apitest::ClientPath(), "-s", names.socketPath, "-b", names.block, "-e",
                             names.events, "-w", "2", "-t", "10000", "TransferCall:601"});
    out.clear();
    EXPECT_EQ(transfer.Finish(&out), 0);
    EXPECT_EQ(out,
              "result 0\n"
              "report code=14 callref= text1=\"601\" text2=\"\" text3=\"\" text4=\"\" "
              "number1=0 number2=0 number3=0 connected=0\n"
              "report code=15 callref= text1=\"\" text2=\"\" text3=\"\" text4=\"\" "
              "number1=0 number2=0 number3=0 connected=0\n");

    apitest::Child refused({apitest::ClientPath(), "-s", names.socketPath, "MakeCall:"});
    out.clear();
    EXPECT_EQ(refused.Finish(&out), 0);
    EXPECT_EQ(out, "result 3\n");
}

// A second phone on the same socket is refused; a socket left by a phone
// that is gone is replaced; a folder others may enter is refused.
TEST_F(ApiSocketTest, WhereTheSocketMayBeMade) {
    auto noop = [](const std::string&) { return 0; };
    auto post = [](std::function<void()> job) { job(); };
    CApiServer second(names.socketPath, noop, post);
    EXPECT_FALSE(second.Start()) << "a live socket stays its phone's";
    EXPECT_EQ(RoundTrip(Frame("EndCall")), 0) << "the first still answers";

    std::string stale = home.File("stale.sock");
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, stale.c_str(), stale.size() + 1);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(fd);  // no listener: the socket file stays behind
    }
    CApiServer third(stale, noop, post);
    EXPECT_TRUE(third.Start());

    std::string plain = home.File("plain.sock");
    ASSERT_TRUE(zarn::testsupport::WriteFile(plain, "data"));
    CApiServer fourth(plain, noop, post);
    EXPECT_FALSE(fourth.Start()) << "a file that is not a socket is left alone";
    EXPECT_EQ(zarn::testsupport::ReadFile(plain), "data");

    std::string open = home.File("open");
    ASSERT_EQ(mkdir(open.c_str(), 0755), 0);
    CApiServer fifth(open + "/control.sock", noop, post);
    EXPECT_FALSE(fifth.Start());
}

// A request still waiting for the user-interface thread when the server
// stops is dropped: it neither runs nor reaches the stopped server.
TEST(ApiServerStopTest, PendingRequestIsDroppedAfterStop) {
    zarn::testsupport::TempHome home;
    std::mutex lock;
    std::vector<std::function<void()>> jobs;
    std::atomic<int> executed{0};
    std::string path = home.File("control.sock");
    auto server = std::make_unique<CApiServer>(
        path, [&](const std::string&) { return ++executed, 0; },
        [&](std::function<void()> job) {
            std::lock_guard l(lock);
            jobs.push_back(std::move(job));
        });
    ASSERT_TRUE(server->Start());
    int fd = Connect(path);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendBytes(fd, Frame("EndCall")));
    for (;;) {
        std::lock_guard l(lock);
        if (!jobs.empty()) break;
    }
    server.reset();
    EXPECT_TRUE(ClosedByPeer(fd));
    close(fd);
    jobs.front()();
    EXPECT_EQ(executed, 0);
}

}  // namespace
