/*
 * Plays the CallManager's end of a station's TCP connection: it accepts connections, cuts the
 * incoming bytes into frames, records each message and sends set replies. The thread in Run
 * accepts and reads, while the test and an optional script thread started by Play send, wait and
 * close. m_lock guards the shared state and m_cv announces changes to it; m_writeLock keeps frames
 * whole and a socket open while it is written to. Code that needs both takes m_writeLock first.
 * The functions at the end build the messages that tests expect from a station.
 */
#include "ScriptedCallManager.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/tcp.h>  // tcp_info with the data segment counts
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace zarn::testsupport {

namespace {
constexpr size_t kMaxFrame = 64 * 1024;  // anything longer is garbage from the station [bytes]
}

// Only ever lengthens, filling with zeros, so fields may be written in any order and gaps read as
// 0.
void MessageBytes::Grow(size_t end) {
    if (m_bytes.size() < end) m_bytes.resize(end, 0);
}

// Stores the lowest byte first: 0x12345678 becomes 78 56 34 12. Returning the object lets the
// calls be chained.
MessageBytes& MessageBytes::U32At(size_t offset, uint32_t value) {
    Grow(offset + 4);
    for (int i = 0; i < 4; ++i) m_bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    return *this;
}

// Writes no terminating NUL; in a message made at its full size the zeros already there end the
// text.
MessageBytes& MessageBytes::TextAt(size_t offset, const std::string& text) {
    Grow(offset + text.size());
    for (size_t i = 0; i < text.size(); ++i) m_bytes[offset + i] = static_cast<uint8_t>(text[i]);
    return *this;
}

MessageBytes& MessageBytes::BytesAt(size_t offset, const Bytes& bytes) {
    Grow(offset + bytes.size());
    std::copy(bytes.begin(), bytes.end(), m_bytes.begin() + static_cast<long>(offset));
    return *this;
}

uint32_t ReadU32(const Bytes& bytes, size_t offset) {
    // A message too short for the field reads as 0 instead of past its end.
    if (offset + 4 > bytes.size()) return 0;
    return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 |
           uint32_t(bytes[offset + 2]) << 16 | uint32_t(bytes[offset + 3]) << 24;
}

// The length word counts the message with its id but not the 8 bytes of header: a 12-byte message
// gives a 20-byte frame that begins with 0C 00 00 00 and four zeros.
Bytes FrameMessage(const Bytes& message) {
    MessageBytes frame;
    frame.U32At(0, static_cast<uint32_t>(message.size())).U32At(4, 0).BytesAt(8, message);
    return frame;
}

// The id counts as part of the message, so a payload of 8 bytes gives a length word of 12.
Bytes Frame(uint32_t id, const Bytes& payload) {
    MessageBytes message;
    message.U32At(0, id).BytesAt(4, payload);
    return FrameMessage(message);
}

ScriptedCallManager::ScriptedCallManager(const std::string& address, uint16_t port,
                                         const std::function<void(ScriptedCallManager&)>& prepare)
    : m_address(address) {
    m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0) throw std::runtime_error("socket failed");
    int on = 1;
    // Lets a new server take a fixed port while connections of an earlier one are still in
    // TIME_WAIT.
    setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 ||
        bind(m_listenFd, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0 ||
        listen(m_listenFd, 4) < 0) {
        // Saved first, because close may change errno.
        int error = errno;
        close(m_listenFd);
        throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port) + " (" +
                                 std::strerror(error) + ")");
    }
    // With port 0 the kernel chose the port, so it is read back here.
    socklen_t len = sizeof local;
    getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&local), &len);
    m_port = ntohs(local.sin_port);
    // Runs when the port is known but before the thread starts, so that replies and modes are set
    // before the first connection is accepted.
    if (prepare) prepare(*this);
    m_io = std::thread([this] { Run(); });
}

ScriptedCallManager::~ScriptedCallManager() {
    {
        // Wakes a script step that is still waiting for a message.
        std::lock_guard lock(m_lock);
        // Set under m_lock, so that a waiter cannot test m_stop, miss the notification and then
        // sleep on until its timeout.
        m_stop.Set();
        m_cv.notify_all();
    }
    // Both threads must end before the sockets are closed, as either may still be using one.
    if (m_script.joinable()) m_script.join();
    if (m_io.joinable()) m_io.join();
    for (Client& client : m_clients) close(client.fd);
    close(m_listenFd);
}

