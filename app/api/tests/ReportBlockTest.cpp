// The shared report block and its signal words as another program sees
// them: the layout read back byte by byte at offsets written out here, the
// text fields, the connected word, every waiting reader woken by one report,
// and no report ever seen mixed with another.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "ApiTestSupport.h"
#include "zarn/zarn_api.h"

namespace {

constexpr size_t kBlockSize = 660;   // [bytes]
constexpr size_t kEventsSize = 256;  // [bytes]

class ReportBlockTest : public ::testing::Test {
protected:
    void SetUp() override {
        block = apitest::MapReadOnly(names.block, kBlockSize);
        events = apitest::MapReadOnly(names.events, kEventsSize);
        ASSERT_NE(block, nullptr);
        ASSERT_NE(events, nullptr);
    }
    void TearDown() override {
        if (block) munmap(const_cast<unsigned char*>(block), kBlockSize);
        if (events) munmap(const_cast<unsigned char*>(events), kEventsSize);
    }
    std::string Text(size_t offset) const { return reinterpret_cast<const char*>(block + offset); }
    uint32_t Word(const unsigned char* at, size_t offset) const {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | at[offset + i];  // little-endian
        return v;
    }

    zarn::testsupport::TempHome home;
    apitest::FakePhone phone;
    zarn::api::ApiNames names = apitest::UniqueNames(home);
    CSharedMemoryApi api{phone, names};
    const unsigned char* block = nullptr;
    const unsigned char* events = nullptr;
};

TEST_F(ReportBlockTest, LayoutReadsBackByteByByte) {
    int fd = shm_open(names.block.c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    close(fd);
    EXPECT_EQ(st.st_size, 660);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    api.RaiseEvent(7, 4242, "one", "5551234", "Ann Example", "four", 1, -2, 0x01020304);

    unsigned char expected[kBlockSize] = {};
    auto put32 = [&](size_t offset, uint32_t v) {
        for (int i = 0; i < 4; ++i) expected[offset + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    auto putText = [&](size_t offset, const char* text) {
        std::memcpy(expected + offset, text, std::strlen(text));
    };
    put32(0, static_cast<uint32_t>(getpid()));
    put32(4, 7);
    putText(8, "one");
    putText(136, "4242");
    putText(264, "5551234");
    putText(392, "Ann Example");
    putText(520, "four");
    put32(648, 1);
    put32(652, static_cast<uint32_t>(-2));
    put32(656, 0x01020304);
    for (size_t i = 0; i < kBlockSize; ++i) EXPECT_EQ(block[i], expected[i]) << "byte " << i;
}

// A stale block from a phone that did not exit is replaced by a zeroed one;
// the block and the signal words go with the object.
TEST(ReportBlockLifeTest, CreatedZeroedAndUnlinkedAtExit) {
    zarn::testsupport::TempHome home;
    apitest::FakePhone phone;
    auto names = apitest::UniqueNames(home);
    for (auto& [name, size] : {std::pair{names.block, kBlockSize}, {names.events, kEventsSize}}) {
        int fd = shm_open(name.c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        std::string junk(size + 100, '\xff');
        ASSERT_EQ(write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
        close(fd);
    }
    {
        CSharedMemoryApi api(phone, names);
        for (auto& [name, size] :
             {std::pair{names.block, kBlockSize}, {names.events, kEventsSize}}) {
            int fd = shm_open(name.c_str(), O_RDONLY, 0);
            ASSERT_GE(fd, 0);
            struct stat st {};
            fstat(fd, &st);
            close(fd);
            EXPECT_EQ(st.st_size, static_cast<off_t>(size)) << name;
            EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
            const unsigned char* p = apitest::MapReadOnly(name, size);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), size), std::string(size, '\0'))
                << name;
            munmap(const_cast<unsigned char*>(p), size);
        }
    }
    for (auto& name : {names.block, names.events}) {
        errno = 0;
        EXPECT_LT(shm_open(name.c_str(), O_RDONLY, 0), 0) << name;
        EXPECT_EQ(errno, ENOENT) << name;
    }
}

struct TextCase {
    const char* what;
    std::string text;
    std::string field;  // as the block holds it
};

std::string Repeat(char c, size_t n) { return std::string(n, c); }

TEST_F(ReportBlockTest, TextsAreUtf8CutOnACharacterBoundary) {
    const std::string e = "\xc3\xa9";             // 2 bytes
    const std::string euro = "\xe2\x82\xac";      // 3 bytes
    const std::string face = "\xf0\x9f\x98\x80";  // 4 bytes
    const TextCase cases[] = {
        {"a 200-character name keeps its first 127", Repeat('x', 200), Repeat('x', 127)},
        {"exactly 127 bytes stay whole", Repeat('y', 127), Repeat('y', 127)},
        {"a 2-byte character that would end at byte 128 goes whole", Repeat('x', 126) + e,
         Repeat('x', 126)},
        {"a 2-byte character ending at byte 127 stays", Repeat('x', 125) + e, Repeat('x', 125) + e},
        {"a 3-byte character cut goes whole", Repeat('x', 125) + euro + "z", Repeat('x', 125)},
        {"a 4-byte character cut goes whole", Repeat('x', 124) + face, Repeat('x', 124)},
        {"characters outside Latin-1 stay UTF-8", "Zo" + e + " " + euro + face,
         "Zo" + e + " " + euro + face},
        {"a byte that is not UTF-8 becomes '?'",
         "a\xff"
         "b\xc3(",
         "a?b?("},
        {"an overlong form is not UTF-8", "\xc0\xaf", "??"},
        {"a lone continuation byte is not UTF-8", "\x80x", "?x"},
        {"a surrogate is not UTF-8", "\xed\xa0\x80", "???"},
    };
    for (const auto& c : cases) {
        StationEvent event;
        event.code = 7;
        event.text3 = c.text;
        api.RaiseEvent(event);
        EXPECT_EQ(Text(392), c.field) << c.what;
        EXPECT_EQ(block[392 + 127], 0) << c.what;
    }
}

TEST_F(ReportBlockTest, CallReferenceAsSignedDecimalAndEmptyForNone) {
    const std::pair<uint32_t, const char*> cases[] = {
        {0, ""}, {1, "1"}, {16777217, "16777217"}, {0xFFFFFFFF, "-1"}};
    for (auto [callRef, text] : cases) {
        StationEvent event;
        event.code = 9;
        event.callRef = callRef;
        api.RaiseEvent(event);
        EXPECT_EQ(Text(136), text) << callRef;
    }
}

// Each report rewrites every field: nothing of a longer earlier report stays.
TEST_F(ReportBlockTest, EachReportRewritesEveryField) {
    api.RaiseEvent(7, 12, "first text one", "5551234", "A long calling name", "t4", 5, 6, 7);
    api.RaiseEvent(10, 12);
    unsigned char expected[kBlockSize] = {};
    uint32_t pid = static_cast<uint32_t>(getpid());
    for (int i = 0; i < 4; ++i) expected[i] = static_cast<unsigned char>(pid >> (8 * i));
    expected[4] = 10;
    expected[136] = '1';
    expected[137] = '2';
    EXPECT_EQ(std::memcmp(block, expected, kBlockSize), 0);
}

TEST_F(ReportBlockTest, ConnectedWordFollowsTheLastCode) {
    const std::pair<int, uint32_t> steps[] = {{1, 0}, {9, 1}, {11, 0}, {9, 1}, {9, 1}, {10, 0}};
    uint32_t reports = Word(events, 4);
    for (auto [code, connected] : steps) {
        api.RaiseEvent(code, 5);
        EXPECT_EQ(Word(events, 8), connected) << "after code " << code;
        EXPECT_EQ(Word(events, 4), ++reports) << "after code " << code;
        EXPECT_EQ(Word(events, 0) % 2, 0u) << "sequence even at rest";
    }
}

// Readers in threads of their own, each with its own mapping of the signal
// block, all sleep on the report word; one report must wake every one.
TEST_F(ReportBlockTest, OneReportWakesEveryWaitingThread) {
    constexpr int kReaders = 4;
    std::atomic<pid_t> tids[kReaders] = {};
    std::atomic<int> codes[kReaders] = {};
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.emplace_back([&, i] {
            auto* b = apitest::MapReadOnly(names.block, kBlockSize);
            auto* e = apitest::MapReadOnly(names.events, kEventsSize);
            uint32_t seen = zarn_api_load_word(e, ZARN_API_EV_REPORTS);
            tids[i] = static_cast<pid_t>(syscall(SYS_gettid));
            // A reader that is not woken gives up after 20 s, and fails.
            if (zarn_api_wait_word(e, ZARN_API_EV_REPORTS, seen, 20000)) {
                zarn_api_report r;
                zarn_api_read_report(b, e, &r);
                codes[i] = r.code;
            }
            munmap(const_cast<unsigned char*>(b), kBlockSize);
            munmap(const_cast<unsigned char*>(e), kEventsSize);
        });
    }
    for (int i = 0; i < kReaders; ++i) {
        while (tids[i] == 0) std::this_thread::yield();
        EXPECT_TRUE(apitest::WaitUntilInFutexWait("/proc/self/task/" + std::to_string(tids[i])));
    }
    api.RaiseEvent(9, 31, "", "600", "Bob");
    for (auto& t : readers) t.join();
    for (int i = 0; i < kReaders; ++i) EXPECT_EQ(codes[i], 9) << "reader " << i;
}

// A report that a follower has not copied yet holds the next one back, but
// not its caller (the station, under its lock): the next one is written as
// soon as the follower has copied, and the follower misses nothing.
TEST_F(ReportBlockTest, AReportHeldForAFollowerDoesNotHoldItsCaller) {
    void* writable = apitest::MapForFollowing(names.events, kEventsSize);
    ASSERT_NE(writable, nullptr);
    uint32_t seen = 0;
    int slot = zarn_api_follow(writable, &seen);
    ASSERT_GE(slot, 0);

    api.RaiseEvent(6, 1);  // nothing to copy before it: written at once
    EXPECT_EQ(Word(block, 4), 6u);
    api.RaiseEvent(10, 1);  // returns while the follower still has 6 to copy
    EXPECT_EQ(Word(block, 4), 6u) << "written over a report the follower had not copied";

    zarn_api_report r;
    uint32_t missed = 0;
    for (int code : {6, 10}) {
        ASSERT_EQ(zarn_api_next_report(block, writable, &slot, &seen, &r, &missed, 5000), 1);
        EXPECT_EQ(r.code, code);
        EXPECT_EQ(missed, 0u);
    }
    zarn_api_unfollow(writable, slot);
    munmap(writable, kEventsSize);
}

// A follower whose process ends frees its slot at once: the report held for
// it reaches the block as soon as the process is gone, long before the
// follower wait (500 ms) would have let it go.
TEST_F(ReportBlockTest, AFollowerWhoseProcessEndsHoldsNoReportBack) {
    apitest::Child follower(
        {apitest::ClientPath(), "-b", names.block, "-e", names.events, "-w", "0", "-t", "20000"});
    const pid_t pid = follower.Pid();
    ASSERT_GT(pid, 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Word(events, ZARN_API_EV_FOLLOWERS) != static_cast<uint32_t>(pid) &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    ASSERT_EQ(Word(events, ZARN_API_EV_FOLLOWERS), static_cast<uint32_t>(pid)) << "no slot taken";
    ASSERT_TRUE(apitest::WaitUntilInFutexWait("/proc/" + std::to_string(pid)));
    ASSERT_EQ(kill(pid, SIGSTOP), 0);  // it copies nothing from here on

    api.RaiseEvent(6, 1);  // the follower had copied everything before: written at once
    const auto raised = std::chrono::steady_clock::now();
    api.RaiseEvent(10, 1);
    ASSERT_EQ(Word(block, 4), 6u) << "not held for the follower";
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    std::string out;
    follower.Finish(&out);  // reaped: the process is gone
    while (Word(block, 4) != 10 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto waited = std::chrono::steady_clock::now() - raised;
    ASSERT_EQ(Word(block, 4), 10u);
    EXPECT_LT(waited, std::chrono::milliseconds(400)) << "the report waited out the follower wait";
}

// The same with other programs: example clients waiting for one report.
TEST_F(ReportBlockTest, OneReportWakesEveryWaitingClient) {
    constexpr int kClients = 3;
    std::vector<std::unique_ptr<apitest::Child>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<apitest::Child>(
            std::vector<std::string>{apitest::ClientPath(), "-b", names.block, "-e", names.events,
                                     "-w", "1", "-t", "20000"}));
        ASSERT_GT(clients.back()->Pid(), 0);
    }
    for (auto& c : clients)
        EXPECT_TRUE(apitest::WaitUntilInFutexWait("/proc/" + std::to_string(c->Pid())));
    api.RaiseEvent(9, 31, "", "600", "Bob");
    for (auto& c : clients) {
        std::string out;
        EXPECT_EQ(c->Finish(&out), 0);
        EXPECT_EQ(out,
                  "report code=9 callref=31 text1=\"\" text2=\"600\" text3=\"Bob\" text4=\"\" "
                  "number1=0 number2=0 number3=0 connected=1\n");
    }
}

// A writer hammers reports whose every field derives from one number while
// readers copy the block as fast as they can: every copy must be one report.
TEST_F(ReportBlockTest, ReadersNeverSeeTwoReportsMixed) {
    constexpr int kReports = 100000;
    constexpr int kReaders = 2;
    std::atomic<bool> done{false};
    std::atomic<long> copies{0}, mixed{0};
    auto fields = [](int n) {
        std::string s = std::to_string(n);
        return std::array<std::string, 4>{s, s + s, std::string(n % 120, 'a' + n % 26) + s,
                                          std::string(127 - n % 100, 'z')};
    };
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.emplace_back([&] {
            while (!done) {
                zarn_api_report r;
                zarn_api_read_report(block, events, &r);
                if (r.code == 0) continue;  // nothing written yet
                int n = r.number1;
                auto f = fields(n);
                bool whole = r.code == 1 + n % 20 && std::string(r.callref) == std::to_string(n) &&
                             r.text1 == f[0] && r.text2 == f[1] && r.text3 == f[2] &&
                             r.text4 == f[3] && r.number2 == -n && r.number3 == (n ^ 0x5a5a);
                if (!whole) ++mixed;
                ++copies;
            }
        });
    }
    for (int n = 1; n <= kReports; ++n) {
        auto f = fields(n);
        api.RaiseEvent(1 + n % 20, n, f[0], f[1], f[2], f[3], n, -n, n ^ 0x5a5a);
    }
    while (copies < 1000) std::this_thread::yield();  // readers also ran after the writer
    done = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(mixed, 0) << "of " << copies << " copies";
}

}  // namespace
