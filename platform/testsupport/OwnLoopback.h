#pragma once
// Servers that must listen on a fixed port (the CallManager port of a TFTP
// server, a probe server's port) get an address of their own in 127.0.0.0/8,
// so that two runs of the suite on one machine never meet there.
#include <stdexcept>
#include <string>

namespace zarn::testsupport {

// An address in 127.1.0.1 .. 127.254.255.253 derived from the process id;
// `attempt` 1, 2, ... give further ones for when the first is taken.
std::string OwnLoopbackAddress(int attempt = 0);

// `make(address)` on OwnLoopbackAddress(0), (1), ... until it does not throw
// std::runtime_error (a bind that failed); rethrows after the last attempt.
template <class Make>
auto OnOwnLoopback(Make make, int attempts = 16) -> decltype(make(std::string())) {
    for (int attempt = 0;; ++attempt) {
        try {
            return make(OwnLoopbackAddress(attempt));
        } catch (const std::runtime_error&) {
            if (attempt + 1 >= attempts) throw;
        }
    }
}

}  // namespace zarn::testsupport