void ScriptedCallManager::Run() {
    std::vector<pollfd> fds;
    std::vector<int> connections;  // of fds[2...]
    while (!m_stop.IsSet()) {
        // Rebuilt in each round, since clients come and go. Entries 0 and 1 are fixed, and entry i
        // + 2 belongs to connections[i].
        fds = {{m_stop.Fd(), POLLIN, 0}, {m_listenFd, POLLIN, 0}};
        connections.clear();
        {
            std::lock_guard lock(m_lock);
            // While reading is off the station's bytes stay in the kernel's buffers, so a station
            // that keeps sending finds its connection filling up. New connections are still
            // accepted.
            if (m_reading) {
                for (const Client& client : m_clients) {
                    fds.push_back({client.fd, POLLIN, 0});
                    // The number is kept rather than a pointer, because the client may be gone
                    // when its turn comes; ReadClient looks it up again.
                    connections.push_back(client.connection);
                }
            }
        }
        // A short bound lets a connection dropped by the test thread be seen.
        int rc = poll(fds.data(), fds.size(), 50);
        if (rc < 0 && errno != EINTR) break;
        if (rc <= 0) continue;
        if (fds[0].revents) break;
        if (fds[1].revents) Accept();
        for (size_t i = 0; i < connections.size(); ++i)
            if (fds[i + 2].revents) ReadClient(connections[i]);
    }
}

// The caller holds m_lock, and the pointer is good only until m_clients changes. Connection 0
// stands for the one accepted last among those still open.
ScriptedCallManager::Client* ScriptedCallManager::FindClient(int connection) {
    if (m_clients.empty()) return nullptr;
    if (connection == 0) return &m_clients.back();
    for (Client& client : m_clients)
        if (client.connection == connection) return &client;
    return nullptr;
}

void ScriptedCallManager::AcceptSeveral(bool several) {
    std::lock_guard lock(m_lock);
    m_acceptSeveral = several;
}

void ScriptedCallManager::Accept() {
    int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // pieces go out as sent
    // Waits for a Write in progress, so that the sockets closed below are not being sent on; a
    // closed descriptor's number could be reused for another connection.
    std::lock_guard write(m_writeLock);
    std::lock_guard lock(m_lock);
    // Unless several are allowed, a new connection replaces the ones before it.
    if (!m_acceptSeveral) {
        for (Client& client : m_clients) close(client.fd);
        m_clients.clear();
    }
    // Numbers start at 1 and are not used again, which leaves 0 free to mean the latest.
    m_clients.push_back({fd, ++m_connections, {}});
    m_peerClosed = false;
    m_cv.notify_all();
}

void ScriptedCallManager::DropClient(bool byPeer, int connection) {
    std::lock_guard write(m_writeLock);
    std::lock_guard lock(m_lock);
    Client* client = FindClient(connection);
    if (!client) return;
    // Must be worked out before the erase, after which the pointer no longer refers to this
    // client.
    const bool latest = client == &m_clients.back();
    close(client->fd);
    // Whatever is left in the buffer is a frame the station did not finish.
    if (byPeer) m_trailingAtClose = client->inbound.size();
    m_clients.erase(m_clients.begin() + (client - m_clients.data()));
    // Only the end of the newest connection counts for WaitForPeerClose, and closing from this
    // side sets it to false.
    if (latest) m_peerClosed = byPeer;
    m_cv.notify_all();
}

