// The view's sounds, the recent-calls list and the transfer buttons under the
// offscreen platform: a registered station plays its tones through the view's
// player, Hang up plays "hang_up.wav", the Phone Features hooks preview the
// ring tone, the recent-calls list opens in steps, and a transfer completed
// with the Transfer button leaves the phone on hook.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QListWidget>
#include <QTest>
#include <algorithm>
#include <fstream>
#include <functional>

#include "AudioBackend.h"
#include "CallLog.h"
#include "MainFrame.h"
#include "OffscreenApp.h"
#include "PlayedSound.h"
#include "PumpUntil.h"
#include "RegistryKey.h"
#include "ScriptedCallManager.h"
#include "SoundFiles.h"
#include "StationFakes.h"
#include "TempHome.h"
#include "ViewLayout.h"
#include "ZarnView.h"

using namespace zarn::app;
using zarn::testsupport::ScriptedCallManager;
using zarn::testsupport::TempHome;
using zarn::testsupport::WavAudio;

namespace {

CRegistryKey ProductKey() { return CRegistryKey(HKEY_CURRENT_USER, "Software", "Quorel", "ZARN"); }

// Every sound of the process goes to one playback file, four times faster
// than real time; a new sound starts the file again.
class ViewSoundsTest : public ::testing::Test {
protected:
    void SetUp() override {
        zarn::testsupport::OffscreenApp();
        zarn::media::BackendConfig config;
        config.name = "wav";
        config.playbackFile = played;
        config.speed = 4;
        zarn::media::SetDefaultAudioBackend(zarn::media::CreateAudioBackend(config));
    }
    void TearDown() override { zarn::media::SetDefaultAudioBackend(nullptr); }

    void UseCallManager(ScriptedCallManager& cm) {
        cm_msg::AnswerRegistration(cm);
        CRegistryKey key = ProductKey();
        ASSERT_TRUE(key.SetString("IpAddress", "127.0.0.1"));
        ASSERT_TRUE(key.SetString("Port", std::to_string(cm.Port())));
        ASSERT_TRUE(key.SetString("MacAddress", "00163E5A0B1C"));
        ASSERT_TRUE(key.SetString("TftpServer", "127.0.0.91"));
    }
    void Register(CMainFrame& frame, ScriptedCallManager& cm) {
        constexpr uint32_t kLineStatReq = 0x0B;
        frame.OnInitialUpdate();
        CZARNView* view = frame.View();
        // The station registers from the event loop.
        ASSERT_TRUE(PumpUntil(
            [&] {
                std::vector<uint32_t> ids = cm.ReceivedIds();
                return std::find(ids.begin(), ids.end(), kLineStatReq) != ids.end();
            },
            20000));
        ASSERT_TRUE(PumpUntil([&] { return view->Station()->IsRegistered(); }, 5000));
    }

    TempHome home;
    const std::string played = home.File("played.wav");
};

}  // namespace

TEST_F(ViewSoundsTest, StationTonesAndHangUpPlayThroughTheViewsPlayer) {
    constexpr uint32_t kStartTone = 0x82, kDialTone = 33, kOnHook = 0x07;
    ScriptedCallManager cm("127.0.0.1");
    UseCallManager(cm);
    CMainFrame frame;
    CZARNView* view = frame.View();
    ASSERT_NO_FATAL_FAILURE(Register(frame, cm));

    // The station's dial tone plays in a loop through the view's player.
    ASSERT_TRUE(cm.SendFrame(kStartTone, zarn::testsupport::MessageBytes(4).U32At(0, kDialTone)));
    ASSERT_TRUE(PumpUntil([&] { return view->Player().IsPlaying(); }, 5000));

    // Hang up ends it with the hang-up sound, played once and whole.
    view->OnButtonhangup();
    EXPECT_TRUE(cm.WaitForMessage(kOnHook, 5000));
    const std::vector<uint8_t> hangUp = WavAudio(zarn::media::SoundFile("hang_up.wav"));
    ASSERT_FALSE(hangUp.empty());
    ASSERT_TRUE(
        PumpUntil([&] { return !view->Player().IsPlaying() && WavAudio(played) == hangUp; }, 5000));
    frame.close();
}

