#pragma once
// A thread may ask to hear when one of its blocking waits (a child process,
// a TCP connect) has lasted a while: the registration worker shows the texts
// it held back once a download or a connect turns out slow. Waits that end
// sooner cost nothing extra. Header only, so that the socket library (also
// built into shared libraries) can use it without the platform library.
#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>

namespace zarn::platform {

namespace detail {
struct LongWaitNotice {
    std::function<void()> run;
    std::chrono::milliseconds after{0};
};
inline thread_local LongWaitNotice t_longWaitNotice;
}  // namespace detail

// The calling thread's notice; an empty function clears it. The notice runs
// on that thread, inside the wait, once per wait that outlasts `after`.
inline void SetLongWaitNotice(std::function<void()> notice, std::chrono::milliseconds after) {
    detail::t_longWaitNotice = {std::move(notice), after};
}

// Used by a blocking wait: Slice gives how long to block next (at most
// `timeoutMs`, -1 for no limit), cut short while the notice is still due;
// Elapsed runs the notice once its moment has come.
class LongWait {
public:
    LongWait()
        : m_due(std::chrono::steady_clock::now() + detail::t_longWaitNotice.after),
          m_pending(static_cast<bool>(detail::t_longWaitNotice.run)) {}

    int Slice(int timeoutMs) const {
        if (!m_pending) return timeoutMs;
        auto left =
            std::chrono::ceil<std::chrono::milliseconds>(m_due - std::chrono::steady_clock::now())
                .count();
        int untilDue = static_cast<int>(std::max<long long>(left, 0));
        return timeoutMs < 0 ? untilDue : std::min(timeoutMs, untilDue);
    }

    void Elapsed() {
        if (!m_pending || std::chrono::steady_clock::now() < m_due) return;
        m_pending = false;
        if (detail::t_longWaitNotice.run) detail::t_longWaitNotice.run();
    }

private:
    std::chrono::steady_clock::time_point m_due;
    bool m_pending;
};

}  // namespace zarn::platform
