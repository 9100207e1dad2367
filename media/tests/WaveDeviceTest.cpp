#include "WaveDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>

#include "DeviceRef.h"
#include "GatedBackend.h"
#include "RegistryStore.h"
#include "TempHome.h"
#include "WavFile.h"

using zarn::media::BackendConfig;
using zarn::testaudio::GatedBackend;
using zarn::testaudio::Ref;

namespace {

class WaveOut : public testing::Test {
protected:
    std::shared_ptr<GatedBackend> backend = std::make_shared<GatedBackend>();
    Ref<CWaveOutDevice> out{new CWaveOutDevice(3, 20, 8000, 1, 16, -1, backend)};
};

TEST_F(WaveOut, OpensOnceAndTimesOutWhenEveryBufferIsInTheDevice) {
    ASSERT_EQ(out->Open(), kMediaOk);
    EXPECT_EQ(out->Open(), kMediaAlreadyOpen);
    EXPECT_EQ(out->BufferBytes(), 320u);
    WaveOutBuffer* b[3];
    for (auto& x : b) ASSERT_EQ(out->GetBuffer(&x, 0), kMediaOk);
    WaveOutBuffer* more = nullptr;
    EXPECT_EQ(out->GetBuffer(&more, 0), kMediaTimeout);
    EXPECT_EQ(out->GetBuffer(nullptr, 0), kMediaBadArgument);
    for (auto& x : b) ASSERT_EQ(out->SubmitBuffer(x, 320), kMediaOk);
    EXPECT_EQ(out->GetBuffer(&more, 0), kMediaTimeout);
    EXPECT_EQ(out->QueuedMs(), 60);
    out->Close();
    EXPECT_EQ(out->GetBuffer(&more, 0), kMediaNotOpen);
}

TEST_F(WaveOut, RefusesBuffersItDidNotHandOut) {
    ASSERT_EQ(out->Open(), kMediaOk);
    WaveOutBuffer foreign;
    EXPECT_EQ(out->SubmitBuffer(&foreign, 10), kMediaBadArgument);
    EXPECT_EQ(out->SubmitBuffer(nullptr, 10), kMediaBadArgument);
    EXPECT_EQ(out->ReleaseBuffer(&foreign), kMediaBadArgument);
    WaveOutBuffer* b = nullptr;
    ASSERT_EQ(out->GetBuffer(&b, 0), kMediaOk);
    EXPECT_EQ(out->SubmitBuffer(b, 321), kMediaBadArgument);  // past its capacity
    ASSERT_EQ(out->SubmitBuffer(b, 320), kMediaOk);
    EXPECT_EQ(out->SubmitBuffer(b, 320), kMediaBadArgument);  // already the device's
}

struct Completion {
    std::atomic<int> calls{0};
    std::atomic<uint32_t> value{0}, duration{0};
    static void Fn(void* c, uint32_t value, const uint8_t*, uint32_t, uint32_t ms) {
        auto* self = static_cast<Completion*>(c);
        self->value = value;
        self->duration = ms;
        ++self->calls;
    }
};

TEST_F(WaveOut, CompletionCarriesTheDurationOfTheBytesSubmitted) {
    ASSERT_EQ(out->Open(), kMediaOk);
    Completion done;
    WaveOutBuffer* b = nullptr;
    ASSERT_EQ(out->GetBuffer(&b, 0), kMediaOk);
    b->SetCompletion(&Completion::Fn, &done, 77);
    ASSERT_EQ(out->SubmitBuffer(b, 160), kMediaOk);  // 10 ms of a 20-ms buffer
    backend->Let(1);
    for (int i = 0; i < 2; ++i) {
        WaveOutBuffer* x = nullptr;  // waits for the played buffer to come back
        ASSERT_EQ(out->GetBuffer(&x, 5000), kMediaOk);
        out->ReleaseBuffer(x);
    }
    WaveOutBuffer* all[3];
    for (auto& x : all) ASSERT_EQ(out->GetBuffer(&x, 5000), kMediaOk);
    EXPECT_EQ(done.calls, 1);
    EXPECT_EQ(done.value, 77u);
    EXPECT_EQ(done.duration, 10u);
}

// The tap is the echo canceller's far-end reference: only audio that played.
TEST_F(WaveOut, TheTapSeesPlayedBuffersOnlyWhileCompletionsSeeReleasedOnesToo) {
    ASSERT_EQ(out->Open(), kMediaOk);
    Completion tapped, done;
    out->SetTap(&Completion::Fn, &tapped);
    WaveOutBuffer *released = nullptr, *played = nullptr;
    ASSERT_EQ(out->GetBuffer(&released, 0), kMediaOk);
    released->SetCompletion(&Completion::Fn, &done, 1);
    ASSERT_EQ(out->ReleaseBuffer(released), kMediaOk);
    EXPECT_EQ(done.calls, 1);
    EXPECT_EQ(tapped.calls, 0);
    ASSERT_EQ(out->GetBuffer(&played, 0), kMediaOk);
    played->SetCompletion(&Completion::Fn, &done, 2);
    ASSERT_EQ(out->SubmitBuffer(played, 320), kMediaOk);
    backend->Let(1);
    WaveOutBuffer* all[3];
    for (auto& x : all) ASSERT_EQ(out->GetBuffer(&x, 5000), kMediaOk);  // the played one is back
    EXPECT_EQ(done.calls, 2);
    EXPECT_EQ(tapped.calls, 1);
    EXPECT_EQ(tapped.duration, 20u);
    out->SetTap(nullptr, nullptr);
}

TEST_F(WaveOut, ResetDropsSubmittedBuffersButLeavesAHeldOneWithItsCaller) {
    ASSERT_EQ(out->Open(), kMediaOk);
    Completion done;
    WaveOutBuffer *held, *a, *b;
    ASSERT_EQ(out->GetBuffer(&held, 0), kMediaOk);
    ASSERT_EQ(out->GetBuffer(&a, 0), kMediaOk);
    ASSERT_EQ(out->GetBuffer(&b, 0), kMediaOk);
    a->SetCompletion(&Completion::Fn, &done, 1);
    b->SetCompletion(&Completion::Fn, &done, 1);
    out->SubmitBuffer(a, 320);
    out->SubmitBuffer(b, 320);
    out->Reset();  // the driver is stuck in the gate with `a`
    EXPECT_EQ(done.calls, 0);
    EXPECT_EQ(out->QueuedMs(), 0);
    WaveOutBuffer *x, *y, *z;
    EXPECT_EQ(out->GetBuffer(&x, 0), kMediaOk);
    EXPECT_EQ(out->GetBuffer(&y, 0), kMediaOk);
    EXPECT_EQ(out->GetBuffer(&z, 0), kMediaTimeout);  // the held one was not handed out again
    EXPECT_NE(x, held);
    EXPECT_NE(y, held);
    EXPECT_EQ(out->SubmitBuffer(held, 320), kMediaOk);
}

TEST_F(WaveOut, CloseWakesAThreadWaitingForABuffer) {
    ASSERT_EQ(out->Open(), kMediaOk);
    WaveOutBuffer* b[3];
    for (auto& x : b) ASSERT_EQ(out->GetBuffer(&x, 0), kMediaOk);
    std::atomic<int> result{-1};
    std::thread waiter([&] {
        WaveOutBuffer* x = nullptr;
        result = out->GetBuffer(&x, -1);
    });
    while (!out->IsOpen()) std::this_thread::yield();
    out->Close();
    waiter.join();
    EXPECT_EQ(result, kMediaNotOpen);
}

TEST(WaveDevices, OpenFailureIsReportedAndTheDeviceStaysClosed) {
    auto backend = std::make_shared<GatedBackend>();
    backend->failOpen = true;
    Ref<CWaveOutDevice> out{new CWaveOutDevice(3, 20, 8000, 1, 16, -1, backend)};
    Ref<CWaveInDevice> in{new CWaveInDevice(3, 20, 8000, 1, 16, -1, backend)};
    EXPECT_EQ(out->Open(), kMediaDeviceError);
    EXPECT_EQ(in->Open(), kMediaDeviceError);
    EXPECT_FALSE(out->IsOpen());
    EXPECT_EQ(in->Start(true), kMediaBadArgument);
    EXPECT_EQ(in->Reset(), kMediaBadArgument);
}

class WaveIn : public testing::Test {
protected:
    std::shared_ptr<GatedBackend> backend = std::make_shared<GatedBackend>();
    Ref<CWaveInDevice> in{new CWaveInDevice(3, 20, 8000, 1, 16, -1, backend)};
};

TEST_F(WaveIn, CapturesOnlyWhileStartedAndHandsBuffersOutInOrder) {
    ASSERT_EQ(in->Open(), kMediaOk);
    EXPECT_EQ(in->Open(), kMediaAlreadyOpen);
    WaveInBuffer* b = nullptr;
    EXPECT_EQ(in->GetBuffer(&b, 0), kMediaNotStarted);
    ASSERT_EQ(in->Start(true), kMediaOk);
    EXPECT_EQ(in->GetBuffer(&b, 0), kMediaTimeout);
    backend->Let(2);
    uint16_t expected = 0;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(in->GetBuffer(&b, 5000), kMediaOk);
        ASSERT_EQ(b->recorded, 320u);
        uint16_t first = uint16_t(b->data[0] | b->data[1] << 8);
        EXPECT_EQ(first, expected);
        expected += 160;
        EXPECT_EQ(in->ReturnBuffer(b), kMediaOk);
        EXPECT_EQ(in->ReturnBuffer(b), kMediaBadArgument);  // no longer the caller's
    }
    ASSERT_EQ(in->Start(false), kMediaOk);
    EXPECT_EQ(in->GetBuffer(&b, 0), kMediaNotStarted);
}

