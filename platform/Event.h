#pragma once
// A settable event over an eventfd: readable (for poll) while set, so it can be
// waited on together with sockets. Manual-reset events stay set until Reset;
// auto-reset events release exactly one waiter per Set.
#include <initializer_list>
#include <mutex>

namespace zarn::platform {

class Event {
public:
    enum class Mode { Manual, Auto };
    explicit Event(Mode mode = Mode::Auto, bool initiallySet = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;
    // Waits until set; -1 waits forever. Consumes the signal of an auto-reset event.
    bool Wait(int timeoutMs = -1);
    // For an auto-reset event seen readable by poll(): claims the signal.
    // Returns false when another waiter took it first.
    bool TryConsume();
    int Fd() const { return m_fd; }
    Mode GetMode() const { return m_mode; }

private:
    int m_fd = -1;
    Mode m_mode;
    mutable std::mutex m_lock;  // guards m_set and the counter's 0/1 state
    bool m_set = false;
};

// Waits until one of the events is set or the time-out passes.
// Returns the index of the event that fired (its signal consumed when it is
// auto-reset), or -1 on time-out.
int WaitAny(std::initializer_list<Event*> events, int timeoutMs);

// Waits for a file descriptor to become readable (or for the events); returns
// the event index, events.size() for the descriptor, -1 on time-out.
int WaitFdOrEvents(int fd, short pollEvents, std::initializer_list<Event*> events, int timeoutMs);

}  // namespace zarn::platform
