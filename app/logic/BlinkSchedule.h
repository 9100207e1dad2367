#pragma once
// When a blinking control shows its first or its second look: the first for
// `time1`, the second for `time2`, in turn, from the start. Time comes from
// outside (an IClock), so a control wakes only when the look changes and
// tests drive it with a manual clock. A schedule whose times are not both
// positive is steady: the first look, no wake-ups.
#include <chrono>

#include "Clock.h"

namespace zarn::app {

class CBlinkSchedule {
public:
    using TimePoint = zarn::platform::TimePoint;
    using Millis = zarn::platform::Millis;

    void Start(int time1Ms, int time2Ms, TimePoint now);
    void Stop() { m_running = false; }
    bool Running() const { return m_running; }
    // 0 the first look, 1 the second; 0 when steady.
    int Phase(TimePoint now) const;
    // Time until the look changes (positive); zero when steady.
    Millis UntilNextChange(TimePoint now) const;
    int Time1() const { return m_time1; }
    int Time2() const { return m_time2; }

private:
    long long Elapsed(TimePoint now) const;  // position in the cycle [ms]

    bool m_running = false;
    int m_time1 = 0, m_time2 = 0;
    TimePoint m_start{};
};

}  // namespace zarn::app
