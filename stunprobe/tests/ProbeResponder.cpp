/*
 * Runs a small UDP responder on a background thread, so a test can script replies and inspect what
 * arrived. The constructor binds two sockets on one address and then starts the loop in Run, which
 * waits for a datagram or the stop event, records each request and replies according to the
 * current mode. The test thread and the loop share the mode, answer and request log under m_lock.
 */
#include "ProbeResponder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zarn::testsupport {

namespace {

int BoundSocket(const std::string& address, uint16_t* port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port ? *port : 0);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // Saved first, because close may overwrite errno before the message is built.
        int error = errno;
        close(fd);
        throw std::runtime_error("cannot bind " + address + ":" +
                                 std::to_string(ntohs(a.sin_port)) + " (" + std::strerror(error) +
                                 ")");
    }
    // With port 0 the kernel picks a free port at bind; reading the address back is how the caller
    // learns which.
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    if (port) *port = ntohs(a.sin_port);
    return fd;
}

}  // namespace

ProbeResponder::ProbeResponder(std::string address, uint16_t port)
    : m_address(std::move(address)), m_port(port) {
    m_fd = BoundSocket(m_address, &m_port);
    try {
        m_otherFd = BoundSocket(m_address, nullptr);
    } catch (...) {
        // The destructor does not run when a constructor throws, so the first socket must be
        // closed here.
        close(m_fd);
        throw;
    }
    // Started last, since Run uses both descriptors at once.
    m_thread = std::thread([this] { Run(); });
}

ProbeResponder::~ProbeResponder() {
    // The event wakes a poll that may have no timeout; joining before the closes keeps Run off
    // closed descriptors.
    m_stop.Set();
    m_thread.join();
    close(m_fd);
    close(m_otherFd);
}

void ProbeResponder::Set(Mode mode, std::string answer) {
    std::lock_guard l(m_lock);
    m_mode = mode;
    m_answer = std::move(answer);
}

std::vector<std::string> ProbeResponder::Requests() const {
    std::lock_guard l(m_lock);
    return m_requests;
}

std::string ProbeResponder::LastSource() const {
    std::lock_guard l(m_lock);
    return m_lastSource;
}

void ProbeResponder::Run() {
    sockaddr_in flood{};
    bool flooding = false;
    for (;;) {
        pollfd fds[2] = {{m_stop.Fd(), POLLIN, 0}, {m_fd, POLLIN, 0}};
        int ready = poll(fds, 2, flooding ? 20 : -1);
        if (fds[0].revents) return;
        std::string answer;
        Mode mode;
        {
            // Copied so that no send happens while holding the lock.
            std::lock_guard l(m_lock);
            answer = m_answer;
            mode = m_mode;
        }
        // Reached only after 20 ms without a request; the answer is re-read each round, so Set
        // also changes the flooded text.
        if (ready == 0 && flooding) {  // another source keeps sending
            sendto(m_otherFd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&flood),
                   sizeof flood);
            continue;
        }
        if (!(fds[1].revents & POLLIN)) continue;
        char buffer[2048];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        ssize_t n =
            recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        {
            std::lock_guard l(m_lock);
            // Logged before any reply, so a client that has its answer will find its request in
            // Requests(). The explicit length preserves zero bytes.
            m_requests.emplace_back(buffer, static_cast<size_t>(n));
            m_lastSource = std::string(text) + ":" + std::to_string(ntohs(from.sin_port));
        }
        switch (mode) {
            case Mode::Answer:
                sendto(m_fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                       length);
                break;
            case Mode::Silent:
                break;
            case Mode::Reflect: {
                std::string seen =
                    "NAT=" + std::string(text) + ":" + std::to_string(ntohs(from.sin_port));
                sendto(m_fd, seen.data(), seen.size(), 0, reinterpret_cast<sockaddr*>(&from),
                       length);
                break;
            }
            case Mode::FromElsewhere:
                sendto(m_otherFd, answer.data(), answer.size(), 0,
                       reinterpret_cast<sockaddr*>(&from), length);
                break;
            case Mode::FloodFromElsewhere:
                // Nothing is sent yet: the next poll timeout starts the flood, which lasts until
                // destruction, even if the mode changes.
                flood = from;
                flooding = true;
                break;
        }
    }
}

}  // namespace zarn::testsupport
