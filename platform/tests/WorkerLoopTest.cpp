#include <gtest/gtest.h>

#include <poll.h>
#include <atomic>
#include <future>
#include <thread>

#include "WorkerLoop.h"

using namespace zarn::platform;
using namespace std::chrono_literals;

TEST(WorkerLoop, RunsPostedTasksInOrderOnItsThread) {
    WorkerLoop loop("test");
    loop.Start();
    std::vector<int> seen;
    std::promise<void> done;
    for (int i = 0; i < 5; ++i) loop.Post([&, i] { seen.push_back(i); });
    loop.Post([&] {
        EXPECT_TRUE(loop.InLoopThread());
        done.set_value();
    });
    ASSERT_EQ(done.get_future().wait_for(2s), std::future_status::ready);
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
    loop.Stop();
    EXPECT_FALSE(loop.Post([] {}));
}

TEST(WorkerLoop, TimersFollowAVirtualClock) {
    ManualClock clock;
    WorkerLoop loop("virt", clock);
    loop.Start();
    std::atomic<int> repeating{0}, once{0};
    loop.SetTimer(1, 1000ms, [&] { ++repeating; });
    loop.SetTimer(
        2, 500ms, [&] { ++once; }, false);
    // A one-shot timer due now fires after every timer due by now: the loop
    // fires them earliest first, and among equals the lower id first. (A
    // posted task would not do: tasks run before the timers of their pass.)
    auto settle = [&] {
        std::promise<void> p;
        loop.SetTimer(
            99, 0ms, [&] { p.set_value(); }, false);
        p.get_future().wait();
    };
    clock.Advance(499ms);
    settle();
    EXPECT_EQ(once.load(), 0);
    clock.Advance(1ms);
    settle();
    EXPECT_EQ(once.load(), 1);
    for (int i = 1; i <= 3; ++i) {
        clock.Advance(500ms);
        settle();
    }
    EXPECT_EQ(repeating.load(), 2);
    EXPECT_EQ(once.load(), 1);
    EXPECT_FALSE(loop.HasTimer(2));
    // A clock that jumps five intervals: one catch-up firing, then the
    // normal period from there.
    clock.Advance(5000ms);
    settle();
    EXPECT_EQ(repeating.load(), 3);
    clock.Advance(999ms);
    settle();
    EXPECT_EQ(repeating.load(), 3);
    clock.Advance(1ms);
    settle();
    EXPECT_EQ(repeating.load(), 4);
}

TEST(WorkerLoop, KillTimerWaitsForARunningCallback) {
    WorkerLoop loop("kill");
    loop.Start();
    std::atomic<bool> inside{false}, finished{false};
    loop.SetTimer(7, 1ms, [&] {
        inside = true;
        std::this_thread::sleep_for(100ms);
        finished = true;
    });
    while (!inside) std::this_thread::sleep_for(1ms);
    loop.KillTimer(7);
    EXPECT_TRUE(finished.load());
    finished = false;
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(finished.load());
}

TEST(WorkerLoop, WatchesDescriptorsAndStopsFromInside) {
    WorkerLoop loop("fd");
    Event e(Event::Mode::Manual);
    std::promise<void> fired;
    loop.WatchFd(e.Fd(), POLLIN, [&](short) {
        e.Reset();
        fired.set_value();
        loop.Stop();  // only asks from inside; the owner joins
    });
    loop.Start();
    e.Set();
    ASSERT_EQ(fired.get_future().wait_for(2s), std::future_status::ready);
    loop.Stop();
    EXPECT_FALSE(loop.IsRunning());
}
