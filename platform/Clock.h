#pragma once
// Monotonic time source, injectable so that timers, keepalives and the media
// engine can be driven by a virtual clock in tests.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace zarn::platform {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Millis = std::chrono::milliseconds;

class IClock {
public:
    virtual ~IClock() = default;
    virtual TimePoint Now() const = 0;
    // Called whenever the time jumps (virtual clocks only), so that waiters
    // recompute their deadlines. Returns a token for RemoveListener.
    virtual int AddListener(std::function<void()> fn) { return 0; }
    virtual void RemoveListener(int token) {}
    virtual bool IsVirtual() const { return false; }
};

// The process's monotonic clock.
class SystemClock final : public IClock {
public:
    TimePoint Now() const override { return Clock::now(); }
    static SystemClock& Instance();
};

// A clock that moves only when told to; listeners are told of every move.
class ManualClock final : public IClock {
public:
    ManualClock();
    TimePoint Now() const override;
    void Advance(Clock::duration d);  // any step, sub-millisecond too
    int AddListener(std::function<void()> fn) override;
    void RemoveListener(int token) override;
    bool IsVirtual() const override { return true; }

private:
    mutable std::mutex m_lock;
    TimePoint m_now;
    int m_nextToken = 1;
    std::vector<std::pair<int, std::function<void()>>> m_listeners;
};

// Milliseconds on the monotonic clock since an arbitrary start (GetTickCount's role).
uint32_t TickCountMs();

}  // namespace zarn::platform
