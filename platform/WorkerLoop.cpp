/*
 * Runs tasks, timers and descriptor handlers one at a time on a single thread, so they never
 * overlap each other. Other threads change the shared tables under m_lock and then set m_wake,
 * which ends the poll() in Run so that the next round sees the change. Each round drains the
 * tasks, fires the due timers, then polls the stop event, the wake event and the watched
 * descriptors. Callbacks run with m_lock released and may therefore call back into the loop.
 */
#include "WorkerLoop.h"

#include <poll.h>
#include <pthread.h>

#include <cerrno>
#include <vector>

namespace zarn::platform {

WorkerLoop::WorkerLoop(std::string name, IClock& clock) : m_name(std::move(name)), m_clock(clock) {
    m_clockToken = m_clock.AddListener([this] { m_wake.Set(); });
}

WorkerLoop::~WorkerLoop() {
    Stop();
    if (m_thread.joinable()) m_thread.join();
    m_clock.RemoveListener(m_clockToken);
}

void WorkerLoop::Start() {
    // A thread that ended by itself, for instance after Stop from one of its own tasks, is still
    // joinable and must be joined before m_thread is assigned again.
    if (m_thread.joinable()) {
        if (m_running) return;
        m_thread.join();
    }
    // The stop event is manual-reset and would end the new thread at once if left set.
    m_stop.Reset();
    m_running = true;
    m_thread = std::thread([this] { Run(); });
}

void WorkerLoop::Stop() {
    m_stop.Set();
    // Joining from the loop's own thread would wait for itself; Run sees the event and returns
    // after the current callback.
    if (InLoopThread()) return;
    if (m_thread.joinable()) m_thread.join();
    m_running = false;
    std::lock_guard lock(m_lock);
    m_tasks.clear();
    m_timers.clear();
}

bool WorkerLoop::InLoopThread() const { return m_threadId.load() == std::this_thread::get_id(); }

bool WorkerLoop::Post(Task task) {
    if (!m_running || m_stop.IsSet()) return false;
    {
        std::lock_guard lock(m_lock);
        m_tasks.push_back(std::move(task));
    }
    m_wake.Set();
    return true;
}

void WorkerLoop::SetTimer(uint32_t id, Millis interval, Task callback, bool repeat) {
    {
        std::lock_guard lock(m_lock);
        // Re-arming replaces the whole entry, so the due time counts from now and not from the
        // earlier schedule.
        m_timers[id] =
            Timer{interval, m_clock.Now() + interval, std::move(callback), repeat, ++m_generation};
    }
    m_wake.Set();
}

void WorkerLoop::KillTimer(uint32_t id) {
    std::unique_lock lock(m_lock);
    m_timers.erase(id);
    if (InLoopThread()) return;
    // Waits out a callback already in progress on the loop thread. The caller must hold no lock
    // which that callback needs, or both wait forever.
    m_timerDone.wait(lock, [&] { return !(m_timerRunning && m_runningTimer == id); });
}

bool WorkerLoop::HasTimer(uint32_t id) const {
    std::lock_guard lock(m_lock);
    return m_timers.count(id) != 0;
}

std::optional<TimePoint> WorkerLoop::TimerDue(uint32_t id) const {
    std::lock_guard lock(m_lock);
    auto it = m_timers.find(id);
    if (it == m_timers.end()) return std::nullopt;
    return it->second.due;
}

void WorkerLoop::WatchFd(int fd, short events, FdHandler handler) {
    {
        std::lock_guard lock(m_lock);
        m_fds[fd] = {events, std::move(handler)};
    }
    m_wake.Set();
}

void WorkerLoop::UnwatchFd(int fd) {
    {
        std::lock_guard lock(m_lock);
        m_fds.erase(fd);
    }
    m_wake.Set();
}

int WorkerLoop::NextTimeoutMs() {
    std::lock_guard lock(m_lock);
    if (!m_tasks.empty()) return 0;
    if (m_timers.empty()) return -1;
    TimePoint now = m_clock.Now();
    TimePoint first = TimePoint::max();
    for (auto& [id, t] : m_timers) first = std::min(first, t.due);
    if (first <= now) return 0;
    if (m_clock.IsVirtual()) return -1;  // woken by the clock's listener
    // The cast cuts off fractions, so 1 is added: with 2.4 ms left poll waits 3 ms. Rounded down,
    // it would wake early and spin with zero waits until the timer is due.
    auto ms = std::chrono::duration_cast<Millis>(first - now).count() + 1;
    return ms > 60000 ? 60000 : static_cast<int>(ms);
}

void WorkerLoop::RunDueTimers() {
    for (;;) {
        Task callback;
        {
            std::lock_guard lock(m_lock);
            TimePoint now = m_clock.Now();
            auto due = m_timers.end();
            for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
                // Picks the earliest due time; on a tie the lower id wins, as the map is walked in
                // id order.
                if (it->second.due <= now &&
                    (due == m_timers.end() || it->second.due < due->second.due))
                    due = it;
            }
            if (due == m_timers.end()) return;
            // A copy, because the callback may kill or re-arm its own timer and so destroy the
            // stored one.
            callback = due->second.callback;
            m_runningTimer = due->first;
            m_timerRunning = true;
            if (due->second.repeat) {
                // A timer that fell a whole interval or more behind fires
                // once to catch up, then keeps its period from now.
                TimePoint next = due->second.due + due->second.interval;
                // With interval 100 and due 1000, a firing at 1050 sets the next to 1100, while
                // one at 1250 sets it to 1350.
                if (next <= now) next = now + due->second.interval;
                due->second.due = next;
                // An interval of 0 would stay due forever and keep this function from returning.
                if (due->second.interval.count() == 0) due->second.due = now + Millis(1);
            } else {
                // Erased before the callback runs, so that the callback can arm the same id again.
                m_timers.erase(due);
            }
        }
        callback();
        {
            std::lock_guard lock(m_lock);
            m_timerRunning = false;
            m_runningTimer = 0;
        }
        m_timerDone.notify_all();
        if (m_stop.IsSet()) return;
    }
}

