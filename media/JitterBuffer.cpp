#include "JitterBuffer.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <sstream>

#include "DebugOut.h"
#include "RegistryStore.h"

using zarn::platform::DebugOut;

namespace {

constexpr uint32_t kGenerated = 0xFFFFFFFF;  // start of silence made by the buffer
constexpr uint32_t kMinFrameBytes = 8;       // smaller remainders are not stored
constexpr uint32_t kShrinkPauseMs = 1000;
constexpr uint32_t kLevelWindowMs = 2000;  // drift correction window
// A transit change beyond this many times the maximum delay starts a new timeline.
constexpr int64_t kNewTimelineFactor = 4;

// Serial-number difference of two times on a wrapping timeline.
int32_t Diff(uint32_t a, uint32_t b) { return int32_t(a - b); }

uint32_t CeilDiv(uint32_t a, uint32_t b) { return b ? (a + b - 1) / b : 0; }

}  // namespace

// ---------------------------------------------------------------- frames

CAudioFrame* CAudioFrame::CreatePooled(uint32_t capacity) {
    void* memory = ::operator new(sizeof(CAudioFrame) + capacity, std::nothrow);
    if (!memory) return nullptr;
    auto* area = static_cast<uint8_t*>(memory) + sizeof(CAudioFrame);
    std::memset(area, 0, capacity);
    return ::new (memory) CAudioFrame(capacity, area);
}

CAudioFrame::CAudioFrame(uint32_t cap, uint8_t* external) : capacity(cap), data(external) {
    if (data) return;
    ownsData = true;
    data = new (std::nothrow) uint8_t[cap]();
    if (!data) capacity = 0;
}

CAudioFrame::~CAudioFrame() {
    if (ownsData) delete[] data;
}

float CodecBitsPerSample(int codecClass) {
    switch (codecClass) {
        case 0:
            return 16.0f;
        case 1:
            return 8.0f;
        case 2:
            return 1.0f;
        case 3:
            return 1.9f;
        default:
            return 0.0f;
    }
}

// ---------------------------------------------------------------- buffer

CJitterBuffer::CJitterBuffer(uint32_t bytesPerMs, uint32_t frameMs, const char* registryPath,
                             const zarn::platform::IClock& clock, IAudioPlaySink* sink,
                             bool playoutThread)
    : m_clock(clock),
      m_frameMs(frameMs ? frameMs : 20),
      m_bytesPerMs(bytesPerMs ? bytesPerMs : 8),
      m_threaded(playoutThread),
      m_sink(sink) {
    if (!frameMs || !bytesPerMs)
        DebugOut("CJitterBuffer: frame %u ms, %u bytes/ms refused", frameMs, bytesPerMs);
    uint32_t initial = 100, maximum = 1000;
    if (registryPath) ReadSettings(registryPath, initial, maximum);
    m_baseTarget = initial + initial % m_frameMs;
    m_maxTarget = maximum;
    m_target = m_baseTarget;
    if (!m_sink) {
        auto* stream = new (std::nothrow) CAudioPlayStream(m_frameMs, 8000, 1);
        m_sink = stream;
        m_ownSink = stream != nullptr;
    }
}

CJitterBuffer::~CJitterBuffer() {
    Stop();
    if (m_ownSink) static_cast<CAudioPlayStream*>(m_sink)->Release();
}

void CJitterBuffer::ReadSettings(const char* registryPath, uint32_t& initial, uint32_t& maximum) {
    auto store = zarn::platform::RegistryStore::Default();
    if (!store || !store->IsOpen()) return;
    zarn::platform::RegPath key;
    std::stringstream path(registryPath);
    for (std::string piece; std::getline(path, piece, '\\');)
        if (!piece.empty()) key.push_back(piece);
    key.push_back("Jitter");
    const auto root = zarn::platform::RegRoot::LocalMachine;
    if (!store->CreateKey(root, key)) return;
    for (auto [name, value] :
         {std::pair{"InitialBufferTime", &initial}, {"MaxBufferTime", &maximum}}) {
        if (auto v = store->GetDword(root, key, name))
            *value = *v;
        else
            store->SetDword(root, key, name, *value);  // written back with its default
    }
}