void ScriptedCallManager::ReadClient(int connection) {
    uint8_t buf[4096];
    int fd;
    {
        std::lock_guard lock(m_lock);
        Client* client = FindClient(connection);
        if (!client) return;
        fd = client->fd;
    }
    // Does not block if poll's report no longer holds; a blocked read would keep the thread from
    // seeing the stop. The lock is not held meanwhile.
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    // 0 means that the station closed its end; other errors are treated the same way.
    if (n <= 0) {
        DropClient(true, connection);
        return;
    }
    // Collected here and sent after m_lock is released, because Write takes m_writeLock and then
    // m_lock itself.
    std::vector<Bytes> replies;
    {
        std::lock_guard lock(m_lock);
        // Looked up again, as the client may have been dropped while the lock was free.
        Client* client = FindClient(connection);
        if (!client) return;
        Bytes& inbound = client->inbound;
        inbound.insert(inbound.end(), buf, buf + n);
        // One read may bring several frames or part of one. With 25 bytes buffered and a length
        // word of 12, the first 20 become a message and 5 wait for the next read.
        while (inbound.size() >= 8) {
            uint32_t length = ReadU32(inbound, 0);
            // A length below 4 has no room for the id. After a bad length the next frame's start
            // is unknown, so the whole buffer is dropped; the failure makes WaitScript return
            // false.
            if (length < 4 || length > kMaxFrame) {
                m_failures.push_back("station sent a frame of length " + std::to_string(length));
                inbound.clear();
                break;
            }
            if (inbound.size() < 8 + length) break;
            ReceivedMessage message;
            message.connection = connection;
            message.message.assign(inbound.begin() + 8, inbound.begin() + 8 + length);
            message.id = ReadU32(message.message, 0);
            message.at = std::chrono::steady_clock::now();
            inbound.erase(inbound.begin(), inbound.begin() + 8 + length);
            // A silent server still records messages but does not answer them.
            if (!m_silent) {
                auto it = m_autoReplies.find(message.id);
                if (it != m_autoReplies.end())
                    replies.insert(replies.end(), it->second.begin(), it->second.end());
            }
            m_received.push_back(std::move(message));
            // m_taken runs parallel to m_received, so both must grow together.
            m_taken.push_back(false);
        }
        m_cv.notify_all();
    }
    for (auto& reply : replies) Write(reply, connection);
}

bool ScriptedCallManager::Write(const Bytes& bytes, int connection) {
    // Held for the whole send, so that frames from the test, the script and the automatic replies
    // do not mix. m_lock is held only for the lookup, so a slow station does not stop messages
    // from being recorded.
    std::lock_guard write(m_writeLock);
    int fd;
    {
        std::lock_guard lock(m_lock);
        Client* client = FindClient(connection);
        if (!client) return false;
        fd = client->fd;
    }
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 1000);
            continue;
        }
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool ScriptedCallManager::WaitForConnection(int timeoutMs, int count) {
    std::unique_lock lock(m_lock);
    // count refers to connections accepted since the start, not to those open now, but at least
    // one must still be open.
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                         [&] { return m_connections >= count && !m_clients.empty(); });
}

int ScriptedCallManager::Connections() const {
    std::lock_guard lock(m_lock);
    return m_connections;
}

bool ScriptedCallManager::WaitForPeerClose(int timeoutMs) {
    std::unique_lock lock(m_lock);
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_peerClosed; });
}

bool ScriptedCallManager::SendFrame(uint32_t id, const Bytes& payload) {
    return Write(Frame(id, payload));
}

bool ScriptedCallManager::SendFrameTo(int connection, uint32_t id, const Bytes& payload) {
    // 0 is refused here, since Write would take it as the latest connection.
    return connection > 0 && Write(Frame(id, payload), connection);
}

bool ScriptedCallManager::SendBytes(const Bytes& bytes) { return Write(bytes); }

void ScriptedCallManager::CloseConnection() { DropClient(false); }

// The frames are sent as they stand, so they need their headers already. A second call for the
// same id replaces the first.
void ScriptedCallManager::AutoReply(uint32_t id, std::vector<Bytes> frames) {
    std::lock_guard lock(m_lock);
    m_autoReplies[id] = std::move(frames);
}

void ScriptedCallManager::SetReading(bool reading) {
    std::lock_guard lock(m_lock);
    m_reading = reading;
}

// Not 0 when the station closed in the middle of a frame.
size_t ScriptedCallManager::TrailingBytesAtClose() const {
    std::lock_guard lock(m_lock);
    return m_trailingAtClose;
}

uint32_t ScriptedCallManager::DataSegmentsIn(int connection) {
    std::lock_guard lock(m_lock);
    Client* client = FindClient(connection);
    if (!client || client->fd < 0) return 0;
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(client->fd, IPPROTO_TCP, TCP_INFO, &info, &length) < 0) return 0;
    // The kernel's count of received segments that carried data, which shows whether the station's
    // bytes came in one piece or several.
    return info.tcpi_data_segs_in;
}

