#pragma once
// The playback stream (decode, gain, play, tell listeners) and the capture
// stream (capture, voice-activity detection, gain, encode): each joins a codec
// to a wave device.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "AudioCodec.h"
#include "AudioResults.h"
#include "RefCounted.h"
#include "VoiceActivityDetector.h"
#include "WaveDevice.h"

// Law flag for the codec calls: A-law for class 1 with variant 1, else mu-law.
int LawFlag(int codecClass, int variant);
// Applies the gain [%] to n bytes of 16-bit samples; 87 for a percentage over 100.
int ApplyGain(uint8_t* data, uint32_t bytes, int percentage);
// A codec of the class (1 G.711, 2 G.729); null for any other class.
std::unique_ptr<CAudioCodec> MakeCodec(int codecClass);

// What the jitter buffer's playout thread plays into.
class IAudioPlaySink {
public:
    using Listener = WaveCompletionFn;
    virtual ~IAudioPlaySink() = default;
    virtual int Play(int codecClass, int variant, const uint8_t* data, uint32_t length,
                     int timeoutMs, uint32_t* consumed, uint32_t completionValue) = 0;
    virtual int PlaySilence(int ms, int timeoutMs, uint32_t completionValue) = 0;
    virtual int Flush() = 0;
    virtual void AddListener(Listener fn, void* context) = 0;
    virtual void RemoveListener(Listener fn, void* context) = 0;
};

class CAudioPlayStream : public CRefCounted, public IAudioPlaySink {
public:
    // Makes and opens a wave-out device of 6 buffers of bufferMs, served by
    // `driver` (null: a driver thread of its own).
    CAudioPlayStream(uint32_t bufferMs, uint32_t rate, uint16_t channels,
                     std::shared_ptr<zarn::media::IAudioBackend> backend = nullptr,
                     std::shared_ptr<CWaveDriver> driver = nullptr);

    int SelectCodec(int codecClass);
    int Play(int codecClass, int variant, const uint8_t* data, uint32_t length, int timeoutMs,
             uint32_t* consumed, uint32_t completionValue) override;
    int PlaySilence(int ms, int timeoutMs, uint32_t completionValue) override;
    int Gain(bool on, int percentage);
    int Flush() override;
    void AddListener(Listener fn, void* context) override;
    void RemoveListener(Listener fn, void* context) override;

    CWaveOutDevice* Device() { return m_device; }

private:
    ~CAudioPlayStream() override;
    static void Dispatch(void* context, uint32_t value, const uint8_t* data, uint32_t capacity,
                         uint32_t durationMs);

    // Used by the playout thread only (Play, PlaySilence, SelectCodec).
    CWaveOutDevice* m_device = nullptr;  // reference held
    int m_codecClass = 0;
    std::unique_ptr<CAudioCodec> m_codec;
    uint32_t m_rate;
    uint16_t m_channels;
    uint32_t m_bufferMs;
    // Set by the session's receive thread, read by the playout thread.
    std::atomic<bool> m_gainOn{false};
    std::atomic<int> m_gain{100};  // [%]

    std::mutex m_listenerLock;  // guards m_listeners; held while they are called
    std::vector<std::pair<Listener, void*>> m_listeners;
};

class CAudioRecordStream : public CRefCounted {
public:
    // Its wave-in devices are served by `driver` (null: threads of their own).
    explicit CAudioRecordStream(std::shared_ptr<zarn::media::IAudioBackend> backend = nullptr,
                                std::shared_ptr<CWaveDriver> driver = nullptr);

    int Open(int codecClass, uint32_t packetMs, uint32_t rate, uint16_t channels);
    // Coded bytes of one packet: 160 for 20 ms of G.711, 20 for 20 ms of G.729.
    uint32_t BytesPerPacket() const;
    int StartCapture(bool start);
    // Encodes one captured buffer; `bytes` is 0 when the detector found it silent.
    int EncodePacket(int variant, uint8_t* output, uint32_t capacity, uint32_t* bytes,
                     int timeoutMs);
    int Gain(bool on, int percentage);
    void Vad(bool on) { m_vadOn = on; }
    // flag must be 0; tail 0 stops cancellation.
    int EchoCancellation(int flag, CAudioPlayStream* playback, int tailMs);

    CWaveInDevice* Device() { return m_device; }
    // Given to every capture device the stream opens.
    void SetCapturedHandler(WaveCapturedFn fn, void* context) {
        m_capturedFn = fn;
        m_capturedContext = context;
    }

private:
    ~CAudioRecordStream() override;
    void CloseLocked();

    // The session's send lock serialises every call.
    std::shared_ptr<zarn::media::IAudioBackend> m_backend;
    std::shared_ptr<CWaveDriver> m_driver;
    WaveCapturedFn m_capturedFn = nullptr;
    void* m_capturedContext = nullptr;
    CWaveInDevice* m_device = nullptr;  // reference held
    int m_codecClass = 0;
    std::unique_ptr<CAudioCodec> m_codec;
    uint32_t m_packetMs = 0;
    uint32_t m_rate = 0;
    uint16_t m_channels = 0;
    bool m_gainOn = false;
    int m_gain = 100;  // [%]
    bool m_vadOn = false;
    CVoiceActivityDetector m_vad;
    // PCM left over when the packet is not a whole number of codec frames
    // (a 25-ms G.729 period), carried into the next packet [bytes].
    std::vector<uint8_t> m_carry;
    uint32_t m_carryBytes = 0;
    std::vector<uint8_t> m_pcm;  // one packet plus the carry, sized at open
};
