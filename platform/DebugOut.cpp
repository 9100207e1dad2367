/*
 * Formats diagnostic lines and writes them to stderr under a lock.
 */
#include "DebugOut.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace zarn::platform {

bool DebugOutEnabled() {
    // The environment is read once, at the first call; later changes have no effect.
    static const bool enabled = [] {
        const char* v = std::getenv("ZARN_DEBUG");
        return v && *v && std::strcmp(v, "0") != 0;
    }();
    return enabled;
}

void DebugOut(const char* format, ...) {
    if (!DebugOutEnabled()) return;
    char line[1024];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 1023 characters.
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    static std::mutex lock;
    std::lock_guard guard(lock);
    std::fprintf(stderr, "%s\n", line);
}

}  // namespace zarn::platform
