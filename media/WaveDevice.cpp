/*
 * Plays and records PCM through a backend, using pools of buffers that travel between the caller
 * and the device's queues. A device is run either by a thread of its own or by the shared
 * CWaveDriver, which serves its clients step by step in turns. Finished playback also passes
 * through a tap to a linked recording device as the reference for echo cancellation. m_stateLock
 * orders opening, closing and starting; m_lock guards the queues. A device reset raises a
 * generation counter, by which the driver side learns that the buffer it was busy with has been
 * taken from it.
 */
#include "WaveDevice.h"

#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "DebugOut.h"
#include "EchoCanceller.h"
#include "RegistryStore.h"

using zarn::platform::DebugOut;
using zarn::platform::Event;

namespace {

// Frame length the canceller is created with; EchoPath feeds it in steps of this size, the last of
// which may be shorter [samples].
constexpr uint32_t kEchoFrameSamples = 80;
constexpr uint32_t kFarChunks = 16;  // far-end chunks waiting at most [buffers]

zarn::media::PcmFormat MakeFormat(uint32_t rate, uint16_t channels, uint16_t bits) {
    zarn::media::PcmFormat f;
    f.rate = rate;
    f.channels = channels;
    f.bits = bits;
    return f;
}

// Buffer bytes = (buffer ms x rate / 1000) x block alignment.
uint32_t BufferBytesFor(uint32_t ms, const zarn::media::PcmFormat& f) {
    // 20 ms at 8000 Hz, 16-bit mono: 160 frames x 2 bytes = 320. Dividing before the alignment is
    // applied keeps whole frames, and the 64-bit product cannot overflow.
    return uint32_t(uint64_t(ms) * f.rate / 1000) * f.BlockAlign();
}

unsigned ThreadId() { return unsigned(syscall(SYS_gettid)); }

// The result is cut to 32 bits and wraps after about 49.7 days, so two times must be compared by
// their signed difference, not with < or >.
uint32_t ClockMs(const zarn::platform::IClock& clock) {
    return uint32_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now().time_since_epoch())
            .count());
}

// Waits on `ready` or `closed` until the time-out [ms] (-1: forever).
// False on time-out.
bool WaitReady(Event& ready, Event& closed, int timeoutMs) {
    return zarn::platform::WaitAny({&ready, &closed}, timeoutMs) >= 0;
}

// Fills the pool with up to count zeroed buffers. One that cannot be allocated is left out, so the
// pool may end up smaller than asked; the callers size their queues by all.size(). False when
// there is none at all, which includes a buffer size of 0.
template <typename Buffer>
bool AllocateBuffers(std::vector<std::unique_ptr<Buffer>>& all, uint32_t count, uint32_t bytes) {
    all.clear();
    for (uint32_t i = 0; i < count && bytes > 0; ++i) {
        auto b = std::unique_ptr<Buffer>(new (std::nothrow) Buffer);
        if (!b) continue;
        b->storage.reset(new (std::nothrow) uint8_t[bytes]());
        if (!b->storage) continue;
        b->data = b->storage.get();
        b->capacity = bytes;
        all.push_back(std::move(b));
    }
    return !all.empty();
}

// Compares addresses only and does not read through b, so callers test this first and look at the
// buffer's flags afterwards.
template <typename Buffer>
bool Contains(const std::vector<std::unique_ptr<Buffer>>& all, const Buffer* b) {
    return b && std::any_of(all.begin(), all.end(), [b](const auto& p) { return p.get() == b; });
}

}  // namespace

// ---------------------------------------------------------------- driver

CWaveDriver::CWaveDriver() : m_thread([this] { Run(); }) {
    // Read on the thread only after an Attach, which orders it through m_lock.
    std::lock_guard lock(m_lock);
    m_id = m_thread.get_id();
}

CWaveDriver::~CWaveDriver() {
    {
        // Run tests the flag under this lock; the Wake that follows ends a wait already begun, so
        // the thread gets to see it.
        std::lock_guard lock(m_lock);
        m_stop = true;
    }
    Wake();
    if (OnThread())
        m_thread.detach();  // the last reference went on the thread itself
    else
        m_thread.join();
}

void CWaveDriver::Attach(Client* client, bool playback) {
    {
        std::lock_guard lock(m_lock);
        (playback ? m_playback : m_capture).push_back(client);
    }
    // The thread may be asleep with a wait set that lacks the new client; waking it starts a turn
    // that serves it.
    Wake();
}

void CWaveDriver::Detach(Client* client) {
    // On the thread itself (a completion closing a device) the lock is held
    // already; the turn in progress serves from copies of the lists.
    std::unique_lock<std::mutex> lock(m_lock, std::defer_lock);
    // Run holds this lock over a whole turn, so a caller on another thread gets it only between
    // turns. When Detach returns there, no Service of the client is running and none will start.
    // Such a caller must not hold a lock that Service needs, or the two would wait for each other.
    if (!OnThread()) lock.lock();
    std::erase(m_playback, client);
    std::erase(m_capture, client);
}

size_t CWaveDriver::ClientCount() {
    std::lock_guard lock(m_lock);
    return m_playback.size() + m_capture.size();
}

