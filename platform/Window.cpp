#include "Window.h"

#include <chrono>
#include <map>
#include <shared_mutex>
#include <utility>

namespace zarn::platform {

namespace {

struct Table {
    // Shared while a message is delivered, exclusive to unregister, so that a
    // window is never called after UnregisterWindow returns.
    std::shared_mutex lock;
    std::map<HWND, IWindow*> windows;
    HWND next = 1;
};

Table& GetTable() {
    static Table table;
    return table;
}

}  // namespace

HWND RegisterWindow(IWindow* window) {
    auto& t = GetTable();
    std::unique_lock lock(t.lock);
    HWND h = t.next++;
    if (t.next == 0) t.next = 1;
    t.windows[h] = window;
    return h;
}

void UnregisterWindow(HWND hwnd) {
    auto& t = GetTable();
    std::unique_lock lock(t.lock);
    t.windows.erase(hwnd);
}

bool IsWindow(HWND hwnd) {
    auto& t = GetTable();
    std::shared_lock lock(t.lock);
    return t.windows.count(hwnd) != 0;
}

bool PostMessage(HWND hwnd, uint32_t msg, WPARAM wParam, LPARAM lParam, std::string text) {
    auto& t = GetTable();
    std::shared_lock lock(t.lock);
    auto it = t.windows.find(hwnd);
    if (it == t.windows.end()) return false;
    return it->second->Post({msg, wParam, lParam, std::move(text)});
}

std::optional<LRESULT> SendMessage(HWND hwnd, uint32_t msg, WPARAM wParam, LPARAM lParam,
                                   std::string text, int timeoutMs) {
    auto& t = GetTable();
    std::shared_lock lock(t.lock);
    auto it = t.windows.find(hwnd);
    if (it == t.windows.end()) return std::nullopt;
    return it->second->Send({msg, wParam, lParam, std::move(text)}, timeoutMs);
}

QueueWindow::QueueWindow() { m_hwnd = RegisterWindow(this); }

QueueWindow::~QueueWindow() { UnregisterWindow(m_hwnd); }

bool QueueWindow::Post(WindowMessage message) {
    {
        std::lock_guard lock(m_lock);
        m_queue.push_back(std::move(message));
    }
    m_cv.notify_all();
    return true;
}

std::optional<LRESULT> QueueWindow::Send(WindowMessage message, int) {
    std::function<LRESULT(const WindowMessage&)> handler;
    {
        std::lock_guard lock(m_lock);
        handler = m_sendHandler;
        m_queue.push_back(message);
    }
    m_cv.notify_all();
    return handler ? handler(message) : 0;
}

void QueueWindow::SetSendHandler(std::function<LRESULT(const WindowMessage&)> handler) {
    std::lock_guard lock(m_lock);
    m_sendHandler = std::move(handler);
}

std::optional<WindowMessage> QueueWindow::WaitFor(uint32_t msg, int timeoutMs) {
    std::unique_lock lock(m_lock);
    std::optional<WindowMessage> found;
    m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
            if (it->msg == msg) {
                found = std::move(*it);
                m_queue.erase(it);
                return true;
            }
        }
        return false;
    });
    return found;
}

std::optional<WindowMessage> QueueWindow::Next(int timeoutMs) {
    std::unique_lock lock(m_lock);
    if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                       [&] { return !m_queue.empty(); }))
        return std::nullopt;
    WindowMessage m = std::move(m_queue.front());
    m_queue.pop_front();
    return m;
}

std::deque<WindowMessage> QueueWindow::TakeAll() {
    std::lock_guard lock(m_lock);
    return std::exchange(m_queue, {});
}

size_t QueueWindow::Count(uint32_t msg) const {
    std::lock_guard lock(m_lock);
    size_t n = 0;
    for (auto& m : m_queue) n += m.msg == msg;
    return n;
}

}  // namespace zarn::platform
