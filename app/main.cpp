// The phone program: one instance per user, one window "Marvoline".
#include <QApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>

#include "MainFrame.h"
#include "Paths.h"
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

}  // namespace

int main(int argc, char** argv) {
    using zarn::app::CSingleInstance;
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

    zarn::app::CMainFrame frame;
    frame.OnInitialUpdate();
    frame.show();
    frame.BringWindowToFront();

    std::unique_ptr<QSocketNotifier> raiseRequests;
    if (instance.ListenFd() >= 0) {
        raiseRequests =
            std::make_unique<QSocketNotifier>(instance.ListenFd(), QSocketNotifier::Read);
        QObject::connect(raiseRequests.get(), &QSocketNotifier::activated, &frame, [&] {
            if (instance.ServeOne()) frame.BringWindowToFront();
        });
    }
    int code = QApplication::exec();
    raiseRequests.reset();
    return code;
}
