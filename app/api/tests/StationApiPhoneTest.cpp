// The control API over a real station and a test view: requests become the
// view's messages and the station's operations, and the station's own
// reports land in the shared block.
#include <gtest/gtest.h>

#include "ApiMessages.h"
#include "ApiTestSupport.h"
#include "CallFixture.h"
#include "StationApiPhone.h"
#include "zarn/zarn_api.h"

namespace {

namespace expect = zarn::testsupport::sccp_expect;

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
        CallTest::TearDown();  // the station goes before the API it reports to
        munmap(const_cast<unsigned char*>(block), 660);
        munmap(const_cast<unsigned char*>(events), 64);
    }

    std::atomic<int> popup{-1};
    CStationApiPhone phone{view.Handle(), [this] { return station.get(); },
                           [this](bool allow) { popup = allow; }};
    zarn::api::ApiNames names = apitest::UniqueNames(home);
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
// the station raises both at once.
TEST_F(StationApiTest, AFollowingClientSeesEveryCallEndTheFarEndCauses) {
    constexpr int kCalls = 20;
    Ready();
    apitest::Child client({apitest::ClientPath(), "-b", names.block, "-e", names.events, "-w",
                           std::to_string(4 * kCalls), "-t", "20000"});
    ASSERT_GT(client.Pid(), 0);
    ASSERT_TRUE(apitest::WaitUntilInFutexWait("/proc/" + std::to_string(client.Pid())));
    for (uint32_t ref = 100; ref < 100 + kCalls; ++ref) {
        for (uint32_t state : {CSkinny::TsOffHook, CSkinny::TsConnected, CSkinny::TsOnHook})
            Deliver(0x111, Fields().U32(4, state).U32(8, 1).U32(12, ref));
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