TEST_F(WaveIn, CloseWakesAThreadWaitingForCapture) {
    ASSERT_EQ(in->Open(), kMediaOk);
    ASSERT_EQ(in->Start(true), kMediaOk);
    std::atomic<int> result{-1};
    std::thread waiter([&] {
        WaveInBuffer* b = nullptr;
        result = in->GetBuffer(&b, -1);
    });
    in->Close();
    waiter.join();
    EXPECT_TRUE(result == kMediaNotOpen || result == kMediaNotStarted) << result;
}

TEST_F(WaveIn, EchoCancellationArgumentsAndDelayLine) {
    Ref<CWaveOutDevice> out{new CWaveOutDevice(3, 20, 8000, 1, 16, -1, backend)};
    EXPECT_EQ(in->StopEchoCancellation(), kMediaEchoState);
    EXPECT_EQ(in->StartEchoCancellation(out.p, 129), kMediaBadArgument);
    EXPECT_EQ(in->StartEchoCancellation(out.p, 0), kMediaBadArgument);
    EXPECT_EQ(in->StartEchoCancellation(nullptr, 100), kMediaBadArgument);
    ASSERT_EQ(in->StartEchoCancellation(out.p, 100), kMediaOk);
    EXPECT_EQ(in->DelayLineLength(), 2u);  // (100 / 2) / 20: captured audio leaves 40 ms late
    EXPECT_EQ(in->StartEchoCancellation(out.p, 100), kMediaEchoState);
    EXPECT_EQ(in->StopEchoCancellation(), kMediaOk);
    EXPECT_EQ(in->StopEchoCancellation(), kMediaEchoState);
}

