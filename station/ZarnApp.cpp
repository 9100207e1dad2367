/*
 * Holds the application object and the route by which window messages reach the platform. While a
 * thread has a batch open, SafePostMessage holds back its display messages and Defer its work.
 * Flush hands over the messages window by window and then runs the work, while Discard drops both;
 * either one ends the batch. The batch belongs to one thread, so Open, the posts and Flush must
 * come from the same thread.
 */
#include "ZarnApp.h"

#include <cstdarg>
#include <cstdio>
#include <utility>
#include <vector>

#include "StationMessages.h"

CZARNApp theApp;

CZARNApp::CZARNApp() = default;
CZARNApp::~CZARNApp() = default;

void CZARNApp::TraceF(const char* format, ...) {
    if (!m_trace.IsEnabled()) return;
    char buf[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    m_trace.Trace(buf);
}

void CZARNApp::SetMulticastAddress(const std::string& address) {
    std::lock_guard lock(m_multicastLock);
    m_sMulticastAddress = address;
}

std::string CZARNApp::GetMulticastAddress() const {
    std::lock_guard lock(m_multicastLock);
    return m_sMulticastAddress;
}

namespace {

struct HeldPost {
    zarn::platform::HWND hwnd;
    uint32_t msg;
    zarn::platform::WPARAM wParam;
    zarn::platform::LPARAM lParam;
    std::string text;
};

struct Batch {
    bool open = false;
    std::vector<HeldPost> posts;  // one per window, message and line, in order of the last post
    std::vector<std::function<void()>> deferred;
};

thread_local Batch t_batch;

// Only these messages wait in a batch; others go out at once and can overtake held ones.
bool Held(uint32_t msg) {
    return msg == WM_SKINNY_STATUS_TEXT || msg == WM_SKINNY_PROMPT_TEXT ||
           msg == WM_SKINNY_LINE_TEXT || msg == WM_SKINNY_DATE_TEXT ||
           msg == WM_SKINNY_STATE_CHANGED;
}

}  // namespace

namespace DisplayBatch {

void Open() { t_batch.open = true; }

void Defer(std::function<void()> work) {
    if (t_batch.open)
        t_batch.deferred.push_back(std::move(work));
    else
        work();
}

void Flush() {
    // Emptying t_batch first closes the batch, so deferred work that posts or defers goes straight
    // through instead of into a batch that is being flushed.
    Batch batch = std::exchange(t_batch, {});
    // One hand-over per window: the view takes the texts in one turn.
    while (!batch.posts.empty()) {
        const zarn::platform::HWND hwnd = batch.posts.front().hwnd;
        std::vector<zarn::platform::WindowMessage> messages;
        // Takes this window's messages out in their order. With posts for windows A, B, A the
        // first round hands A two messages and the second hands B one.
        std::erase_if(batch.posts, [&](HeldPost& p) {
            if (p.hwnd != hwnd) return false;
            messages.push_back({p.msg, p.wParam, p.lParam, std::move(p.text)});
            return true;
        });
        zarn::platform::PostMessages(hwnd, std::move(messages));
    }
    for (auto& work : batch.deferred) work();
}

void Discard() { t_batch = {}; }

}  // namespace DisplayBatch

int SafePostMessage(zarn::platform::HWND hwnd, uint32_t msg, zarn::platform::WPARAM wParam,
                    zarn::platform::LPARAM lParam, std::string text) {
    if (t_batch.open && Held(msg)) {
        // The latest post of a kind takes the place of the earlier one and
        // keeps its place among the others (a state notice clears lines).
        std::erase_if(t_batch.posts, [&](const HeldPost& p) {
            return p.hwnd == hwnd && p.msg == msg && p.wParam == wParam;
        });
        t_batch.posts.push_back({hwnd, msg, wParam, lParam, std::move(text)});
        // Here 1 means held for Flush, not yet posted.
        return 1;
    }
    return zarn::platform::PostMessage(hwnd, msg, wParam, lParam, std::move(text)) ? 1 : 0;
}
