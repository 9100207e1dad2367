/*
 * Loads a vendor Wi-Fi library at run time and keeps one background thread that reads the signal
 * through it and asks for a reconnect when the reading counts as lost. OpenFusionMonitor replaces
 * the process-wide monitor, and StopFusionMonitor ends its thread. The monitor object and its
 * thread share a FusionMonitorState by shared_ptr, so a detached thread can outlive the object. In
 * that state, stop carries the request to the thread and ended carries the answer back.
 * g_monitorLock serialises opening and stopping, while g_monitorExists is atomic so that readers
 * need not wait for that lock.
 */
#include "FusionMonitor.h"

#include <dlfcn.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

namespace radiolink {

using zarn::platform::IClock;
using zarn::platform::Millis;
using zarn::platform::TimePoint;

namespace {

class SteadyClock final : public IClock {
public:
    TimePoint Now() const override { return zarn::platform::Clock::now(); }
};

// Never destroyed: a thread left running at exit may still wait on it.
IClock& DefaultClock() {
    static IClock& clock = *new SteadyClock;
    return clock;
}

// Starts at the highest byte and shifts down to the lowest, so the host's byte order does not
// matter. The bytes 9C FF FF FF give 0xFFFFFF9C, which is -100 once cast to int32_t.
uint32_t ReadLe(const uint8_t* p, size_t n) {
    uint32_t v = 0;
    for (size_t i = n; i-- > 0;) v = (v << 8) | p[i];
    return v;
}

void WriteLe32(uint8_t* p, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// A manual-reset flag whose waits count on the monitor's clock.
class CFusionSignal {
public:
    void Set() {
        std::lock_guard guard(m_lock);
        m_set = true;
        m_changed.notify_all();
    }
    bool IsSet() const {
        std::lock_guard guard(m_lock);
        return m_set;
    }
    // Rouses the waiters without setting the flag, so that they read the clock again. Taking the
    // lock matters: a waiter holds it from reading the clock until it sleeps, so a wake cannot
    // fall into that gap and be lost.
    void Wake() {
        std::lock_guard guard(m_lock);
        m_changed.notify_all();
    }
    // True when set within `timeout` on `clock`.
    bool Wait(IClock& clock, Millis timeout) { return WaitUntil(clock, clock.Now() + timeout); }
    bool WaitUntil(IClock& clock, TimePoint deadline) {
        std::unique_lock guard(m_lock);
        for (;;) {
            // The flag is tested before the deadline, so a set signal wins even when the time is
            // already up. The loop also absorbs spurious wakeups.
            if (m_set) return true;
            const TimePoint now = clock.Now();
            if (now >= deadline) return false;
            // A virtual clock does not follow real time, so a timed wait would measure the wrong
            // thing. This branch sleeps until Set or Wake is called.
            if (clock.IsVirtual())
                m_changed.wait(guard);  // woken by the clock's listener
            else
                m_changed.wait_for(guard, deadline - now);
        }
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_set = false;
};

struct FusionMonitorState {
    FusionMonitorState(std::string name, IClock& c, FusionWaitObserver observer)
        : libraryName(std::move(name)), clock(c), onWait(std::move(observer)) {}
    // Runs when the last holder lets go, which may be a detached thread. The clock is held by
    // reference and must therefore outlive that thread, not just the monitor.
    ~FusionMonitorState() { clock.RemoveListener(clockToken); }
    // The thread's waits: true when stopped.
    bool Wait(Millis timeout) {
        // The deadline is fixed before the observer runs. If the observer moves a virtual clock on
        // by 2000 ms during a 2000 ms wait, the wait then returns at once.
        const TimePoint deadline = clock.Now() + timeout;
        if (onWait) onWait(timeout);  // the time counts from before
        return stop.WaitUntil(clock, deadline);
    }
    const std::string libraryName;
    IClock& clock;
    const FusionWaitObserver onWait;
    int clockToken = 0;
    CFusionSignal stop;
    CFusionSignal ended;
};

namespace {

bool QueryRssi(const CFusionLibrary& api, FUSION_API_HANDLE handle, uint32_t adapterId,
               int32_t& rssi) {
    uint8_t request[FUSION_OID_REQUEST_SIZE] = {};
    WriteLe32(request, 1);
    WriteLe32(request + 4, 2);
    WriteLe32(request + FUSION_OID_REQUEST_ADAPTER_ID_AT, adapterId);
    WriteLe32(request + FUSION_OID_REQUEST_OID_AT, FUSION_OID_802_11_RSSI);
    // Zeroed first, so a library that reports success without writing an answer yields 0, which
    // LostLink counts as lost.
    uint8_t answer[4] = {};
    if (api.command(handle, FUSION_CMD_QUERY_OID, request, sizeof request, answer, sizeof answer,
                    nullptr) != 0) {
        return false;
    }
    rssi = static_cast<int32_t>(ReadLe(answer, 4));
    return true;
}

// Asks for the block's size first, then fetches a block of that size. True means that the block
// was read, not that it names an adapter: adapterId can still be 0.
bool ReadAdapterId(const CFusionLibrary& api, FUSION_API_HANDLE handle, uint32_t& adapterId) {
    uint8_t sizeAnswer[4] = {};
    if (api.command(handle, FUSION_CMD_ADAPTER_BLOCK_SIZE, nullptr, 0, sizeAnswer,
                    sizeof sizeAnswer, nullptr) != 0) {
        return false;
    }
    const uint32_t size = ReadLe(sizeAnswer, 4);
    if (size == 0 || size > kFusionMaxAdapterBlock) return false;
    std::vector<uint8_t> block;
    // Caught here so that RunMonitor still closes the handle and sets ended. An exception leaving
    // the thread function would terminate the process.
    try {
        block.resize(size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (api.command(handle, FUSION_CMD_ADAPTER_BLOCK, nullptr, 0, block.data(), size, nullptr) !=
        0) {
        return false;
    }
    adapterId = FusionAdapterId(block.data(), block.size());
    return true;
}

// Both limits are themselves lost: -100 and 0 count as lost, -99 to -1 as a working link.
bool LostLink(int32_t rssi) { return rssi <= kFusionLostAtOrBelow || rssi >= kFusionLostAtOrAbove; }

// Polls until stopped.
void Poll(const CFusionLibrary& api, FUSION_API_HANDLE handle, uint32_t adapterId,
          FusionMonitorState& s) {
    // The first wait is zero, so the first query comes at once, yet a stop request is still
    // checked and the observer still told.
    Millis wait{0};
    for (;;) {
        if (s.Wait(wait)) return;
        wait = kFusionPollInterval;
        int32_t rssi = 0;
        // A failed query is not taken as a lost link; it is simply tried again after the next
        // interval.
        if (!QueryRssi(api, handle, adapterId, rssi) || !LostLink(rssi)) continue;
        uint8_t id[4];
        WriteLe32(id, adapterId);
        // Repeats the command every 2 s without reading the signal again, until the library
        // returns 0 or a stop is requested.
        while (api.command(handle, FUSION_CMD_RECONNECT, id, sizeof id, nullptr, 0, nullptr) != 0) {
            if (s.Wait(kFusionPollInterval)) return;
        }
        // The loop's own 2 s wait follows this 10 s pause, so the next query comes about 12 s
        // after an accepted reconnect.
        if (s.Wait(kFusionReconnectPause)) return;
    }
}

// The inner block ends before ended is set, so whoever sees ended knows that this thread has
// finished with the library. Failure to load, open or read the adapter also arrives there.
void RunMonitor(const std::shared_ptr<FusionMonitorState>& s) {
    {
        CFusionLibrary api;
        if (api.Load(s->libraryName)) {
            FUSION_API_HANDLE handle = nullptr;
            if (api.open(&handle, FUSION_ACCESS, FUSION_APPLICATION_NAME) == 0) {
                uint32_t adapterId = 0;
                if (ReadAdapterId(api, handle, adapterId)) Poll(api, handle, adapterId, *s);
                api.close(handle);
            }
        }
    }  // unloaded here
    s->ended.Set();
}

std::mutex g_monitorLock;                  // Open and Close of the monitor
CFusionMonitor* g_monitor = nullptr;       // guarded by g_monitorLock
std::atomic<bool> g_monitorExists{false};  // read by the enumeration and the scan list
std::mutex g_settingsLock;                 // guards the two below
std::string g_libraryName;                 // empty: FUSION_LIBRARY_NAME
IClock* g_clock = nullptr;                 // null: the steady clock
FusionWaitObserver g_onWait;

}  // namespace

CFusionLibrary::~CFusionLibrary() {
    if (m_library) dlclose(m_library);
}

bool CFusionLibrary::Load(const std::string& name) {
    // RTLD_NOW resolves the library's undefined symbols here, so a missing one fails the load
    // instead of a later call. If a lookup below fails, the destructor still closes the library.
    m_library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_library) return false;
    open = reinterpret_cast<PFN_OpenFusionAPI>(dlsym(m_library, FUSION_OPEN_FUNCTION));
    close = reinterpret_cast<PFN_CloseFusionAPI>(dlsym(m_library, FUSION_CLOSE_FUNCTION));
    command = reinterpret_cast<PFN_CommandFusionAPI>(dlsym(m_library, FUSION_COMMAND_FUNCTION));
    return open && close && command;
}

bool IsFusionApiPresent(const std::string& libraryName) {
    CFusionLibrary api;
    if (!api.Load(libraryName)) return false;
    FUSION_API_HANDLE handle = nullptr;
    const uint32_t result = api.open(&handle, FUSION_ACCESS, FUSION_APPLICATION_NAME);
    if (result == 0) api.close(handle);  // only a handle that was opened
    // Any other failure to open counts as present. The monitor is then created, and its thread
    // makes its own attempt to open the API.
    return result != FUSION_API_NOT_AVAILABLE;
}

// Checks the size before each field it reads from the block. The pointer is put together byte by
// byte, lowest byte first, so the block needs no particular alignment.
uint32_t FusionAdapterId(const uint8_t* block, size_t size) {
    if (size < FUSION_BLOCK_HAS_ADAPTER_AT + 2 ||
        ReadLe(block + FUSION_BLOCK_HAS_ADAPTER_AT, 2) == 0)
        return 0;
    if (size < FUSION_BLOCK_RECORD_POINTER_AT + sizeof(uintptr_t)) return 0;
    uintptr_t address = 0;
    for (size_t i = sizeof address; i-- > 0;)
        address = (address << 8) | block[FUSION_BLOCK_RECORD_POINTER_AT + i];
    if (address == 0) return 0;
    // The record lies outside the block, at an address in this process, so it must still be valid
    // when this runs. ReadAdapterId calls this while the library is loaded and its handle open.
    return ReadLe(reinterpret_cast<const uint8_t*>(address) + FUSION_RECORD_ADAPTER_ID_AT, 4);
}

CFusionMonitor::CFusionMonitor(std::string libraryName, IClock& clock, FusionWaitObserver onWait)
    : m_libraryName(std::move(libraryName)), m_clock(clock), m_onWait(std::move(onWait)) {}

// A std::thread destroyed while joinable terminates the process; StopThread leaves it joined or
// detached.
CFusionMonitor::~CFusionMonitor() { StopThread(); }

void CFusionMonitor::Start() {
    StopThread();
    // Each start gets a new state, so a detached earlier thread keeps its own stop flag, already
    // set, and cannot be revived by this start.
    auto state = std::make_shared<FusionMonitorState>(m_libraryName, m_clock, m_onWait);
    std::weak_ptr<FusionMonitorState> weak = state;
    // The listener holds a weak pointer because the state removes it in its destructor. A strong
    // one would keep the state alive, and that destructor would never run.
    state->clockToken = m_clock.AddListener([weak] {
        if (auto s = weak.lock()) {
            s->stop.Wake();
            s->ended.Wake();
        }
    });
    m_state = state;
    try {
        m_thread = std::thread([state] { RunMonitor(state); });
    } catch (const std::system_error&) {
        // Makes ThreadEnded return true. m_thread stays not joinable, so a later StopThread
        // returns at once.
        state->ended.Set();  // no thread: the monitor exists without one
        return;
    }
    std::this_thread::sleep_for(kFusionStartPause);
}

// Can be repeated: after a join or a detach the thread is no longer joinable, and the call does
// nothing.
void CFusionMonitor::StopThread() {
    if (!m_thread.joinable()) return;
    m_state->stop.Set();
    // The limit counts on the monitor's clock. A thread inside a library call sees the stop only
    // at its next wait, and so may overrun it; its own shared_ptr then keeps the state alive.
    if (m_state->ended.Wait(m_clock, kFusionStopWait))
        m_thread.join();
    else
        m_thread.detach();  // it ends by itself at its next wait
}

bool CFusionMonitor::ThreadEnded() const { return !m_state || m_state->ended.IsSet(); }

void OpenFusionMonitor() {
    std::string name;
    IClock* clock = nullptr;
    FusionWaitObserver onWait;
    {
        // The settings are copied and this lock released before g_monitorLock is taken, so the two
        // are not held together here.
        std::lock_guard guard(g_settingsLock);
        name = g_libraryName.empty() ? FUSION_LIBRARY_NAME : g_libraryName;
        clock = g_clock ? g_clock : &DefaultClock();
        onWait = g_onWait;
    }
    std::lock_guard guard(g_monitorLock);
    delete g_monitor;  // an earlier Open's; its thread stops first
    g_monitor = nullptr;
    // Cleared before the presence check, so the early returns below leave no monitor reported.
    g_monitorExists = false;
    if (!IsFusionApiPresent(name)) return;
    try {
        g_monitor = new CFusionMonitor(name, *clock, std::move(onWait));
    } catch (const std::bad_alloc&) {
        return;
    }
    // Set before Start, so the flag is already true when the thread makes its first call into the
    // library.
    g_monitorExists = true;
    g_monitor->Start();
}

void StopFusionMonitor() {
    std::lock_guard guard(g_monitorLock);
    // The object and g_monitorExists are left as they are; only a later OpenFusionMonitor can
    // clear the flag.
    if (g_monitor) g_monitor->StopThread();
}

bool FusionMonitorExists() { return g_monitorExists.load(); }

bool FusionMonitorThreadEnded() {
    std::lock_guard guard(g_monitorLock);
    return !g_monitor || g_monitor->ThreadEnded();
}

void SetFusionEnvironment(std::string libraryName, IClock* clock, FusionWaitObserver onWait) {
    std::lock_guard guard(g_settingsLock);
    g_libraryName = std::move(libraryName);
    g_clock = clock;
    g_onWait = std::move(onWait);
}

}  // namespace radiolink