TEST(WaveDevices, SpeakerVolumeIsClampedAndRemembered) {
    zarn::testsupport::TempHome home;
    auto backend = std::make_shared<GatedBackend>();
    backend->SetVolume(32767);
    EXPECT_EQ(SetSpeakerVolume(150, backend), 50);
    uint32_t v = 0;
    backend->GetVolume(v);
    EXPECT_EQ(v, 65535u);
    EXPECT_EQ(SetSpeakerVolume(-5, backend), 100);
    backend->GetVolume(v);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(SetSpeakerVolume(50, backend), 0);
    auto stored = zarn::platform::RegistryStore::Default()->GetDword(
        zarn::platform::RegRoot::CurrentUser, {"ControlPanel", "Volume"}, "Volume");
    EXPECT_EQ(stored, 32767u);
}

// ---------------------------------------------------------------- backends

std::vector<int16_t> Tone(size_t n, double hz, int amplitude = 8000) {
    std::vector<int16_t> s(n);
    for (size_t i = 0; i < n; ++i)
        s[i] = int16_t(amplitude * std::sin(2 * M_PI * hz * double(i) / 8000));
    return s;
}

TEST(AudioBackends, WavBackendCapturesTheFileAndPlaysIntoAnother) {
    zarn::testsupport::TempHome home;
    auto input = Tone(8000, 440);
    ASSERT_TRUE(zarn::media::WriteWavFile(home.File("in.wav"), input));
    BackendConfig config;
    config.name = "wav";
    config.captureFile = home.File("in.wav");
    config.playbackFile = home.File("out.wav");
    config.speed = 0;  // as fast as the file goes
    auto backend = zarn::media::CreateAudioBackend(config);
    ASSERT_STREQ(backend->Name(), "wav");

    Ref<CWaveInDevice> in{new CWaveInDevice(4, 20, 8000, 1, 16, -1, backend)};
    Ref<CWaveOutDevice> out{new CWaveOutDevice(4, 20, 8000, 1, 16, -1, backend)};
    ASSERT_EQ(in->Open(), kMediaOk);
    ASSERT_EQ(out->Open(), kMediaOk);
    ASSERT_EQ(in->Start(true), kMediaOk);
    std::vector<int16_t> captured;
    while (captured.size() < input.size()) {
        WaveInBuffer* b = nullptr;
        ASSERT_EQ(in->GetBuffer(&b, 5000), kMediaOk);
        WaveOutBuffer* o = nullptr;
        ASSERT_EQ(out->GetBuffer(&o, 5000), kMediaOk);
        std::memcpy(o->data, b->data, b->recorded);
        ASSERT_EQ(out->SubmitBuffer(o, b->recorded), kMediaOk);
        auto* s = reinterpret_cast<int16_t*>(b->data);
        captured.insert(captured.end(), s, s + b->recorded / 2);
        in->ReturnBuffer(b);
    }
    EXPECT_TRUE(std::equal(input.begin(), input.end(), captured.begin()));
    // Closing drops what is still queued: wait until every buffer has played.
    WaveOutBuffer* all[4];
    for (auto& o : all) ASSERT_EQ(out->GetBuffer(&o, 5000), kMediaOk);
    for (auto& o : all) out->ReleaseBuffer(o);
    in->Close();
    out->Close();
    std::vector<int16_t> played;
    ASSERT_TRUE(zarn::media::ReadWavFile(home.File("out.wav"), played));
    ASSERT_GE(played.size(), input.size());
    EXPECT_TRUE(std::equal(input.begin(), input.end(), played.begin()));
}

