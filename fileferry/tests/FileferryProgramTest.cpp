// The Fileferry program against tftpd-hpa on port 69 of a private network
// namespace's loopback (root only).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "NetNamespace.h"
#include "Paths.h"
#include "Process.h"
#include "TempHome.h"
#include "TftpTestServers.h"

using namespace zarn::testsupport;

namespace {

// Runs the built Fileferry program as a child process against a real TFTP server and judges it by
// its exit status and the local file it leaves. The fixture builds a namespace, a link and a
// server for each test; a test then puts files in the served directory and calls Fetch. The last
// test uses no fixture, so it also runs without root.
constexpr const char* kServer = "192.0.2.1";  // on a link of the test's namespace

std::string Program() { return zarn::platform::HelperProgramPath("Fileferry"); }

class FileferryProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (!IsRoot()) GTEST_SKIP() << "needs root for a network namespace and tftpd-hpa";
        ns = std::make_unique<NetNamespace>();
        ASSERT_TRUE(ns->Ok()) << ns->Error();
        // Needed even for kServer: traffic to the machine's own addresses goes through loopback,
        // which starts down in a new namespace.
        ASSERT_TRUE(ns->Ip({"link", "set", "lo", "up"})) << ns->Error();
        // tftpd-hpa binds a named address only where a non-loopback one exists.
        ASSERT_TRUE(ns->AddLink("zt0", "02:00:5e:00:02:01", {std::string(kServer) + "/24"}))
            << ns->Error();
        served = home.File("served");
        ASSERT_TRUE(zarn::platform::MakeDirs(served, 0755));
        ASSERT_TRUE(ns->Run([&] { server = std::make_unique<Tftpd>(served, kServer); }));
        ASSERT_TRUE(server->Ready());
    }

    // Runs Fileferry inside the namespace; its exit status (-1 for none).
    int Fetch(const std::string& remote, const std::string& server = kServer) {
        int status = -1;
        // EXPECT, not ASSERT, because a function that returns a value cannot use gtest's fatal
        // checks.
        EXPECT_TRUE(ns->Run([&] {
            auto rc = zarn::platform::RunProcess(
                {Program(), "/tftp:" + server, "/remote_file:" + remote, "/local_file:" + local},
                60000);
            status = rc ? *rc : -1;
        }));
        return status;
    }

    // Declared first: the initializer of local uses it, and it outlives the server that reads from
    // its directory.
    TempHome home;
    std::unique_ptr<NetNamespace> ns;
    std::string served;
    std::unique_ptr<Tftpd> server;  // declared after ns: killed before the namespace goes
    std::string local = home.File("local file.bin");  // a blank in the path
};

}  // namespace

TEST_F(FileferryProgram, DownloadsFilesAroundTheBlockSize) {
    // A block under 512 bytes ends a transfer, so 511 takes one block, 512 a full one and an empty
    // one, and 1536 three full ones and an empty fourth.
    for (size_t size : {0, 511, 512, 513, 1536}) {
        std::string name = "f" + std::to_string(size);
        std::string content(size, '\0');
        for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i % 26);
        ASSERT_TRUE(WriteFile(served + "/" + name, content));
        chmod((served + "/" + name).c_str(), 0644);
        EXPECT_EQ(Fetch(name), 0) << size;
        EXPECT_EQ(ReadFile(local), content) << size;
    }
}

TEST_F(FileferryProgram, DownloadsPastTheBlockNumberWrap) {
    // Full blocks run 1..65535 and then 0, so the final 100 bytes arrive as block 1 again. The
    // total stays below the client's 64 MiB limit.
    const uint64_t size = 65536ull * 512 + 100;  // block numbers wrap once
    ASSERT_TRUE(MakeSparseFile(served + "/big", size, 'Z'));
    EXPECT_EQ(Fetch("big"), 0);
    struct stat st {};
    ASSERT_EQ(stat(local.c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), size);
    std::string tail = ReadFile(local).substr(size - 2);
    // The explicit length keeps the leading zero byte, which would otherwise end the literal.
    EXPECT_EQ(tail, std::string("\0Z", 2));
}

TEST_F(FileferryProgram, ServerRefusalsAndSilenceExitWithTheirCodes) {
    ASSERT_TRUE(WriteFile(served + "/private", "secret"));
    chmod((served + "/private").c_str(), 0600);  // tftpd-hpa serves world-readable files only
    setenv("ZARN_FILEFERRY_TIMEOUT_MS", "300", 1);
    struct Case {
        const char* remote;
        const char* server;
        int status;
    } cases[] = {
        {"missing", kServer, 1},
        {"private", kServer, 2},
        {"missing", "127.0.0.1", 10},  // nobody answers there
    };
    for (auto& c : cases) {
        EXPECT_EQ(Fetch(c.remote, c.server), c.status) << c.remote << " " << c.server;
        EXPECT_TRUE(zarn::platform::FileExists(local));
        EXPECT_EQ(ReadFile(local), "");
    }
    // The variable belongs to the whole test process, so later tests would inherit the short
    // time-out.
    unsetenv("ZARN_FILEFERRY_TIMEOUT_MS");
}

TEST(FileferryProgramArgs, AMissingSwitchSendsNothingAndCreatesNothing) {
    TempHome home;
    std::string local = home.File("x");
    auto rc =
        zarn::platform::RunProcess({Program(), "/tftp:127.0.0.1", "/local_file:" + local}, 10000);
    ASSERT_TRUE(rc);
    // A missing /remote_file gives TFTP_ERROR_ACCESSVIOLATION, which exits unchanged as 2.
    EXPECT_EQ(*rc, 2);
    EXPECT_FALSE(zarn::platform::FileExists(local));
}
