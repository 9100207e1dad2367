/*
 * Ties a child process to an object that owns its pid. Start sets m_pid; Wait or Kill resets it
 * once the child is reaped, so no later call signals or waits for an old number. RunProcess joins
 * the steps for a single run: Start, Wait, then Kill on time-out. The functions at the end change
 * whether the calling thread blocks SIGCHLD, which the waiting here doesn't depend on.
 */
#include "Process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "LongWait.h"

extern char** environ;

namespace zarn::platform {

Process::~Process() { Kill(); }

Process::Process(Process&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)), m_signalled(other.m_signalled) {}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        // The child held so far goes first, since its pid is about to be overwritten; the self
        // check keeps an object from killing its own child.
        Kill();
        m_pid = std::exchange(other.m_pid, -1);
        m_signalled = other.m_signalled;
    }
    return *this;
}

bool Process::Start(const std::vector<std::string>& argv, std::string* error) {
    Kill();
    m_signalled = false;
    if (argv.empty()) {
        if (error) *error = "no program";
        return false;
    }
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The child starts with no signal blocked, whatever the caller blocks.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0].c_str(), nullptr, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        if (error) *error = std::strerror(rc);
        return false;
    }
    m_pid = pid;
    return true;
}

// Reaps without blocking, then checks the deadline, then sleeps: a child that has already ended is
// reported even with timeoutMs 0. A negative timeoutMs sets no limit.
std::optional<int> Process::Wait(int timeoutMs) {
    if (m_pid <= 0) return std::nullopt;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The child's end wakes a poll on its pidfd; without one (an old kernel)
    // the wait checks with growing pauses.
    struct PidFd {
        int fd;
        ~PidFd() {
            if (fd >= 0) close(fd);
        }
    } pidfd{static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0))};
    auto pause = std::chrono::milliseconds(1);
    LongWait longWait;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_pid = -1;
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            m_signalled = true;
            return std::nullopt;
        }
        // No status can be had (ECHILD, say). The pid is given up, so a later Kill can't hit a
        // process that has taken over the number.
        if (r < 0 && errno != EINTR) {
            m_pid = -1;
            m_signalled = true;
            return std::nullopt;
        }
        auto now = std::chrono::steady_clock::now();
        if (timeoutMs >= 0 && now >= deadline) return std::nullopt;
        if (pidfd.fd >= 0) {
            pollfd p{pidfd.fd, POLLIN, 0};
            // Rounded up: with 0.4 ms left, rounding down to 0 would make poll return at once and
            // the loop spin until the deadline.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            poll(&p, 1, longWait.Slice(timeoutMs < 0 ? -1 : static_cast<int>(left)));
            longWait.Elapsed();
            continue;
        }
        std::this_thread::sleep_for(pause);
        longWait.Elapsed();
        // The pauses run 1, 2, 4, 8, 16 and then stay at 32 ms, as 16 is still below 20 and
        // doubles once more.
        if (pause < std::chrono::milliseconds(20)) pause *= 2;
    }
}

void Process::Kill() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    int status;
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    m_signalled = true;
}

std::optional<int> RunProcess(const std::vector<std::string>& argv, int timeoutMs,
                              std::string* error) {
    Process p;
    if (!p.Start(argv, error)) return std::nullopt;
    auto rc = p.Wait(timeoutMs);
    // No status from a child still running means time-out; after a death by signal the pid is
    // cleared and error stays untouched.
    if (!rc && p.Running()) {
        if (error) *error = "timed out";
        p.Kill();
    }
    return rc;
}

namespace {
sigset_t ChildEndSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    return set;
}
}  // namespace

void BlockChildEndSignal() {
    const sigset_t set = ChildEndSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

ChildEndSignalUnblocked::ChildEndSignalUnblocked() {
    const sigset_t set = ChildEndSignalSet();
    sigset_t before;
    // The old mask comes back from the same call. A nested object finds SIGCHLD already unblocked
    // and leaves it so when it ends. The mask belongs to the thread, so the object must end on the
    // thread that made it.
    pthread_sigmask(SIG_UNBLOCK, &set, &before);
    m_wasBlocked = sigismember(&before, SIGCHLD) == 1;
}

ChildEndSignalUnblocked::~ChildEndSignalUnblocked() {
    if (m_wasBlocked) BlockChildEndSignal();
}

}  // namespace zarn::platform
