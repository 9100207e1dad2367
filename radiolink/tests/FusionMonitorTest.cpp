// The vendor Wi-Fi monitor over a scripted stand-in of the vendor library and
// a virtual clock: the presence test, the thread's commands and waits, a
// lost link that recovers, the rules that hold while the monitor exists, and
// Close while the thread is busy.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakeWifiSource.h"
#include "FusionMonitor.h"
#include "FusionStandIn.h"
#include "WifiAdapterManager.h"

using namespace radiolink;
using namespace radiolink::fakes;
using zarn::platform::ManualClock;
using zarn::platform::Millis;

namespace {

constexpr int kWaitMs = 30000;  // a bound for a stuck thread, not a timing goal
// Nothing can be loaded from this path, which stands for a machine without the vendor's library.
constexpr char kMissing[] = "/nonexistent/libFusionPublicAPI.so";
constexpr uint32_t kAdapterId = 0x0A0B0C0D;
const std::string kOpenName = "1:" FUSION_APPLICATION_NAME;

template <typename Condition>
bool WaitUntil(Condition condition) {
    // Sleeps in real time, since the virtual clock moves only when a test advances it. The
    // condition is asked once more at the end, so a late success still counts.
    for (int i = 0; i < kWaitMs && !condition(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return condition();
}

// Writes the low n bytes, lowest first: 0x0D010206 becomes 06 02 01 0D. The vector must already
// reach at + n.
void PutLe(std::vector<uint8_t>& b, size_t at, uint64_t v, size_t n) {
    for (size_t i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The adapter's record that the block points to.
struct Record {
    uint8_t bytes[140] = {};
    Record() {
        std::vector<uint8_t> id(4);
        PutLe(id, 0, kAdapterId, 4);
        std::memcpy(bytes + FUSION_RECORD_ADAPTER_ID_AT, id.data(), 4);
    }
};
// Blocks carry this record's address as a plain number, so it has to live as long as the tests do.
const Record g_record;

// Builds an adapter block of the given size. A field that would not fit is left out, which lets
// the tests cut a block short at any byte.
std::vector<uint8_t> Block(size_t size, uint16_t flag, const void* record) {
    std::vector<uint8_t> b(size);
    if (size >= FUSION_BLOCK_HAS_ADAPTER_AT + 2) PutLe(b, FUSION_BLOCK_HAS_ADAPTER_AT, flag, 2);
    if (size >= FUSION_BLOCK_RECORD_POINTER_AT + sizeof(uintptr_t))
        PutLe(b, FUSION_BLOCK_RECORD_POINTER_AT, reinterpret_cast<uintptr_t>(record),
              sizeof(uintptr_t));
    return b;
}

std::string Name(uint32_t command) {
    switch (command) {
        case FUSION_CMD_ADAPTER_BLOCK_SIZE:
            return "size";
        case FUSION_CMD_ADAPTER_BLOCK:
            return "block";
        case FUSION_CMD_QUERY_OID:
            return "rssi";
        case FUSION_CMD_RECONNECT:
            return "reconnect";
        default:
            return std::to_string(command);
    }
}

// Joins the logged commands with single spaces, so an order can be compared as text, for example
// "size block rssi".
std::string Commands(const FusionLog& log) {
    std::string text;
    for (const FusionCall& c : log.calls) text += (text.empty() ? "" : " ") + Name(c.command);
    return text;
}

// Ties the monitor to a virtual clock, a scripted library and a fake adapter source. The wait hook
// set by Use runs on the monitor's thread and records each wait, so waits is shared with the test
// and guarded by lock.
struct FusionFixture : ::testing::Test {
    ManualClock clock;
    FakeState source;
    std::mutex lock;
    std::condition_variable waited;
    std::vector<std::pair<Millis, size_t>> waits;  // timeout, commands made before it
    HWIFIMGR handle = nullptr;

    void SetUp() override {
        SetWifiSourceFactory([this] { return std::make_unique<FakeSource>(&source); });
        source.adapters = {Adapter("eth0", 1)};
    }
    void TearDown() override {
        FusionRelease();
        if (handle) CloseManager(handle);
        // Without the library, an Open removes the monitor.
        SetFusionEnvironment(kMissing, &clock);
        HWIFIMGR other = nullptr;
        OpenManager(&other);
        CloseManager(other);
        EXPECT_FALSE(FusionMonitorExists());
        // Ends the use of this fixture's clock and source before they are destroyed, so the next
        // test starts from the defaults.
        SetFusionEnvironment("", nullptr);
        SetWifiSourceFactory(nullptr);
    }
    void Use(const std::string& library, FusionScript script) {
        // The script has to be in place before an Open, because the presence test already calls
        // the library.
        FusionSetScript(std::move(script));
        SetFusionEnvironment(library, &clock, [this](Millis timeout) {
            const size_t made = FusionGetLog().calls.size();
            std::lock_guard g(lock);
            waits.emplace_back(timeout, made);
            waited.notify_all();
        });
    }
    // Waits until the thread has begun `count` waits.
    bool WaitForWaits(size_t count) {
        // Waits in real time and gives false when the bound passes first.
        std::unique_lock g(lock);
        return waited.wait_for(g, std::chrono::milliseconds(kWaitMs),
                               [&] { return waits.size() >= count; });
    }
    // The commands and waits in order, as one text.
    std::string Timeline() {
        // Merges the two records by the number of commands made before each wait: waits (0, 2) and
        // (2000, 3) over three commands give "size block wait0 rssi wait2000". The thread should
        // rest in a wait meanwhile, so that both records belong to the same moment.
        const FusionLog log = FusionGetLog();
        std::lock_guard g(lock);
        std::string text;
        size_t next = 0;
        auto add = [&](const std::string& word) { text += (text.empty() ? "" : " ") + word; };
        for (const auto& [timeout, made] : waits) {
            for (; next < made; ++next) add(Name(log.calls[next].command));
            add("wait" + std::to_string(timeout.count()));
        }
        for (; next < log.calls.size(); ++next) add(Name(log.calls[next].command));
        return text;
    }
    // A script under which the thread reaches polling: a 300-byte block that has the adapter flag
    // set and points to the record.
    FusionScript Running() {
        FusionScript s;
        s.block = Block(300, 1, &g_record);
        return s;
    }
};

}  // namespace

// Only one specific answer to the open call means "not present"; another nonzero answer such as 5
// still counts as present. A library that lacks a function is turned down before any open call.
TEST_F(FusionFixture, PresenceTest) {
    struct Case {
        const char* what;
        std::string library;
        std::deque<uint32_t> openResults;
        bool present;
        int opens;  // OpenFusionAPI calls
    };
    const Case cases[] = {
        {"no library", kMissing, {}, false, 0},
        {"a function missing", FUSION_STAND_IN_PARTIAL, {}, false, 0},
        {"API not available", FUSION_STAND_IN, {FUSION_API_NOT_AVAILABLE}, false, 1},
        {"opened", FUSION_STAND_IN, {0}, true, 1},
        {"any other answer", FUSION_STAND_IN, {5}, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FusionScript script;
        script.openResults = c.openResults;
        FusionSetScript(script);
        EXPECT_EQ(IsFusionApiPresent(c.library), c.present);
        const FusionLog log = FusionGetLog();
        EXPECT_EQ(log.openNames, std::vector<std::string>(c.opens, kOpenName));
        EXPECT_EQ(log.closed, log.opened);  // what it opened, it closed
        EXPECT_EQ(log.badCloses, 0);        // and nothing else
        EXPECT_TRUE(log.calls.empty());
    }
    // An Open without the library starts no monitor: scan lists are not refused.
    Use(kMissing, {});
    ASSERT_EQ(OpenManager(&handle), WIFIMGR_OK);
    EXPECT_FALSE(FusionMonitorExists());
    // With a monitor the same call gives WIFIMGR_E_BUSY, so the argument error shows that there is
    // none.
    EXPECT_EQ(RequestAPList(nullptr, 0, nullptr), WIFIMGR_E_INVALIDARG);
    uint32_t count = 0;
    ASSERT_EQ(EnumerateAdapters(handle, &count), WIFIMGR_OK);
    // The optional is empty until an enumeration reaches the source, so this also proves that one
    // did.
    EXPECT_EQ(source.everyAdapter, false);
}

TEST_F(FusionFixture, RulesWhileTheMonitorExists) {
    FusionScript script = Running();
    // One result for the presence test and one for the thread, which opens the API itself.
    script.openResults = {0, 0};
    Use(FUSION_STAND_IN, script);
    ASSERT_EQ(OpenManager(&handle), WIFIMGR_OK);
    ASSERT_TRUE(FusionMonitorExists());
    // The first query shows that the thread is polling before the rules are checked.
    ASSERT_TRUE(FusionWaitFor([](const FusionLog& l) { return Commands(l) == "size block rssi"; },
                              kWaitMs));

    // Run once with the thread polling and once after it was stopped; the rules depend on the
    // monitor existing, not on its thread.
    auto rules = [&] {
        WIFIMGR_AP_LIST* list = nullptr;
        EXPECT_EQ(RequestAPList(nullptr, 0, nullptr), WIFIMGR_E_BUSY);  // before any check
        EXPECT_EQ(RequestAPList(handle, 7, &list), WIFIMGR_E_BUSY);
        EXPECT_EQ(list, nullptr);
        uint32_t count = 0;
        // Forgets the previous enumeration's answer, so the check below cannot pass on an old
        // value.
        source.everyAdapter.reset();
        ASSERT_EQ(EnumerateAdapters(handle, &count), WIFIMGR_OK);
        EXPECT_EQ(source.everyAdapter, true);  // every adapter that answers counts
        EXPECT_EQ(count, 1u);
    };
    rules();

    // Close, even with no handle, stops the thread; the monitor stays.
    EXPECT_EQ(CloseManager(nullptr), WIFIMGR_E_INVALIDARG);
    EXPECT_TRUE(FusionMonitorThreadEnded());
    FusionLog log = FusionGetLog();
    EXPECT_EQ(log.opened, 2);  // the presence test, the thread
    EXPECT_EQ(log.closed, 2);
    EXPECT_EQ(log.badCommands, 0);
    EXPECT_TRUE(FusionMonitorExists());
    rules();

    // Another Open replaces the monitor: the thread of the first ends first.
    FusionSetScript(Running());
    HWIFIMGR second = nullptr;
    ASSERT_EQ(OpenManager(&second), WIFIMGR_OK);
    ASSERT_TRUE(FusionWaitFor([](const FusionLog& l) { return Commands(l) == "size block rssi"; },
                              kWaitMs));
    HWIFIMGR third = nullptr;
    ASSERT_EQ(OpenManager(&third), WIFIMGR_OK);
    // The log runs on across both monitors: one full start for the second Open, another for the
    // third.
    ASSERT_TRUE(FusionWaitFor(
        [](const FusionLog& l) { return Commands(l) == "size block rssi size block rssi"; },
        kWaitMs));
    log = FusionGetLog();
    // Each Open accounts for two API opens, the presence test and the thread, so two of them make
    // 4.
    EXPECT_EQ(log.opened, 4);
    EXPECT_EQ(log.closed, 3);  // all but the running thread's
    EXPECT_EQ(CloseManager(third), WIFIMGR_OK);
    EXPECT_EQ(CloseManager(second), WIFIMGR_OK);
    EXPECT_EQ(FusionGetLog().closed, 4);
}

TEST_F(FusionFixture, PollsAndRepeatsTheCommandAfterALostLink) {
    FusionScript script = Running();
    // A failed query, two good signals at the edges, a lost link (-100) that
    // takes three commands, another lost link (0) that takes one, then good.
    script.rssi = {std::nullopt, -99, -1, -100, 0, -50};
    // The first lost link uses up 7, 7 and 0, the second the last 0: a nonzero result means that
    // the command is repeated.
    script.reconnectResults = {7, 7, 0, 0};
    Use(FUSION_STAND_IN, script);
    ASSERT_EQ(OpenManager(&handle), WIFIMGR_OK);
    // The number of waits in the expected text below.
    constexpr size_t kWaits = 11;
    for (size_t k = 1; k <= kWaits; ++k) {
        ASSERT_TRUE(WaitForWaits(k)) << Timeline();
        // The last wait is not advanced, so the thread stays at rest while the timeline is
        // compared.
        if (k == kWaits) break;
        Millis timeout;
        {
            std::lock_guard g(lock);
            // Copied under the lock, because the hook may grow the vector from the other thread.
            timeout = waits[k - 1].first;
        }
        // Advancing by exactly the recorded timeout ends this wait and no later one, which keeps
        // the run in step.
        clock.Advance(timeout);
    }
    // A failed reconnect is tried again after 2000 ms. A successful one is followed by 10000 ms
    // and then the usual 2000 ms before the next query.
    EXPECT_EQ(Timeline(),
              "size block wait0 rssi wait2000 rssi wait2000 rssi wait2000 "
              "rssi reconnect wait2000 reconnect wait2000 reconnect wait10000 wait2000 "
              "rssi reconnect wait10000 wait2000 rssi wait2000");

    FusionLog log = FusionGetLog();
    EXPECT_EQ(log.openNames, std::vector<std::string>(2, kOpenName));
    // The expected query input is zero apart from four 32-bit fields, one of which is the
    // adapter's id taken from the record.
    std::vector<uint8_t> request(FUSION_OID_REQUEST_SIZE);
    PutLe(request, 0, 1, 4);
    PutLe(request, 4, 2, 4);
    PutLe(request, 136, kAdapterId, 4);
    PutLe(request, 140, 0x0D010206, 4);
    std::vector<uint8_t> id(4);
    PutLe(id, 0, kAdapterId, 4);
    for (const FusionCall& c : log.calls) {
        SCOPED_TRACE(Name(c.command));
        switch (c.command) {
            case FUSION_CMD_ADAPTER_BLOCK_SIZE:
                EXPECT_TRUE(c.input.empty());
                EXPECT_EQ(c.outputSize, 4u);
                break;
            case FUSION_CMD_ADAPTER_BLOCK:
                EXPECT_TRUE(c.input.empty());
                EXPECT_EQ(c.outputSize, 300u);
                break;
            case FUSION_CMD_QUERY_OID:
                EXPECT_EQ(c.input, request);
                EXPECT_EQ(c.outputSize, 4u);
                break;
            case FUSION_CMD_RECONNECT:
                EXPECT_EQ(c.input, id);
                // The reconnect command takes no output buffer; its result code is the only
                // answer.
                EXPECT_EQ(c.outputSize, 0u);
                break;
            default:
                ADD_FAILURE();
        }
    }
    EXPECT_EQ(CloseManager(handle), WIFIMGR_OK);
    // Keeps TearDown from closing the same handle a second time.
    handle = nullptr;
    EXPECT_TRUE(FusionMonitorThreadEnded());
    log = FusionGetLog();
    EXPECT_EQ(log.closed, log.opened);
    EXPECT_EQ(log.badCommands + log.badCloses, 0);
}

// Each case breaks one step between opening the API and the first query. The commands logged show
// where the thread stopped: after a size of 0 the block is never asked for.
TEST_F(FusionFixture, ThreadEndsWhenItCannotStartPolling) {
    struct Case {
        const char* what;
        std::function<void(FusionScript&)> script;
        const char* commands;
    };
    const Case cases[] = {
        {"API does not open in the thread",
         [](FusionScript& s) {
             // The presence test succeeds and the thread's own open fails, so a monitor exists but
             // sends no command.
             s.openResults = {0, 3};
         },
         ""},
        {"size fails", [](FusionScript& s) { s.sizeResult = 31; }, "size"},
        {"size 0", [](FusionScript& s) { s.size = 0; }, "size"},
        {"size beyond the bound", [](FusionScript& s) { s.size = kFusionMaxAdapterBlock + 1; },
         "size"},
        {"block fails", [](FusionScript& s) { s.blockResult = 31; }, "size block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FusionScript script = Running();
        c.script(script);
        Use(FUSION_STAND_IN, script);
        HWIFIMGR h = nullptr;
        // Open succeeds in each case, because the thread's failure does not reach the caller.
        ASSERT_EQ(OpenManager(&h), WIFIMGR_OK);
        // Nobody closes the handle before this point; the thread has to end by itself.
        ASSERT_TRUE(WaitUntil([] { return FusionMonitorThreadEnded(); }));
        const FusionLog log = FusionGetLog();
        EXPECT_EQ(Commands(log), c.commands);
        EXPECT_EQ(log.closed, log.opened);
        EXPECT_EQ(log.badCloses, 0);
        EXPECT_TRUE(FusionMonitorExists());  // a monitor without a thread still counts
        EXPECT_EQ(RequestAPList(nullptr, 0, nullptr), WIFIMGR_E_BUSY);
        EXPECT_EQ(CloseManager(h), WIFIMGR_OK);
    }
}

TEST(FusionAdapterId, FromTheAdapterBlock) {
    struct Case {
        const char* what;
        std::vector<uint8_t> block;
        uint32_t id;
    };
    // The smallest block that holds the whole record pointer; one byte less must already give no
    // adapter.
    const size_t whole = FUSION_BLOCK_RECORD_POINTER_AT + sizeof(uintptr_t);
    const Case cases[] = {
        {"no adapter", Block(300, 0, &g_record), 0},
        {"adapter", Block(300, 1, &g_record), kAdapterId},
        {"flag in its high byte", Block(300, 0x0100, &g_record), kAdapterId},
        {"no record", Block(300, 1, nullptr), 0},
        {"block without the flag", Block(FUSION_BLOCK_HAS_ADAPTER_AT + 1, 1, &g_record), 0},
        {"block without the pointer", Block(whole - 1, 1, &g_record), 0},
        {"block just long enough", Block(whole, 1, &g_record), kAdapterId},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Id 0 stands for "no adapter". The flag counts as a 16-bit value, so 0x0100, whose low
        // byte is zero, still announces one.
        EXPECT_EQ(FusionAdapterId(c.block.data(), c.block.size()), c.id);
    }
}

TEST_F(FusionFixture, CloseDuringAPoll) {
    for (const bool pastTheStopWait : {false, true}) {
        SCOPED_TRACE(pastTheStopWait ? "the query outlasts the stop wait" : "the query returns");
        FusionScript script = Running();
        script.holdCommand = FUSION_CMD_QUERY_OID;
        Use(FUSION_STAND_IN, script);
        HWIFIMGR h = nullptr;
        ASSERT_EQ(OpenManager(&h), WIFIMGR_OK);
        ASSERT_TRUE(FusionWaitFor([](const FusionLog& l) { return l.holding; }, kWaitMs));
        // Close blocks while the thread is busy, so it runs on a thread of its own and the test
        // stays free to move the clock or release the query.
        auto closing = std::async(std::launch::async, [h] { return CloseManager(h); });
        if (pastTheStopWait) {
            // Close gives up after its wait; the thread ends by itself later.
            for (int i = 0; i < kWaitMs && closing.wait_for(std::chrono::milliseconds(1)) !=
                                               std::future_status::ready;
                 ++i) {
                // Advanced again in each round, because Close may not have begun its wait at the
                // first advance; a single step could be lost.
                clock.Advance(kFusionStopWait);
            }
            const bool returned =
                closing.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            // The future from std::async waits in its destructor, so leaving through the failed
            // ASSERT with the query still held would hang the test.
            if (!returned) FusionRelease();
            ASSERT_TRUE(returned) << "Close waited on for a thread that does not end";
            ASSERT_EQ(closing.get(), WIFIMGR_OK);
            // Close reported success although the thread still sits in the query; the thread must
            // clean up later without it.
            EXPECT_FALSE(FusionMonitorThreadEnded());
            EXPECT_TRUE(FusionGetLog().holding);
            FusionRelease();
        } else {
            // The query returns while Close is waiting or about to, so the thread can end within
            // the stop wait.
            FusionRelease();
            ASSERT_EQ(closing.get(), WIFIMGR_OK);
        }
        ASSERT_TRUE(WaitUntil([] { return FusionMonitorThreadEnded(); }));
        // Checked in both cases: the thread closes the API that it opened, even when Close has
        // long returned.
        ASSERT_TRUE(
            FusionWaitFor([](const FusionLog& l) { return l.closed == l.opened; }, kWaitMs));
        EXPECT_EQ(Commands(FusionGetLog()), "size block rssi");  // no command after the stop
    }
}
