/*
 * Carries window messages to a QObject on its own thread. The constructor registers the window for
 * a handle and Close gives it back; Post and PostAll wrap messages in an event for the target,
 * while Send has the handler answer and brings the result back.
 */
#include "StationWindow.h"

#include <QCoreApplication>
#include <QThread>
#include <condition_variable>
#include <memory>

namespace zarn::app {

using zarn::platform::LRESULT;
using zarn::platform::WindowMessage;

QEvent::Type CStationMessageEvent::EventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

CStationWindow::CStationWindow(QObject* target, Handler handler)
    : m_target(target), m_handler(std::move(handler)) {
    m_hwnd = zarn::platform::RegisterWindow(this);
}

CStationWindow::~CStationWindow() { Close(); }

void CStationWindow::Close() {
    // Close may run by hand and again from the destructor; the zeroed handle makes the second call
    // do nothing.
    if (m_hwnd == 0) return;
    zarn::platform::UnregisterWindow(m_hwnd);
    m_hwnd = 0;
}

bool CStationWindow::Post(WindowMessage message) {
    std::vector<WindowMessage> one;
    one.push_back(std::move(message));
    QCoreApplication::postEvent(m_target, new CStationMessageEvent(std::move(one)));
    return true;
}

bool CStationWindow::PostAll(std::vector<WindowMessage> messages) {
    if (messages.empty()) return true;
    QCoreApplication::postEvent(m_target, new CStationMessageEvent(std::move(messages)));
    return true;
}

std::optional<LRESULT> CStationWindow::Send(WindowMessage message, int timeoutMs) {
    // On the target's own thread a queued call could not run while this one waits, so the handler
    // is called directly.
    if (QThread::currentThread() == m_target->thread()) return m_handler(message);
    struct Reply {
        std::mutex lock;
        std::condition_variable done;
        std::optional<LRESULT> result;
    };
    // Shared, because a sender that times out returns an empty result before the handler is done,
    // and the queued call still needs a place for its answer.
    auto reply = std::make_shared<Reply>();
    Handler handler = m_handler;
    QMetaObject::invokeMethod(
        m_target,
        [reply, handler, message = std::move(message)] {
            // Run outside the lock, or the sender could not get the lock back to return at its
            // time-out.
            LRESULT r = handler(message);
            std::lock_guard l(reply->lock);
            reply->result = r;
            reply->done.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock l(reply->lock);
    reply->done.wait_for(l, std::chrono::milliseconds(timeoutMs),
                         [&] { return reply->result.has_value(); });
    return reply->result;
}

}  // namespace zarn::app
