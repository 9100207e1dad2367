#include <gtest/gtest.h>

#include <memory>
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