void WorkerLoop::Run() {
    m_threadId = std::this_thread::get_id();
    // Linux takes at most 15 characters plus the terminator and refuses longer names.
    pthread_setname_np(pthread_self(), m_name.substr(0, 15).c_str());
    std::vector<pollfd> pfds;
    std::vector<FdHandler> handlers;
    while (!m_stop.IsSet()) {
        // Tasks first, in order.
        for (;;) {
            Task task;
            {
                std::lock_guard lock(m_lock);
                if (m_tasks.empty()) break;
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            task();
            if (m_stop.IsSet()) break;
        }
        if (m_stop.IsSet()) break;
        RunDueTimers();
        if (m_stop.IsSet()) break;

        pfds.clear();
        handlers.clear();
        // Slots 0 and 1 are fixed, so the handler for pfds[i] is handlers[i - 2].
        pfds.push_back({m_stop.Fd(), POLLIN, 0});
        pfds.push_back({m_wake.Fd(), POLLIN, 0});
        {
            std::lock_guard lock(m_lock);
            for (auto& [fd, h] : m_fds) {
                pfds.push_back({fd, h.first, 0});
                handlers.push_back(h.second);
            }
        }
        // NextTimeoutMs takes m_lock itself, hence the block above has released it. A wake set
        // after the timeout is computed is not lost: the event stays readable until consumed.
        int rc = poll(pfds.data(), pfds.size(), NextTimeoutMs());
        if (rc < 0 && errno != EINTR) break;
        // A time-out or an interrupting signal just starts a new round.
        if (rc <= 0) continue;
        if (pfds[0].revents) break;
        if (pfds[1].revents) m_wake.TryConsume();
        for (size_t i = 2; i < pfds.size(); ++i) {
            if (!pfds[i].revents) continue;
            bool stillWatched;
            {
                std::lock_guard lock(m_lock);
                // A handler earlier in this round may have unwatched this descriptor.
                stillWatched = m_fds.count(pfds[i].fd) != 0;
            }
            if (stillWatched) handlers[i - 2](pfds[i].revents);
            if (m_stop.IsSet()) break;
        }
    }
    {
        std::lock_guard lock(m_lock);
        m_timerRunning = false;
    }
    m_timerDone.notify_all();
    m_running = false;
    m_threadId = std::thread::id{};
}

}  // namespace zarn::platform
