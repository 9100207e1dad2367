#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "LongWait.h"
#include "Process.h"

using namespace zarn::platform;

TEST(Process, ReportsExitStatusTimeOutAndStartFailure) {
    struct Case {
        std::vector<std::string> argv;
        int timeoutMs;
        std::optional<int> expected;
    } cases[] = {
        {{"/bin/sh", "-c", "exit 0"}, 5000, 0},         {{"/bin/sh", "-c", "exit 7"}, 5000, 7},
        {{"/bin/sh", "-c", "exit 255"}, 5000, 255},     {{"/bin/sleep", "10"}, 100, std::nullopt},
        {{"/nonexistent/program"}, 1000, std::nullopt},
    };
    for (auto& c : cases) {
        EXPECT_EQ(RunProcess(c.argv, c.timeoutMs), c.expected) << c.argv.back();
    }
}

TEST(Process, ArgumentsAreNotInterpretedByAShell) {
    // A ';' in an argument stays part of that argument.
    auto rc = RunProcess({"/bin/test", "a;exit 3", "=", "a;exit 3"}, 5000);
    EXPECT_EQ(rc, 0);
}

TEST(Process, KilledChildCountsAsFailure) {
    Process p;
    ASSERT_TRUE(p.Start({"/bin/sleep", "10"}));
    EXPECT_FALSE(p.Wait(50).has_value());
    p.Kill();
    EXPECT_TRUE(p.KilledBySignal());
    EXPECT_FALSE(p.Running());
}

// A thread's long-wait notice runs once inside a wait that outlasts it, while
// the child still runs, and not at all in one that ends sooner.
TEST(Process, ALongWaitNoticeRunsOnceWhileTheChildOutlastsIt) {
    const std::string mark = "/tmp/zarn-longwait-" + std::to_string(getpid());
    struct Case {
        const char* seconds;
        int notices;
    } cases[] = {{"0", 0}, {"1.3", 1}};
    for (const Case& c : cases) {
        unlink(mark.c_str());
        int notices = 0, childDone = 0;
        SetLongWaitNotice(
            [&] {
                ++notices;
                childDone += access(mark.c_str(), F_OK) == 0;
            },
            std::chrono::milliseconds(1000));
        const std::string script = std::string("sleep ") + c.seconds + "; touch " + mark;
        EXPECT_EQ(RunProcess({"/bin/sh", "-c", script}, 10000), 0) << c.seconds;
        SetLongWaitNotice({}, {});
        EXPECT_EQ(notices, c.notices) << c.seconds;
        EXPECT_EQ(childDone, 0) << c.seconds;
    }
    unlink(mark.c_str());
}

// Threads keep SIGCHLD blocked so that a child's end wakes none of them; the
// programs they start must not inherit that.
TEST(Process, ChildrenStartWithNoSignalBlockedWhileTheirStarterBlocksChildEnds) {
    std::thread([] {
        BlockChildEndSignal();
        const std::vector<std::string> nothingBlocked = {
            "/bin/grep", "-q", "^SigBlk:[[:space:]]*0*$", "/proc/self/status"};
        EXPECT_EQ(RunProcess(nothingBlocked, 5000), 0);

        auto blocked = [] {
            sigset_t mask;
            pthread_sigmask(SIG_BLOCK, nullptr, &mask);
            return sigismember(&mask, SIGCHLD) == 1;
        };
        EXPECT_TRUE(blocked());
        {
            ChildEndSignalUnblocked unblocked;
            EXPECT_FALSE(blocked());
        }
        EXPECT_TRUE(blocked());
    }).join();
}
