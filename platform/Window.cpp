#include "Window.h"

#include <chrono>
#include <map>
#include <utility>

namespace zarn::platform {

namespace {

struct Entry {
    IWindow* window = nullptr;
    int calls = 0;  // deliveries in progress
};

struct Table {
    // Held only to look up or change the table, never while a window runs a
    // message: a send may wait seconds for the receiver's thread, and that
    // thread may be registering or unregistering another window meanwhile.
    std::mutex lock;
    std::condition_variable idle;  // a delivery has ended
    std::map<HWND, Entry> windows;
    HWND next = 1;
};

Table& GetTable() {
    static Table table;
    return table;
}

// Runs `call` on the live window `hwnd`; false when there is none. The entry
// stays in the table until every delivery to it has ended, so that a window
// is never called after UnregisterWindow returns.
template <typename Call>
bool Deliver(HWND hwnd, Call call) {
    auto& t = GetTable();
    IWindow* window;
    {
        std::lock_guard lock(t.lock);
        auto it = t.windows.find(hwnd);
        if (it == t.windows.end() || !it->second.window) return false;
        window = it->second.window;
        ++it->second.calls;
    }
    call(window);
    {
        std::lock_guard lock(t.lock);
        --t.windows[hwnd].calls;
    }
    t.idle.notify_all();
    return true;
}

}  // namespace

HWND RegisterWindow(IWindow* window) {
    auto& t = GetTable();
    std::lock_guard lock(t.lock);
    HWND h = t.next++;
    if (t.next == 0) t.next = 1;
    t.windows[h] = Entry{window, 0};
    return h;
}

void UnregisterWindow(HWND hwnd) {
    auto& t = GetTable();
    std::unique_lock lock(t.lock);
    auto it = t.windows.find(hwnd);
    if (it == t.windows.end()) return;
    it->second.window = nullptr;  // no new delivery starts
    t.idle.wait(lock, [&] { return t.windows[hwnd].calls == 0; });
    t.windows.erase(hwnd);
}

bool IsWindow(HWND hwnd) {
    auto& t = GetTable();
    std::lock_guard lock(t.lock);
    auto it = t.windows.find(hwnd);
    return it != t.windows.end() && it->second.window;
}

bool PostMessage(HWND hwnd, uint32_t msg, WPARAM wParam, LPARAM lParam, std::string text) {
    bool posted = false;
    Deliver(hwnd, [&](IWindow* w) { posted = w->Post({msg, wParam, lParam, std::move(text)}); });
    return posted;
}

bool PostMessages(HWND hwnd, std::vector<WindowMessage> messages) {
    bool posted = false;
    Deliver(hwnd, [&](IWindow* w) { posted = w->PostAll(std::move(messages)); });
    return posted;
}

std::optional<LRESULT> SendMessage(HWND hwnd, uint32_t msg, WPARAM wParam, LPARAM lParam,
                                   std::string text, int timeoutMs) {
    std::optional<LRESULT> answer;
    Deliver(hwnd, [&](IWindow* w) {
        answer = w->Send({msg, wParam, lParam, std::move(text)}, timeoutMs);
    });
    return answer;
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
