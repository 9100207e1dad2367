// The phone program: one instance per user, one window "Marvoline".
#include <sys/socket.h>
#include <unistd.h>
#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "MainFrame.h"
#include "MessageBoxes.h"
#include "Paths.h"
#include "Process.h"
#include "SingleInstance.h"
#include "ZarnApp.h"

namespace {

bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

// SIGTERM and SIGINT close the window as the user would: the handler only
// writes a byte that the event loop reads.
int g_signalPipe[2] = {-1, -1};

void OnSignal(int) {
    char byte = 1;
    (void)!write(g_signalPipe[1], &byte, 1);
}

// A dialog in its own event loop, a message box or a popup left open would
// keep the program running after the frame closed: they go first (a dialog
// as by Cancel), then the frame closes as its close button does.
void CloseEverything(zarn::app::CMainFrame& frame) {
    while (QWidget* popup = QApplication::activePopupWidget()) {
        popup->close();
        if (QApplication::activePopupWidget() == popup) break;
    }
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window == &frame || !window->isVisible()) continue;
        if (auto* dialog = qobject_cast<QDialog*>(window))
            dialog->reject();
        else
            window->close();
    }
    frame.close();
}

}  // namespace

int main(int argc, char** argv) {
    using zarn::app::CSingleInstance;
    zarn::platform::BlockChildEndSignal();  // before any thread starts
    // The window paints a few labels at a time. Without shared-memory image
    // uploads Qt need not wait for the X server to finish reading the last
    // one before it paints again: a round trip per paint that wakes the X
    // event thread and this one.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
    if (!HasDisplay()) {
        std::fprintf(stderr,
                     "ZARN: no display to open the phone window on (DISPLAY and "
                     "WAYLAND_DISPLAY are not set).\n");
        return 2;
    }
    const std::string runtime = zarn::platform::RuntimeDir();
    CSingleInstance instance(runtime);
    std::string error;
    switch (instance.Acquire(&error)) {
        case CSingleInstance::Role::Second:
            if (!CSingleInstance::AskToRaise(runtime, 3000))
                std::fprintf(stderr,
                             "ZARN: already running; it did not answer the request to show.\n");
            return 0;
        case CSingleInstance::Role::Error:
            std::fprintf(stderr, "ZARN: cannot check for a running phone: %s\n", error.c_str());
            break;
        case CSingleInstance::Role::First:
            break;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName("Marvoline");
    // Local addresses before the settings, so that iLocalIp finds its address.
    theApp.ReadAdapterMacs();
    theApp.RetrieveLocalIpAddresses();

    zarn::app::CMessageBoxHandler messageBoxes;
    zarn::app::CMainFrame frame;
    // The control API is made under the single-instance lock, before the
    // window shows, so that a request from the first event loop finds it.
    frame.StartControlApi();
    frame.OnInitialUpdate();
    frame.show();
    frame.BringWindowToFront();
    frame.ReportStarted();

    std::unique_ptr<QSocketNotifier> raiseRequests;
    if (instance.ListenFd() >= 0) {
        raiseRequests =
            std::make_unique<QSocketNotifier>(instance.ListenFd(), QSocketNotifier::Read);
        QObject::connect(raiseRequests.get(), &QSocketNotifier::activated, &frame, [&] {
            if (instance.ServeOne()) frame.BringWindowToFront();
        });
    }
    std::unique_ptr<QSocketNotifier> stopRequests;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) == 0) {
        stopRequests = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(stopRequests.get(), &QSocketNotifier::activated, &frame, [&] {
            char byte;
            (void)!read(g_signalPipe[0], &byte, 1);
            CloseEverything(frame);
        });
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
    }
    int code = QApplication::exec();
    stopRequests.reset();
    raiseRequests.reset();
    return code;
}