// One pass is one turn: each client moves its transfer on as far as it can without blocking and
// adds to wait what it is waiting for. The thread then sleeps until a descriptor is ready, the
// deadline is reached or Wake is called. Playback clients come first in a turn, so far-end audio
// finished in it is there when the capture clients are served.
void CWaveDriver::Run() {
    pthread_setname_np(pthread_self(), "wave-io");
    std::vector<Client*> turn;
    std::vector<pollfd> fds;
    std::unique_lock lock(m_lock);
    while (!m_stop) {
        zarn::media::PcmWait wait;
        turn = m_playback;
        turn.insert(turn.end(), m_capture.begin(), m_capture.end());
        for (Client* client : turn) {
            // A client detached by an earlier one of this turn is skipped.
            if (std::find(m_playback.begin(), m_playback.end(), client) == m_playback.end() &&
                std::find(m_capture.begin(), m_capture.end(), client) == m_capture.end())
                continue;
            client->Service(wait);
        }
        // Set down for the sleep, so that Attach and Detach can get in.
        lock.unlock();
        // Slot 0 is the wake event; the clients' descriptors follow it.
        fds.assign(1, pollfd{m_wake.Fd(), POLLIN, 0});
        fds.insert(fds.end(), wait.fds.begin(), wait.fds.end());
        timespec timeout{};
        timespec* limit = nullptr;
        // Without a deadline limit stays null and ppoll waits for a descriptor alone. A deadline
        // already past is raised to zero and only polls.
        if (wait.until != zarn::platform::TimePoint::max()) {
            auto left = std::max(wait.until - zarn::platform::Clock::now(),
                                 zarn::platform::Clock::duration::zero());
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            // 1.5 s becomes tv_sec 1 and tv_nsec 500000000; tv_nsec must stay below one second.
            timeout.tv_sec = time_t(ns / 1'000'000'000);
            timeout.tv_nsec = long(ns % 1'000'000'000);
            limit = &timeout;
        }
        ppoll(fds.data(), fds.size(), limit, nullptr);
        // Reset before the clients are served again: a wake that comes later than this sets the
        // event anew and ends the next sleep, so no request is lost. After a time-out revents is
        // still the 0 assigned above.
        if (fds[0].revents & POLLIN) m_wake.Reset();
        lock.lock();
    }
}

// m_bufferBytes is computed from m_format, so the class must declare m_format before it: members
// are initialised in the order of declaration. Without a backend the default one is used.
CWaveDevice::CWaveDevice(uint32_t bufferCount, uint32_t bufferMs, uint32_t rate, uint16_t channels,
                         uint16_t bits, int deviceId,
                         std::shared_ptr<zarn::media::IAudioBackend> backend)
    : m_format(MakeFormat(rate, channels, bits)),
      m_bufferMs(bufferMs),
      m_bufferCount(bufferCount),
      m_bufferBytes(BufferBytesFor(bufferMs, m_format)),
      m_deviceId(deviceId),
      m_backend(backend ? std::move(backend) : zarn::media::DefaultAudioBackend()) {}

// Playback and capture times both come from here, and the echo path subtracts one from the other;
// linked devices therefore need backends with the same time base.
uint32_t CWaveDevice::NowMs() const { return ClockMs(m_backend->Clock()); }

// ---------------------------------------------------------------- wave out

CWaveOutDevice::CWaveOutDevice(uint32_t bufferCount, uint32_t bufferMs, uint32_t rate,
                               uint16_t channels, uint16_t bits, int deviceId,
                               std::shared_ptr<zarn::media::IAudioBackend> backend)
    : CWaveDevice(bufferCount, bufferMs, rate, channels, bits, deviceId, std::move(backend)) {}

CWaveOutDevice::~CWaveOutDevice() { Close(); }

bool CWaveOutDevice::Owns(const WaveOutBuffer* buffer) const { return Contains(m_all, buffer); }

// Sets up the output, the buffer pool and then the driver side. m_open becomes true last, so an
// error on the way leaves the device closed and a later Open can try again.
int CWaveOutDevice::Open() {
    std::lock_guard state(m_stateLock);
    if (m_open) return kMediaAlreadyOpen;
    int error = 0;
    m_output = m_backend->OpenOutput(m_format, error);
    if (!m_output) {
        DebugOut("CWaveOutDevice::Open can not open wave device %x %d\r\n", ThreadId(), error);
        return kMediaDeviceError;
    }
    std::unique_lock lock(m_lock);
    if (!AllocateBuffers(m_all, m_bufferCount, m_bufferBytes)) {
        m_output.reset();
        return kMediaNoMemory;
    }
    m_free.SetCapacity(m_all.size());
    m_device.SetCapacity(m_all.size());
    for (auto& b : m_all) m_free.PushBack(b.get());
    m_queuedMs = 0;
    m_driverStop = false;
    m_inFlight = nullptr;
    // The shared driver needs an output that can write in steps; any other output gets a thread
    // that may block in Write.
    m_served = m_driver && m_output->CanSplit();
    // The thread starts while m_lock is held and waits for it, so it sees the device fully set up.
    if (!m_served) m_driverThread = std::thread([this] { DriverThread(); });
    m_closed.Reset();
    m_bufferAvailable.Set();
    m_open = true;
    lock.unlock();
    // Attach takes the driver's lock, and the driver holds that lock when Service takes m_lock.
    // Attaching with m_lock held would take the two in the opposite order and could deadlock.
    if (m_served) m_driver->Attach(this, true);
    return kMediaOk;
}

// Takes the device down from the outside in: callers are turned away, the write in progress is
// ended, the driver side is stopped, and only then are the output and the buffers freed. Buffers
// still held by a caller are freed too, so their pointers are void after this, and completions of
// queued buffers are not called.
void CWaveOutDevice::Close() {
    std::lock_guard state(m_stateLock);
    if (!m_open) return;
    {
        std::unique_lock lock(m_lock);
        m_open = false;
        m_bufferAvailable.Reset();
        m_closed.Set();  // wakes callers waiting for a buffer: they get 110
        DeviceReset(lock);
        m_driverStop = true;
        m_driverWake.notify_all();
    }
    // Joined without m_lock, because the thread needs that lock to see m_driverStop and leave.
    if (m_driverThread.joinable()) m_driverThread.join();
    // Must come before m_output is freed: Service uses it up to the moment the device is detached.
    if (m_served) m_driver->Detach(this);
    m_served = false;
    m_output.reset();
    std::lock_guard lock(m_lock);
    m_free.Clear();
    m_device.Clear();
    m_all.clear();
}

// Tells whether the caller is a completion running on the driver side. Such a caller must not wait
// for m_driverBusy to clear, as it would be waiting for itself.
bool CWaveOutDevice::OnDriverThread() const {
    return m_served ? m_driver->OnThread() : std::this_thread::get_id() == m_driverId;
}

// Empties the device queue and waits until the driver side has let go of its buffer; the wait
// releases lock meanwhile. The buffers taken out are in no queue afterwards: Reset sweeps them up,
// Close frees them. The generation has to change before the wait, so that the driver side, coming
// back from its write, does not pop a buffer that is gone already.
void CWaveOutDevice::DeviceReset(std::unique_lock<std::mutex>& lock) {
    m_output->Abort();
    while (!m_device.Empty()) m_device.PopFront()->flags &= ~WaveOutBuffer::kSubmitted;
    ++m_resetGeneration;
    if (m_served) m_driver->Wake();  // ends the write in steps
    if (!OnDriverThread()) m_driverWake.wait(lock, [this] { return !m_driverBusy; });
    // Only after the wait: an earlier Resume could let the write that is being ended carry on.
    m_output->Resume();
    m_queuedMs = 0;
}

void CWaveOutDevice::Reset() {
    std::lock_guard state(m_stateLock);
    if (!m_open) return;
    std::unique_lock lock(m_lock);
    // Closed to callers during the reset: GetBuffer and SubmitBuffer refuse, and OnBufferDone
    // leaves its buffer to the sweep below instead of queueing it a second time.
    m_open = false;
    m_bufferAvailable.Reset();
    DeviceReset(lock);
    // Buffers that a caller holds stay with the caller.
    m_free.Clear();
    // Goes through the pool and not the queues, as flushed buffers are in none. Their completions
    // are dropped without being called.
    for (auto& b : m_all) {
        if (b->flags & WaveOutBuffer::kTaken) continue;
        b->flags = 0;
        b->SetCompletion(nullptr, nullptr, 0);
        m_free.PushBack(b.get());
    }
    m_open = true;
    if (!m_free.Empty()) m_bufferAvailable.Set();
}

// The time-out is in ms, -1 waits without limit. m_open is tested again under the lock, because
// the device may have been closed or reset during the wait, and the close event ends the wait as
// well.
int CWaveOutDevice::GetBuffer(WaveOutBuffer** out, int timeoutMs) {
    if (!m_open) return kMediaNotOpen;
    if (!out) return kMediaBadArgument;
    if (!WaitReady(m_bufferAvailable, m_closed, timeoutMs)) return kMediaTimeout;
    std::lock_guard lock(m_lock);
    if (!m_open) return kMediaNotOpen;
    // The event stays set while buffers are free, so two callers can wake for the same one; the
    // later of them gets this error and does not wait again.
    if (m_free.Empty()) return kMediaNoFreeBuffer;
    WaveOutBuffer* b = m_free.PopFront();
    if (m_free.Empty()) m_bufferAvailable.Reset();
    b->flags = WaveOutBuffer::kTaken;
    *out = b;
    return kMediaOk;
}

// Accepts only a buffer that GetBuffer handed out and that was not submitted since: the taken flag
// is traded for the submitted one, so a second submit of the same buffer is refused.
int CWaveOutDevice::SubmitBuffer(WaveOutBuffer* buffer, uint32_t bytes) {
    if (!m_open) return kMediaNotOpen;
    if (!buffer) return kMediaBadArgument;
    std::lock_guard lock(m_lock);
    if (!Owns(buffer) || !(buffer->flags & WaveOutBuffer::kTaken) || bytes > buffer->capacity) {
        DebugOut("CWaveOutDevice::SubmitBuffer Error %d\r\n", kMediaBadArgument);
        return kMediaBadArgument;
    }
    // The duration counts the bytes submitted, not the buffer's capacity.
    uint32_t perSecond = m_format.BytesPerSecond();
    buffer->bytes = bytes;
    // 320 bytes at 16000 bytes per second last 20 ms.
    buffer->durationMs = perSecond ? uint32_t(uint64_t(bytes) * 1000 / perSecond) : 0;
    // The buffer starts when those ahead of it are done: with two of 20 ms queued, 40 ms from now.
    // The echo path matches captured audio against this time.
    buffer->playTimeMs = NowMs() + uint32_t(std::max<int32_t>(m_queuedMs, 0));
    buffer->flags = WaveOutBuffer::kSubmitted;
    // The shared driver is woken only when the device was idle: otherwise
    // the end of the buffer playing now brings it here.
    const bool idle = m_device.Empty() && !m_inFlight;
    m_device.PushBack(buffer);
    m_queuedMs += int32_t(buffer->durationMs);
    m_driverWake.notify_all();
    if (idle && m_served) m_driver->Wake();
    return kMediaOk;
}

// Gives back a taken buffer without playing it. It goes through OnBufferDone, so a completion set
// on it still runs, but the tap does not.
int CWaveOutDevice::ReleaseBuffer(WaveOutBuffer* buffer) {
    if (!buffer) return kMediaBadArgument;
    {
        std::lock_guard lock(m_lock);
        if (!Owns(buffer) || !(buffer->flags & WaveOutBuffer::kTaken)) return kMediaBadArgument;
    }
    // Called with m_lock set down, since OnBufferDone takes it itself.
    OnBufferDone(buffer);
    return kMediaOk;
}

// Last stop of a buffer, called without m_lock: tap, completion, then back into the free queue.
// The flags are cleared only after the callbacks, which keeps the buffer out of GetBuffer's reach
// while they read its data.
void CWaveOutDevice::OnBufferDone(WaveOutBuffer* buffer) {
    bool played;  // from the driver; a released buffer never reached the device
    {
        std::lock_guard lock(m_lock);
        if (!Owns(buffer)) return;
        played = (buffer->flags & WaveOutBuffer::kSubmitted) != 0;
        if (!m_open) {
            // During a reset: the buffer is no longer anybody's; the reset's
            // sweep puts it back into the free queue.
            buffer->flags = 0;
            buffer->SetCompletion(nullptr, nullptr, 0);
            return;
        }
    }
    if (played) {
        // Held during the call, so that SetTap cannot return while the old tap is still running.
        std::lock_guard tap(m_tapLock);
        if (m_tap)
            m_tap(m_tapContext, buffer->playTimeMs, buffer->data, buffer->capacity,
                  buffer->durationMs);
    }
    // No device lock is held here, so the completion may itself get and submit buffers.
    if (buffer->completion)
        buffer->completion(buffer->completionContext, buffer->completionValue, buffer->data,
                           buffer->capacity, buffer->durationMs);
    std::lock_guard lock(m_lock);
    buffer->flags = 0;
    buffer->SetCompletion(nullptr, nullptr, 0);
    // A reset that began during the callbacks has cleared m_open; its sweep then queues the
    // buffer, and doing it here too would queue it twice.
    if (m_open) {
        m_free.PushBack(buffer);
        m_bufferAvailable.Set();
    }
}

// Waits for a tap call in progress. Once it returns, the former tap is not called any more and its
// context may go away; the caller must hold no lock that the tap needs.
void CWaveOutDevice::SetTap(WaveTapFn tap, void* context) {
    std::lock_guard lock(m_tapLock);
    m_tap = tap;
    m_tapContext = context;
}

// Plays the queue front by front with blocking writes. The buffer stays in the queue during its
// write so that a reset finds it there, and m_driverBusy stays set until the completion has
// returned, so a reset from another thread waits for both.
void CWaveOutDevice::DriverThread() {
    pthread_setname_np(pthread_self(), "wave-out");
    std::unique_lock lock(m_lock);
    m_driverId = std::this_thread::get_id();
    for (;;) {
        m_driverWake.wait(lock, [this] { return m_driverStop || !m_device.Empty(); });
        if (m_driverStop) break;
        WaveOutBuffer* b = m_device.Front();
        uint64_t generation = m_resetGeneration;
        m_driverBusy = true;
        lock.unlock();
        m_output->Write(b->data, b->bytes);
        lock.lock();
        // After a reset the queue has been emptied and may even hold new buffers; popping then
        // would lose one that was not played.
        if (generation == m_resetGeneration) {
            m_device.PopFront();
            lock.unlock();
            // Taken off before the completion runs, so a buffer submitted from there gets a play
            // time without this one's length.
            m_queuedMs -= int32_t(b->durationMs);
            OnBufferDone(b);
            lock.lock();
        }
        m_driverBusy = false;
        m_driverWake.notify_all();
    }
}

// The same work as DriverThread, cut into steps for the shared thread. m_inFlight and
// m_flightGeneration keep the write across turns. The loop goes on to the next buffer as soon as
// one is done and returns when the queue is empty or the output has to be waited for.
void CWaveOutDevice::Service(zarn::media::PcmWait& wait) {
    std::unique_lock lock(m_lock);
    for (;;) {
        if (!m_inFlight) {
            if (m_driverStop || m_device.Empty()) return;
            m_inFlight = m_device.Front();
            m_flightGeneration = m_resetGeneration;
            m_driverBusy = true;
            lock.unlock();
            m_output->BeginWrite(m_inFlight->data, m_inFlight->bytes);
            lock.lock();
        }
        bool ok = false;
        lock.unlock();
        // Polled without m_lock, so that callers can submit in the meantime. A write that failed
        // ends its buffer like one that succeeded.
        const bool done = m_output->PollWrite(ok);
        if (!done) {
            m_output->AddWait(wait);
            return;
        }
        lock.lock();
        WaveOutBuffer* b = m_inFlight;
        m_inFlight = nullptr;
        // False after a reset, which has already taken the buffer out of the queue; it is then
        // dropped here without its completion.
        if (m_flightGeneration == m_resetGeneration) {
            m_device.PopFront();
            lock.unlock();
            m_queuedMs -= int32_t(b->durationMs);
            OnBufferDone(b);
            lock.lock();
        }
        m_driverBusy = false;
        m_driverWake.notify_all();
    }
}

// ---------------------------------------------------------------- wave in

CWaveInDevice::CWaveInDevice(uint32_t bufferCount, uint32_t bufferMs, uint32_t rate,
                             uint16_t channels, uint16_t bits, int deviceId,
                             std::shared_ptr<zarn::media::IAudioBackend> backend)
    : CWaveDevice(bufferCount, bufferMs, rate, channels, bits, deviceId, std::move(backend)) {}

CWaveInDevice::~CWaveInDevice() {
    Close();
    std::lock_guard state(m_stateLock);
    // Close returns early on a device that is not open and leaves the link standing. Without
    // Unlink the playback device would go on calling the tap with a pointer to this object.
    if (m_echoOn) {
        // Echo started on a device that was never opened.
        m_echoOn = false;
        Unlink();
    }
}

bool CWaveInDevice::Owns(const WaveInBuffer* buffer) const { return Contains(m_all, buffer); }

// Sets up the input with the whole pool queued for recording. No audio is taken until Start sets
// m_started; the driver side idles until then.
int CWaveInDevice::Open() {
    std::lock_guard state(m_stateLock);
    if (m_open) return kMediaAlreadyOpen;
    int error = 0;
    m_input = m_backend->OpenInput(m_format, error);
    if (!m_input) {
        DebugOut("CWaveInDevice::Open can not open wave device %x %d\r\n", ThreadId(), error);
        return kMediaDeviceError;
    }
    std::unique_lock lock(m_lock);
    if (!AllocateBuffers(m_all, m_bufferCount, m_bufferBytes)) {
        m_input.reset();
        return kMediaNoMemory;
    }
    m_device.SetCapacity(m_all.size());
    m_captured.SetCapacity(m_all.size());
    for (auto& b : m_all) {
        b->flags = WaveInBuffer::kInDevice;
        m_device.PushBack(b.get());
    }
    auto store = zarn::platform::RegistryStore::Default();
    // A value other than 0 makes Start reset the device before recording; without a store or a
    // value it is 0.
    m_waveInFix = store ? store
                              ->GetDword(zarn::platform::RegRoot::LocalMachine,
                                         {"SOFTWARE", "Quorel", "Voip"}, "WaveInFix")
                              .value_or(0)
                        : 0;
    m_bufferReady.Reset();
    m_closed.Reset();
    m_driverStop = false;
    m_started = false;
    m_inFlight = nullptr;
    m_served = m_driver && m_input->CanSplit();
    if (!m_served) m_driverThread = std::thread([this] { DriverThread(); });
    m_open = true;
    lock.unlock();
    // Outside m_lock for the same lock order as on the output side.
    if (m_served) m_driver->Attach(this, false);
    return kMediaOk;
}

// Stops the driver side first and frees what it used afterwards. Echo cancellation ends with it
// and has to be started again after the next Open. Buffers the caller still holds are freed as
// well.
void CWaveInDevice::Close() {
    std::lock_guard state(m_stateLock);
    if (!m_open) return;
    {
        std::lock_guard lock(m_lock);
        m_open = false;
        m_started = false;
        m_driverStop = true;
        m_input->Abort();
        m_bufferReady.Reset();
        m_closed.Set();  // wakes callers waiting for a buffer: they get 110
        m_driverWake.notify_all();
    }
    m_farEvent.Set();  // cuts a far-end wait short
    if (m_driverThread.joinable()) m_driverThread.join();
    // From here on Service is not entered, so the in-flight state below can be cleared.
    if (m_served) m_driver->Detach(this);
    m_served = false;
    {
        std::lock_guard lock(m_lock);
        m_inFlight = nullptr;  // a read in steps is given up
        m_driverBusy = false;
    }
    // After the driver side has stopped, so that no capture is on its way through the echo path.
    // The flag goes first, because Unlink expects the path to be switched off.
    if (m_echoOn) {
        m_echoOn = false;
        Unlink();
    }
    m_input.reset();
    std::lock_guard lock(m_lock);
    m_device.Clear();
    m_captured.Clear();
    m_all.clear();
}

bool CWaveInDevice::OnDriverThread() const {
    return m_served ? m_driver->OnThread() : std::this_thread::get_id() == m_driverId;
}

// Hands the queued buffers back empty: they land in m_captured with recorded 0, and ResetLocked
// then returns them to the device. lock is released during the wait, which is left out on the
// driver's own thread.
void CWaveInDevice::DeviceReset(std::unique_lock<std::mutex>& lock) {
    m_input->Abort();
    ++m_resetGeneration;
    if (m_served) m_driver->Wake();  // ends the read in steps
    // The device hands back every buffer it holds, unrecorded.
    while (!m_device.Empty()) {
        WaveInBuffer* b = m_device.PopFront();
        b->recorded = 0;
        b->flags = 0;
        m_captured.PushBack(b);
    }
    if (!OnDriverThread()) m_driverWake.wait(lock, [this] { return !m_driverBusy; });
    m_input->Resume();
}

// Throws away what was captured and not yet fetched, and queues those buffers for recording again.
// Buffers taken by a caller stay out until ReturnBuffer. The caller holds m_lock.
void CWaveInDevice::ResetLocked() {
    while (!m_captured.Empty()) {
        WaveInBuffer* b = m_captured.PopFront();
        b->recorded = 0;
        b->flags = WaveInBuffer::kInDevice;
        m_device.PushBack(b);
    }
    if (m_echoOn) ClearFarQueueLocked();
    m_bufferReady.Reset();
    m_driverWake.notify_all();
}

int CWaveInDevice::Reset() {
    if (!m_open) return kMediaBadArgument;
    std::lock_guard lock(m_lock);
    ResetLocked();
    return kMediaOk;
}

// Starts or stops recording; asking for the present state is no error. Stopping keeps the captured
// buffers queued, and they are discarded by the next start.
int CWaveInDevice::Start(bool start) {
    std::lock_guard state(m_stateLock);
    if (!m_open) return kMediaBadArgument;
    if (start == m_started) return kMediaOk;
    std::unique_lock lock(m_lock);
    if (!start) {
        // Cleared before the Abort, so that the read it ends reaches OnData as stopped and its
        // buffer is queued again without being delivered.
        m_started = false;
        m_input->Abort();  // ends the read in progress; the buffer goes back to the device
        m_bufferReady.Reset();
        if (m_served) m_driver->Wake();
        return kMediaOk;
    }
    if (m_waveInFix) {
        // Tells OnData that buffers arriving during the reset skip the echo path and wake nobody.
        m_resetting = true;
        DeviceReset(lock);
        m_resetting = false;
    }
    ResetLocked();
    if (m_echoOn) {
        // Old audio must not leak into the new recording: the reference is silenced and the delay
        // line is filled with silent buffers.
        std::fill(m_work.begin(), m_work.end(), int16_t(0));
        while (!m_delayLine.Empty()) m_pcmFree.PushBack(m_delayLine.PopFront());
        RefillDelayLineLocked();
    }
    m_input->Resume();
    // Set before the notification, since the driver's wait condition tests it.
    m_started = true;
    m_driverWake.notify_all();
    if (m_served) m_driver->Wake();
    return kMediaOk;
}

// Takes the oldest captured buffer. timeoutMs 0 only looks, -1 waits without limit. The event is
// just a hint: it may be set when the buffer behind it is gone already, so each wake goes back to
// look at the queue.
int CWaveInDevice::GetBuffer(WaveInBuffer** out, int timeoutMs) {
    if (!m_open) return kMediaNotOpen;
    if (!m_started) {
        m_bufferReady.Reset();
        return kMediaNotStarted;
    }
    if (!out) return kMediaBadArgument;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        {
            // A waiting buffer is taken without looking at the event: a
            // shared driver's handler takes buffers it never signalled.
            std::lock_guard lock(m_lock);
            if (!m_open) return kMediaNotOpen;
            if (!m_captured.Empty()) {
                WaveInBuffer* b = m_captured.PopFront();
                b->flags = WaveInBuffer::kTaken;
                if (m_captured.Empty()) m_bufferReady.Reset();
                *out = b;
                return kMediaOk;
            }
            // Reset under the lock while the queue is seen empty. A buffer is queued under the
            // same lock and signalled after that, so its signal cannot be wiped out here.
            m_bufferReady.Reset();
        }
        int wait = timeoutMs;
        // Only what is left of the time is waited for: of 100 ms with 30 gone, 70. Otherwise
        // repeated wakes without a buffer would stretch the time-out.
        if (timeoutMs > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            wait = int(std::max<int64_t>(left.count(), 0));
        }
        if (timeoutMs == 0 || wait == 0 || !WaitReady(m_bufferReady, m_closed, wait))
            return kMediaTimeout;
    }
}

int CWaveInDevice::ReturnBuffer(WaveInBuffer* buffer) {
    // After Close the pool is freed, so the pointer is not looked at and a late return is no
    // error.
    if (!m_open) return kMediaOk;
    std::lock_guard lock(m_lock);
    if (!Owns(buffer) || !(buffer->flags & WaveInBuffer::kTaken)) {
        DebugOut("CWaveInDevice::ReturnBuffer: not a buffer taken from this device");
        return kMediaBadArgument;
    }
    buffer->recorded = 0;
    buffer->flags = WaveInBuffer::kInDevice;
    const bool idle = m_device.Empty() && !m_inFlight;  // else the driver comes by anyway
    m_device.PushBack(buffer);
    m_driverWake.notify_all();
    if (idle && m_served) m_driver->Wake();
    return kMediaOk;
}

// Fills the front buffer with blocking reads while the device is started. As on the output side,
// the buffer stays queued during the read and the generation tells whether a reset took it away.
void CWaveInDevice::DriverThread() {
    pthread_setname_np(pthread_self(), "wave-in");
    std::unique_lock lock(m_lock);
    m_driverId = std::this_thread::get_id();
    for (;;) {
        m_driverWake.wait(lock,
                          [this] { return m_driverStop || (m_started && !m_device.Empty()); });
        if (m_driverStop) break;
        WaveInBuffer* b = m_device.Front();
        uint64_t generation = m_resetGeneration;
        m_driverBusy = true;
        lock.unlock();
        size_t got = m_input->Read(b->data, b->capacity);
        lock.lock();
        if (generation == m_resetGeneration) {
            m_device.PopFront();
            b->recorded = uint32_t(got);
            // The read has just ended, so the audio began one buffer length ago: finished at 5000
            // with 20 ms buffers, it starts at 4980.
            b->captureStartMs = NowMs() - m_bufferMs;
            lock.unlock();
            OnData(b, true);
            lock.lock();
        }
        m_driverBusy = false;
        m_driverWake.notify_all();
    }
}

// Recording in steps on the shared thread. A buffer passes two stages that may each last several
// turns: the read itself, then a pause until the playback it has to be compared with is complete.
// m_flightDone tells the stages apart.
void CWaveInDevice::Service(zarn::media::PcmWait& wait) {
    // The captured buffers are handed on when this turn is done with the
    // lock: to the handler on this thread, else by waking the send thread.
    struct Signal {
        CWaveInDevice& device;
        bool due = false;
        ~Signal() {
            if (!due) return;
            // The handler returns true when it has dealt with the buffers; otherwise the event
            // passes them to a thread waiting in GetBuffer.
            if (device.m_capturedFn && device.m_capturedFn(device.m_capturedContext)) return;
            device.m_bufferReady.Set();
        }
    } signal{*this};
    // Declared after signal and therefore destroyed before it: the lock is free when the handler
    // runs, whichever return is taken.
    std::unique_lock lock(m_lock);
    for (;;) {
        if (!m_inFlight) {
            if (m_driverStop || !m_started || m_device.Empty()) return;
            m_inFlight = m_device.Front();
            m_flightGeneration = m_resetGeneration;
            m_flightDone = false;
            m_driverBusy = true;
            lock.unlock();
            m_input->BeginRead(m_inFlight->data, m_inFlight->capacity);
            lock.lock();
        }
        WaveInBuffer* b = m_inFlight;
        if (!m_flightDone) {
            size_t got = 0;
            lock.unlock();
            const bool done = m_input->PollRead(got);
            if (!done) {
                m_input->AddWait(wait);
                return;
            }
            lock.lock();
            m_flightDone = true;
            m_flightGot = got;
            // The pause for the far end is counted from here, not from the turn that looks at it.
            m_flightEnd = std::chrono::steady_clock::now();
            b->captureStartMs = NowMs() - m_bufferMs;
        }
        // A buffer that a reset took away skips the pause and is not delivered.
        const bool current = m_flightGeneration == m_resetGeneration;
        if (current && m_started && m_echoOn && !FarEndReadyLocked(b->captureStartMs)) {
            // The playback of this moment has not finished yet: the buffer
            // waits for it, at most 60 % of its length, as the echo path would.
            const int32_t m = int32_t(m_bufferMs);
            // With 20 ms buffers 20 - 4 x 2 = 12 ms.
            const auto until = m_flightEnd + std::chrono::milliseconds(m - 4 * (m / 10));
            if (std::chrono::steady_clock::now() < until) {
                // Makes the thread come back by then at the latest. The buffer stays in flight, so
                // the next turn takes up at this test without reading again.
                wait.Until(until);
                return;
            }
        }
        m_inFlight = nullptr;
        if (current) {
            m_device.PopFront();
            b->recorded = uint32_t(m_flightGot);
            lock.unlock();
            // Only notes that something was captured. The signal goes out once, when the turn is
            // over, even if several buffers were finished.
            signal.due |= OnData(b, false);
            lock.lock();
        }
        m_driverBusy = false;
        m_driverWake.notify_all();
    }
}

// True when the queued playback covers the m ms recorded from t on, or when a chunk that starts
// later shows that nothing more will come. With m = 20 and t = 1000, a chunk for 1030 gives d =
// -30, and -30 + 20 < 0 ends the walk; with a tail of 100, one for 870 gives d = 130 > 120 and is
// too old to count.
bool CWaveInDevice::FarEndReadyLocked(uint32_t t) {
    // The same walk as the echo path's, without taking anything.
    const int32_t m = int32_t(m_bufferMs);
    int32_t left = m;
    for (size_t i = 0; i < m_farQueue.Size(); ++i) {
        const FarChunk* chunk = m_farQueue[i];
        // The signed difference stays right when the 32-bit clock wraps between the two times.
        const int32_t d = int32_t(t - chunk->playTimeMs);
        if (d + m < 0) return true;
        if (d > int32_t(m_tailMs) + m) continue;
        left -= int32_t(chunk->durationMs);
        if (left <= 0) return true;
    }
    return false;
}

// Decides where a filled buffer goes, called without m_lock. On a stopped or closed device it
// returns to the recording queue and its audio is lost; otherwise it is captured, after the echo
// path unless a reset is going on. Returns true when a buffer was captured for the reader; with
// signal false the caller has to announce it.
bool CWaveInDevice::OnData(WaveInBuffer* buffer, bool signal) {
    std::unique_lock lock(m_lock);
    if (!m_open || (!m_started && !m_resetting)) {
        buffer->flags = WaveInBuffer::kInDevice;
        m_device.PushBack(buffer);
        return false;
    }
    if (!m_resetting) {
        // EchoPath takes the lock itself and may wait for playback, during which the tap has to be
        // able to get in.
        lock.unlock();
        EchoPath(buffer);
        lock.lock();
    }
    buffer->flags = 0;
    m_captured.PushBack(buffer);
    if (m_resetting) return false;
    if (!signal) return true;
    // Signalled with the lock set down: the send thread wakes to take the buffer.
    lock.unlock();
    m_bufferReady.Set();
    return true;
}

// Moves the chunks back to the free list without freeing them; m_farPool owns them. The event is
// reset to match the empty queue.
void CWaveInDevice::ClearFarQueueLocked() {
    while (!m_farQueue.Empty()) m_farFree.PushBack(m_farQueue.PopFront());
    m_farEvent.Reset();
}

// Puts m_delayN silent buffers into the line, so that the first captures leave it only after that
// many buffers. Needs m_lock and an empty line.
void CWaveInDevice::RefillDelayLineLocked() {
    for (uint32_t i = 0; i < m_delayN && !m_pcmFree.Empty(); ++i) {
        CPcmBuffer* b = m_pcmFree.PopFront();
        std::fill(b->Samples(), b->Samples() + b->Size() / 2, int16_t(0));
        m_delayLine.PushBack(b);
    }
}

// Runs on the playback side with that device's tap lock held and then takes m_lock. No code may
// therefore call SetTap while it holds m_lock.
void CWaveInDevice::FarEndTap(void* context, uint32_t playTimeMs, const uint8_t* data,
                              uint32_t capacity, uint32_t durationMs) {
    auto* self = static_cast<CWaveInDevice*>(context);
    std::lock_guard lock(self->m_lock);
    if (!self->m_started || !self->m_echoOn) return;
    FarChunk* chunk = nullptr;
    if (!self->m_farFree.Empty())
        chunk = self->m_farFree.PopFront();
    else if (!self->m_farQueue.Empty())
        chunk = self->m_farQueue.PopFront();  // the oldest is of no use any more
    if (!chunk) return;
    // The playback buffer's capacity is in bytes, the chunk holds 16-bit samples; the minimum
    // keeps the copy inside the chunk.
    chunk->count = std::min<uint32_t>(capacity / 2, uint32_t(chunk->samples.size()));
    std::memcpy(chunk->samples.data(), data, chunk->count * 2);
    chunk->playTimeMs = playTimeMs;
    chunk->durationMs = durationMs;
    self->m_farQueue.PushBack(chunk);
    self->m_farEvent.Set();
}

// Removes the echo from one captured buffer. The capture that is processed is the oldest in the
// delay line, and the new one takes its place at the end, so the output lags m_delayN buffers
// behind; with no line the buffer is processed in place. The reference is built in m_work from the
// playback chunks around the capture time, and gaps in it stay silent.
void CWaveInDevice::EchoPath(WaveInBuffer* buffer) {
    std::unique_lock lock(m_lock);
    if (!m_echoOn || !m_canceller) return;
    // Set for the whole path: Unlink waits for it before freeing the echo state.
    m_echoBusy = true;
    const int32_t m = int32_t(m_bufferMs);
    const int32_t tail = int32_t(m_tailMs);
    const uint32_t t = buffer->captureStartMs;
    CPcmBuffer* process = m_delayLine.Empty() ? nullptr : m_delayLine.PopFront();
    int16_t* target = process ? process->Samples() : reinterpret_cast<int16_t*>(buffer->data);
    std::fill(m_work.begin(), m_work.end(), int16_t(0));

    // Assemble the far-end reference for this buffer, waiting for what has
    // not been played yet at most 60 % of a buffer.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m - 4 * (m / 10));
    size_t filled = 0;  // [samples]
    int32_t left = m;   // [ms]
    while (left > 0) {
        if (m_farQueue.Empty()) {
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // The shared driver held the buffer back already; the far end
            // is played by this very thread.
            if (wait.count() <= 0 || m_served) break;
            lock.unlock();
            m_farEvent.Wait(int(wait.count()));
            lock.lock();
            // Much can change while the lock is set down: cancellation may be switched off, the
            // device closed, or the wait may have run out with nothing queued.
            if (!m_echoOn || !m_open || m_farQueue.Empty()) break;
        }
        FarChunk* chunk = m_farQueue.Front();
        int32_t d = int32_t(t - chunk->playTimeMs);
        // It stays in the queue, and the part of the reference not yet filled remains silence.
        if (d + m < 0) break;  // plays after this buffer: kept for a later one
        m_farFree.PushBack(m_farQueue.PopFront());
        if (m_farQueue.Empty()) m_farEvent.Reset();
        // A chunk that is too old is used up without counting towards left, so it clears the way
        // for the next one.
        if (d > tail + m) continue;  // too old
        size_t n = std::min<size_t>(chunk->count, m_work.size() - filled);
        std::copy(chunk->samples.begin(), chunk->samples.begin() + n, m_work.begin() + filled);
        filled += n;
        left -= int32_t(chunk->durationMs);
    }
    // Switched off during the wait. The buffer leaves unprocessed, and process goes back to the
    // pool, where Unlink collects and releases it.
    if (!m_echoOn) {
        if (process) m_pcmFree.PushBack(process);
        m_echoBusy = false;
        m_driverWake.notify_all();
        return;
    }
    // The canceller runs without the lock so that callers are not held up; m_echoBusy keeps its
    // state and m_work from being freed meanwhile.
    lock.unlock();

    uint32_t count = process ? process->Size() / 2 : buffer->recorded / 2;
    count = std::min<uint32_t>(count, uint32_t(m_work.size()));
    // 160 samples are two frames of 80; with 200 the last frame has 40.
    for (uint32_t off = 0; off < count; off += kEchoFrameSamples)
        EchoCancellerProcess(m_canceller, target + off, m_work.data() + off,
                             int(std::min(kEchoFrameSamples, count - off)));

    lock.lock();
    if (process) {
        // The new capture waits in the line; the buffer leaves with the
        // capture of n buffers ago, cleaned.
        CPcmBuffer* hold = m_pcmFree.PopFront();
        uint32_t bytes = std::min(buffer->recorded, hold->Size());
        std::memcpy(hold->Samples(), buffer->data, bytes);
        // After a short read the rest is silenced, so that old samples do not come out of the line
        // later.
        std::memset(reinterpret_cast<uint8_t*>(hold->Samples()) + bytes, 0, hold->Size() - bytes);
        std::memcpy(buffer->data, process->Samples(), std::min(buffer->capacity, process->Size()));
        m_pcmFree.PushBack(process);
        m_delayLine.PushBack(hold);
    }
    m_echoBusy = false;
    m_driverWake.notify_all();
}

// Links this device to a playback device and sets up all echo state; tailMs is the echo length to
// cover. It works on a closed device too. The reference on waveOut is held until Unlink, so the
// playback object outlives the link.
int CWaveInDevice::StartEchoCancellation(CWaveOutDevice* waveOut, int tailMs) {
    std::lock_guard state(m_stateLock);
    if (m_echoOn) return kMediaEchoState;
    if (tailMs > kEchoMaxTail || tailMs <= 0 || !waveOut) return kMediaBadArgument;
    EchoCancellerState* canceller = EchoCancellerCreate(tailMs, int(kEchoFrameSamples));
    if (!canceller) return kMediaNoMemory;
    waveOut->AddRef();
    {
        std::lock_guard lock(m_lock);
        m_linked = waveOut;
        m_tailMs = uint32_t(tailMs);
        m_canceller = canceller;
        m_work.assign(m_bufferBytes / 2, 0);
        // The line is half a tail long in whole buffers: a tail of 100 ms with 20 ms buffers gives
        // 50 / 20 = 2. A tail of 30 ms gives 0, and captures are then processed in place.
        m_delayN = m_bufferMs ? (uint32_t(tailMs) / 2) / m_bufferMs : 0;
        m_pcmFree.SetCapacity(m_delayN + 1);
        m_delayLine.SetCapacity(m_delayN + 1);
        for (uint32_t i = 0; i <= m_delayN; ++i) m_pcmFree.PushBack(new CPcmBuffer(m_bufferBytes));
        m_farPool.clear();
        m_farFree.SetCapacity(kFarChunks);
        m_farQueue.SetCapacity(kFarChunks);
        for (uint32_t i = 0; i < kFarChunks; ++i) {
            m_farPool.push_back(std::make_unique<FarChunk>());
            // Sized by the playback device's buffers, which may differ from the capture buffers.
            m_farPool.back()->samples.assign(waveOut->BufferBytes() / 2, 0);
            m_farFree.PushBack(m_farPool.back().get());
        }
        RefillDelayLineLocked();
        ClearFarQueueLocked();
        // Last step under the lock: the driver side may be recording already and must find the
        // state complete.
        m_echoOn = true;
    }
    // Set with m_lock released, since SetTap waits for a tap call that may itself be waiting for
    // m_lock.
    waveOut->SetTap(&CWaveInDevice::FarEndTap, this);
    return kMediaOk;
}

// Undoes StartEchoCancellation. The caller has cleared m_echoOn, which keeps further captures and
// tap calls away from the echo state; what is still running is waited for before anything is
// freed.
void CWaveInDevice::Unlink() {
    // The tap is cleared outside m_lock: a tap call in progress holds the
    // wave-out device's tap lock and waits for m_lock.
    CWaveOutDevice* linked;
    {
        std::lock_guard lock(m_lock);
        linked = m_linked;
        m_linked = nullptr;
    }
    if (linked) {
        linked->SetTap(nullptr, nullptr);
        linked->Release();
    }
    std::unique_lock lock(m_lock);
    // An EchoPath in progress uses the canceller and m_work without the lock. On the driver thread
    // the wait is left out, because it would wait for itself.
    if (!OnDriverThread()) m_driverWake.wait(lock, [this] { return !m_echoBusy; });
    ClearFarQueueLocked();
    // The queues hold plain pointers into m_farPool, so they are emptied before the pool is.
    m_farFree.Clear();
    m_farPool.clear();
    m_work.clear();
    while (!m_delayLine.Empty()) m_pcmFree.PushBack(m_delayLine.PopFront());
    while (!m_pcmFree.Empty()) m_pcmFree.PopFront()->Release();
    EchoCancellerDestroy(m_canceller);
    m_canceller = nullptr;
}

int CWaveInDevice::StopEchoCancellation() {
    std::lock_guard state(m_stateLock);
    if (!m_echoOn) return kMediaEchoState;
    // Cleared before Unlink, so that an echo path waiting for playback gives up at its next test.
    m_echoOn = false;
    Unlink();
    return kMediaOk;
}

// ---------------------------------------------------------------- volume

int SetSpeakerVolume(int percentage, std::shared_ptr<zarn::media::IAudioBackend> backend) {
    // The result is the former volume in percent; the new one is set on the device and stored.
    if (!backend) backend = zarn::media::DefaultAudioBackend();
    uint32_t volume = 0xFFFF;
    if (!backend->GetVolume(volume)) DebugOut("SetSpeakerVolume: the device has no volume");
    // Rounded, because the value set is truncated: 50 % is set as 32767, which is 49.999 % and
    // reads back as 50.
    int old = int((volume & 0xFFFF) * 100 / 65535.0 + 0.5);
    percentage = std::clamp(percentage, 0, 100);
    uint32_t next = uint32_t(percentage) * 65535 / 100;  // = truncate(percentage x 655.35)
    if (!backend->SetVolume(next)) DebugOut("SetSpeakerVolume: cannot set the device volume");
    auto store = zarn::platform::RegistryStore::Default();
    const zarn::platform::RegPath key{"ControlPanel", "Volume"};
    // Stored even when the device refused the volume; without a store this step is left out.
    if (store && store->CreateKey(zarn::platform::RegRoot::CurrentUser, key))
        store->SetDword(zarn::platform::RegRoot::CurrentUser, key, "Volume", next);
    return old;
}
