/*
 * Checks the two reset modes of Event and waiting on several events at once. Timed waits show both
 * that a signal arrives and that none is left over.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Event.h"

using zarn::platform::Event;

TEST(Event, ManualStaysSetAutoReleasesOneWaiter) {
    Event manual(Event::Mode::Manual);
    EXPECT_FALSE(manual.Wait(0));
    manual.Set();
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(0));
    manual.Reset();
    EXPECT_FALSE(manual.Wait(0));

    Event autoReset(Event::Mode::Auto);
    autoReset.Set();
    autoReset.Set();  // a second Set before a wait is not counted
    EXPECT_TRUE(autoReset.Wait(0));
    EXPECT_FALSE(autoReset.Wait(0));
}

TEST(Event, WaitAnyReportsTheSetEventAndTimesOut) {
    Event a, b(Event::Mode::Manual);
    EXPECT_EQ(zarn::platform::WaitAny({&a, &b}, 10), -1);
    std::thread t([&] { b.Set(); });
    // The result is the event's position in the list: b is at 1, and -1 means time-out.
    EXPECT_EQ(zarn::platform::WaitAny({&a, &b}, 2000), 1);
    t.join();
}

TEST(Event, AutoResetWakesExactlyOneOfTwoWaiters) {
    Event e(Event::Mode::Auto);
    std::atomic<int> woke{0};
    std::thread t1([&] { woke += e.Wait(300); });
    std::thread t2([&] { woke += e.Wait(300); });
    // Set may come before either thread waits; the event then stays set until one takes it, and
    // the other times out after 300 ms.
    e.Set();
    t1.join();
    t2.join();
    EXPECT_EQ(woke.load(), 1);
}