int64_t CJitterBuffer::NowUs() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(m_clock.Now().time_since_epoch())
        .count();
}

uint32_t CJitterBuffer::NowMs() const {
    return uint32_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.Now().time_since_epoch())
            .count());
}

int CJitterBuffer::Start() {
    std::unique_lock lock(m_lock);
    if (m_started) return kMediaNotReady;
    m_target = m_baseTarget;
    uint32_t count = m_maxTarget / m_frameMs + 1;
    for (uint32_t i = 0; i < count; ++i) {
        CAudioFrame* frame = CAudioFrame::CreatePooled(m_bytesPerMs * m_frameMs);
        if (!frame) {
            DebugOut(" CJitterBuffer::Start buffer %d at %x can not allocate data", int(i), 0u);
            continue;
        }
        m_free.push_back(frame);
    }
    if (m_free.empty()) return kMediaNoMemory;
    m_stop.Reset();
    m_wake.Reset();
    // Registered with the lock set down: a completion holds the stream's
    // listener lock when it takes this one.
    lock.unlock();
    m_sink->AddListener(&CJitterBuffer::OnPlayed, this);
    if (m_threaded) {
        try {
            m_playout = std::thread([this] { PlayoutThread(); });
        } catch (const std::system_error&) {
            m_sink->RemoveListener(&CJitterBuffer::OnPlayed, this);
            lock.lock();
            for (auto* f : m_free) f->Release();
            m_free.clear();
            return kMediaNoMemory;
        }
    }
    lock.lock();
    m_started = true;
    m_running = false;
    return kMediaOk;
}

CAudioFrame* CJitterBuffer::TakeSilenceLocked() {
    CAudioFrame* f = m_free.front();
    f->silence = true;
    f->generated = true;
    f->start = kGenerated;
    f->length = 0;
    f->duration = m_frameMs;
    m_buffered += int32_t(m_frameMs);
    return f;
}

void CJitterBuffer::Prefill(uint32_t target) {
    uint32_t k = target / m_frameMs > 1 ? target / m_frameMs - 1 : 1;
    for (uint32_t i = 0; i < k && !m_free.empty(); ++i) {
        TakeSilenceLocked();
        m_ready.splice(m_ready.end(), m_free, m_free.begin());
    }
}

void CJitterBuffer::ClearReadyLocked() {
    m_free.splice(m_free.end(), m_ready);
    m_buffered = 0;
}

int CJitterBuffer::Play() {
    std::lock_guard lock(m_lock);
    if (!m_started || m_running) return kMediaNotReady;
    m_running = true;
    m_target = m_baseTarget;
    ClearReadyLocked();
    Prefill(m_baseTarget);
    m_played = 0;
    m_haveLast = false;
    m_resync = false;
    m_outstanding = 0;
    m_haveTransit = false;
    m_haveRtp = false;
    m_jitter16 = 0;
    m_nReceived = 0;
    m_nMissed = 0;
    m_nOutOfOrder = 0;
    m_nAverageJitter = 0;
    return kMediaOk;
}

void CJitterBuffer::RemoveGeneratedLocked() {
    for (auto it = m_ready.begin(); it != m_ready.end();) {
        auto next = std::next(it);
        if ((*it)->silence || (*it)->generated) {
            m_buffered -= int32_t((*it)->duration);
            m_free.splice(m_free.end(), m_ready, it);
        }
        it = next;
    }
}

int CJitterBuffer::Reset() {
    std::lock_guard lock(m_lock);
    m_played = 0;
    m_haveLast = false;
    m_haveTransit = false;
    m_haveRtp = false;
    m_lastAdapt = NowMs();
    RemoveGeneratedLocked();
    return kMediaOk;
}

