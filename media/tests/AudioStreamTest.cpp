/*
 * Exercises the playback and capture streams on backends that need no sound hardware. The playback
 * tests use a gated backend, so submitted audio stays queued and its milliseconds can be counted
 * until the test lets it through. The capture tests read WAV files and check packet sizes, silence
 * handling and the carrying over of partial codec frames. The round-trip tests join both halves: a
 * file is captured, encoded, passed through the jitter buffer, decoded and played into a second
 * file, which is then correlated with the first. Stream objects are reference counted and are
 * given back with Release.
 */
#include "AudioStreams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "DeviceRef.h"
#include "GatedBackend.h"
#include "JitterBuffer.h"
#include "TempHome.h"
#include "TestAudio.h"
#include "WavFile.h"

using zarn::media::BackendConfig;
using zarn::testaudio::GatedBackend;
using zarn::testaudio::Ref;

namespace {

// Collects the values a stream reports to a listener. The lock lets Fn run on a different thread
// from the test that reads the list.
struct Listener {
    std::vector<uint32_t> values;
    std::mutex lock;
    static void Fn(void* c, uint32_t value, const uint8_t*, uint32_t, uint32_t) {
        auto* self = static_cast<Listener*>(c);
        std::lock_guard guard(self->lock);
        self->values.push_back(value);
    }
};

TEST(AudioGain, PercentageAndSampleArithmetic) {
    std::vector<int16_t> s{1000, -1000, 1, -1};
    auto* bytes = reinterpret_cast<uint8_t*>(s.data());
    ASSERT_EQ(ApplyGain(bytes, 4, 50), kMediaOk);
    EXPECT_EQ(s[0], 500);
    EXPECT_EQ(s[1], -500);
    // Byte offset 4 is the third sample, so the first two keep their earlier result. At 33 % the
    // products are 33 and -33; dividing by 100 gives 0 and -1, so the result rounds down and not
    // towards zero.
    ASSERT_EQ(ApplyGain(bytes + 4, 4, 33), kMediaOk);
    EXPECT_EQ(s[2], 0);
    EXPECT_EQ(s[3], -1);
    // A percentage above 100 is refused before any sample is touched, which the next check
    // confirms.
    EXPECT_EQ(ApplyGain(bytes, 4, 101), kMediaBadArgument);
    EXPECT_EQ(s[0], 500);
}

// Member order matters: the backend must exist before the stream that takes it, and the stream
// before its device is fetched. The device pointer is borrowed, so only the stream is released.
class PlayStream : public testing::Test {
protected:
    std::shared_ptr<GatedBackend> backend = std::make_shared<GatedBackend>();
    Ref<CAudioPlayStream> stream{new CAudioPlayStream(20, 8000, 1, backend)};
    CWaveOutDevice* device = stream->Device();
};

TEST_F(PlayStream, DecodesIntoBuffersAndDropsWhatCannotBeDecoded) {
    // One A-law byte is one sample, so 320 bytes at 8000 Hz are 40 ms and fill two 20-ms buffers
    // of 160 samples.
    std::vector<uint8_t> alaw(320, 0xD5);
    uint32_t consumed = 0;
    ASSERT_EQ(stream->Play(1, 1, alaw.data(), 320, 0, &consumed, 20), kMediaOk);
    EXPECT_EQ(consumed, 320u);
    EXPECT_EQ(device->QueuedMs(), 40);  // two buffers of 320 PCM bytes

    std::vector<uint8_t> g729(28, 0x55);
    ASSERT_EQ(stream->Play(2, 3, g729.data(), 28, 0, &consumed, 20), kMediaOk);
    // A G.729 frame is 10 bytes for 10 ms: 28 bytes give 20 ms of audio, yet the consumed count
    // includes the 8 leftover bytes, so a caller must not expect to offer them again.
    EXPECT_EQ(consumed, 28u);  // two frames decoded, 8 bytes dropped
    EXPECT_EQ(device->QueuedMs(), 60);

    // Less than one G.729 frame: nothing decodes, and the buffer taken for
    // it goes back to the device instead of being lost.
    ASSERT_EQ(stream->Play(2, 3, g729.data(), 5, 0, &consumed, 20), kMediaOk);
    EXPECT_EQ(device->QueuedMs(), 60);
    // Three of the six buffers hold the 60 ms queued so far. Getting the other three without
    // waiting proves that the failed decode kept none of them.
    WaveOutBuffer* b[3];
    for (auto& x : b) EXPECT_EQ(device->GetBuffer(&x, 0), kMediaOk);
    for (auto& x : b) device->ReleaseBuffer(x);

    EXPECT_EQ(stream->Play(3, 3, g729.data(), 20, 0, &consumed, 20), kMediaBadArgument);
    EXPECT_EQ(stream->Play(1, 1, nullptr, 20, 0, &consumed, 20), kMediaBadArgument);
    EXPECT_EQ(device->QueuedMs(), 60);
    // With every buffer in the device, a play that cannot wait is refused.
    for (int i = 0; i < 3; ++i) stream->Play(1, 1, alaw.data(), 160, 0, nullptr, 20);
    EXPECT_EQ(stream->Play(1, 1, alaw.data(), 160, 0, nullptr, 20), kMediaNoPlayBuffer);
}

TEST_F(PlayStream, SilenceAndListeners) {
    Listener heard;
    // The listener lives on this test's stack while the stream belongs to the fixture, so it has
    // to be removed before the function ends.
    stream->AddListener(&Listener::Fn, &heard);
    ASSERT_EQ(stream->PlaySilence(20, 0, 0), kMediaOk);
    EXPECT_EQ(device->QueuedMs(), 20);
    // Zero milliseconds succeeds but queues nothing and reports nothing, which is why the listener
    // ends up with a single value.
    ASSERT_EQ(stream->PlaySilence(0, 0, 0), kMediaOk);
    EXPECT_EQ(device->QueuedMs(), 20);
    backend->Let(1);
    WaveOutBuffer* all[6];  // all six back once the silence has played
    // Waiting for the sixth buffer also synchronises the test: the checks below rely on the
    // silence having been written and reported by then.
    for (auto& x : all) ASSERT_EQ(device->GetBuffer(&x, 5000), kMediaOk);
    for (auto& x : all) device->ReleaseBuffer(x);
    stream->RemoveListener(&Listener::Fn, &heard);
    std::lock_guard guard(heard.lock);
    EXPECT_EQ(heard.values, std::vector<uint32_t>{20});
    // 20 ms at 8000 Hz are 160 samples of two bytes, written as one block of 320.
    EXPECT_EQ(backend->Written(), std::vector<size_t>{320});
}

TEST_F(PlayStream, GainSetting) {
    EXPECT_EQ(stream->Gain(true, 50), kMediaOk);
    EXPECT_EQ(stream->Gain(true, 101), kMediaBadArgument);
    EXPECT_EQ(stream->Gain(true, 100), kMediaOk);
    EXPECT_EQ(stream->Gain(false, 50), kMediaOk);
}

// ---------------------------------------------------------------- capture

std::shared_ptr<zarn::media::IAudioBackend> FileBackend(const std::string& capture,
                                                        const std::string& playback, double speed) {
    BackendConfig config;
    config.name = "wav";
    config.captureFile = capture;
    config.playbackFile = playback;
    config.speed = speed;
    return zarn::media::CreateAudioBackend(config);
}

TEST(RecordStream, OpensForItsCodecAndSizesPackets) {
    auto backend = std::make_shared<GatedBackend>();
    Ref<CAudioRecordStream> rec{new CAudioRecordStream(backend)};
    uint8_t out[64];
    uint32_t bytes = 0;
    // Before a successful Open, both encoding and starting are refused as bad arguments; once open
    // but not started, encoding fails with kMediaNotStarted instead.
    EXPECT_EQ(rec->EncodePacket(1, out, sizeof out, &bytes, 0), kMediaBadArgument);
    EXPECT_EQ(rec->StartCapture(true), kMediaBadArgument);
    EXPECT_EQ(rec->Open(3, 20, 8000, 1), kMediaBadArgument);
    EXPECT_EQ(rec->BytesPerPacket(), 0u);
    ASSERT_EQ(rec->Open(1, 20, 8000, 1), kMediaOk);
    // 20 ms are 160 samples at one byte each for codec class 1, but two 10-byte frames for class
    // 2. The second Open on the same object replaces the first size.
    EXPECT_EQ(rec->BytesPerPacket(), 160u);
    ASSERT_EQ(rec->Open(2, 20, 8000, 1), kMediaOk);
    EXPECT_EQ(rec->BytesPerPacket(), 20u);
    EXPECT_EQ(rec->EncodePacket(3, out, sizeof out, &bytes, 0), kMediaNotStarted);
    EXPECT_EQ(rec->EchoCancellation(1, nullptr, 100), kMediaBadArgument);
    EXPECT_EQ(rec->EchoCancellation(0, nullptr, 100), kMediaNoMemory);
    EXPECT_EQ(rec->EchoCancellation(0, nullptr, 0), kMediaEchoState);
}

TEST(RecordStream, SilenceIsNotEncodedWithVadOnAndItsBufferGoesBack) {
    zarn::testsupport::TempHome home;
    // 16000 zero samples last 2 s at 8000 Hz, more than the 90 packets of 20 ms (1.8 s) read
    // below.
    ASSERT_TRUE(zarn::media::WriteWavFile(home.File("zeros.wav"), std::vector<int16_t>(16000, 0)));
    Ref<CAudioRecordStream> rec{new CAudioRecordStream(FileBackend(home.File("zeros.wav"), "", 0))};
    ASSERT_EQ(rec->Open(1, 20, 8000, 1), kMediaOk);
    rec->Vad(true);
    ASSERT_EQ(rec->StartCapture(true), kMediaOk);
    uint8_t out[200];
    int speech = 0, silent = 0;
    for (int i = 0; i < 90; ++i) {  // 6 device buffers, so they must keep coming back
        // Starts at a value no valid packet has, so a silent packet counts only if EncodePacket
        // really stores 0; an untouched 99 would fail the size check.
        uint32_t bytes = 99;
        ASSERT_EQ(rec->EncodePacket(1, out, sizeof out, &bytes, 5000), kMediaOk);
        (bytes ? speech : silent)++;
        if (bytes) {
            EXPECT_EQ(bytes, 160u);
        }
    }
    EXPECT_GT(speech, 0);  // the detector starts out hearing speech and holds it a while
    EXPECT_GT(silent, 0);
}

TEST(RecordStream, G729PeriodOfTwentyFiveMsLosesNoAudio) {
    zarn::testsupport::TempHome home;
    std::vector<int16_t> tone(16000);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = int16_t(6000 * std::sin(0.3 * double(i)));
    ASSERT_TRUE(zarn::media::WriteWavFile(home.File("tone.wav"), tone));
    Ref<CAudioRecordStream> rec{new CAudioRecordStream(FileBackend(home.File("tone.wav"), "", 0))};
    ASSERT_EQ(rec->Open(2, 25, 8000, 1), kMediaOk);
    ASSERT_EQ(rec->StartCapture(true), kMediaOk);
    uint8_t out[64];
    uint32_t total = 0;
    for (int i = 0; i < 40; ++i) {  // 1000 ms
        uint32_t bytes = 0;
        ASSERT_EQ(rec->EncodePacket(3, out, sizeof out, &bytes, 5000), kMediaOk);
        // A 25-ms period is two and a half frames. The first packet takes two frames and leaves 5
        // ms; with the next 25 ms that makes 30 ms, or three frames, so sizes of 20 and 30 bytes
        // are both right.
        EXPECT_TRUE(bytes == 20 || bytes == 30) << bytes;
        total += bytes;
    }
    EXPECT_GE(total, 990u);  // 100 frames of 10 ms, less at most one carried over
}

// ---------------------------------------------------------------- round trip

// Best normalised correlation of each 200-ms window of `in` (that holds
// signal) with `out` at any lag up to 600 ms; the median over the windows.
double MedianWindowCorrelation(const std::vector<int16_t>& in, const std::vector<int16_t>& out) {
    // Normalising by both energies makes the result independent of playback level; 1 means the
    // same waveform. Searching the lags absorbs the unknown delay of the jitter buffer and the
    // devices.
    const size_t window = 1600, maxLag = 4800;
    std::vector<double> best;
    for (size_t w = 0; w + window <= in.size(); w += window) {
        double ex = 0;
        for (size_t i = w; i < w + window; ++i) ex += double(in[i]) * in[i];
        if (ex < double(window) * 500.0 * 500.0) continue;  // too quiet to judge
        // Starts at 0, so a window whose audio is missing from the output scores 0 and pulls the
        // median down instead of being skipped.
        double top = 0;
        for (size_t lag = 0; lag <= maxLag && w + lag + window <= out.size(); ++lag) {
            double xy = 0, ey = 0;
            for (size_t i = 0; i < window; ++i) {
                double y = out[w + lag + i];
                xy += double(in[w + i]) * y;
                ey += y * y;
            }
            if (ey > 0) top = std::max(top, xy / std::sqrt(ex * ey));
        }
        best.push_back(top);
    }
    if (best.empty()) return 0;
    std::sort(best.begin(), best.end());
    // The median tolerates a few windows spoiled by a late buffer, while damage to more than half
    // of them still shows.
    return best[best.size() / 2];
}

std::vector<int16_t> TestSignal(const std::string& folder) {
    auto speech = zarn::testaudio::SpeakSentences(
        folder, "The quick brown fox jumps over the lazy dog. Voice travels as packets.");
    if (speech.size() >= 16000) return speech;
    // No speech synthesiser: a voiced sound with a moving pitch and syllables.
    std::vector<int16_t> s(24000);
    double phase = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        double t = double(i) / 8000;
        // The phase is accumulated so that the pitch can glide between 100 and 180 Hz without
        // jumps. The twelfth harmonic then reaches at most 2160 Hz, below the 4000-Hz limit of
        // this sample rate.
        phase += 2 * M_PI * (140 + 40 * std::sin(2 * M_PI * 0.7 * t)) / 8000;
        double v = 0;
        for (int h = 1; h <= 12; ++h) v += std::sin(h * phase) / h;
        double envelope = 0.55 + 0.45 * std::sin(2 * M_PI * 3 * t);
        // The envelope runs from 0.1 to 1.0 and the harmonic sum cannot exceed about 3.1, so the
        // peak stays under 15600 and fits 16 bits.
        s[i] = int16_t(5000 * envelope * v);
    }
    return s;
}

