// The control API over a real station and a test view: requests become the
// view's messages and the station's operations, and the station's own
// reports land in the shared block.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "ApiMessages.h"
#include "ApiTestSupport.h"
#include "CallFixture.h"
#include "StationApiPhone.h"
#include "zarn/zarn_api.h"

namespace {

namespace expect = zarn::testsupport::sccp_expect;

// Holds the reporting thread when it is first about to write a held report,
// until opened.
class HeldWriteGate {
public:
    void Pass() {
        std::unique_lock l(m_lock);
        m_reached = true;
        m_changed.notify_all();
        m_changed.wait(l, [this] { return m_open; });
    }
    bool WaitReached() {
        std::unique_lock l(m_lock);
        return m_changed.wait_for(l, std::chrono::seconds(20), [this] { return m_reached; });
    }
    void Open() {
        std::lock_guard l(m_lock);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_reached = false, m_open = false;
};

class StationApiTest : public CallTest {
protected:
    CSkinny& Ready() {
        CSkinny& s = Station();
        s.SetEvents(&api);
        api.SetSleep([](int) {});
        return s;
    }
    int32_t BlockCode() const {
        int32_t code;
        std::memcpy(&code, block + 4, 4);
        return code;
    }
    std::string BlockText(size_t offset) const {
        return reinterpret_cast<const char*>(block + offset);
    }
    uint32_t Connected() const { return zarn_api_load_word(events, ZARN_API_EV_CONNECTED); }
    void TearDown() override {
        heldWrite.Open();
        CallTest::TearDown();  // the station goes before the API it reports to
        munmap(const_cast<unsigned char*>(block), 660);
        munmap(const_cast<unsigned char*>(events), 64);
    }

    std::atomic<int> popup{-1};
    CStationApiPhone phone{view.Handle(), [this] { return station.get(); },
                           [this](bool allow) { popup = allow; }};
    zarn::api::ApiNames names = apitest::UniqueNames(home);
    HeldWriteGate heldWrite;  // outlives the API's reporting thread
    CSharedMemoryApi api{phone, names};
    const unsigned char* block = apitest::MapReadOnly(names.block, 660);
    const unsigned char* events = apitest::MapReadOnly(names.events, 64);
};

TEST_F(StationApiTest, ViewRequestsBecomeTheViewsMessages) {
    Ready();
    const struct {
        const char* request;
        std::vector<std::pair<uint32_t, std::string>> sent;  // message and text, in order
    } cases[] = {
        {"makecall:600", {{WM_API_MAKE_CALL, "600"}}},
        {"AcceptCall", {{WM_ACCEPT_CALL, ""}}},
        {"HoldCall", {{WM_API_HOLD_CALL, ""}}},
        {"ResumeCall", {{WM_API_RESUME_CALL, ""}}},
        {"TransferCall:601", {{WM_API_TRANSFER_CALL, "601"}, {WM_API_COMPLETE_TRANSFER, ""}}},
    };
    for (auto& c : cases) {
        EXPECT_EQ(api.ExecuteRequest(c.request), 0) << c.request;
        std::vector<std::pair<uint32_t, std::string>> sent;
        for (auto& m : view.TakeAll()) sent.emplace_back(m.msg, m.text);
        EXPECT_EQ(sent, c.sent) << c.request;
    }
    EXPECT_EQ(api.ExecuteRequest("AllowSoftphonePopup:False"), 0);
    EXPECT_EQ(popup, 0);
}

TEST_F(StationApiTest, DigitsGoOutAsKeypadButtons) {
    Ready();
    EXPECT_EQ(api.ExecuteRequest("SendDTMFDigits:5a*#-"), 0);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{expect::KeypadButton(5), expect::KeypadButton(2),
                                          expect::KeypadButton(14), expect::KeypadButton(15)}));
}

TEST_F(StationApiTest, StationReportsReachTheBlock) {
    CSkinny& s = Ready();
    ASSERT_NE(block, nullptr);
    s.SetRemoteParty(0, "5551234", "Bob");
    Deliver(0x111, Fields().U32(4, CSkinny::TsOffHook).U32(8, 1).U32(12, 77));
    EXPECT_EQ(BlockCode(), ZARN_EVENT_OFFHOOK);
    Deliver(0x111, Fields().U32(4, CSkinny::TsConnected).U32(8, 1).U32(12, 77));
    EXPECT_EQ(BlockCode(), ZARN_EVENT_CONNECTED);
    EXPECT_EQ(BlockText(136), "77");
    EXPECT_EQ(Connected(), 1u);
    Sent();

    EXPECT_EQ(api.ExecuteRequest("EndCall"), 0);
    EXPECT_EQ(Sent(), std::vector<Bytes>{expect::OnHook(1, 77)});
    EXPECT_EQ(BlockCode(), ZARN_EVENT_CALL_ENDED);
    EXPECT_EQ(BlockText(136), "77");
    EXPECT_EQ(Connected(), 0u);
}

