/*
 * Implements the process-wide clock, a hand-driven clock that tells its listeners of each move,
 * and a millisecond counter.
 */
#include "Clock.h"

namespace zarn::platform {

SystemClock& SystemClock::Instance() {
    static SystemClock clock;
    return clock;
}

ManualClock::ManualClock() : m_now(TimePoint{} + std::chrono::hours(1)) {}

TimePoint ManualClock::Now() const {
    std::lock_guard lock(m_lock);
    return m_now;
}

// Listeners are copied and run after the lock is released, so they may call Now or RemoveListener
// without deadlock; one removed meanwhile can still be called once.
void ManualClock::Advance(Clock::duration d) {
    std::vector<std::function<void()>> listeners;
    {
        std::lock_guard lock(m_lock);
        m_now += d;
        for (auto& [token, fn] : m_listeners) listeners.push_back(fn);
    }
    for (auto& fn : listeners) fn();
}

int ManualClock::AddListener(std::function<void()> fn) {
    std::lock_guard lock(m_lock);
    int token = m_nextToken++;
    m_listeners.emplace_back(token, std::move(fn));
    return token;
}

void ManualClock::RemoveListener(int token) {
    std::lock_guard lock(m_lock);
    std::erase_if(m_listeners, [token](const auto& l) { return l.first == token; });
}

// Wraps to 0 after 2^32 ms, about 49.7 days.
uint32_t TickCountMs() {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<Millis>(Clock::now().time_since_epoch()).count());
}

}  // namespace zarn::platform
