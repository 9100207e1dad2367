/*
 * Decides which start of the program holds the runtime folder and passes one short request between
 * two starts. Acquire checks the folder, takes the file lock and only then opens the socket
 * through Listen, so a socket file is replaced only under the lock. AskToRaise sends the request
 * and ServeOne answers it; both read through ReadExactly, which limits the wait. The object owns
 * both descriptors and keeps them until its destructor runs.
 */
#include "SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace zarn::app {
namespace {

constexpr char kRequest[] = "raise\n";
constexpr char kAnswer[] = "ok\n";
constexpr int kServeWaitMs = 200;

bool MakeAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The path needs room for its terminating zero too, so a length equal to the array size is
    // already refused rather than cut short.
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Reads until `expected` arrived whole or the wait ends.
bool ReadExactly(int fd, const char* expected, int timeoutMs) {
    size_t want = std::strlen(expected), got = 0;
    char buf[16];
    // The deadline is fixed once, so a peer that sends single bytes cannot stretch the wait with
    // each one.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got < want) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        // Asks for no more than is still missing, so bytes after the expected text stay in the
        // socket.
        ssize_t n = recv(fd, buf, std::min(sizeof buf, want - got), 0);
        if (n <= 0) return false;
        // Each piece is compared at its own offset: "rai" followed by "se\n" passes, and the first
        // wrong byte ends the read early.
        if (std::memcmp(buf, expected + got, static_cast<size_t>(n)) != 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

CSingleInstance::CSingleInstance(std::string folder) : m_folder(std::move(folder)) {}

CSingleInstance::~CSingleInstance() {
    if (m_listenFd >= 0) {
        close(m_listenFd);
        // The socket file goes while the lock is still held. Released earlier, the lock could let
        // a new first instance bind its socket, which this call would then remove.
        unlink((m_folder + "/" + kSocketName).c_str());
    }
    if (m_lockFd >= 0) close(m_lockFd);  // releases the lock
}

bool CSingleInstance::IsPrivateFolder(const std::string& folder, std::string* why) {
    struct stat st {};
    auto fail = [&](const char* text) {
        if (why) *why = folder + ": " + text;
        return false;
    };
    // lstat looks at the link itself, so a symbolic link to a good folder fails the directory test
    // below.
    if (lstat(folder.c_str(), &st) != 0) return fail("missing");
    if (!S_ISDIR(st.st_mode)) return fail("not a folder");
    if (st.st_uid != getuid()) return fail("owned by another user");
    // Tests the group and other bits only: 0750 leaves 050 and is refused, 0700 leaves 0.
    if ((st.st_mode & 077) != 0) return fail("open to other users");
    return true;
}

CSingleInstance::Role CSingleInstance::Acquire(std::string* error) {
    if (!IsPrivateFolder(m_folder, error)) return Role::Error;
    std::string lockPath = m_folder + "/" + kLockName;
    m_lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_lockFd < 0) {
        if (error) *error = lockPath + ": " + std::strerror(errno);
        return Role::Error;
    }
    // LOCK_NB makes the call return at once; a lock held elsewhere shows as EWOULDBLOCK, which
    // means a second start and not an error.
    if (flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        close(m_lockFd);
        m_lockFd = -1;
        if (errno == EWOULDBLOCK) return Role::Second;
        if (error) *error = lockPath + ": " + std::strerror(errno);
        return Role::Error;
    }
    if (!Listen(error)) return Role::Error;
    return Role::First;
}

bool CSingleInstance::Listen(std::string* error) {
    std::string path = m_folder + "/" + kSocketName;
    sockaddr_un addr{};
    if (!MakeAddress(path, addr)) {
        if (error) *error = path + ": path too long";
        return false;
    }
    // The lock is ours: a socket file left there is from a run that ended.
    unlink(path.c_str());
    m_listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // The mode is set before listen, because no client can connect to the socket until it listens.
    if (m_listenFd < 0 || bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        chmod(path.c_str(), 0600) != 0 || listen(m_listenFd, 4) != 0) {
        if (error) *error = path + ": " + std::strerror(errno);
        if (m_listenFd >= 0) close(m_listenFd);
        m_listenFd = -1;
        return false;
    }
    return true;
}

bool CSingleInstance::ServeOne() {
    if (m_listenFd < 0) return false;
    // The listening socket is non-blocking, so this returns at once if the waiting client has
    // already gone.
    int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    ucred peer{};
    socklen_t len = sizeof peer;
    bool raise = false;
    // The peer's user is checked before the read, so a process of another user cannot make the
    // caller wait the 200 ms.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == getuid() &&
        ReadExactly(fd, kRequest, kServeWaitMs)) {
        raise = true;
        (void)send(fd, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
    }
    close(fd);
    return raise;
}

bool CSingleInstance::AskToRaise(const std::string& folder, int timeoutMs) {
    sockaddr_un addr{};
    if (!MakeAddress(folder + "/" + kSocketName, addr)) return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The first instance may still be starting: try again until the deadline.
    while (true) {
        // A new socket is made for each attempt and closed after it, so no state of a failed
        // connect carries over.
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            // The answer gets only the time left from the whole limit, but at least 1 ms, since a
            // connect just at the deadline would otherwise leave zero or less.
            bool ok = send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) ==
                          static_cast<ssize_t>(sizeof kRequest - 1) &&
                      ReadExactly(fd, kAnswer,
                                  static_cast<int>(std::max<long long>(
                                      1, std::chrono::duration_cast<std::chrono::milliseconds>(
                                             deadline - std::chrono::steady_clock::now())
                                             .count())));
            close(fd);
            return ok;
        }
        close(fd);
        // Tested after the attempt, so even a timeout of 0 tries to connect once.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace zarn::app
