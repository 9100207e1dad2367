/*
 * Keeps each event as a flag plus an eventfd whose counter mirrors it, both changed under one
 * lock, so the event can be polled beside sockets. All the waits end in PollLoop, which first
 * tries to claim a signal directly and then polls. A wake-up from poll is a hint: TryConsume
 * decides which waiter gets the signal.
 */
#include "Event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace zarn::platform {

Event::Event(Mode mode, bool initiallySet) : m_mode(mode) {
    m_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_fd < 0) throw std::runtime_error("eventfd failed");
    if (initiallySet) Set();
}

Event::~Event() {
    if (m_fd >= 0) close(m_fd);
}

void Event::Set() {
    std::lock_guard lock(m_lock);
    // Repeated calls leave the counter at 1, so the single read in Reset or TryConsume makes the
    // descriptor unreadable again.
    if (m_set) return;
    m_set = true;
    uint64_t one = 1;
    ssize_t n = write(m_fd, &one, sizeof one);
    (void)n;
}

void Event::Reset() {
    std::lock_guard lock(m_lock);
    if (!m_set) return;
    m_set = false;
    uint64_t value;
    ssize_t n = read(m_fd, &value, sizeof value);
    (void)n;
}

bool Event::IsSet() const {
    std::lock_guard lock(m_lock);
    return m_set;
}

bool Event::TryConsume() {
    // A manual event is reported but left set, so every waiter sees it.
    if (m_mode == Mode::Manual) return IsSet();
    std::lock_guard lock(m_lock);
    if (!m_set) return false;
    m_set = false;
    uint64_t value;
    ssize_t n = read(m_fd, &value, sizeof value);
    (void)n;
    return true;
}

namespace {

int RemainingMs(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Returns the index of the event, events.size() for the descriptor, or -1 for a time-out as well
// as a failed poll.
int PollLoop(int fd, short fdEvents, std::initializer_list<Event*> events, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The media threads wait here once per packet: no heap for the usual few
    // descriptors.
    constexpr size_t kInlineFds = 8;
    pollfd inlineFds[kInlineFds];
    std::vector<pollfd> heapFds;
    const size_t count = events.size() + (fd >= 0 ? 1 : 0);
    pollfd* fds = inlineFds;
    if (count > kInlineFds) {
        heapFds.resize(count);
        fds = heapFds.data();
    }
    // An event that is already set answers without a system call: the media
    // threads mostly ask for a buffer that is there.
    int already = 0;
    for (Event* e : events) {
        // The list order is the priority: when several events are set, the first one wins and the
        // others keep their signals. A set event also comes before a descriptor that is ready.
        if (e->TryConsume()) return already;
        ++already;
    }
    size_t n = 0;
    for (Event* e : events) fds[n++] = {e->Fd(), POLLIN, 0};
    if (fd >= 0) fds[n++] = {fd, fdEvents, 0};
    for (;;) {
        int wait = timeoutMs < 0 ? -1 : RemainingMs(deadline);
        int rc = poll(fds, count, wait);
        if (rc < 0) {
            // A signal handler interrupted the wait; the next round polls for the time left, not
            // the full time-out.
            if (errno == EINTR) continue;
            return -1;
        }
        if (rc == 0) return -1;
        int i = 0;
        for (Event* e : events) {
            if (fds[i].revents & POLLIN) {
                // When another waiter has taken the signal since poll returned, the search goes on
                // and the loop may poll again.
                if (e->TryConsume()) return i;
            }
            ++i;
        }
        // Any reported condition counts, so errors and hang-ups, which poll reports unasked, also
        // wake the caller.
        if (fd >= 0 && fds[count - 1].revents) return static_cast<int>(events.size());
        if (timeoutMs >= 0 && RemainingMs(deadline) == 0) return -1;
    }
}

}  // namespace

bool Event::Wait(int timeoutMs) { return PollLoop(-1, 0, {this}, timeoutMs) == 0; }

int WaitAny(std::initializer_list<Event*> events, int timeoutMs) {
    return PollLoop(-1, 0, events, timeoutMs);
}

int WaitFdOrEvents(int fd, short pollEvents, std::initializer_list<Event*> events, int timeoutMs) {
    return PollLoop(fd, pollEvents, events, timeoutMs);
}

}  // namespace zarn::platform
