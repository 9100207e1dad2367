#pragma once
// One worker thread with its own task queue, timers and watched descriptors,
// all served by one poll(). It stands in for a thread message queue with
// thread timers: work from other threads is posted to it, never run on it
// directly.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "Clock.h"
#include "Event.h"

namespace zarn::platform {

class WorkerLoop {
public:
    using Task = std::function<void()>;
    using FdHandler = std::function<void(short revents)>;

    explicit WorkerLoop(std::string name, IClock& clock = SystemClock::Instance());
    ~WorkerLoop();  // Stop()s and joins
    WorkerLoop(const WorkerLoop&) = delete;
    WorkerLoop& operator=(const WorkerLoop&) = delete;

    void Start();
    // Asks the loop to end and joins it. From the loop's own thread it only
    // asks; the owner joins later. Pending tasks are dropped, timers cancelled.
    void Stop();
    bool IsRunning() const { return m_running.load(); }
    bool InLoopThread() const;

    // Queues a task; false when the loop is not running.
    bool Post(Task task);

    // Arms (or re-arms) timer `id`; it fires every `interval` until killed,
    // or once when `repeat` is false. A repeating timer that fell one or more
    // intervals behind (a busy loop, a clock jump) fires once to catch up and
    // then every `interval` from that firing.
    void SetTimer(uint32_t id, Millis interval, Task callback, bool repeat = true);
    // After KillTimer returns, the callback does not run again and is not
    // running (unless KillTimer is called from inside that callback).
    void KillTimer(uint32_t id);
    bool HasTimer(uint32_t id) const;
    // When timer `id` fires next; nullopt when it is not armed.
    std::optional<TimePoint> TimerDue(uint32_t id) const;

    // Watches a descriptor; the handler runs on the loop thread.
    void WatchFd(int fd, short events, FdHandler handler);
    void UnwatchFd(int fd);

    Event& StopEvent() { return m_stop; }
    IClock& GetClock() { return m_clock; }

private:
    struct Timer {
        Millis interval;
        TimePoint due;
        Task callback;
        bool repeat;
        uint64_t generation;
    };
    void Run();
    void RunDueTimers();
    int NextTimeoutMs();

    std::string m_name;
    IClock& m_clock;
    int m_clockToken = 0;
    Event m_wake{Event::Mode::Auto};
    Event m_stop{Event::Mode::Manual};
    std::thread m_thread;
    std::atomic<std::thread::id> m_threadId{};
    std::atomic<bool> m_running{false};

    mutable std::mutex m_lock;  // guards everything below
    std::condition_variable m_timerDone;
    std::deque<Task> m_tasks;
    std::map<uint32_t, Timer> m_timers;
    std::map<int, std::pair<short, FdHandler>> m_fds;
    uint64_t m_generation = 0;
    uint32_t m_runningTimer = 0;  // id of the timer whose callback runs now, 0 when none
    bool m_timerRunning = false;
};

}  // namespace zarn::platform
