#pragma once
// Wave-out and wave-in devices: reference-counted, with a fixed pool of
// buffers each, over a backend of the audio device layer. A driver thread
// moves the buffers through the backend and makes the completion calls: the
// devices given one CWaveDriver (a phone's playback and capture) share its
// thread when their backend streams can move audio without blocking; any
// other open device runs a driver thread of its own. The wave-in
// device also carries the software echo cancellation: it taps every buffer its
// linked wave-out device has played as the far-end reference, delays captured
// audio through a short line of buffers and cancels the echo in it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "AudioBackend.h"
#include "AudioResults.h"
#include "Event.h"
#include "FixedRing.h"
#include "RefCounted.h"

struct EchoCancellerState;

// One thread serving several wave devices (a phone's playback and capture) in
// turns, without blocking in any: at every turn the playback devices are
// served first, so that a buffer that has played reaches the echo
// canceller's far-end queue before the capture of the same moment.
class CWaveDriver {
public:
    class Client {
    public:
        // Moves the device's buffers as far as possible without blocking and
        // adds what to wait for; called on the driver thread only.
        virtual void Service(zarn::media::PcmWait& wait) = 0;

    protected:
        ~Client() = default;
    };

    CWaveDriver();
    ~CWaveDriver();
    CWaveDriver(const CWaveDriver&) = delete;
    CWaveDriver& operator=(const CWaveDriver&) = delete;

    void Attach(Client* client, bool playback);
    // Returns when the driver is not serving the client and never will again.
    void Detach(Client* client);
    // Makes the thread serve its clients again (a device got work).
    void Wake() { m_wake.Set(); }
    // The clients attached now; not to be asked on the thread itself.
    size_t ClientCount();
    bool OnThread() const { return std::this_thread::get_id() == m_id; }

private:
    void Run();

    zarn::platform::Event m_wake{zarn::platform::Event::Mode::Manual};
    std::mutex m_lock;  // guards the lists and m_stop; held while clients are served
    std::vector<Client*> m_playback;
    std::vector<Client*> m_capture;
    bool m_stop = false;
    std::thread::id m_id;
    std::thread m_thread;
};

// Called when a submitted buffer has played (or was released unplayed).
using WaveCompletionFn = void (*)(void* context, uint32_t value, const uint8_t* data,
                                  uint32_t capacity, uint32_t durationMs);
// Called by a shared driver once captured buffers wait; false when it could
// not take them now (the buffer-ready event is signalled instead).
using WaveCapturedFn = bool (*)(void* context);
// Called with every buffer the device has finished, before its completion.
using WaveTapFn = void (*)(void* context, uint32_t playTimeMs, const uint8_t* data,
                           uint32_t capacity, uint32_t durationMs);

// One playback buffer. Between GetBuffer and SubmitBuffer/ReleaseBuffer the
// caller owns it; otherwise the device does (under its lock).
struct WaveOutBuffer {
    static constexpr uint16_t kTaken = 1;      // held by a caller
    static constexpr uint16_t kSubmitted = 2;  // queued to the device
    uint16_t flags = 0;
    uint8_t* data = nullptr;
    uint32_t capacity = 0;  // [bytes]
    uint32_t bytes = 0;     // submitted [bytes]
    uint32_t completionValue = 0;
    void* completionContext = nullptr;
    WaveCompletionFn completion = nullptr;
    uint32_t playTimeMs = 0;  // expected play time on the device clock [ms]
    uint32_t durationMs = 0;  // of the submitted bytes [ms]
    std::unique_ptr<uint8_t[]> storage;

    void SetCompletion(WaveCompletionFn fn, void* context, uint32_t value) {
        completion = fn;
        completionContext = context;
        completionValue = value;
    }
};

// What both wave devices are made of: format, buffer sizes and the backend.
class CWaveDevice : public CRefCounted {
public:
    uint32_t BufferBytes() const { return m_bufferBytes; }
    uint32_t BufferMs() const { return m_bufferMs; }
    uint32_t Rate() const { return m_format.rate; }
    const zarn::platform::IClock& DeviceClock() const { return m_backend->Clock(); }
    // Before Open: the driver whose thread serves the device (null: a thread
    // of its own).
    void SetDriver(std::shared_ptr<CWaveDriver> driver) { m_driver = std::move(driver); }
    // The open device is served by the shared driver.
    bool Served() const { return m_served; }

protected:
    // Buffer bytes = (buffer ms x rate / 1000) x block alignment; backend
    // null = the process's backend; deviceId -1 is the default device.
    CWaveDevice(uint32_t bufferCount, uint32_t bufferMs, uint32_t rate, uint16_t channels,
                uint16_t bits, int deviceId, std::shared_ptr<zarn::media::IAudioBackend> backend);
    ~CWaveDevice() override = default;
    // The device clock [ms].
    uint32_t NowMs() const;

