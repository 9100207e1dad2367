#pragma once
// Test helpers of the control API: a recording phone, a stand-in for the
// user-interface thread, names of one's own for the shared objects, and a
// child process whose output the test reads.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ApiPhone.h"
#include "SharedMemoryApi.h"
#include "TempHome.h"
#include "WorkerLoop.h"
#include "zarn/zarn_api.h"

extern char** environ;

namespace apitest {

class FakePhone final : public IApiPhone {
public:
    bool HasStation() override { return station; }
    void MakeCall(const std::string& number) override { Log("MakeCall " + number); }
    void AcceptCall() override { Log("AcceptCall"); }
    void HoldCall() override { Log("HoldCall"); }
    void ResumeCall() override { Log("ResumeCall"); }
    void TransferCall(const std::string& target) override { Log("TransferCall " + target); }
    void CompleteTransfer() override { Log("CompleteTransfer"); }
    void EndCall() override { Log("EndCall"); }
    void SendDialDigits(const std::string& digits) override { Log("SendDialDigits " + digits); }
    bool IsRingIn() override { return ringIn; }
    void StopRinger() override { Log("StopRinger"); }
    uint32_t FirstCallRef() override { return firstCallRef; }
    void SetAllowPopup(bool allow) override { Log(allow ? "AllowPopup 1" : "AllowPopup 0"); }

    std::string Calls() {
        std::lock_guard l(lock);
        std::string all;
        for (auto& c : calls) all += (all.empty() ? "" : "; ") + c;
        return all;
    }
    void Log(const std::string& call) {
        std::lock_guard l(lock);
        calls.push_back(call);
        if (onCall) onCall(call);
    }

    std::atomic<bool> station{true};
    std::atomic<bool> ringIn{false};
    std::atomic<uint32_t> firstCallRef{0};
    std::function<void(const std::string&)> onCall;  // runs under the lock
    std::mutex lock;
    std::vector<std::string> calls;
};

// Runs posted jobs one after another on a thread of its own, as the
// application's event loop does on the user-interface thread.
class UiLoop : public zarn::platform::WorkerLoop {
public:
    UiLoop() : WorkerLoop("ui") { Start(); }
};

// Shared object names and a socket path of this test alone.
inline zarn::api::ApiNames UniqueNames(const zarn::testsupport::TempHome& home) {
    static std::atomic<int> counter{0};
    std::string tag = ".test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    return {"/ZARN_API_Shared_Memory" + tag, "/ZARN_API_Events" + tag, home.File("control.sock")};
}

// A read-only view of a shared memory object by name; null when absent.
inline const unsigned char* MapReadOnly(const std::string& name, size_t size) {
    int fd = shm_open(name.c_str(), O_RDONLY, 0);
    if (fd < 0) return nullptr;
    void* p = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    return p == MAP_FAILED ? nullptr : static_cast<const unsigned char*>(p);
}

// A writable view of the events block, mapped as a follower maps it; null
// when absent or not this user's.
inline void* MapForFollowing(const std::string& name, size_t size) {
    void* view = nullptr;
    zarn_api_open_block(name.c_str(), size, 1, &view, nullptr, nullptr);
    return view;
}

inline std::string ClientPath() { return ZARN_BINARY_DIR "/app/api/zarn-api-client"; }

// A child process with its standard output on a pipe.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        m_out = fds[0];
    }
    ~Child() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) close(m_out);
    }
    pid_t Pid() const { return m_pid; }
    // Reads the output to its end and returns the exit status (-1 when killed).
    int Finish(std::string* output) {
        char buf[512];
        for (ssize_t n; (n = read(m_out, buf, sizeof buf)) > 0;) output->append(buf, n);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
};

// The thread or process (its /proc folder) sleeps in a futex wait: its kernel
// wait channel says so, or, where the kernel hides wait channels, it sleeps.
inline bool InFutexWait(const std::string& procPath) {
    std::string wchan = zarn::testsupport::ReadFile(procPath + "/wchan");
    if (wchan.find("futex") != std::string::npos) return true;
    if (!wchan.empty() && wchan != "0") return false;
    std::string stat = zarn::testsupport::ReadFile(procPath + "/stat");
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

// Waits until InFutexWait holds; false after 20 s.
inline bool WaitUntilInFutexWait(const std::string& procPath) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!InFutexWait(procPath)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace apitest
