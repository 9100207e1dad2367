#include "ZarnApp.h"

#include <cstdarg>
#include <cstdio>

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

int SafePostMessage(zarn::platform::HWND hwnd, uint32_t msg, zarn::platform::WPARAM wParam,
                    zarn::platform::LPARAM lParam, std::string text) {
    return zarn::platform::PostMessage(hwnd, msg, wParam, lParam, std::move(text)) ? 1 : 0;
}