int CJitterBuffer::Flush() {
    std::unique_lock lock(m_lock);
    if (!m_started) return kMediaNotReady;
    bool running = m_running;
    m_running = false;
    lock.unlock();
    m_sink->Flush();  // device buffers dropped without their completions
    lock.lock();
    ClearReadyLocked();
    Prefill(m_target);
    m_nOutOfOrder = 0;
    m_resync = false;
    m_played = 0;
    m_haveLast = false;
    m_haveTransit = false;
    m_haveRtp = false;
    m_outstanding = 0;
    m_nReceived = 0;
    m_nMissed = 0;
    m_running = running;
    if (running) m_wake.Set();
    m_lastAdapt = NowMs();
    return kMediaOk;
}

void CJitterBuffer::Stop() {
    {
        std::lock_guard lock(m_lock);
        if (m_started && m_running) {
            m_running = false;
            m_wake.Reset();
        }
    }
    m_stop.Set();
    if (m_playout.joinable()) m_playout.join();  // joined, never abandoned
    bool started;
    {
        std::lock_guard lock(m_lock);
        started = m_started;
    }
    if (started && m_sink) m_sink->RemoveListener(&CJitterBuffer::OnPlayed, this);
    std::lock_guard lock(m_lock);
    ClearReadyLocked();
    for (auto* f : m_free) f->Release();
    m_free.clear();
    m_started = false;
    m_wake.Reset();
}

void CJitterBuffer::WakePlayoutLocked() {
    // The device's completions drive the playout: a put only wakes it when
    // the device has room, or it would wake to find nothing it may do.
    if (m_outstanding.load() < kMaxOutstanding) m_wake.Set();
}

void CJitterBuffer::InsertSilenceLocked(uint32_t k) {
    for (uint32_t i = 0; i < k && !m_free.empty(); ++i) {
        TakeSilenceLocked();
        m_ready.splice(m_ready.begin(), m_free, m_free.begin());
        m_played -= m_frameMs;  // the play point moves back by the silence
    }
    WakePlayoutLocked();
}

void CJitterBuffer::DropFramesLocked(uint32_t k) {
    for (uint32_t i = 0; i < k && !m_ready.empty(); ++i) {
        auto it = std::find_if(m_ready.begin(), m_ready.end(),
                               [](CAudioFrame* f) { return f->silence || f->generated; });
        if (it == m_ready.end()) it = m_ready.begin();
        m_buffered -= int32_t((*it)->duration);
        m_played += (*it)->duration;  // the play point moves on past what is dropped
        m_free.splice(m_free.end(), m_ready, it);
    }
    WakePlayoutLocked();
}

void CJitterBuffer::UpdateJitterLocked(uint32_t start, int64_t nowUs) {
    // Interarrival jitter as RFC 3550 keeps it: a running mean of the change
    // in transit time with gain 1/16, from arrival times in microseconds
    // (whole milliseconds would make a clean network look 0.5 ms jittery)
    // and in 1/16 us so that it never sticks. 64-bit throughout: the sender's
    // timeline is outside input and may jump anywhere.
    const int64_t transit = nowUs - int64_t(start) * 1000;
    if (m_haveTransit) {
        const int64_t d =
            transit > m_lastTransit ? transit - m_lastTransit : m_lastTransit - transit;
        // A jump far beyond anything the buffer could absorb is a new
        // timeline (a timestamp discontinuity or the millisecond timeline's
        // wrap), not jitter.
        if (d > kNewTimelineFactor * int64_t(m_maxTarget) * 1000) {
            m_lastTransit = transit;
            return;
        }
        m_jitter16 += d - (m_jitter16 + 8) / 16;
        m_nAverageJitter = uint32_t(m_jitter16 / (16 * 1000));  // whole ms, truncated
    }
    m_lastTransit = transit;
    m_haveTransit = true;
}

