/*
 * These tests play small WAV files through CWaveFilePlayer into a backend that writes its output
 * to a file, then compare that file sample by sample with what went in. A test calls UseBackend
 * first, sets the byte thresholds before Play, and reads the result back with Played once the
 * sound has ended. The wrapped output stream adds up the bytes written and raises an event at a
 * threshold, so a test waits for real progress instead of sleeping. A second threshold holds
 * writes back, which keeps a sound running until the player aborts it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "AudioBackend.h"
#include "Event.h"
#include "TempHome.h"
#include "WavFile.h"
#include "WavHeader.h"
#include "WaveFilePlayer.h"

using namespace zarn::media;
using zarn::platform::Event;
using zarn::testsupport::TempHome;

namespace {

using Samples = std::vector<int16_t>;

// The "wav" backend, watched: counts the output streams opened and the bytes
// played, signals once `signalAt` bytes have played, and can hold every write
// past `gateAt` bytes until the stream is aborted (a sound that never ends on
// its own). Volume changes are counted: the player must make none.
class WatchedBackend final : public IAudioBackend {
public:
    WatchedBackend(const std::string& playbackFile, double speed) {
        BackendConfig config;
        config.name = "wav";
        config.playbackFile = playbackFile;
        config.speed = speed;
        m_inner = CreateAudioBackend(config);
    }
    const char* Name() const override { return "watched"; }
    // An output is counted after the inner open has succeeded, so a failed open leaves `outputs`
    // unchanged. The stream keeps a reference to this backend and must not outlive it.
    std::unique_ptr<IPcmOutput> OpenOutput(const PcmFormat& format, int& error) override {
        auto inner = m_inner->OpenOutput(format, error);
        if (!inner) return nullptr;
        ++outputs;
        return std::make_unique<Output>(*this, std::move(inner));
    }
    std::unique_ptr<IPcmInput> OpenInput(const PcmFormat& format, int& error) override {
        return m_inner->OpenInput(format, error);
    }
    bool GetVolume(uint32_t& volume) override { return m_inner->GetVolume(volume); }
    bool SetVolume(uint32_t volume) override {
        ++volumeChanges;
        return m_inner->SetVolume(volume);
    }
    const zarn::platform::IClock& Clock() const override { return m_inner->Clock(); }

    std::atomic<int> outputs{0};
    std::atomic<int> volumeChanges{0};
    std::atomic<size_t> played{0};         // [bytes], all streams
    std::atomic<size_t> signalAt{1};       // [bytes]
    std::atomic<size_t> gateAt{SIZE_MAX};  // [bytes]
    Event reached{Event::Mode::Manual};

private:
    class Output final : public IPcmOutput {
    public:
        Output(WatchedBackend& owner, std::unique_ptr<IPcmOutput> inner)
            : m_owner(owner), m_inner(std::move(inner)) {}
        bool Write(const uint8_t* data, size_t bytes) override {
            // The check comes before the write, so a write that starts below the gate goes through
            // whole and may carry `played` past it. The next write waits here without looking at
            // `gateAt` again: raising the gate later does not free it, Abort does.
            if (m_owner.played >= m_owner.gateAt && !m_aborted.Wait()) return false;
            bool ok = m_inner->Write(data, bytes);
            // The bytes count whether or not the inner write succeeded. The new total comes from
            // the atomic add itself, so two streams writing at once cannot both miss the
            // threshold.
            if ((m_owner.played += bytes) >= m_owner.signalAt) m_owner.reached.Set();
            return ok;
        }
        // Setting the event frees a writer held at the gate. It is manual-reset, so later writes
        // pass the gate too until Resume.
        void Abort() override {
            m_aborted.Set();
            m_inner->Abort();
        }
        void Resume() override {
            m_aborted.Reset();
            m_inner->Resume();
        }

    private:
        WatchedBackend& m_owner;
        std::unique_ptr<IPcmOutput> m_inner;
        Event m_aborted{Event::Mode::Manual};
    };
    std::shared_ptr<IAudioBackend> m_inner;
};

// The step of 7 is odd, so 16-bit values repeat only after 65536 samples and a lost, doubled or
// shifted sample shows up. Sample 0 is -3000 and sample 999 is 3993; sample 7999 would be 52993
// and wraps to -12543.
Samples Ramp(size_t n) {
    Samples s(n);
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<int16_t>(i * 7 - 3000);
    return s;
}

// The members are destroyed in reverse order: the player goes before the fixture's hold on the
// backend, and both go before the home folder that has the files.
class Player : public ::testing::Test {
protected:
    void UseBackend(double speed) {
        m_backend = std::make_shared<WatchedBackend>(m_home.File("out.wav"), speed);
        m_player = std::make_unique<CWaveFilePlayer>(m_backend);
    }
    std::string Sound(const std::string& name, const Samples& samples) {
        std::string path = m_home.File(name);
        EXPECT_TRUE(WriteWavFile(path, samples));
        return path;
    }
    std::string RawFile(const std::string& name, const std::string& bytes) {
        std::string path = m_home.File(name);
        EXPECT_TRUE(zarn::testsupport::WriteFile(path, bytes));
        return path;
    }
    // What the last output stream wrote; the stream is closed once its sound has ended.
    Samples Played(PcmFormat* format = nullptr) {
        Samples s;
        ReadWavFile(m_home.File("out.wav"), s, format);
        return s;
    }
    // The limit of 20 s turns a player that never gets that far into a failure instead of a hang.
    void WaitReached() { ASSERT_TRUE(m_backend->reached.Wait(20000)); }

    TempHome m_home;
    std::shared_ptr<WatchedBackend> m_backend;
    std::unique_ptr<CWaveFilePlayer> m_player;
};

// Little-endian, as RIFF sizes are stored: 5 becomes the bytes 05 00 00 00.
std::string Le32(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

}  // namespace

TEST_F(Player, PlaysWhatTheFileHolds) {
    UseBackend(0);
    const Samples ramp = Ramp(1000);  // 125 ms: three device buffers
    const std::string header = MakeWavHeader({8000, 1, 16}, 2000);
    const std::string audio(reinterpret_cast<const char*>(ramp.data()), 2000);
    // A chunk between fmt and data is skipped, not played.
    const std::string withList =
        header.substr(0, 36) + "LIST" + Le32(5) + "abcde" + '\0' + header.substr(36) + audio;
    // Unsigned 8-bit samples are centred on 128 and widen as (v - 128) * 256: 0x80 gives 0, 0x00
    // gives -32768, 0xFF gives 32512 and 0x40 gives -16384. The explicit length 4 keeps the zero
    // byte in the string.
    const std::string eightBit =
        MakeWavHeader({8000, 2, 8}, 4) + std::string("\x80\x00\xFF\x40", 4);
    struct {
        const char* name;
        std::string path;
        Samples expected;
        uint16_t channels;
    } const cases[] = {
        {"16-bit mono", Sound("ramp.wav", ramp), ramp, 1},
        {"chunk before data", RawFile("list.wav", withList), ramp, 1},
        {"8-bit stereo widened", RawFile("eight.wav", eightBit), {0, -32768, 32512, -16384}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With flags 0 the call is expected to return after the sound has ended, which is why the
        // output file can be read right away.
        ASSERT_EQ(m_player->Play(c.path.c_str(), 0), 0);
        EXPECT_FALSE(m_player->IsPlaying());
        PcmFormat format;
        EXPECT_EQ(Played(&format), c.expected);
        EXPECT_EQ(format.channels, c.channels);
    }
}

TEST_F(Player, VolumeScalesTheSoundNotTheDevice) {
    UseBackend(0);
    // Half of 30001 is 15000.5, so the third sample pins down that the scaling drops the fraction.
    ASSERT_EQ(m_player->PlayWithVolume(Sound("v.wav", {1000, -2000, 30001}).c_str(), 0, 50), 0);
    EXPECT_EQ(Played(), (Samples{500, -1000, 15000}));
    ASSERT_EQ(m_player->PlayWithVolume(Sound("v.wav", {1000}).c_str(), 0, 150), 0);
    EXPECT_EQ(Played(), (Samples{1000}));  // at most as recorded
    EXPECT_EQ(m_backend->volumeChanges, 0);
}

// A malformed file is not an error to the caller: Play returns 0, and the output count shows that
// no device stream was opened for it.
TEST_F(Player, RefusedFilesPlayNothing) {
    UseBackend(0);
    std::string pcm = MakeWavHeader({8000, 1, 16}, 4);
    // Overwrites bytes in place, so the fields behind them keep their offsets: 20 format tag, 22
    // channels, 24 sample rate, 34 bits per sample, 36 the data chunk's id. Each case thus breaks
    // one field of a file that is otherwise complete.
    auto patched = [&](size_t at, const std::string& bytes) {
        std::string s = pcm + "abcd";
        return s.replace(at, bytes.size(), bytes);
    };
    const std::pair<const char*, std::string> bad[] = {
        {"empty", ""},
        {"not RIFF", patched(0, "RIFX")},
        {"float", patched(20, std::string("\x03\x00", 2))},
        {"three channels", patched(22, std::string("\x03\x00", 2))},
        {"rate 0", patched(24, std::string(4, '\0'))},
        {"24 bits", patched(34, std::string("\x18\x00", 2))},
        {"no data chunk", patched(36, "junk")},
        {"cut in fmt", pcm.substr(0, 30)},
    };
    for (const auto& [name, bytes] : bad) {
        SCOPED_TRACE(name);
        EXPECT_EQ(m_player->Play(RawFile("bad.wav", bytes).c_str(), 0), 0);
        EXPECT_FALSE(m_player->IsPlaying());
    }
    EXPECT_EQ(m_backend->outputs, 0);

    // Unlike malformed content, a null path and a missing file are reported through the return
    // value.
    EXPECT_EQ(m_player->Play(nullptr, 5), CWaveFilePlayer::kBadArgument);
    EXPECT_EQ(m_player->Play(m_home.File("missing.wav").c_str(), 5), 2);
    // A looping file without audio ends instead of spinning.
    EXPECT_EQ(m_player->Play(RawFile("silent.wav", pcm.substr(0, 40) + Le32(0)).c_str(),
                             CWaveFilePlayer::kLoop),
              0);
    EXPECT_FALSE(m_player->IsPlaying());
}

TEST_F(Player, LoopRepeatsTheAudioUntilStopped) {
    UseBackend(20);  // paced, so that the loop does not race far past the signal
    const Samples ramp = Ramp(500);
    // Five passes of 500 samples at 2 bytes each: the signal comes at 5000 bytes.
    m_backend->signalAt = 5 * ramp.size() * 2;
    ASSERT_EQ(m_player->Play(Sound("ring.wav", ramp).c_str(), 7), 0);
    WaitReached();
    EXPECT_TRUE(m_player->IsPlaying());
    m_player->Stop();
    EXPECT_FALSE(m_player->IsPlaying());
    Samples out = Played();
    ASSERT_GE(out.size(), 5 * ramp.size());
    // Stop may cut the last pass anywhere, so each sample is checked by its place in the pass:
    // output sample 1234 must equal ramp sample 234.
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], ramp[i % ramp.size()]) << i;
}

TEST_F(Player, StopEndsASoundMidFile) {
    UseBackend(0);
    const Samples ramp = Ramp(8000);  // 1 s; the device holds the rest back after 100 ms
    // 1600 bytes are 800 samples, 100 ms at 8000 Hz. With gate and signal at the same count, the
    // write that raises the signal is the last to pass freely, and Stop has to break off a sound
    // that still has data left.
    m_backend->gateAt = 1600;
    m_backend->signalAt = 1600;
    ASSERT_EQ(m_player->Play(Sound("long.wav", ramp).c_str(), 5), 0);
    WaitReached();
    m_player->Stop();
    EXPECT_FALSE(m_player->IsPlaying());
    Samples out = Played();
    ASSERT_LT(out.size(), ramp.size());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), ramp.begin()));
    m_player->Stop();  // idle: nothing
}

TEST_F(Player, BusyRefusesOrInterrupts) {
    UseBackend(0);
    // The gate keeps the first sound alive while all eight threads call Play, so a late caller
    // cannot find the player idle and start a second one.
    m_backend->gateAt = 800;  // the first sound never ends on its own
    const std::string first = Sound("first.wav", Ramp(8000));
    const std::string second = Sound("second.wav", {42, 43});

    // Many callers at once: exactly one sound starts.
    std::atomic<int> started{0}, busy{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i)
        callers.emplace_back([&] {
            int rc = m_player->Play(first.c_str(), CWaveFilePlayer::kAsync);
            (rc == 0 ? started : busy)++;
        });
    for (auto& t : callers) t.join();
    EXPECT_EQ(started, 1);
    EXPECT_EQ(busy, 7);
    EXPECT_TRUE(m_player->IsPlaying());

    // `played` runs on across streams, so with the old gate the second sound could be held at its
    // first write, and this call waits for its end.
    m_backend->gateAt = SIZE_MAX;
    EXPECT_EQ(m_player->Play(second.c_str(), CWaveFilePlayer::kStopCurrent), 0);
    EXPECT_FALSE(m_player->IsPlaying());
    // One stream for each sound that started; the seven refused callers opened none.
    EXPECT_EQ(m_backend->outputs, 2);
    EXPECT_EQ(Played(), (Samples{42, 43}));
}
