#pragma once
// The control API's request socket: a Unix-domain stream socket (mode 0600,
// in a folder only its user can enter) that accepts peers of the phone's own
// user only. Each request is a 4-byte little-endian length and that many
// bytes of UTF-8 (at most ZARN_API_MAX_REQUEST); the answer is the request's
// 4-byte little-endian result code.
//
// Threads: the server reads and answers on a worker thread of its own, but
// never runs a request there: each one is handed to `post` (called on the
// worker thread), which must run it on the user-interface thread (the
// application posts it into its event loop); the result comes back to the
// worker, which answers. While a
// connection's request is out, the server reads nothing more from it.
// Start, Stop and the destructor belong to the user-interface thread; a
// request posted before Stop and run after it is dropped unanswered.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "WorkerLoop.h"

class CApiServer {
public:
    using Execute = std::function<int(const std::string& request)>;
    using Post = std::function<void(std::function<void()> job)>;
    static constexpr size_t kMaxConnections = 16;

    CApiServer(std::string socketPath, Execute execute, Post post);
    ~CApiServer();  // Stop()s
    CApiServer(const CApiServer&) = delete;
    CApiServer& operator=(const CApiServer&) = delete;

    // Binds the socket and starts the worker; false (traced) when the folder
    // is not private to this user, the socket cannot be made, or another
    // phone already answers on it.
    bool Start();
    // Closes the socket, every connection and removes the socket file.
    void Stop();
    const std::string& SocketPath() const { return m_path; }

private:
    struct Connection {
        int fd = -1;
        std::string input;  // bytes read and not yet taken as a request
        bool busy = false;  // a request is out on the user-interface thread
    };
    // What a posted request reaches after it ran: the worker while it runs.
    struct Link {
        std::mutex lock;
        zarn::platform::WorkerLoop* loop = nullptr;  // guarded by lock; null once stopped
        CApiServer* server = nullptr;
    };

    void OnAccept();
    void OnReadable(uint64_t id);
    void TakeRequests(uint64_t id);
    void Answer(uint64_t id, int result);
    void Refuse(uint64_t id, const char* why);
    void Close(uint64_t id);

    std::string m_path;
    Execute m_execute;
    Post m_post;
    int m_listenFd = -1;
    std::shared_ptr<Link> m_link;
    std::unique_ptr<zarn::platform::WorkerLoop> m_loop;
    // Owned by the worker thread once it runs.
    std::map<uint64_t, Connection> m_connections;
    uint64_t m_nextId = 1;
};
