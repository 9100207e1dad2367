#pragma once
// A one-connection-at-a-time HTTP server on a free loopback port for tests.
// Each path (the query cut off) has a canned answer; an unknown path gets
// 404; a stalling path reads the request and never answers (the connection
// is held open until the server stops, other requests are still served).
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zarn::testsupport {

class LoopbackHttpServer {
public:
    struct Answer {
        int status = 200;
        std::string body;
        bool stall = false;
    };

    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    void SetAnswer(const std::string& path, Answer answer);
    std::string Url(const std::string& pathAndQuery) const;
    uint16_t Port() const { return m_port; }
    std::string LastRequestLine();
    std::vector<std::string> RequestLines();  // every request line so far, in order

private:
    bool Wait(int fd);
    void Run();
    void Reply(int c, const Answer& answer);

    int m_listen = -1;
    int m_stop[2] = {-1, -1};
    uint16_t m_port = 0;
    std::vector<int> m_stalled;  // server thread only
    std::mutex m_lock;
    std::map<std::string, Answer> m_answers;  // guarded by m_lock
    std::vector<std::string> m_requests;      // guarded by m_lock
    std::thread m_thread;
};

}  // namespace zarn::testsupport
