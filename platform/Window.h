#pragma once
// Window messages without a window system. A receiver implements IWindow and
// is registered under a handle; senders address it by handle only, so a post
// to a window that is gone is refused instead of touching freed memory.
// The application's receivers post into Qt's event loop; tests use QueueWindow.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zarn::platform {

using HWND = uint32_t;  // 0 is no window
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

struct WindowMessage {
    uint32_t msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    std::string text;  // texts travel by value; the receiver owns its copy
};

class IWindow {
public:
    virtual ~IWindow() = default;
    // Queues the message to the receiver's thread; false when it cannot.
    virtual bool Post(WindowMessage message) = 0;
    // Queues messages to be handled together, in order; one post each unless
    // the receiver can hand them over in one turn of its loop.
    virtual bool PostAll(std::vector<WindowMessage> messages) {
        bool posted = true;
        for (WindowMessage& m : messages) posted = Post(std::move(m)) && posted;
        return posted;
    }
    // Runs the message and returns its answer. From the receiver's own thread
    // this is a direct call; from another thread the receiver waits at most
    // `timeoutMs` for its own thread to answer and returns nullopt on time-out.
    virtual std::optional<LRESULT> Send(WindowMessage message, int timeoutMs) = 0;
};

// Handle table: registers receivers and routes messages to live ones.
HWND RegisterWindow(IWindow* window);
void UnregisterWindow(HWND hwnd);  // after it returns no call reaches the window
bool IsWindow(HWND hwnd);

// Posts when the handle still names a live window; false (nothing posted) otherwise.
bool PostMessage(HWND hwnd, uint32_t msg, WPARAM wParam = 0, LPARAM lParam = 0,
                 std::string text = {});
// PostMessage for several messages, handled together and in order.
bool PostMessages(HWND hwnd, std::vector<WindowMessage> messages);
// Sends with a bounded wait; nullopt when the window is gone or did not answer.
std::optional<LRESULT> SendMessage(HWND hwnd, uint32_t msg, WPARAM wParam = 0, LPARAM lParam = 0,
                                   std::string text = {}, int timeoutMs = 5000);

// A test receiver: records every message in arrival order. Sent messages are
// answered by an optional handler (0 without one) on the sender's thread.
class QueueWindow final : public IWindow {
public:
    QueueWindow();
    ~QueueWindow() override;
    HWND Handle() const { return m_hwnd; }

    bool Post(WindowMessage message) override;
    std::optional<LRESULT> Send(WindowMessage message, int timeoutMs) override;
    void SetSendHandler(std::function<LRESULT(const WindowMessage&)> handler);

    // Waits for the next message with the given id (earlier others stay queued);
    // nullopt on time-out.
    std::optional<WindowMessage> WaitFor(uint32_t msg, int timeoutMs);
    std::optional<WindowMessage> Next(int timeoutMs);  // any message
    std::deque<WindowMessage> TakeAll();
    size_t Count(uint32_t msg) const;

private:
    HWND m_hwnd = 0;
    mutable std::mutex m_lock;
    std::condition_variable m_cv;
    std::deque<WindowMessage> m_queue;
    std::function<LRESULT(const WindowMessage&)> m_sendHandler;
};

}  // namespace zarn::platform
