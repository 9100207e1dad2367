/*
 * Passes message boxes to an installable handler, or to the debug output without one.
 */
#include "MessageBox.h"

#include <mutex>

#include "DebugOut.h"

namespace zarn::platform {

namespace {
std::mutex g_lock;
MessageBoxHandler g_handler;
}  // namespace

void SetMessageBoxHandler(MessageBoxHandler handler) {
    std::lock_guard lock(g_lock);
    g_handler = std::move(handler);
}

void MessageBoxAsync(MessageBoxRequest request) {
    MessageBoxHandler handler;
    {
        std::lock_guard lock(g_lock);
        // Copied so that it runs outside the lock, on the caller's thread, and may itself replace
        // the handler.
        handler = g_handler;
    }
    if (handler) {
        handler(request);
    } else {
        DebugOut("message box: %s: %s", request.caption.c_str(), request.text.c_str());
    }
}

}  // namespace zarn::platform
