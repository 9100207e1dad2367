/*
 * Opens its own X connection, asks for events about the root window's children, then reads them
 * until a window with the wanted title is mapped or time runs out. Open must have returned true
 * before WaitForMapped is called.
 */
#include "XMapWatch.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <chrono>

MapWatch::~MapWatch() {
    if (m_display) XCloseDisplay(static_cast<Display*>(m_display));
}

bool MapWatch::Open() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    // Waits until the server has handled the selection, so maps after Open returns are reported.
    XSync(d, False);
    m_display = d;
    return true;
}

bool MapWatch::WaitForMapped(const std::string& title, int timeoutMs) {
    auto* d = static_cast<Display*>(m_display);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type != MapNotify) continue;
            char* name = nullptr;
            bool match = XFetchName(d, e.xmap.window, &name) && name && title == name;
            if (name) XFree(name);
            if (match) return true;
        }
        // Sleeps up to 20 ms for more events, then rechecks the deadline.
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, 20);
    }
    return false;
}
