#pragma once
// Gives a Qt object a window handle: messages posted to the handle (from any
// thread) run on the object's thread through its event loop. The handle is
// unregistered before the bridge goes, so no message reaches a gone object.
#include <QObject>
#include <QPointer>
#include <functional>

#include "Window.h"

class CQtWindowBridge final : public zarn::platform::IWindow {
public:
    using Handler = std::function<void(const zarn::platform::WindowMessage&)>;

    CQtWindowBridge(QObject* target, Handler handler)
        : m_target(target), m_handler(std::move(handler)) {
        m_hwnd = zarn::platform::RegisterWindow(this);
    }
    ~CQtWindowBridge() override { zarn::platform::UnregisterWindow(m_hwnd); }
    CQtWindowBridge(const CQtWindowBridge&) = delete;
    CQtWindowBridge& operator=(const CQtWindowBridge&) = delete;

    zarn::platform::HWND Handle() const { return m_hwnd; }

    bool Post(zarn::platform::WindowMessage message) override {
        QObject* target = m_target.data();
        if (!target) return false;
        Handler handler = m_handler;
        return QMetaObject::invokeMethod(
            target, [handler, message] { handler(message); }, Qt::QueuedConnection);
    }
    std::optional<zarn::platform::LRESULT> Send(zarn::platform::WindowMessage, int) override {
        return std::nullopt;  // the dialogs take posted messages only
    }

private:
    QPointer<QObject> m_target;
    Handler m_handler;
    zarn::platform::HWND m_hwnd = 0;
};
