#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "Window.h"

using namespace zarn::platform;

TEST(Window, PostReachesALiveWindowAndNotADestroyedOne) {
    auto w = std::make_unique<QueueWindow>();
    HWND h = w->Handle();
    EXPECT_TRUE(PostMessage(h, 0x411, 1, 2, "text"));
    auto m = w->WaitFor(0x411, 100);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->wParam, 1u);
    EXPECT_EQ(m->lParam, 2);
    EXPECT_EQ(m->text, "text");
    w.reset();
    EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(PostMessage(h, 0x411));
    EXPECT_FALSE(SendMessage(h, 0x411).has_value());
}

TEST(Window, SendReturnsTheHandlersAnswerAcrossThreads) {
    QueueWindow w;
    w.SetSendHandler([](const WindowMessage& m) { return static_cast<LRESULT>(m.wParam * 2); });
    std::optional<LRESULT> r;
    std::thread t([&] { r = SendMessage(w.Handle(), 0x736, 21); });
    t.join();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 42);
    EXPECT_EQ(w.Count(0x736), 1u);
}

// While a send waits for the receiver's thread, that thread must be able to
// make and destroy other windows; a table lock held across the wait would
// stall it until the send gave up.
TEST(Window, WindowsComeAndGoWhileASendWaits) {
    QueueWindow receiver;
    std::mutex lock;
    std::condition_variable wake;
    bool entered = false, done = false;
    receiver.SetSendHandler([&](const WindowMessage&) {
        std::unique_lock l(lock);
        entered = true;
        wake.notify_all();
        // Bounded only so that a failure ends; success never waits this long.
        return static_cast<LRESULT>(
            wake.wait_for(l, std::chrono::seconds(10), [&] { return done; }));
    });
    std::optional<LRESULT> r;
    std::thread sender([&] { r = SendMessage(receiver.Handle(), 0x736, 0, 0, {}, 10000); });
    {
        std::unique_lock l(lock);
        wake.wait(l, [&] { return entered; });
    }
    HWND gone;
    {
        QueueWindow other;
        gone = other.Handle();
        EXPECT_TRUE(PostMessage(gone, 0x411));
    }
    EXPECT_FALSE(IsWindow(gone));
    {
        std::lock_guard l(lock);
        done = true;
    }
    wake.notify_all();
    sender.join();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 1);
}

TEST(Window, UnregisterWaitsForADeliveryInProgress) {
    auto w = std::make_unique<QueueWindow>();
    HWND h = w->Handle();
    std::mutex lock;
    std::condition_variable wake;
    bool entered = false, released = false;
    std::atomic<bool> handlerDone{false};
    w->SetSendHandler([&](const WindowMessage&) {
        std::unique_lock l(lock);
        entered = true;
        wake.notify_all();
        wake.wait(l, [&] { return released; });
        handlerDone = true;
        return LRESULT(7);
    });
    std::optional<LRESULT> r;
    std::thread sender([&] { r = SendMessage(h, 0x736); });
    {
        std::unique_lock l(lock);
        wake.wait(l, [&] { return entered; });
    }
    std::thread releaser([&] {
        // Lets the handler finish once the unregistering has begun.
        while (IsWindow(h)) std::this_thread::yield();
        std::lock_guard l(lock);
        released = true;
        wake.notify_all();
    });
    UnregisterWindow(h);
    EXPECT_TRUE(handlerDone);  // the window was not left with a call running
    releaser.join();
    sender.join();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 7);
    EXPECT_FALSE(PostMessage(h, 0x411));
    w.reset();  // unregisters again: nothing left to wait for
}