    // Set at construction, then constant.
    const zarn::media::PcmFormat m_format;
    const uint32_t m_bufferMs;  // [ms]
    const uint32_t m_bufferCount;
    const uint32_t m_bufferBytes;  // [bytes]
    const int m_deviceId;
    const std::shared_ptr<zarn::media::IAudioBackend> m_backend;
    std::shared_ptr<CWaveDriver> m_driver;
    std::atomic<bool> m_served{false};  // set by Open, cleared by Close
};

class CWaveOutDevice : public CWaveDevice, private CWaveDriver::Client {
public:
    // deviceId -1 is the default device; backend null = the process's backend.
    CWaveOutDevice(uint32_t bufferCount, uint32_t bufferMs, uint32_t rate, uint16_t channels,
                   uint16_t bits, int deviceId = -1,
                   std::shared_ptr<zarn::media::IAudioBackend> backend = nullptr);

    virtual int Open();
    virtual void Close();
    // Waits up to timeoutMs (-1 forever) for a free buffer.
    virtual int GetBuffer(WaveOutBuffer** out, int timeoutMs);
    virtual int SubmitBuffer(WaveOutBuffer* buffer, uint32_t bytes);
    // Returns a taken buffer unplayed (its completion is called).
    virtual int ReleaseBuffer(WaveOutBuffer* buffer);
    virtual void OnBufferDone(WaveOutBuffer* buffer);
    // Drops every submitted buffer without its completion; buffers that a
    // caller holds stay with the caller.
    void Reset();

    bool IsOpen() const { return m_open; }
    // Set while a free buffer exists (manual-reset).
    zarn::platform::Event& BufferAvailableEvent() { return m_bufferAvailable; }
    int32_t QueuedMs() const { return m_queuedMs; }
    // The device tap; returns only when no call of the previous tap runs.
    void SetTap(WaveTapFn tap, void* context);

protected:
    ~CWaveOutDevice() override;

private:
    void DriverThread();
    void Service(zarn::media::PcmWait& wait) override;
    bool OnDriverThread() const;
    // Takes every submitted buffer back from the driver; `m_lock` held by `lock`.
    void DeviceReset(std::unique_lock<std::mutex>& lock);
    bool Owns(const WaveOutBuffer* buffer) const;

    zarn::platform::Event m_bufferAvailable{zarn::platform::Event::Mode::Manual};
    zarn::platform::Event m_closed{zarn::platform::Event::Mode::Manual, true};  // wakes waiters
    std::atomic<bool> m_open{false};
    std::atomic<int32_t> m_queuedMs{0};  // audio in the device [ms]

    // Open/Close/Reset are serialised by m_stateLock (taken before m_lock).
    std::mutex m_stateLock;
    std::unique_ptr<zarn::media::IPcmOutput> m_output;  // owned by the open device
    std::thread m_driverThread;

    mutable std::mutex m_lock;  // guards the buffers, the queues and the driver flags
    std::condition_variable m_driverWake;
    std::vector<std::unique_ptr<WaveOutBuffer>> m_all;
    zarn::media::FixedRing<WaveOutBuffer*> m_free;
    zarn::media::FixedRing<WaveOutBuffer*> m_device;  // submitted, played in order
    bool m_driverStop = false;
    bool m_driverBusy = false;       // the driver is writing or completing a buffer
    uint64_t m_resetGeneration = 0;  // a buffer taken back by a reset is not completed
    std::thread::id m_driverId;
    // The buffer the shared driver is playing in steps, and the generation it began in.
    WaveOutBuffer* m_inFlight = nullptr;
    uint64_t m_flightGeneration = 0;

    std::mutex m_tapLock;  // held while the tap runs, so that SetTap can wait for it
    WaveTapFn m_tap = nullptr;
    void* m_tapContext = nullptr;
};

// One capture buffer; between GetBuffer and ReturnBuffer the caller owns it.
struct WaveInBuffer {
    static constexpr uint16_t kInDevice = 1;  // given to the device
    static constexpr uint16_t kTaken = 2;     // held by a caller
    uint16_t flags = 0;
    uint8_t* data = nullptr;
    uint32_t capacity = 0;        // [bytes]
    uint32_t recorded = 0;        // [bytes]
    uint32_t captureStartMs = 0;  // device clock [ms]
    std::unique_ptr<uint8_t[]> storage;
};

// A PCM buffer of the echo delay line.
class CPcmBuffer : public CRefCounted {
public:
    explicit CPcmBuffer(uint32_t bytes) : m_data(new int16_t[bytes / 2]()), m_size(bytes) {}
    int16_t* Samples() { return m_data.get(); }
    uint32_t Size() const { return m_size; }  // [bytes]

private:
    ~CPcmBuffer() override = default;
    std::unique_ptr<int16_t[]> m_data;
    uint32_t m_size;
};

class CWaveInDevice : public CWaveDevice, private CWaveDriver::Client {
public:
    CWaveInDevice(uint32_t bufferCount, uint32_t bufferMs, uint32_t rate, uint16_t channels,
                  uint16_t bits, int deviceId = -1,
                  std::shared_ptr<zarn::media::IAudioBackend> backend = nullptr);