TEST(AudioBackends, ChoiceFollowsTheSettingAndFallsBackToNull) {
    zarn::testsupport::TempHome home;
    BackendConfig config;
    config.name = "no-such-backend";
    auto backend = zarn::media::CreateAudioBackend(config);
    ASSERT_TRUE(backend);  // by priority: ALSA where a card opens, else null
    auto names = zarn::media::AudioBackendNames();
    for (const char* n : {"alsa", "wav", "null", "echosim"})
        EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;

    auto store = zarn::platform::RegistryStore::Default();
    const zarn::platform::RegPath key{"SOFTWARE", "Quorel", "Voip"};
    ASSERT_TRUE(store->CreateKey(zarn::platform::RegRoot::LocalMachine, key));
    store->SetString(zarn::platform::RegRoot::LocalMachine, key, "AudioBackend", "echosim");
    unsetenv("ZARN_AUDIO_BACKEND");
    EXPECT_EQ(zarn::media::ConfiguredBackend().name, "echosim");
    setenv("ZARN_AUDIO_BACKEND", "null", 1);
    EXPECT_EQ(zarn::media::ConfiguredBackend().name, "null");
    EXPECT_STREQ(zarn::media::CreateAudioBackend(zarn::media::ConfiguredBackend())->Name(), "null");
    unsetenv("ZARN_AUDIO_BACKEND");
}

TEST(AudioBackends, AlsaOpensItsNullDevice) {
    BackendConfig config;
    config.name = "alsa";
    config.device = "null";
    auto backend = zarn::media::CreateAudioBackend(config);
    if (std::string(backend->Name()) != "alsa")
        GTEST_SKIP() << "ALSA's \"null\" device does not open here";
    Ref<CWaveOutDevice> out{new CWaveOutDevice(3, 20, 8000, 1, 16, -1, backend)};
    Ref<CWaveInDevice> in{new CWaveInDevice(3, 20, 8000, 1, 16, -1, backend)};
    ASSERT_EQ(out->Open(), kMediaOk);
    ASSERT_EQ(in->Open(), kMediaOk);
    WaveOutBuffer* o = nullptr;
    ASSERT_EQ(out->GetBuffer(&o, 1000), kMediaOk);
    ASSERT_EQ(out->SubmitBuffer(o, o->capacity), kMediaOk);
    ASSERT_EQ(in->Start(true), kMediaOk);
    WaveInBuffer* b = nullptr;
    ASSERT_EQ(in->GetBuffer(&b, 2000), kMediaOk);
    in->ReturnBuffer(b);
    out->Reset();
    in->Close();
    out->Close();
}

