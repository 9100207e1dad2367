#pragma once
// The jitter buffer between the session's receive thread and the playback
// stream. It keeps received payload (still encoded) in fixed frames of F ms,
// orders them on the sender's timeline, fills gaps with silence, replaces
// duplicates, drops what comes too late, and feeds the playback stream from
// its own playout thread with at most kMaxOutstanding buffers queued in the
// device. Its target delay grows with the average jitter and when playout overtakes the
// incoming audio, and shrinks after reception has paused for a second.
// Times on the sender's timeline are milliseconds modulo 2^32, compared as
// serial numbers, so they may wrap.
#include <atomic>
#include <climits>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "AudioStreams.h"
#include "Clock.h"
#include "Event.h"
#include "RefCounted.h"

// One frame of received payload.
class CAudioFrame : public CRefCounted {
public:
    // A frame with its data area in the same allocation (the pool's frames).
    static CAudioFrame* CreatePooled(uint32_t capacity);
    // A frame over `data` (not owned), or with a zero-filled area of its own.
    CAudioFrame(uint32_t capacity, uint8_t* data);

    int32_t variant = 3;     // 1 A-law, 2 mu-law, 3 other
    int32_t codecClass = 0;  // 1 G.711, 2 G.729, 3 the 1.9-bit coder
    bool silence = false;    // play silence of `duration`, ignoring the data
    bool generated = false;  // silence made by the buffer, not on the sender's timeline
    uint32_t length = 0;     // [bytes]
    uint32_t capacity = 0;   // [bytes]
    uint32_t duration = 0;   // [ms]
    uint8_t* data = nullptr;
    uint32_t start = 0;  // on the sender's timeline [ms]; 0xFFFFFFFF when generated
    bool ownsData = false;

    // Pooled frames come from ::operator new with room for their data, so
    // every frame is freed unsized.
    static void* operator new(size_t size) { return ::operator new(size); }
    static void operator delete(void* p) { ::operator delete(p); }

private:
    ~CAudioFrame() override;
};

// Payload bits per sample of a codec class [bits]: class 0 PCM 16, 1 G.711 8,
// 2 G.729 1, 3 the 1.9-bit coder; 0 for any other class.
float CodecBitsPerSample(int codecClass);

class CJitterBuffer {
public:
    // Device buffers queued ahead of playout: at most 4; two keep the device
    // fed (one playing, one waiting: the playout has a whole buffer's time to
    // answer a completion) without adding 40 ms to every call's delay.
    static constexpr int kMaxOutstanding = 2;

    // registryPath: the session's settings key under HKEY_LOCAL_MACHINE
    // ("SOFTWARE\\Quorel\\Voip\\Params\\Phone"), whose subkey Jitter holds
    // InitialBufferTime and MaxBufferTime [ms]; null: 100 and 1000.
    // sink null: a CAudioPlayStream of its own. playoutThread false: the
    // owner drives PlayoutStep (tests, simulations).
    CJitterBuffer(uint32_t bytesPerMs, uint32_t frameMs, const char* registryPath,
                  const zarn::platform::IClock& clock = zarn::platform::SystemClock::Instance(),
                  IAudioPlaySink* sink = nullptr, bool playoutThread = true);
    ~CJitterBuffer();
    CJitterBuffer(const CJitterBuffer&) = delete;
    CJitterBuffer& operator=(const CJitterBuffer&) = delete;

    int Start();
    int Play();
    // endTime: the end of the payload on the sender's timeline [ms].
    int Put(int codecClass, int variant, const uint8_t* data, uint32_t length, uint32_t endTime);
    // The same with the RTP timestamp [samples at rateHz]: unwrapped as a
    // serial number onto the millisecond timeline, so that the 32-bit
    // timestamp may wrap (timestamp / 8 would jump at 2^29 ms).
    int PutRtp(int codecClass, int variant, const uint8_t* data, uint32_t length,
               uint32_t rtpTimestamp, uint32_t rateHz = 8000);
    int Reset();
    int Flush();
    void Stop();

    // One pass of the playout thread: hands ready frames to the stream. With
    // the playout thread, every completion of the stream makes a pass itself
    // and the thread only serves puts that find the device without work.
    void PlayoutStep();

    IAudioPlaySink* Stream() { return m_sink; }
    // The buffer's own playback stream (speaker gain, echo reference); null
    // when a sink was given.
    CAudioPlayStream* PlayStream() {
        return m_ownSink ? static_cast<CAudioPlayStream*>(m_sink) : nullptr;
    }

