/*
 * Checks that a counted object is deleted exactly once, when its last reference goes, also with
 * two threads releasing together, and how session parameters are filled from a null or an overlong
 * address.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "RefCounted.h"
#include "SessionParams.h"

namespace {

// The private destructor rules out a plain delete or a stack object in the tests, and the counter
// lives outside the object so that it can be read after the deletion.
class CCounted : public CRefCounted {
public:
    explicit CCounted(std::atomic<int>& deletions) : m_deletions(deletions) {}

private:
    ~CCounted() override { ++m_deletions; }
    std::atomic<int>& m_deletions;
};

}  // namespace

TEST(RefCounted, CountsFromOneAndDeletesAtZero) {
    std::atomic<int> deletions{0};
    auto* object = new CCounted(deletions);
    EXPECT_EQ(object->AddRef(), 2);
    EXPECT_EQ(object->Release(), 1);
    EXPECT_EQ(deletions, 0);
    EXPECT_EQ(object->Release(), 0);
    EXPECT_EQ(deletions, 1);
}

TEST(RefCounted, TwoThreadsReleasingTheLastReferencesDeleteOnce) {
    std::atomic<int> deletions{0};
    constexpr int kRounds = 500;
    for (int round = 0; round < kRounds; ++round) {
        auto* object = new CCounted(deletions);
        object->AddRef();
        std::atomic<bool> go{false};
        auto release = [&] {
            // Both threads spin here until the flag is set, which brings the two releases close
            // together.
            while (!go) {
            }
            object->Release();
        };
        std::thread a(release), b(release);
        go = true;
        a.join();
        b.join();
    }
    EXPECT_EQ(deletions, kRounds);
}

TEST(SessionParams, AddressIsOptionalAndCutTo63Characters) {
    const SessionParams none = MakeSessionParams(nullptr, 65535, 16384, kCodecKindG729, 20);
    EXPECT_STREQ(none.szRemoteAddress, "");
    EXPECT_EQ(none.nRemotePort, 65535);
    EXPECT_EQ(none.nLocalPort, 16384);
    EXPECT_EQ(none.nCodecKind, kCodecKindG729);
    EXPECT_EQ(none.nPacketPeriod, 20);

    const std::string longText(70, '1');
    const SessionParams cut = MakeSessionParams(longText.c_str(), 5000, 0, kCodecKindALaw, 0);
    // The string is read up to its terminator, so 70 characters must end up as 63 and a null.
    EXPECT_EQ(std::string(cut.szRemoteAddress), longText.substr(0, 63));
}