// With echo cancellation on, the delay line holds captured audio back by
// n = (tail / 2) / buffer ms buffers (the near end comes from the echo-
// simulating backend's file).
// With their own threads and on one shared driver thread (which holds a
// captured buffer back until the playback of its moment has been tapped).
class DelayLine : public testing::TestWithParam<bool> {};

TEST_P(DelayLine, HoldsCaptureBackByNBuffers) {
    zarn::testsupport::TempHome home;
    std::vector<int16_t> near(3200, 0);
    near[1000] = 20000;  // a click 125 ms in
    ASSERT_TRUE(zarn::media::WriteWavFile(home.File("near.wav"), near));
    BackendConfig config;
    config.name = "echosim";
    config.captureFile = home.File("near.wav");
    config.speed = 4;
    auto backend = zarn::media::CreateAudioBackend(config);
    Ref<CWaveInDevice> in{new CWaveInDevice(4, 20, 8000, 1, 16, -1, backend)};
    Ref<CWaveOutDevice> out{new CWaveOutDevice(4, 20, 8000, 1, 16, -1, backend)};
    if (GetParam()) {
        auto driver = std::make_shared<CWaveDriver>();
        in->SetDriver(driver);
        out->SetDriver(driver);
    }
    ASSERT_EQ(in->Open(), kMediaOk);
    ASSERT_EQ(out->Open(), kMediaOk);
    ASSERT_EQ(in->Served(), GetParam());
    ASSERT_EQ(in->StartEchoCancellation(out.p, 100), kMediaOk);
    ASSERT_EQ(in->Start(true), kMediaOk);
    std::vector<int16_t> captured;
    while (captured.size() < near.size()) {
        WaveInBuffer* b = nullptr;
        ASSERT_EQ(in->GetBuffer(&b, 5000), kMediaOk);
        auto* s = reinterpret_cast<int16_t*>(b->data);
        captured.insert(captured.end(), s, s + b->recorded / 2);
        in->ReturnBuffer(b);
    }
    in->Close();
    out->Close();
    size_t peak =
        size_t(std::max_element(captured.begin(), captured.end(),
                                [](int16_t a, int16_t b) { return std::abs(a) < std::abs(b); }) -
               captured.begin());
    EXPECT_NEAR(double(peak), 1000.0 + 2 * 160, 20.0);  // two buffers of 20 ms late
}
INSTANTIATE_TEST_SUITE_P(AudioBackends, DelayLine, testing::Bool(), [](const auto& info) {
    return info.param ? "SharedDriver" : "OwnThreads";
});

