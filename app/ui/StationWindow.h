#pragma once
// The one adapter between the station's window messages and Qt: a station
// message to the view's handle becomes a Qt event posted to the view (texts
// by value). A message sent with a wait runs on the view's thread; the
// sender waits at most its time-out. After Close() (or destruction) no
// message reaches the view.
#include <QEvent>
#include <QObject>
#include <functional>
#include <mutex>
#include <vector>

#include "Window.h"

namespace zarn::app {

class CStationMessageEvent : public QEvent {
public:
    static QEvent::Type EventType();
    explicit CStationMessageEvent(std::vector<zarn::platform::WindowMessage> messages)
        : QEvent(EventType()), m_messages(std::move(messages)) {}
    // Handled in order, in one turn of the event loop.
    const std::vector<zarn::platform::WindowMessage>& Messages() const { return m_messages; }

private:
    std::vector<zarn::platform::WindowMessage> m_messages;
};

class CStationWindow final : public zarn::platform::IWindow {
public:
    using Handler = std::function<zarn::platform::LRESULT(const zarn::platform::WindowMessage&)>;
    // `target` receives posted messages as CStationMessageEvent; `handler`
    // answers sent ones on the target's thread.
    CStationWindow(QObject* target, Handler handler);
    ~CStationWindow() override;
    void Close();
    zarn::platform::HWND Handle() const { return m_hwnd; }

    bool Post(zarn::platform::WindowMessage message) override;
    bool PostAll(std::vector<zarn::platform::WindowMessage> messages) override;
    std::optional<zarn::platform::LRESULT> Send(zarn::platform::WindowMessage message,
                                                int timeoutMs) override;

private:
    QObject* m_target;
    Handler m_handler;
    zarn::platform::HWND m_hwnd = 0;
};

}  // namespace zarn::app