void CJitterBuffer::AdaptLocked(uint32_t endTime, uint32_t now) {
    const int32_t F = int32_t(m_frameMs);
    const int32_t T0 = int32_t(m_baseTarget), MAX = int32_t(m_maxTarget);
    if (!m_haveLast) {
        // The play point is anchored by the first frame after a reset: no
        // lateness can be measured before it.
        m_resync = false;
    } else {
        const int32_t played = Diff(m_played.load(), endTime);
        if ((m_ready.empty() && played > m_buffered) || m_resync) {
            // Playout has overtaken the incoming audio by L ms.
            const int32_t L = played - m_buffered;
            const bool older = Diff(endTime, m_last) < 0;
            // The play point stays where the completions have moved it: it
            // already counts the silence played while the buffer was dry.
            m_resync = false;
            if (L >= 1 && !(older && m_buffered < F) && int32_t(m_target) + L < MAX) {
                uint32_t k = CeilDiv(uint32_t(L), uint32_t(F));
                m_target += k * m_frameMs;
                InsertSilenceLocked(k);
                return;
            }
            // Nothing was late: the jitter rules below still apply, or the
            // buffer could never shrink after a pause that ran it dry.
        }
    }
    const int32_t T = int32_t(m_target);
    const int32_t J = int32_t(m_nAverageJitter.load());
    if (J > T - T0 && T + F <= MAX) {
        m_target += m_frameMs;
        InsertSilenceLocked(1);
    } else if (T > T0 && J < T - T0 - F && now - m_lastAdapt >= kShrinkPauseMs) {
        m_target -= m_frameMs;
        DropFramesLocked(1);
        m_lastAdapt = now;
    }
}

void CJitterBuffer::PlaceLocked(FrameList& one, uint32_t S, uint32_t d) {
    CAudioFrame* frame = one.front();
    const uint32_t queuedInDevice = uint32_t(std::max(m_outstanding.load(), 0)) * m_frameMs;
    if (!m_haveLast) {
        // The first frame after a reset anchors the play point on the
        // sender's timeline: it plays once the queued audio has.
        m_played = S - uint32_t(m_buffered) - queuedInDevice;
    }
    if (!m_haveLast || (Diff(S, m_last) > 0 && Diff(S, m_next) <= 0)) {
        m_ready.splice(m_ready.end(), one);
        m_buffered += int32_t(d);
        m_last = S;
        m_next = S + d;
        m_haveLast = true;
        ++m_nReceived;
        return;
    }
    if (Diff(S, m_next) > 0) {
        // A gap: silence fills the missing slots, each with its own start so
        // that a late packet can still take its place.
        // Slots the playout has passed meanwhile (a pause that ran the
        // buffer dry) are not filled: they would only add delay.
        ++m_nMissed;
        uint32_t at = m_next;
        const uint32_t head = m_played + queuedInDevice;  // next to be handed out
        if (Diff(head, at) > 0) at = head;
        uint32_t gap = Diff(S, at) > 0 ? uint32_t(Diff(S, at)) : 0;
        CAudioFrame* model = m_ready.empty() ? nullptr : m_ready.back();
        while (gap > 0 && !m_free.empty()) {
            CAudioFrame* filler = m_free.front();
            uint32_t step = std::min(gap, m_frameMs);
            filler->silence = true;
            filler->generated = false;
            filler->start = at;
            filler->duration = step;
            filler->length = 0;
            filler->codecClass = model ? model->codecClass : frame->codecClass;
            filler->variant = model ? model->variant : frame->variant;
            m_ready.splice(m_ready.end(), m_free, m_free.begin());
            m_buffered += int32_t(step);
            at += step;
            gap -= step;
        }
        m_ready.splice(m_ready.end(), one);
        m_buffered += int32_t(d);
        m_last = S;
        m_next = S + d;
        return;
    }
    // A duplicate, an old or a reordered packet.
    ++m_nOutOfOrder;
    if (m_ready.empty()) {
        m_ready.splice(m_ready.end(), one);
        m_buffered += int32_t(d);
        m_last = S;
        m_next = S + d;
        return;
    }
    for (auto it = std::prev(m_ready.end());; --it) {
        if (it == m_ready.begin()) break;  // the front frame may be on its way out: never compared
        CAudioFrame* f = *it;
        if (f->generated || Diff(f->start, S) > 0) continue;
        if (m_nMissed > 0) --m_nMissed;
        if (f->start == S) {
            m_buffered += int32_t(d) - int32_t(f->duration);
            std::swap(*it, one.front());  // the new frame takes the old one's place
            m_free.splice(m_free.end(), one);
            return;
        }
        m_ready.splice(std::next(it), one);
        m_buffered += int32_t(d);
        if (Diff(S, m_last) > 0) {
            m_last = S;
            m_next = S + d;
        }
        return;
    }
    ++m_nDropped;
    m_free.splice(m_free.end(), one);
}