// Finds the station's ends of the connections when it runs in this process: open sockets whose
// peer is this server's address and port. The server's own accepted sockets have that address on
// the local side and are left out.
std::vector<int> ScriptedCallManager::StationSocketsHere() const {
    constexpr uint8_t kTcpEstablished = 1;  // the kernel's state number
    std::vector<int> sockets;
    in_addr address{};
    inet_pton(AF_INET, Address().c_str(), &address);
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return sockets;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const int fd = std::atoi(e->d_name);
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        tcp_info info{};
        socklen_t infoLength = sizeof info;
        // Skips the descriptor that lists the directory; getpeername fails for files and
        // unconnected sockets, which drops those too.
        if (fd != dirfd(dir) && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
            peer.sin_family == AF_INET && peer.sin_addr.s_addr == address.s_addr &&
            ntohs(peer.sin_port) == Port() &&
            getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &infoLength) == 0 &&
            info.tcpi_state == kTcpEstablished)
            sockets.push_back(fd);
    }
    closedir(dir);
    return sockets;
}

void ScriptedCallManager::SetSilent(bool silent) {
    std::lock_guard lock(m_lock);
    m_silent = silent;
}

std::optional<ReceivedMessage> ScriptedCallManager::WaitForMessage(uint32_t id, int timeoutMs) {
    return WaitForMessageFrom(0, id, timeoutMs);
}

std::optional<ReceivedMessage> ScriptedCallManager::WaitForMessageFrom(int connection, uint32_t id,
                                                                       int timeoutMs) {
    std::unique_lock lock(m_lock);
    std::optional<ReceivedMessage> found;
    // Messages that came before the call count too. Each is handed out once, oldest first, so two
    // waits for the same id need two messages.
    m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        // Ends the wait when the server is being destroyed; found stays empty, as after a timeout.
        if (m_stop.IsSet()) return true;
        for (size_t i = 0; i < m_received.size(); ++i) {
            if (!m_taken[i] && m_received[i].id == id &&
                (connection == 0 || m_received[i].connection == connection)) {
                m_taken[i] = true;
                found = m_received[i];
                return true;
            }
        }
        return false;
    });
    return found;
}

// Includes the messages that a wait has already taken.
std::vector<ReceivedMessage> ScriptedCallManager::Received() const {
    std::lock_guard lock(m_lock);
    return m_received;
}

std::vector<uint32_t> ScriptedCallManager::ReceivedIds() const {
    std::lock_guard lock(m_lock);
    std::vector<uint32_t> ids;
    for (auto& m : m_received) ids.push_back(m.id);
    return ids;
}

void ScriptedCallManager::Play(std::vector<Step> script) {
    // A script still running is waited for, so this call can block.
    if (m_script.joinable()) m_script.join();
    {
        std::lock_guard lock(m_lock);
        // Cleared before the thread starts, so that WaitScript does not take the end of an earlier
        // script for this one's.
        m_scriptDone = false;
    }
    m_script = std::thread([this, script = std::move(script)] {
        auto fail = [this](const std::string& what) {
            std::lock_guard lock(m_lock);
            m_failures.push_back(what);
        };
        // A failed step is noted and the script goes on; only a stop ends it early.
        for (const Step& step : script) {
            if (m_stop.IsSet()) break;
            switch (step.kind) {
                case Step::Kind::SendBytes:
                    // The bytes go out unframed to the latest connection, so a step can send a
                    // partial frame or several at once.
                    if (!Write(step.bytes)) fail("send failed: no connection");
                    break;
                case Step::Kind::Expect:
                    if (!WaitForMessage(step.id, step.timeoutMs)) {
                        char what[64];
                        std::snprintf(what, sizeof what, "expected message 0x%X did not come",
                                      step.id);
                        fail(what);
                    }
                    break;
                case Step::Kind::Close:
                    CloseConnection();
                    break;
                case Step::Kind::Silence:
                    SetSilent(true);
                    break;
                case Step::Kind::Pause:
                    // Waits on the stop event instead of sleeping, so that the destructor does not
                    // have to sit out the pause.
                    m_stop.Wait(step.timeoutMs);
                    break;
            }
        }
        std::lock_guard lock(m_lock);
        m_scriptDone = true;
        m_cv.notify_all();
    });
}

