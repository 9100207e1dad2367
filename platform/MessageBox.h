#pragma once
// Message boxes without a window system in the core. The user interface
// installs a handler that shows the box on its own thread; the caller never
// waits for the user, so a worker thread that shows a box can still end.
// Without a handler the box goes to the debug output.
#include <functional>
#include <string>

#include "Window.h"

namespace zarn::platform {

constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_ICONEXCLAMATION = 0x30;
constexpr unsigned MB_SETFOREGROUND = 0x10000;

struct MessageBoxRequest {
    HWND owner = 0;
    std::string text;
    std::string caption;
    unsigned flags = MB_OK;
};

using MessageBoxHandler = std::function<void(const MessageBoxRequest&)>;

// Installs (or with an empty handler removes) the process's handler.
void SetMessageBoxHandler(MessageBoxHandler handler);
// Hands the box to the handler and returns at once.
void MessageBoxAsync(MessageBoxRequest request);

}  // namespace zarn::platform
