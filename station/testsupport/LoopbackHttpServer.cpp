/*
 * Answers HTTP requests from one background thread, which the constructor starts and the
 * destructor stops through a pipe. For each connection Run reads up to the blank line, records the
 * request line, looks up the answer for the path and sends it with Reply. Tests set answers and
 * read request lines from their own thread, so m_lock guards both containers.
 */
#include "LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace zarn::testsupport {

LoopbackHttpServer::LoopbackHttpServer() {
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0, so the kernel picks a free one; getsockname then tells which.
    socklen_t len = sizeof addr;
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(m_listen, 8) != 0 ||
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("loopback server");
    m_port = ntohs(addr.sin_port);
    if (pipe2(m_stop, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // Started last, as Run uses the listening socket and the pipe at once.
    m_thread = std::thread([this] { Run(); });
}

// The byte in the pipe wakes the thread from poll. The join must come before the closes, because
// until then the thread uses these descriptors and m_stalled.
LoopbackHttpServer::~LoopbackHttpServer() {
    (void)!write(m_stop[1], "x", 1);
    m_thread.join();
    for (int fd : m_stalled) close(fd);
    close(m_listen);
    close(m_stop[0]);
    close(m_stop[1]);
}

void LoopbackHttpServer::SetAnswer(const std::string& path, Answer answer) {
    std::lock_guard lock(m_lock);
    m_answers[path] = std::move(answer);
}

std::string LoopbackHttpServer::Url(const std::string& pathAndQuery) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + pathAndQuery;
}

std::string LoopbackHttpServer::LastRequestLine() {
    std::lock_guard lock(m_lock);
    return m_requests.empty() ? std::string() : m_requests.back();
}

std::vector<std::string> LoopbackHttpServer::RequestLines() {
    std::lock_guard lock(m_lock);
    return m_requests;
}

// Waits for fd or the stop pipe; false on stop.
bool LoopbackHttpServer::Wait(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
    // Stop wins when both are ready. A hang-up or error on fd also gives true, and the caller's
    // next call on fd then reports it.
    return poll(fds, 2, -1) > 0 && !(fds[1].revents & POLLIN);
}

void LoopbackHttpServer::Run() {
    while (Wait(m_listen)) {
        int c = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        std::string request;
        char buf[1024];
        // The header may come in several reads, so reading goes on until its closing blank line, a
        // stop or the end of the connection.
        while (request.find("\r\n\r\n") == std::string::npos && Wait(c)) {
            ssize_t n = read(c, buf, sizeof buf);
            if (n <= 0) break;
            request.append(buf, n);
        }
        std::string line = request.substr(0, request.find("\r\n"));
        // The 4 skips "GET ": from "GET /dir?l= HTTP/1.1" this takes "/dir?l=", and the next line
        // cuts it to "/dir".
        std::string path = line.size() > 4 ? line.substr(4, line.find(' ', 4) - 4) : "";
        path = path.substr(0, path.find('?'));
        Answer answer{404, "<html>not here</html>", false};
        {
            std::lock_guard lock(m_lock);
            m_requests.push_back(line);
            auto it = m_answers.find(path);
            // Copied under the lock, so that sending needs no lock and a later SetAnswer does not
            // disturb it.
            if (it != m_answers.end()) answer = it->second;
        }
        if (answer.stall) {
            // Kept open without an answer; the destructor closes it.
            m_stalled.push_back(c);
            continue;
        }
        Reply(c, answer);
        close(c);
    }
}

void LoopbackHttpServer::Reply(int c, const Answer& answer) {
    std::string all = "HTTP/1.1 " + std::to_string(answer.status) +
                      " X\r\nContent-Type: text/xml\r\nConnection: close\r\nContent-Length: " +
                      std::to_string(answer.body.size()) + "\r\n\r\n" + answer.body;
    for (size_t sent = 0; sent < all.size();) {
        // send may take only part of the text. MSG_NOSIGNAL turns a client that has already hung
        // up into an error instead of a SIGPIPE that would end the test program.
        ssize_t n = send(c, all.data() + sent, all.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += n;
    }
}

}  // namespace zarn::testsupport
