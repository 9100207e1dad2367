#pragma once
// Child processes: started from an argument vector (never through a shell),
// waited for with a time-out, killed by pid.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace zarn::platform {

class Process {
public:
    Process() = default;
    ~Process();  // kills and reaps a child that is still running
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // argv[0] is the program path. Returns false when it could not start.
    bool Start(const std::vector<std::string>& argv, std::string* error = nullptr);
    // Exit status 0..255; nullopt on time-out (the child keeps running) or
    // when it was killed by a signal (then Failed() is true).
    std::optional<int> Wait(int timeoutMs);
    void Kill();  // SIGKILL and reap
    pid_t Pid() const { return m_pid; }
    bool Running() const { return m_pid > 0; }
    bool KilledBySignal() const { return m_signalled; }

private:
    pid_t m_pid = -1;
    bool m_signalled = false;
};

// Starts, waits up to timeoutMs, kills on time-out. nullopt for no start,
// time-out or a signal.
std::optional<int> RunProcess(const std::vector<std::string>& argv, int timeoutMs,
                              std::string* error = nullptr);

// A child's end raises SIGCHLD, which this program never handles. While the
// thread that started the child has it blocked (posix_spawn blocks every
// signal until the child runs, and a short-lived child can end before its
// parent runs again), the kernel queues the signal and wakes another thread
// only to drop it. Called in main before any thread starts, this blocks
// SIGCHLD in every thread to come. Process reaps through pidfd and waitpid,
// which need no signal, and starts its children with an empty signal mask.
void BlockChildEndSignal();

// For starting a program by means that hand the caller's signal mask on
// (QProcess::startDetached, QDesktopServices): SIGCHLD is unblocked in the
// calling thread while this lives.
class ChildEndSignalUnblocked {
public:
    ChildEndSignalUnblocked();
    ~ChildEndSignalUnblocked();
    ChildEndSignalUnblocked(const ChildEndSignalUnblocked&) = delete;
    ChildEndSignalUnblocked& operator=(const ChildEndSignalUnblocked&) = delete;

private:
    bool m_wasBlocked = false;
};

}  // namespace zarn::platform