    virtual int Open();
    virtual void Close();
    virtual int Start(bool start);
    virtual int GetBuffer(WaveInBuffer** out, int timeoutMs);
    virtual int ReturnBuffer(WaveInBuffer* buffer);
    virtual int Reset();
    // Set while captured buffers wait (manual-reset); the send thread waits on it.
    virtual zarn::platform::Event& GetEvent() { return m_bufferReady; }
    // Before Open: the call made on a shared driver's thread when captured
    // buffers wait, in place of signalling the event (null: the event only).
    void SetCapturedHandler(WaveCapturedFn fn, void* context) {
        m_capturedFn = fn;
        m_capturedContext = context;
    }

    int StartEchoCancellation(CWaveOutDevice* waveOut, int tailMs);
    int StopEchoCancellation();

    bool IsOpen() const { return m_open; }
    bool IsStarted() const { return m_started; }
    bool EchoOn() const { return m_echoOn; }
    uint32_t DelayLineLength() const { return m_delayN; }

protected:
    ~CWaveInDevice() override;

private:
    struct FarChunk {
        std::vector<int16_t> samples;  // sized once when echo starts
        uint32_t count = 0;            // samples held
        uint32_t playTimeMs = 0;
        uint32_t durationMs = 0;
    };

    static void FarEndTap(void* context, uint32_t playTimeMs, const uint8_t* data,
                          uint32_t capacity, uint32_t durationMs);
    void DriverThread();
    void Service(zarn::media::PcmWait& wait) override;
    bool OnDriverThread() const;
    // Hands a filled buffer on (its captureStartMs set); true when it joined
    // the captured queue, whose event is signalled when `signal` is set.
    bool OnData(WaveInBuffer* buffer, bool signal);
    void EchoPath(WaveInBuffer* buffer);
    // The far-end queue holds the whole reference for a capture that began at t [ms].
    bool FarEndReadyLocked(uint32_t t);
    void DeviceReset(std::unique_lock<std::mutex>& lock);
    void ResetLocked();
    void ClearFarQueueLocked();
    void RefillDelayLineLocked();
    void Unlink();
    bool Owns(const WaveInBuffer* buffer) const;

    zarn::platform::Event m_bufferReady{zarn::platform::Event::Mode::Manual};
    WaveCapturedFn m_capturedFn = nullptr;  // set before Open
    void* m_capturedContext = nullptr;
    zarn::platform::Event m_closed{zarn::platform::Event::Mode::Manual, true};
    zarn::platform::Event m_farEvent{zarn::platform::Event::Mode::Manual};
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_echoOn{false};

    // Open/Close/Start and the echo switches are serialised by m_stateLock
    // (taken before m_lock, never by the driver thread).
    std::mutex m_stateLock;
    std::unique_ptr<zarn::media::IPcmInput> m_input;  // owned by the open device
    std::thread m_driverThread;
    uint32_t m_waveInFix = 0;  // read at every open

    mutable std::mutex m_lock;  // guards the buffers, queues, echo state below
    std::condition_variable m_driverWake;
    std::vector<std::unique_ptr<WaveInBuffer>> m_all;
    zarn::media::FixedRing<WaveInBuffer*> m_device;    // given to the device, filled in order
    zarn::media::FixedRing<WaveInBuffer*> m_captured;  // waiting for the caller
    bool m_resetting = false;
    bool m_driverStop = false;
    bool m_driverBusy = false;       // the driver is reading or handing over a buffer
    bool m_echoBusy = false;         // the driver is in the echo path
    uint64_t m_resetGeneration = 0;  // a buffer taken back by a reset is not delivered
    std::thread::id m_driverId;
    // The buffer the shared driver is filling in steps: the generation it
    // began in, whether it is full, and when it was (held back at most 60 %
    // of a buffer for its far-end reference).
    WaveInBuffer* m_inFlight = nullptr;
    uint64_t m_flightGeneration = 0;
    bool m_flightDone = false;
    size_t m_flightGot = 0;  // [bytes]
    std::chrono::steady_clock::time_point m_flightEnd;

    // Echo state (m_lock), used outside the lock only by the driver thread
    // while m_driverBusy is set (the canceller, the work buffer).
    uint32_t m_tailMs = 0;
    EchoCancellerState* m_canceller = nullptr;
    CWaveOutDevice* m_linked = nullptr;             // reference held
    std::vector<int16_t> m_work;                    // far-end reference, one buffer
    uint32_t m_delayN = 0;                          // delay line length [buffers]
    zarn::media::FixedRing<CPcmBuffer*> m_pcmFree;  // references held
    zarn::media::FixedRing<CPcmBuffer*> m_delayLine;
    zarn::media::FixedRing<FarChunk*> m_farQueue;  // oldest first
    zarn::media::FixedRing<FarChunk*> m_farFree;
    std::vector<std::unique_ptr<FarChunk>> m_farPool;
};

// Sets the output volume of the device (0..100 %, clamped); returns the
// previous percentage. Also kept as `Volume` under HKEY_CURRENT_USER
// ControlPanel\Volume.
int SetSpeakerVolume(int percentage, std::shared_ptr<zarn::media::IAudioBackend> backend = nullptr);