// The far end hangs up call after call while the example client follows the
// reports: each call's end (10) arrives, before its on hook (5), although
// the station raises both at once. For the first call a second follower
// lags, so that its connected report (9) is held; the follower catches up,
// and the far end hangs up before the reporting thread writes 9: the end
// must not go ahead of it.
TEST_F(StationApiTest, AFollowingClientSeesEveryCallEndTheFarEndCauses) {
    constexpr int kCalls = 20;
    Ready();
    apitest::Child client({apitest::ClientPath(), "-b", names.block, "-e", names.events, "-w",
                           std::to_string(4 * kCalls), "-t", "20000"});
    ASSERT_GT(client.Pid(), 0);
    ASSERT_TRUE(apitest::WaitUntilInFutexWait("/proc/" + std::to_string(client.Pid())));
    void* lagging = apitest::MapForFollowing(names.events, ZARN_API_EVENTS_SIZE);
    ASSERT_NE(lagging, nullptr);
    uint32_t seen = 0;
    int slot = zarn_api_follow(lagging, &seen);
    ASSERT_GE(slot, 0);
    api.SetBeforeHeldWrite([this] { heldWrite.Pass(); });

    auto callState = [&](uint32_t ref, uint32_t state) {
        Deliver(0x111, Fields().U32(4, state).U32(8, 1).U32(12, ref));
    };
    callState(100, CSkinny::TsOffHook);
    callState(100, CSkinny::TsConnected);  // held: the lagging follower has not copied 6
    zarn_api_report r;
    ASSERT_EQ(zarn_api_next_report(block, lagging, &slot, &seen, &r, nullptr, 5000), 1);
    EXPECT_EQ(r.code, ZARN_EVENT_OFFHOOK);
    ASSERT_TRUE(heldWrite.WaitReached());  // both followers have 6; 9 is not written yet
    callState(100, CSkinny::TsOnHook);
    EXPECT_EQ(BlockCode(), ZARN_EVENT_OFFHOOK) << "a report went ahead of one held before it";
    zarn_api_unfollow(lagging, slot);
    munmap(lagging, ZARN_API_EVENTS_SIZE);
    heldWrite.Open();

    for (uint32_t ref = 101; ref < 100 + kCalls; ++ref) {
        for (uint32_t s : {CSkinny::TsOffHook, CSkinny::TsConnected, CSkinny::TsOnHook})
            callState(ref, s);
    }
    std::string out;
    EXPECT_EQ(client.Finish(&out), 0) << out;
    std::string expected;
    for (uint32_t ref = 100; ref < 100 + kCalls; ++ref)
        for (int code : {6, 9, 10, 5})
            expected += std::to_string(code) + ":" + std::to_string(ref) + " ";
    std::string got;
    for (size_t at = out.find("report code="); at != std::string::npos;
         at = out.find("report code=", at + 1)) {
        int code = std::atoi(out.c_str() + at + 12);
        size_t ref = out.find("callref=", at) + 8;
        got += std::to_string(code) + ":" + out.substr(ref, out.find(' ', ref) - ref) + " ";
    }
    EXPECT_EQ(got, expected);
}

TEST_F(StationApiTest, IgnoreStopsTheRingerOfACallRingingIn) {
    CSkinny& s = Ready();
    EXPECT_EQ(api.ExecuteRequest("IgnoreCall"), 0);
    EXPECT_EQ(sounds.stops, 0) << "nothing rings in";
    s.SetSlotFlags(0, true, false, true, false);
    EXPECT_EQ(api.ExecuteRequest("IgnoreCall"), 0);
    EXPECT_EQ(sounds.stops, 1);
}

TEST_F(StationApiTest, NoStationOrNoViewIsNoStation) {
    Ready();
    CStationApiPhone noStation(view.Handle(), [] { return nullptr; }, {});
    CStationApiPhone noView(0, [this] { return station.get(); }, {});
    EXPECT_FALSE(noStation.HasStation());
    EXPECT_FALSE(noView.HasStation());
    EXPECT_TRUE(phone.HasStation());
    station.reset();
    view.TakeAll();
    EXPECT_EQ(api.ExecuteRequest("MakeCall:600"), 2);
    EXPECT_TRUE(view.TakeAll().empty());
}

}  // namespace
