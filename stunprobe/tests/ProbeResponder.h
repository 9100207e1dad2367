#pragma once
// A probe server for tests: a UDP socket on a loopback address that answers
// each "GET NAT:" request as told: with a text, not at all, or from another
// socket (another source) once or over and over, or with what it saw: "NAT="
// and the request's source address and port. Throws std::runtime_error when
// it cannot bind its address and port.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Event.h"

namespace zarn::testsupport {

class ProbeResponder {
public:
    enum class Mode { Answer, Silent, FromElsewhere, FloodFromElsewhere, Reflect };

    explicit ProbeResponder(std::string address = "127.0.0.1", uint16_t port = 0);
    ~ProbeResponder();
    ProbeResponder(const ProbeResponder&) = delete;
    ProbeResponder& operator=(const ProbeResponder&) = delete;

    const std::string& Address() const { return m_address; }
    uint16_t Port() const { return m_port; }
    void Set(Mode mode, std::string answer = {});
    // The requests received, in order, and where the last came from.
    std::vector<std::string> Requests() const;
    std::string LastSource() const;  // "a.b.c.d:port"

private:
    void Run();

    std::string m_address;
    uint16_t m_port = 0;
    int m_fd = -1;
    int m_otherFd = -1;  // the "other source"
    zarn::platform::Event m_stop{zarn::platform::Event::Mode::Manual};
    mutable std::mutex m_lock;
    Mode m_mode = Mode::Answer;
    std::string m_answer;
    std::vector<std::string> m_requests;
    std::string m_lastSource;
    std::thread m_thread;
};

}  // namespace zarn::testsupport
