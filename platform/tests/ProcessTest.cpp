#include <gtest/gtest.h>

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
