/*
 * Connects the core's message box requests to Qt. The constructor installs a handler that queues
 * each request to the application object's thread, where the box is built and shown; the
 * destructor takes the handler out again.
 */
#include "MessageBoxes.h"

#include <QApplication>
#include <QMessageBox>

#include "MessageBox.h"

namespace zarn::app {

CMessageBoxHandler::CMessageBoxHandler() {
    zarn::platform::SetMessageBoxHandler([](const zarn::platform::MessageBoxRequest& request) {
        // Posted: the caller (often a worker) never waits for the user.
        QMetaObject::invokeMethod(
            qApp,
            [request] {
                // Works on a copy of the request, since the caller may have moved on.
                auto icon = (request.flags & zarn::platform::MB_ICONEXCLAMATION)
                                ? QMessageBox::Warning
                                : QMessageBox::NoIcon;
                auto* box = new QMessageBox(icon, QString::fromStdString(request.caption),
                                            QString::fromStdString(request.text), QMessageBox::Ok);
                // Nothing keeps a pointer to the box, so it must delete itself when closed.
                box->setAttribute(Qt::WA_DeleteOnClose);
                box->setModal(false);
                box->show();
                if (request.flags & zarn::platform::MB_SETFOREGROUND) {
                    box->raise();
                    box->activateWindow();
                }
            },
            Qt::QueuedConnection);
    });
}

CMessageBoxHandler::~CMessageBoxHandler() { zarn::platform::SetMessageBoxHandler({}); }

}  // namespace zarn::app