int CJitterBuffer::Put(int codecClass, int variant, const uint8_t* data, uint32_t length,
                       uint32_t endTime) {
    if (!data || !length) return kMediaBadArgument;
    const float bits = CodecBitsPerSample(codecClass);
    if (bits <= 0) {
        DebugOut("CJitterBuffer::Put: codec class %d refused", codecClass);
        return kMediaBadArgument;
    }
    std::lock_guard lock(m_lock);
    if (!m_started || !m_running) return kMediaNotReady;
    const int64_t nowUs = NowUs();
    const uint32_t now = uint32_t(nowUs / 1000);
    const uint32_t D = uint32_t(float(length) / bits);
    uint32_t S = endTime - D;
    const uint32_t capacity = m_bytesPerMs * m_frameMs;
    FrameList one;
    UpdateJitterLocked(S, nowUs);
    TrackLevelLocked(now);
    for (uint32_t offset = 0; length - offset >= kMinFrameBytes;) {
        if (!m_free.empty()) {
            one.splice(one.end(), m_free, m_free.begin());
        } else if (!m_ready.empty()) {
            m_buffered -= int32_t(m_ready.front()->duration);  // the oldest audio is lost
            one.splice(one.end(), m_ready, m_ready.begin());
        } else {
            break;
        }
        uint32_t C = std::min(capacity, length - offset);
        uint32_t d = uint32_t(float(C) / bits);
        if (d > m_frameMs) {
            d = m_frameMs;
            C = uint32_t(float(m_frameMs) * bits);
        }
        AdaptLocked(endTime, now);
        CAudioFrame* f = one.front();
        f->codecClass = codecClass;
        f->variant = variant;
        f->silence = false;
        f->generated = false;
        f->length = C;
        f->duration = d;
        f->start = S;
        std::memcpy(f->data, data + offset, C);
        PlaceLocked(one, S, d);
        S += d;
        offset += C;
    }
    WakePlayoutLocked();
    m_lastArrival = now;
    m_lastAdapt = now;
    if (m_buffered < int32_t(m_target))
        InsertSilenceLocked(CeilDiv(uint32_t(int32_t(m_target) - m_buffered), m_frameMs));
    return kMediaOk;
}

void CJitterBuffer::TrackLevelLocked(uint32_t now) {
    // A sender whose clock runs fast fills the buffer a little faster than
    // it plays, and no adaptation rule ever takes that back while packets
    // keep coming. When the level found at every arrival of a whole window
    // stayed above the target, one frame (silence first) is dropped.
    m_levelMin = std::min(m_levelMin, m_buffered);
    if (now - m_levelWindowStart < kLevelWindowMs) return;
    if (m_levelMin > int32_t(m_target) && m_haveLast) DropFramesLocked(1);
    m_levelWindowStart = now;
    m_levelMin = INT32_MAX;
}

int CJitterBuffer::PutRtp(int codecClass, int variant, const uint8_t* data, uint32_t length,
                          uint32_t rtpTimestamp, uint32_t rateHz) {
    if (!rateHz) return kMediaBadArgument;
    int64_t unwrapped;
    {
        std::lock_guard lock(m_lock);
        if (!m_haveRtp) {
            m_rtpLast = rtpTimestamp;
            m_rtpUnwrapped = rtpTimestamp;
            m_haveRtp = true;
        }
        int32_t step = Diff(rtpTimestamp, m_rtpLast);
        unwrapped = m_rtpUnwrapped + step;
        if (step > 0) {  // only a newer timestamp moves the reference
            m_rtpLast = rtpTimestamp;
            m_rtpUnwrapped = unwrapped;
        }
    }
    return Put(codecClass, variant, data, length, uint32_t(unwrapped * 1000 / int64_t(rateHz)));
}