TEST_F(ViewSoundsTest, PhoneFeaturesPreviewTheRingToneAtTheRingerVolume) {
    CMainFrame frame;
    CProfilesDlg::Hooks hooks = frame.ProfileHooks();
    const std::vector<uint8_t> tone = WavAudio(zarn::media::SoundFile("RinginDefault.wav"));
    ASSERT_FALSE(tone.empty());
    hooks.playTone("Default", -1);
    ASSERT_TRUE(PumpUntil(
        [&] { return !frame.View()->Player().IsPlaying() && WavAudio(played) == tone; }, 10000));

    // At 50 % every sample is halved.
    hooks.playTone("Default", 50);
    ASSERT_TRUE(PumpUntil(
        [&] {
            return !frame.View()->Player().IsPlaying() && WavAudio(played).size() == tone.size();
        },
        10000));
    std::vector<uint8_t> half = WavAudio(played);
    const auto* in = reinterpret_cast<const int16_t*>(tone.data());
    const auto* out = reinterpret_cast<const int16_t*>(half.data());
    int16_t loudest = 0;
    size_t off = 0;
    for (size_t i = 0; i < tone.size() / 2; ++i) {
        if (std::abs(out[i] - in[i] / 2) > 1) ++off;
        loudest = std::max<int16_t>(loudest, static_cast<int16_t>(std::abs(out[i])));
    }
    EXPECT_EQ(off, 0u) << "samples not at half the level";
    EXPECT_GT(loudest, 1000);
    // A tone name that is not a plain name plays nothing.
    std::remove(played.c_str());
    hooks.playTone("../Sounds/RinginDefault", -1);
    QTest::qWait(50);
    EXPECT_FALSE(frame.View()->Player().IsPlaying());
    frame.close();
}

TEST_F(ViewSoundsTest, RecentCallsOpenInTenPixelSteps) {
    struct Watch : QObject {
        std::vector<int> heights;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::Resize) heights.push_back(static_cast<QWidget*>(o)->height());
            return false;
        }
    };
    CMainFrame frame;
    frame.OnInitialUpdate();
    frame.show();
    CZARNView* view = frame.View();
    QListWidget* list = view->RecentList();

    // No row: the list stays hidden.
    view->ToggleRecentCalls();
    EXPECT_TRUE(list->isHidden());

    CallLogRecord record;
    record.number = "600";
    record.result = "Completed";
    ASSERT_TRUE(CCallLog::Append(record));
    Watch watch;
    list->resize(list->width(), 1);  // a first step of 5 px is a change of size
    list->installEventFilter(&watch);
    view->ToggleRecentCalls();
    ASSERT_FALSE(list->isHidden()) << "shown at the first step";
    ASSERT_TRUE(PumpUntil([&] { return list->height() == 205; }, 5000));
    std::vector<int> expected;
    for (int h = 5; h <= 205; h += 10) expected.push_back(h);
    EXPECT_EQ(watch.heights, expected);
    EXPECT_EQ(list->geometry(), QRect(5, 65, 230, 205));
    QTest::qWait(50);
    EXPECT_EQ(list->height(), 205) << "the list grew past its full height";

    // Shown again with no row left: hidden.
    std::remove(CCallLog::DefaultPath().c_str());
    view->ShowRecentCalls(true);
    EXPECT_TRUE(list->isHidden());
    ASSERT_TRUE(CCallLog::Append(record));

    // Hiding mid-way stops the steps.
    view->ToggleRecentCalls();
    ASSERT_FALSE(list->isHidden());
    view->ToggleRecentCalls();
    QTest::qWait(300);
    EXPECT_TRUE(list->isHidden());
    EXPECT_EQ(list->height(), 5);
    frame.close();
}