bool ScriptedCallManager::WaitScript(int timeoutMs) {
    std::unique_lock lock(m_lock);
    bool done =
        m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_scriptDone; });
    // Failures are kept from one script to the next and include bad frame lengths seen by
    // ReadClient, so an earlier failure makes later calls false too.
    return done && m_failures.empty();
}

std::vector<std::string> ScriptedCallManager::Failures() const {
    std::lock_guard lock(m_lock);
    return m_failures;
}

namespace sccp_expect {

// Like the other builders here it gives the message without the 8-byte frame header, in the form
// ReceivedMessage::message holds.
Bytes IdOnly(uint32_t id) { return MessageBytes(4).U32At(0, id); }

Bytes OffHook(uint32_t lineInstance, uint32_t callRef) {
    return MessageBytes(12).U32At(0, 0x06).U32At(4, lineInstance).U32At(8, callRef);
}

Bytes OnHook(uint32_t lineInstance, uint32_t callRef) {
    return MessageBytes(12).U32At(0, 0x07).U32At(4, lineInstance).U32At(8, callRef);
}

// "SEP" and 12 characters fill bytes 4 to 18; byte 19 stays 0 and ends the name.
Bytes Register(const std::string& mac, const std::array<uint8_t, 4>& ip, uint32_t deviceType) {
    // 48 bytes: id; char[16] "SEP" + 12 MAC characters + NUL; 0; instance 1;
    // address octets; device type; three words of 2.
    return MessageBytes(48)
        .U32At(0, 0x01)
        .TextAt(4, "SEP" + mac.substr(0, 12))
        .U32At(20, 0)
        .U32At(24, 1)
        .BytesAt(28, Bytes(ip.begin(), ip.end()))
        .U32At(32, deviceType)
        .U32At(36, 2)
        .U32At(40, 2)
        .U32At(44, 2);
}

Bytes KeypadButton(uint32_t button) { return MessageBytes(8).U32At(0, 0x03).U32At(4, button); }

Bytes EnblocCall(const std::string& number) {
    // The field has 24 bytes, so cutting the number to 23 keeps a closing 0.
    return MessageBytes(28).U32At(0, 0x04).TextAt(4, number.substr(0, 23));
}

Bytes Stimulus(uint32_t stimulus, uint32_t instance) {
    return MessageBytes(12).U32At(0, 0x05).U32At(4, stimulus).U32At(8, instance);
}

Bytes SpeedDialStatReq(uint32_t instance) {
    return MessageBytes(8).U32At(0, 0x0A).U32At(4, instance);
}

Bytes LineStatReq(uint32_t instance) { return MessageBytes(8).U32At(0, 0x0B).U32At(4, instance); }

// Entry n begins at 8 + 16 * n, so the three set entries stand at 8, 24 and 40, and 8 + 18 * 16
// makes the 296 bytes.
Bytes CapabilitiesRes() {
    // 296 bytes: count 3, then 18 entries of 16 bytes; the first three set.
    return MessageBytes(296)
        .U32At(0, 0x10)
        .U32At(4, 3)
        .U32At(8, 4)
        .U32At(12, 40)
        .U32At(24, 2)
        .U32At(28, 40)
        .U32At(40, 11)
        .U32At(44, 40);
}

// The address goes in octet by octet in its written order, while the port is a word with the
// lowest byte first.
Bytes OpenReceiveChannelAck(const std::array<uint8_t, 4>& ip, uint32_t port,
                            uint32_t passThruPartyId) {
    return MessageBytes(20)
        .U32At(0, 0x22)
        .U32At(4, 0)
        .BytesAt(8, Bytes(ip.begin(), ip.end()))
        .U32At(12, port)
        .U32At(16, passThruPartyId);
}

Bytes SoftKeyEvent(uint32_t event, uint32_t lineInstance, uint32_t callRef) {
    return MessageBytes(16)
        .U32At(0, 0x26)
        .U32At(4, event)
        .U32At(8, lineInstance)
        .U32At(12, callRef);
}

Bytes RegisterAvailableLines(uint32_t lines) {
    return MessageBytes(8).U32At(0, 0x2D).U32At(4, lines);
}

}  // namespace sccp_expect

}  // namespace zarn::testsupport