// Capture from a file, encode, put into the jitter buffer, decode and play
// into a file, on devices paced twice as fast as real time (faster leaves a
// loaded sanitizer build too little time per device buffer).
double RoundTrip(int codecClass, int variant, uint32_t packetMs) {
    // Uses EXPECT throughout because ASSERT can only be used in a function returning void.
    zarn::testsupport::TempHome home;
    auto input = TestSignal(home.Path());
    EXPECT_TRUE(zarn::media::WriteWavFile(home.File("in.wav"), input));
    constexpr double kSpeed = 2;
    auto playBackend = FileBackend("", home.File("out.wav"), kSpeed);
    auto capBackend = FileBackend(home.File("in.wav"), "", kSpeed);
    // Held as plain pointers, not Ref, because both streams must be released before the output
    // file is read.
    auto* play = new CAudioPlayStream(20, 8000, 1, playBackend);
    auto* rec = new CAudioRecordStream(capBackend);
    EXPECT_EQ(rec->Open(codecClass, packetMs, 8000, 1), kMediaOk);
    {
        // The inner block destroys the jitter buffer, which was given the play stream, before that
        // stream is released.
        CJitterBuffer jb(8, 20, nullptr, playBackend->Clock(), play, true);
        EXPECT_EQ(jb.Start(), kMediaOk);
        EXPECT_EQ(jb.Play(), kMediaOk);
        EXPECT_EQ(rec->StartCapture(true), kMediaOk);
        // Large enough for the biggest packet used here: 60 ms of mu-law is 480 bytes.
        uint8_t packet[512];
        uint32_t end = 1000;
        for (size_t n = 0; n < input.size() / (packetMs * 8); ++n) {
            uint32_t bytes = 0;
            EXPECT_EQ(rec->EncodePacket(variant, packet, sizeof packet, &bytes, 5000), kMediaOk);
            // Advances even when the packet is empty, so that the times given to Put keep
            // following the captured audio.
            end += packetMs;
            if (bytes) jb.Put(codecClass, variant, packet, bytes, end);
        }
        rec->StartCapture(false);
        // Let what is queued play out: the target and the device buffers.
        std::this_thread::sleep_for(std::chrono::milliseconds(int(400 / kSpeed)));
        jb.Stop();
    }
    rec->Release();
    play->Release();  // closes the device and finishes the file
    std::vector<int16_t> output;
    EXPECT_TRUE(zarn::media::ReadWavFile(home.File("out.wav"), output));
    return MedianWindowCorrelation(input, output);
}

TEST(RoundTrip, G711ALawReproducesTheSignal) { EXPECT_GT(RoundTrip(1, 1, 20), 0.95); }
TEST(RoundTrip, G711MuLawSixtyMsPacketsReproducesTheSignal) {
    EXPECT_GT(RoundTrip(1, 2, 60), 0.95);
}
// G.729 models speech rather than keeping the waveform, hence a much lower limit than for G.711.
TEST(RoundTrip, G729ReproducesTheSignal) { EXPECT_GT(RoundTrip(2, 3, 20), 0.6); }

}  // namespace
