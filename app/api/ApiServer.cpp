/*
 * Carries requests from local programs to the phone and result codes back. On the worker loop,
 * accepted bytes collect per connection until TakeRequests can cut out a whole request; the posted
 * job executes it and posts Answer back to the loop, which replies and looks for the next request.
 * Connections are known by id, so a result that arrives late finds its own connection or none. The
 * shared Link lets a job outlive the server: Stop clears its loop pointer before the loop is
 * destroyed.
 */
#include "ApiServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Utf8.h"
#include "ZarnApp.h"
#include "zarn/zarn_api.h"

namespace {

constexpr size_t kLengthSize = 4;  // [bytes] of the length prefix and of the answer

// The bytes 05 01 00 00 give 5 + 256 = 261. Reading them as unsigned keeps values from 0x80 up
// from sign-extending, and the top byte is widened before its shift because it could reach the
// sign bit of an int.
uint32_t ReadLe32(const char* p) {
    auto b = reinterpret_cast<const unsigned char*>(p);
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// The folder holding the socket belongs to this user and nobody else may
// enter it, so that no other user can reach or replace the socket.
bool PrivateFolder(const std::string& socketPath) {
    // "a/b.sock" gives "a", a bare name gives ".", and "/b.sock" gives an empty string, which
    // stands for the root.
    auto slash = socketPath.rfind('/');
    std::string folder = slash == std::string::npos ? "." : socketPath.substr(0, slash);
    struct stat st {};
    // lstat does not follow links, so a symbolic link in place of the folder is refused.
    if (lstat(folder.empty() ? "/" : folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // Any group or other permission bit fails: 0700 passes, 0750 leaves 050 and does not.
    return st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

bool SendResult(int fd, int result) {
    auto value = static_cast<uint32_t>(result);
    unsigned char answer[kLengthSize] = {
        static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
        static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    // Without waiting or raising SIGPIPE: a peer that has gone or reads no answers yields false
    // instead of stalling the worker or ending the process.
    return send(fd, answer, sizeof answer, MSG_NOSIGNAL | MSG_DONTWAIT) ==
           static_cast<ssize_t>(sizeof answer);
}

}  // namespace

CApiServer::CApiServer(std::string socketPath, Execute execute, Post post)
    : m_path(std::move(socketPath)), m_execute(std::move(execute)), m_post(std::move(post)) {}

CApiServer::~CApiServer() { Stop(); }

bool CApiServer::Start() {
    if (m_loop) return true;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating null must fit as well, since the copy below takes size + 1 bytes.
    if (m_path.empty() || m_path.size() >= sizeof address.sun_path) {
        theApp.TraceF("API - request socket path unusable [%s]", m_path.c_str());
        return false;
    }
    if (!PrivateFolder(m_path)) {
        theApp.TraceF("API - request socket folder of [%s] is not private to this user",
                      m_path.c_str());
        return false;
    }
    std::memcpy(address.sun_path, m_path.c_str(), m_path.size() + 1);

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    // A socket left by a phone that ended without cleaning up is replaced; one
    // that still answers belongs to a running phone and stays.
    struct stat st {};
    // Connecting tells a live socket from a leftover one; a file of another type is never removed
    // and makes Start fail.
    if (lstat(m_path.c_str(), &st) == 0) {
        int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool live = probe >= 0 && S_ISSOCK(st.st_mode) &&
                    connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (probe >= 0) close(probe);
        if (live || !S_ISSOCK(st.st_mode)) {
            theApp.TraceF("API - request socket [%s] is in use", m_path.c_str());
            close(fd);
            return false;
        }
        unlink(m_path.c_str());
    }
    // The mode is narrowed before listen, so no peer can connect while the socket still has its
    // default permissions.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        chmod(m_path.c_str(), 0600) != 0 || listen(fd, 8) != 0) {
        theApp.TraceF("API - cannot open request socket [%s]: %s", m_path.c_str(),
                      std::strerror(errno));
        close(fd);
        unlink(m_path.c_str());
        return false;
    }
    m_listenFd = fd;
    // m_loop doubles as the running flag, so it is set only after every step that can fail. The
    // link must be ready before the worker starts, as the first request already uses it.
    m_loop = std::make_unique<zarn::platform::WorkerLoop>("api-server");
    m_link = std::make_shared<Link>();
    m_link->loop = m_loop.get();
    m_link->server = this;
    m_loop->WatchFd(m_listenFd, POLLIN, [this](short) { OnAccept(); });
    m_loop->Start();
    return true;
}

void CApiServer::Stop() {
    if (!m_loop) return;
    {
        // The lock waits for a job that is just posting its result; later jobs see null and never
        // touch the destroyed loop.
        std::lock_guard lock(m_link->lock);
        m_link->loop = nullptr;
    }
    m_loop->Stop();
    m_loop.reset();
    for (auto& [id, connection] : m_connections) close(connection.fd);
    m_connections.clear();
    close(m_listenFd);
    m_listenFd = -1;
    unlink(m_path.c_str());
}

void CApiServer::OnAccept() {
    int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != geteuid()) {
        theApp.TraceF("API - request socket: peer of user %u refused", peer.uid);
        close(fd);
        return;
    }
    if (m_connections.size() >= kMaxConnections) {
        theApp.Trace("API - request socket: too many connections, one refused");
        close(fd);
        return;
    }
    // Ids are not reused, unlike descriptors, so a late answer cannot reach a newer connection.
    uint64_t id = m_nextId++;
    m_connections[id].fd = fd;
    m_loop->WatchFd(fd, POLLIN, [this, id](short) { OnReadable(id); });
}

void CApiServer::OnReadable(uint64_t id) {
    auto it = m_connections.find(id);
    if (it == m_connections.end()) return;
    char buffer[ZARN_API_MAX_REQUEST + kLengthSize];
    ssize_t n = recv(it->second.fd, buffer, sizeof buffer, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        Close(id);
        return;
    }
    if (n > 0) it->second.input.append(buffer, static_cast<size_t>(n));
    TakeRequests(id);
}

// Hands the next whole request of the connection to the user-interface
// thread; the connection rests until it is answered.
void CApiServer::TakeRequests(uint64_t id) {
    auto it = m_connections.find(id);
    if (it == m_connections.end() || it->second.busy) return;
    Connection& connection = it->second;
    if (connection.input.size() < kLengthSize) return;
    uint32_t length = ReadLe32(connection.input.data());
    // Checked before the body is awaited, which bounds the buffered input: 4096 passes, 4097 is
    // refused.
    if (length > ZARN_API_MAX_REQUEST) {
        Refuse(id, "longer than 4096 bytes");
        return;
    }
    if (connection.input.size() < kLengthSize + length) {
        // The rest of the request is still on its way.
        return;
    }
    std::string request = connection.input.substr(kLengthSize, length);
    // Bytes past this request stay for the next: with length 12 and 20 bytes buffered, 16 go and 4
    // remain.
    connection.input.erase(0, kLengthSize + length);
    if (!zarn::api::IsUtf8(request)) {
        Refuse(id, "not UTF-8");
        return;
    }
    connection.busy = true;
    m_loop->UnwatchFd(connection.fd);
    std::weak_ptr<Link> link = m_link;
    Execute execute = m_execute;
    // The job captures no `this`, only copies and a weak link, because it may run after the server
    // is gone.
    m_post([link, execute, id, request = std::move(request)] {
        auto shared = link.lock();
        if (!shared) return;
        {
            std::lock_guard lock(shared->lock);
            if (!shared->loop) return;
        }
        // Runs unlocked, so a request that leads to Stop on this same thread does not deadlock on
        // the link's mutex.
        int result = execute(request);
        std::lock_guard lock(shared->lock);
        // Read again because Stop may have run during execute; the result is then dropped.
        if (auto* loop = shared->loop)
            loop->Post([server = shared->server, id, result] { server->Answer(id, result); });
    });
}

void CApiServer::Answer(uint64_t id, int result) {
    auto it = m_connections.find(id);
    if (it == m_connections.end()) return;
    if (!SendResult(it->second.fd, result)) {
        Close(id);
        return;
    }
    it->second.busy = false;
    // Watch first, then take: TakeRequests removes the watch again if it finds another whole
    // request. That call is needed because bytes already buffered cause no new POLLIN.
    m_loop->WatchFd(it->second.fd, POLLIN, [this, id](short) { OnReadable(id); });
    TakeRequests(id);
}

// The connection is erased here, so callers must return without using their reference to it.
void CApiServer::Refuse(uint64_t id, const char* why) {
    theApp.TraceF("API - request refused: %s", why);
    auto it = m_connections.find(id);
    if (it != m_connections.end()) SendResult(it->second.fd, ZARN_API_RESULT_REFUSED);
    Close(id);
}

void CApiServer::Close(uint64_t id) {
    auto it = m_connections.find(id);
    if (it == m_connections.end()) return;
    // Unwatched before closing, as the next accept may receive the same descriptor number.
    m_loop->UnwatchFd(it->second.fd);
    close(it->second.fd);
    m_connections.erase(it);
}
