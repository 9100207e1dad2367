#pragma once
// Message boxes asked for by the core (zarn::platform::MessageBoxAsync) from
// any thread: shown without waiting, non-modal, on the user-interface thread.

namespace zarn::app {

// Installs the handler for the program's life; the guard removes it.
class CMessageBoxHandler {
public:
    CMessageBoxHandler();
    ~CMessageBoxHandler();
    CMessageBoxHandler(const CMessageBoxHandler&) = delete;
    CMessageBoxHandler& operator=(const CMessageBoxHandler&) = delete;
};

}  // namespace zarn::app