// Polls the condition for up to 20 s; its last value.
template <typename Condition>
bool WaitFor(Condition condition) {
    for (int i = 0; i < 20000 && !condition(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return condition();
}

// One more client of a shared driver, which makes its thread take, on
// request, a turn that begins after every wake-up given so far.
struct TurnWatch final : CWaveDriver::Client {
    explicit TurnWatch(std::shared_ptr<CWaveDriver> d) : driver(std::move(d)) {
        driver->Attach(this, false);
    }
    ~TurnWatch() { driver->Detach(this); }
    void Service(zarn::media::PcmWait&) override {
        const int turn = ++turns;
        if (!asked.exchange(false)) return;
        // Woken from within the turn: the wait after it takes every earlier
        // wake-up along, and the next turn begins after them all.
        until = turn + 1;
        driver->Wake();
    }

    std::shared_ptr<CWaveDriver> driver;
    std::atomic<bool> asked{false};
    std::atomic<int> turns{0};
    std::atomic<int> until{INT_MAX};
};

// A phone's playback and capture on one shared driver thread over a paced
// file backend, as a call has them.
class SharedDriver : public testing::Test {
protected:
    SharedDriver() {
        BackendConfig config;
        config.name = "null";
        config.speed = 4;
        backend = zarn::media::CreateAudioBackend(config);
        out.p->SetDriver(driver);
        in.p->SetDriver(driver);
    }
    // Returns once the thread has made a turn that began after every wake-up
    // given before the call: when no device asked it for a time in that
    // turn, it sleeps until a device wakes it.
    void WaitUntilAsleep() {
        watch.until = INT_MAX;
        watch.asked = true;
        driver->Wake();
        ASSERT_TRUE(WaitFor([&] { return watch.turns >= watch.until; }));
    }
    // Takes n captured buffers and gives them back.
    void Capture(int n) {
        for (int i = 0; i < n; ++i) {
            WaveInBuffer* b = nullptr;
            ASSERT_EQ(in->GetBuffer(&b, 10000), kMediaOk) << "buffer " << i;
            EXPECT_EQ(b->recorded, 320u);
            in->ReturnBuffer(b);
        }
    }
    // Plays n buffers, one after the other, each with `done` as its completion.
    void Play(int n, Completion& done) {
        for (int i = 0; i < n; ++i) {
            WaveOutBuffer* b = nullptr;
            ASSERT_EQ(out->GetBuffer(&b, 10000), kMediaOk) << "buffer " << i;
            b->SetCompletion(&Completion::Fn, &done, uint32_t(i));
            ASSERT_EQ(out->SubmitBuffer(b, 320), kMediaOk);
        }
    }

    std::shared_ptr<zarn::media::IAudioBackend> backend;
    std::shared_ptr<CWaveDriver> driver = std::make_shared<CWaveDriver>();
    TurnWatch watch{driver};
    Ref<CWaveOutDevice> out{new CWaveOutDevice(4, 20, 8000, 1, 16, -1, backend)};
    Ref<CWaveInDevice> in{new CWaveInDevice(4, 20, 8000, 1, 16, -1, backend)};
};

// Each side wakes the shared thread when it gets work while the other side
// has none to give: capture with playback idle, playback with capture
// stopped (the thread asleep), capture again with playback closed.
TEST_F(SharedDriver, EachSideKeepsRunningWhileTheOtherStops) {
    ASSERT_EQ(out->Open(), kMediaOk);
    ASSERT_EQ(in->Open(), kMediaOk);
    ASSERT_TRUE(out->Served());
    ASSERT_TRUE(in->Served());
    ASSERT_EQ(in->Start(true), kMediaOk);
    Capture(5);
    ASSERT_EQ(in->Start(false), kMediaOk);
    WaitUntilAsleep();
    Completion done;
    Play(8, done);
    WaitFor([&] { return done.calls == 8; });
    EXPECT_EQ(done.calls, 8);
    out->Close();
    ASSERT_EQ(in->Start(true), kMediaOk);
    Capture(5);
    in->Close();
}

// A call's capture device goes (a codec change reopens it) while playback
// goes on: the shared thread no longer serves it and plays on.
TEST_F(SharedDriver, ReleasingTheCaptureLeavesThePlaybackPlaying) {
    ASSERT_EQ(out->Open(), kMediaOk);
    ASSERT_EQ(in->Open(), kMediaOk);
    ASSERT_EQ(in->Start(true), kMediaOk);
    Capture(2);
    Completion done;
    Play(2, done);
    std::exchange(in.p, nullptr)->Release();
    EXPECT_EQ(driver->ClientCount(), 2u);  // the playback and the watch
    Play(6, done);
    EXPECT_TRUE(WaitFor([&] { return done.calls == 8; })) << done.calls;
}

// Closing a device waits for a completion the shared thread is running, so
// that nothing the completion uses goes away under it.
TEST_F(SharedDriver, CloseWaitsForACompletionInProgress) {
    struct Slow {
        std::atomic<bool> entered{false}, closing{false}, finished{false};
        static void Fn(void* c, uint32_t, const uint8_t*, uint32_t, uint32_t) {
            auto* self = static_cast<Slow*>(c);
            self->entered = true;
            WaitFor([&] { return self->closing.load(); });
            // Room for a close that does not wait to come back first.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            self->finished = true;
        }
    } slow;
    ASSERT_EQ(out->Open(), kMediaOk);
    ASSERT_EQ(in->Open(), kMediaOk);
    ASSERT_EQ(in->Start(true), kMediaOk);
    WaveOutBuffer* b = nullptr;
    ASSERT_EQ(out->GetBuffer(&b, 0), kMediaOk);
    b->SetCompletion(&Slow::Fn, &slow, 0);
    ASSERT_EQ(out->SubmitBuffer(b, 320), kMediaOk);
    ASSERT_TRUE(WaitFor([&] { return slow.entered.load(); }));
    slow.closing = true;
    out->Close();
    EXPECT_TRUE(slow.finished);
    Capture(3);  // the shared thread serves the capture on
    in->Close();
}

}  // namespace
