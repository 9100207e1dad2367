// The callback chain: order, swallowing, removal during a walk, add failures.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "KeyHookChain.h"

using keytrap::CKeyHookChain;

namespace {

struct FakeBackend final : keytrap::IKeyBackend {
    int* starts;
    int* stops;
    const uint32_t* startError;
    FakeBackend(int* s, int* t, const uint32_t* error) : starts(s), stops(t), startError(error) {}
    const char* Name() const override { return "fake"; }
    uint32_t Start(keytrap::KeySink) override {
        ++*starts;
        return *startError;
    }
    void Stop() override { ++*stops; }
};

struct ChainFixture : ::testing::Test {
    int starts = 0;
    int stops = 0;
    uint32_t startError = 0;
    CKeyHookChain chain{
        [this] { return std::make_unique<FakeBackend>(&starts, &stops, &startError); }};
};

// A callback that records its call and returns its user value's result.
struct Probe {
    int32_t result = 0;
    std::string name;
    std::vector<std::string>* calls = nullptr;
};

int32_t ProbeProc(void* user, int32_t, uint32_t, intptr_t) {
    auto* p = static_cast<Probe*>(user);
    p->calls->push_back(p->name);
    return p->result;
}

}  // namespace

TEST_F(ChainFixture, WalksInRegistrationOrderUntilAPositiveResult) {
    struct Case {
        const char* what;
        std::vector<int32_t> results;
        int32_t code;
        std::vector<std::string> called;
        intptr_t outcome;  // non-zero: swallowed
    };
    const Case cases[] = {
        {"first swallows", {1, 0}, 0, {"a"}, 1},
        {"negative then zero passes", {-1, 0}, 0, {"a", "b"}, 0},
        {"lone negative swallows", {-1}, 0, {"a"}, -1},
        {"zeros pass", {0, 0, 0}, 0, {"a", "b", "c"}, 0},
        {"last positive swallows", {0, 0, 7}, 0, {"a", "b", "c"}, 7},
        {"negative code reaches nobody", {1}, -1, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> calls;
        std::vector<Probe> probes(c.results.size());
        for (size_t i = 0; i < probes.size(); ++i) {
            probes[i] = {c.results[i], std::string(1, static_cast<char>('a' + i)), &calls};
            ASSERT_EQ(chain.Add(ProbeProc, &probes[i]), 0u);
        }
        EXPECT_EQ(chain.Run(c.code, KEYTRAP_WM_KEYDOWN, 0), c.outcome);
        EXPECT_EQ(calls, c.called);
        for (Probe& p : probes) chain.Remove(ProbeProc, &p);
    }
}

TEST_F(ChainFixture, SamePairTwiceIsCalledTwiceAndRemovedTogether) {
    std::vector<std::string> calls;
    Probe p{0, "p", &calls};
    ASSERT_EQ(chain.Add(ProbeProc, &p), 0u);
    ASSERT_EQ(chain.Add(ProbeProc, &p), 0u);
    EXPECT_EQ(starts, 1);  // the first add installs, once
    chain.Run(0, KEYTRAP_WM_KEYUP, 0);
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(chain.Remove(ProbeProc, &p), 0u);
    EXPECT_EQ(chain.Count(), 0u);
    EXPECT_FALSE(chain.Installed());
    EXPECT_EQ(stops, 1);
}

TEST_F(ChainFixture, RemovingAnUnknownPairSucceedsAndDropsAnEmptyHook) {
    ASSERT_EQ(chain.Install(), 0u);
    ASSERT_EQ(chain.Install(), 0u);
    EXPECT_EQ(starts, 1);
    Probe other;
    EXPECT_EQ(chain.Remove(ProbeProc, &other), 0u);
    EXPECT_FALSE(chain.Installed());
    EXPECT_EQ(stops, 1);
}

TEST_F(ChainFixture, FailedAddAppendsNothingAndLeavesTheChainUsable) {
    Probe p;
    EXPECT_EQ(chain.Add(nullptr, &p), 87u);
    EXPECT_EQ(starts, 0);
    startError = 19;  // ENODEV from the backend
    EXPECT_EQ(chain.Add(ProbeProc, &p), 19u);
    EXPECT_EQ(chain.Count(), 0u);
    EXPECT_FALSE(chain.Installed());
    // The lock was let go on the failing path: another thread gets through.
    startError = 0;
    auto later = std::async(std::launch::async, [&] { return chain.Add(ProbeProc, &p); });
    ASSERT_EQ(later.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(later.get(), 0u);
    EXPECT_EQ(chain.Count(), 1u);
}

namespace {

struct Remover {
    CKeyHookChain* chain;
    KEYHOOKPROC target;
    void* targetUser;
    std::vector<std::string>* calls;
};

int32_t RemoverProc(void* user, int32_t, uint32_t, intptr_t) {
    auto* r = static_cast<Remover*>(user);
    r->calls->push_back("remover");
    r->chain->Remove(r->target, r->targetUser);
    return 0;
}

}  // namespace

TEST_F(ChainFixture, RemovalDuringAWalk) {
    struct Case {
        const char* what;
        bool removeSelf;
        std::vector<std::string> called;
    };
    for (const Case& c :
         {Case{"a later entry is freed and skipped", false, {"remover", "tail"}},
          Case{"the running entry removes itself", true, {"remover", "victim", "tail"}}}) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> calls;
        auto* victim = new Probe{0, "victim", &calls};
        Probe tail{0, "tail", &calls};
        Remover remover{&chain, ProbeProc, victim, &calls};
        if (c.removeSelf) remover = {&chain, RemoverProc, &remover, &calls};
        ASSERT_EQ(chain.Add(RemoverProc, &remover), 0u);
        ASSERT_EQ(chain.Add(ProbeProc, victim), 0u);
        ASSERT_EQ(chain.Add(ProbeProc, &tail), 0u);
        chain.Run(0, KEYTRAP_WM_KEYDOWN, 0);
        EXPECT_EQ(calls, c.called);
        if (!c.removeSelf) delete victim;  // freed by its owner once removed
        // A second event walks what is left.
        calls.clear();
        chain.Run(0, KEYTRAP_WM_KEYDOWN, 0);
        EXPECT_EQ(calls, c.removeSelf ? (std::vector<std::string>{"victim", "tail"})
                                      : (std::vector<std::string>{"remover", "tail"}));
        chain.Remove(RemoverProc, &remover);
        chain.Remove(ProbeProc, &tail);
        if (c.removeSelf) {
            chain.Remove(ProbeProc, victim);
            delete victim;
        }
        EXPECT_EQ(chain.Count(), 0u);
    }
}

namespace {

struct Blocker {
    std::promise<void> entered;
    std::atomic<bool> go{false};
    std::atomic<bool> returned{false};
};

int32_t BlockingProc(void* user, int32_t, uint32_t, intptr_t) {
    auto* b = static_cast<Blocker*>(user);
    b->entered.set_value();
    while (!b->go) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    b->returned = true;
    return 0;
}

}  // namespace

TEST_F(ChainFixture, RemoveFromAnotherThreadWaitsForTheRunningCallback) {
    Blocker b;
    ASSERT_EQ(chain.Add(BlockingProc, &b), 0u);
    std::thread walker([&] { chain.Run(0, KEYTRAP_WM_KEYDOWN, 0); });
    b.entered.get_future().wait();
    b.go = true;
    chain.Remove(BlockingProc, &b);
    EXPECT_TRUE(b.returned);  // the user data may go now
    walker.join();
}
