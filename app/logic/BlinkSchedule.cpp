/*
 * Reduces a caller-supplied time to a position in a repeating cycle and reads both the current
 * look and the remaining wait from it.
 */
#include "BlinkSchedule.h"

namespace zarn::app {

void CBlinkSchedule::Start(int time1Ms, int time2Ms, TimePoint now) {
    m_time1 = time1Ms;
    m_time2 = time2Ms;
    m_start = now;
    m_running = time1Ms > 0 && time2Ms > 0;
}

long long CBlinkSchedule::Elapsed(TimePoint now) const {
    long long since = std::chrono::duration_cast<Millis>(now - m_start).count();
    if (since < 0) since = 0;
    // Both callers return early unless running, so the divisor is positive; widening first keeps
    // the sum from overflowing int.
    return since % (static_cast<long long>(m_time1) + m_time2);
}

int CBlinkSchedule::Phase(TimePoint now) const {
    if (!m_running) return 0;
    return Elapsed(now) >= m_time1 ? 1 : 0;
}

CBlinkSchedule::Millis CBlinkSchedule::UntilNextChange(TimePoint now) const {
    if (!m_running) return Millis(0);
    long long e = Elapsed(now);
    long long cycle = static_cast<long long>(m_time1) + m_time2;
    // With times 300 and 200, 650 ms gives position 150, so 150 ms remain.
    return Millis(e < m_time1 ? m_time1 - e : cycle - e);
}

}  // namespace zarn::app
