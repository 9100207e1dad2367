#include "OwnLoopback.h"

#include <unistd.h>

#include <cstdint>

namespace zarn::testsupport {

std::string OwnLoopbackAddress(int attempt) {
    // Clear of 127.0.x.x (127.0.0.1, the host name's 127.0.1.1, the fixed
    // addresses tests use for "nothing answers") and of .0 and .255.
    constexpr uint32_t kHosts = 253, kMiddle = 256, kSecond = 254;
    uint32_t n = (static_cast<uint32_t>(getpid()) + static_cast<uint32_t>(attempt) * 7919u) %
                 (kHosts * kMiddle * kSecond);
    uint32_t host = 1 + n % kHosts;
    n /= kHosts;
    uint32_t middle = n % kMiddle;
    uint32_t second = 1 + n / kMiddle;
    return "127." + std::to_string(second) + "." + std::to_string(middle) + "." +
           std::to_string(host);
}

}  // namespace zarn::testsupport