// ---------------------------------------------------------------- playout

namespace {
thread_local bool t_inPlayout = false;  // this thread is in a playout step
}

void CJitterBuffer::OnPlayed(void* context, uint32_t value, const uint8_t*, uint32_t, uint32_t) {
    auto* self = static_cast<CJitterBuffer*>(context);
    if (!self->m_running) return;
    self->m_outstanding.fetch_sub(1);
    self->m_played.fetch_add(value);
    // The completion plays on itself, so that no other thread wakes for it;
    // it never waits for a device buffer (the device's own thread may be the
    // one completing, and one is free whenever the playout may hand over).
    // When a pass is running already, its thread makes another one.
    if (!self->m_threaded || t_inPlayout || !self->Step(0)) self->m_wake.Set();
}

void CJitterBuffer::PlayoutStep() { Step(-1); }

bool CJitterBuffer::Step(int waitMs) {
    // One pass at a time, so that frames reach the device in their order; a
    // pass that may not wait does not wait for another one either.
    std::unique_lock serial(m_stepLock, std::defer_lock);
    if (waitMs >= 0) {
        if (!serial.try_lock()) return false;
    } else {
        serial.lock();
    }
    t_inPlayout = true;
    struct Leave {
        ~Leave() { t_inPlayout = false; }
    } leave;
    std::unique_lock lock(m_lock);
    // Reset before looking, so that a put made meanwhile wakes the next pass.
    m_wake.Reset();
    if (!m_running) return true;
    if (!m_ready.empty()) {
        while (m_outstanding < kMaxOutstanding && !m_ready.empty() && m_running) {
            FrameList playing;
            playing.splice(playing.end(), m_ready, m_ready.begin());
            CAudioFrame* f = playing.front();
            m_buffered -= int32_t(f->duration);
            lock.unlock();
            const int silenceWaitMs = waitMs < 0 ? 1 : std::min(waitMs, 1);
            int rc = f->silence ? m_sink->PlaySilence(int(f->duration), silenceWaitMs, f->duration)
                                : m_sink->Play(f->codecClass, f->variant, f->data, f->length,
                                               waitMs, nullptr, f->duration);
            lock.lock();
            if (rc == kMediaOk)
                ++m_outstanding;
            else
                std::this_thread::yield();
            m_free.splice(m_free.end(), playing);
        }
    } else if (m_outstanding == 0) {
        lock.unlock();
        int rc = m_sink->PlaySilence(int(m_frameMs), 0, m_frameMs);
        lock.lock();
        if (rc == kMediaOk) ++m_outstanding;
        m_resync = true;
    }
    return true;
}

void CJitterBuffer::PlayoutThread() {
    pthread_setname_np(pthread_self(), "jb-playout");
    for (;;) {
        int which = zarn::platform::WaitAny({&m_stop, &m_wake}, -1);
        if (which != 1) break;
        PlayoutStep();
    }
}

CJitterBuffer::Snapshot CJitterBuffer::Inspect() {
    std::lock_guard lock(m_lock);
    return {m_target,       m_baseTarget,  m_maxTarget,         uint32_t(std::max(m_buffered, 0)),
            m_ready.size(), m_free.size(), m_outstanding.load()};
}

bool CJitterBuffer::PlayoutWakePending() const { return m_wake.IsSet(); }

std::vector<std::pair<uint32_t, bool>> CJitterBuffer::ReadyFrames() {
    std::lock_guard lock(m_lock);
    std::vector<std::pair<uint32_t, bool>> frames;
    for (auto* f : m_ready) frames.emplace_back(f->start, f->silence);
    return frames;
}
