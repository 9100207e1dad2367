/*
 * Creates a network namespace by running the ip program, fills it with links and runs test code
 * inside it. The constructor first clears out namespaces of dead processes, then adds its own; the
 * later steps refuse to work unless that succeeded. Failures of ip are kept as text in the
 * object's error string, and the destructor deletes the namespace.
 */
#include "NetNamespace.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "Process.h"
#include "TempHome.h"

namespace zarn::testsupport {

namespace {

constexpr const char* kPrefix = "zarnt-";
constexpr int kIpTimeoutMs = 10000;

std::string IpProgram() {
    for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (access(p, X_OK) == 0) return p;
    return {};
}

bool RunIp(const std::vector<std::string>& args, std::string* error) {
    std::string ip = IpProgram();
    if (ip.empty()) {
        if (error) *error = "iproute2 (ip) is not installed";
        return false;
    }
    std::vector<std::string> argv{ip};
    argv.insert(argv.end(), args.begin(), args.end());
    auto rc = zarn::platform::RunProcess(argv, kIpTimeoutMs, error);
    if (rc == 0) return true;
    if (error) {
        std::string cmd;
        for (const auto& a : argv) cmd += (cmd.empty() ? "" : " ") + a;
        *error = "failed: " + cmd;
    }
    return false;
}

// Namespaces left behind by test processes that died before their cleanup.
void RemoveStaleNamespaces() {
    // With the error code given, a missing /run/netns yields an empty iteration instead of an
    // exception.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/run/netns", ec)) {
        std::string name = e.path().filename().string();
        if (name.rfind(kPrefix, 0) != 0) continue;
        // atol stops at the second dash: "zarnt-4321-0" gives 4321. A name without a number gives
        // 0 and is deleted like a stale one.
        pid_t pid = static_cast<pid_t>(std::atol(name.c_str() + std::strlen(kPrefix)));
        // Signal 0 only probes for the process. EPERM means that it exists but belongs to someone
        // else, so its namespace is kept, as are those of this process.
        if (pid > 0 && (kill(pid, 0) == 0 || errno == EPERM)) continue;
        RunIp({"netns", "del", name}, nullptr);
    }
}

// -1 unknown, 0 the kernel has no dummy links, 1 it has.
std::atomic<int> g_dummyLinks{-1};

}  // namespace

NetNamespace::NetNamespace() {
    static std::atomic<int> counter{0};
    if (!IsRoot()) {
        m_error = "needs root to create a network namespace";
        return;
    }
    RemoveStaleNamespaces();
    // The process id keeps parallel test processes apart, and the counter keeps objects within one
    // process apart.
    m_name = kPrefix + std::to_string(getpid()) + "-" + std::to_string(counter++);
    m_ok = RunIp({"netns", "add", m_name}, &m_error);
    // An empty name tells the destructor that there is nothing to delete.
    if (!m_ok) m_name.clear();
}

NetNamespace::~NetNamespace() {
    if (!m_name.empty()) RunIp({"netns", "del", m_name}, nullptr);
}

bool NetNamespace::Ip(const std::vector<std::string>& args) {
    if (!m_ok) return false;
    std::vector<std::string> full{"-n", m_name};
    full.insert(full.end(), args.begin(), args.end());
    return RunIp(full, &m_error);
}

bool NetNamespace::AddLink(const std::string& name, const std::string& mac,
                           const std::vector<std::string>& addresses, bool up) {
    bool added = false;
    if (g_dummyLinks != 0) {
        added = Ip({"link", "add", name, "address", mac, "type", "dummy"});
        // The first attempt settles the answer for the whole process. From -1, a failed dummy sets
        // 0 and the bridge below is tried in the same call; later calls go straight to the bridge.
        // Once the value is 1, a failed dummy is a plain failure.
        if (g_dummyLinks < 0) {
            g_dummyLinks = added ? 1 : 0;
            // Explains the "Unknown device type" that ip has just printed.
            if (!added)
                std::fprintf(stderr, "NetNamespace: no dummy links here, using empty bridges\n");
        }
    }
    if (!added && g_dummyLinks == 0)
        added = Ip({"link", "add", name, "address", mac, "type", "bridge"});
    if (!added) return false;
    for (const auto& a : addresses)
        if (!Ip({"addr", "add", a, "dev", name})) return false;
    return !up || Ip({"link", "set", name, "up"});
}

bool NetNamespace::Run(const std::function<void()>& fn) {
    if (!m_ok) return false;
    bool entered = false;
    int error = 0;
    // setns moves only the calling thread, so a short-lived thread leaves the caller in its own
    // namespace. An exception must not leave fn, as it would end the process.
    std::thread t([&] {
        int fd = open(("/run/netns/" + m_name).c_str(), O_RDONLY | O_CLOEXEC);
        entered = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
        // Saved before close, which may change errno.
        error = errno;
        if (fd >= 0) close(fd);
        if (entered) fn();
    });
    t.join();
    if (!entered) m_error = "cannot enter namespace " + m_name + ": " + std::strerror(error);
    return entered;
}

}  // namespace zarn::testsupport