    // Statistics, read without the lock.
    std::atomic<uint32_t> m_nReceived{0};
    std::atomic<uint32_t> m_nMissed{0};
    std::atomic<uint32_t> m_nDropped{0};
    std::atomic<uint32_t> m_nAverageJitter{0};  // [ms]
    std::atomic<uint32_t> m_nOutOfOrder{0};

    // State for tests and measurement (under the lock).
    struct Snapshot {
        uint32_t target, baseTarget, maxTarget, buffered;  // [ms]
        size_t ready, free;                                // [frames]
        int32_t outstanding;
    };
    Snapshot Inspect();
    // The playout has been asked to run (it has work it may do).
    bool PlayoutWakePending() const;
    // Starts of the ready frames, front first (generated silence as 0xFFFFFFFF).
    std::vector<std::pair<uint32_t, bool>> ReadyFrames();  // (start, silence)

private:
    using FrameList = std::list<CAudioFrame*>;
    static void OnPlayed(void* context, uint32_t value, const uint8_t* data, uint32_t capacity,
                         uint32_t durationMs);
    void PlayoutThread();
    // A pass waiting up to waitMs (-1: as long as it takes) for a device
    // buffer; one that may not wait (waitMs >= 0) is not made while another
    // pass runs (false).
    bool Step(int waitMs);
    // Makes the front free frame F ms of generated silence (B grows); it stays in the free list.
    CAudioFrame* TakeSilenceLocked();
    void WakePlayoutLocked();
    void InsertSilenceLocked(uint32_t k);
    void DropFramesLocked(uint32_t k);
    void RemoveGeneratedLocked();
    void Prefill(uint32_t target);
    void ClearReadyLocked();
    void PlaceLocked(FrameList& one, uint32_t start, uint32_t duration);
    void AdaptLocked(uint32_t endTime, uint32_t now);
    void UpdateJitterLocked(uint32_t start, int64_t nowUs);
    void TrackLevelLocked(uint32_t now);
    uint32_t NowMs() const;
    int64_t NowUs() const;
    void ReadSettings(const char* registryPath, uint32_t& initial, uint32_t& maximum);

    // Constant after construction.
    const zarn::platform::IClock& m_clock;
    uint32_t m_frameMs;     // F [ms]
    uint32_t m_bytesPerMs;  // frame capacity per ms [bytes]
    uint32_t m_baseTarget;  // T0 [ms]
    uint32_t m_maxTarget;   // MAX [ms]
    const bool m_threaded;
    IAudioPlaySink* m_sink;  // reference held when it is our own stream
    bool m_ownSink = false;

    zarn::platform::Event m_stop{zarn::platform::Event::Mode::Manual};
    zarn::platform::Event m_wake{zarn::platform::Event::Mode::Manual};
    std::thread m_playout;
    std::mutex m_stepLock;  // one playout pass at a time; taken before m_lock

    // Changed by the completion callback without the lock.
    std::atomic<int32_t> m_outstanding{0};  // buffers in the stream [buffers]
    std::atomic<uint32_t> m_played{0};      // P: play point on the sender's timeline [ms]
    std::atomic<bool> m_running{false};     // the playout feeds the device (set under the lock)

    std::mutex m_lock;  // guards everything below
    FrameList m_free;
    FrameList m_ready;        // played from the front
    uint32_t m_target = 0;    // T [ms]
    int32_t m_buffered = 0;   // B: sum of ready durations [ms]
    bool m_haveLast = false;  // E and m_next are set
    uint32_t m_last = 0;      // E: start of the last frame placed in order [ms]
    uint32_t m_next = 0;      // end of that frame, where the next one belongs [ms]
    bool m_started = false;
    bool m_resync = false;       // playout ran dry; consumed by the next put
    uint32_t m_lastArrival = 0;  // [ms, local clock]
    uint32_t m_lastAdapt = 0;    // [ms, local clock]
    bool m_haveTransit = false;
    int64_t m_lastTransit = 0;        // arrival - sender time of the last packet [us]
    int64_t m_jitter16 = 0;           // average jitter [1/16 us]
    int32_t m_levelMin = INT32_MAX;   // lowest B at an arrival in this window [ms]
    uint32_t m_levelWindowStart = 0;  // [ms, local clock]
    bool m_haveRtp = false;
    uint32_t m_rtpLast = 0;      // last RTP timestamp [samples]
    int64_t m_rtpUnwrapped = 0;  // its unwrapped value [samples]
};