TEST_F(ViewSoundsTest, CancelTransferFinishesTheTransferAndEmptiesTheEntry) {
    constexpr uint32_t kSoftKeyEvent = 0x26, kSoftKeyFinishTransfer = 3;
    ScriptedCallManager cm("127.0.0.1");
    UseCallManager(cm);
    CMainFrame frame;
    CZARNView* view = frame.View();
    ASSERT_NO_FATAL_FAILURE(Register(frame, cm));
    view->PressKeypad(kKey1 + 4);
    ASSERT_EQ(view->Keypad().Entry(), "5");

    // Not transferring: nothing happens.
    view->OnButtoncanceltx();
    EXPECT_EQ(view->Keypad().Entry(), "5");

    view->Station()->SetTransferMode(true, false);
    view->OnButtoncanceltx();
    auto softKey = cm.WaitForMessage(kSoftKeyEvent, 5000);
    ASSERT_TRUE(softKey);
    EXPECT_EQ(zarn::testsupport::ReadU32(softKey->message, 4), kSoftKeyFinishTransfer);
    EXPECT_FALSE(view->Station()->IsInTransfer());
    EXPECT_EQ(view->Keypad().Entry(), "");
    frame.close();
}

// The Transfer button pressed twice completes a transfer; when the
// CallManager then ends both calls, the phone stays on hook and sends nothing
// more for them.
TEST_F(ViewSoundsTest, ACompletedTransferLeavesThePhoneOnHook) {
    constexpr uint32_t kOffHook = 0x06, kOnHook = 0x07, kKeypadButton = 0x03, kStimulus = 0x05;
    constexpr uint32_t kSoftKeyEvent = 0x26, kCapabilitiesReq = 0x9B, kCapabilitiesRes = 0x10;
    constexpr uint32_t kHeld = 0x100, kConsult = 0x200;
    ScriptedCallManager cm("127.0.0.1");
    UseCallManager(cm);
    CMainFrame frame;
    CZARNView* view = frame.View();
    ASSERT_NO_FATAL_FAILURE(Register(frame, cm));
    ASSERT_TRUE(cm.WaitForMessage(kCapabilitiesRes, 5000));  // the registration's
    std::shared_ptr<CSkinny> s = view->Station();
    auto state = [&](uint32_t callState, uint32_t ref) {
        ASSERT_TRUE(cm.SendFrame(0x111, cm_msg::Payload(cm_msg::CallState(callState, ref))));
    };
    state(CSkinny::TsOffHook, kHeld);
    state(CSkinny::TsConnected, kHeld);
    ASSERT_TRUE(PumpUntil([&] { return s->IsConnected(); }, 5000));

    view->OnButtontransfer();  // first press: a second call for the target
    ASSERT_TRUE(cm.WaitForMessage(kStimulus, 5000));
    ASSERT_TRUE(cm.WaitForMessage(kOffHook, 5000));
    state(CSkinny::TsHold, kHeld);
    state(CSkinny::TsOffHook, kConsult);
    state(CSkinny::TsConnected, kConsult);
    ASSERT_TRUE(PumpUntil([&] { return s->GetnCalls() == 2 && s->IsInTransfer(); }, 5000));
    view->PressKeypad(kKey1 + 4);
    ASSERT_TRUE(cm.WaitForMessage(kKeypadButton, 5000));

    view->OnButtontransfer();  // second press: completes it
    ASSERT_TRUE(cm.WaitForMessage(kStimulus, 5000));
    ASSERT_TRUE(cm.WaitForMessage(kOnHook, 5000));
    const size_t completed = cm.Received().size();
    EXPECT_FALSE(s->IsInTransfer());

    // The CallManager ends both calls; its request after them is answered
    // once the station has handled them.
    state(CSkinny::TsOnHook, kConsult);
    state(CSkinny::TsOnHook, kHeld);
    ASSERT_TRUE(cm.SendFrame(kCapabilitiesReq));
    ASSERT_TRUE(cm.WaitForMessage(kCapabilitiesRes, 5000));
    std::vector<zarn::testsupport::ReceivedMessage> all = cm.Received();
    for (size_t i = completed; i < all.size(); ++i)
        EXPECT_TRUE(all[i].id != kOffHook && all[i].id != kOnHook && all[i].id != kSoftKeyEvent)
            << "message 0x" << std::hex << all[i].id << " after the transfer";
    EXPECT_EQ(s->GetnCalls(), 0);
    EXPECT_TRUE(s->IsOnHook());
    EXPECT_FALSE(s->IsInTransfer());
    frame.close();
}
