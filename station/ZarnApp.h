#pragma once
// The application object's core: the process-wide services that every
// subsystem reaches through `theApp` (trace log, string table, ...). It holds
// no user-interface code; the Qt application in app/ drives it.
#include <string>

#include "StringTable.h"
#include "TraceLog.h"
#include "Window.h"

class CZARNApp {
public:
    CZARNApp();
    virtual ~CZARNApp();

    // Trace log (safe from any thread).
    void Trace(const std::string& text) { m_trace.Trace(text); }
    void TraceF(const char* format, ...) __attribute__((format(printf, 2, 3)));
    CTraceLog& TraceLog() { return m_trace; }

    // Localized texts.
    CStringTable& Strings() { return m_strings; }
    std::string GetString(const std::string& key) const { return m_strings.GetString(key); }

private:
    CTraceLog m_trace;
    CStringTable m_strings;
};

extern CZARNApp theApp;

// Posts only while the handle names a live window; 0 (nothing posted) otherwise.
int SafePostMessage(zarn::platform::HWND hwnd, uint32_t msg, zarn::platform::WPARAM wParam,
                    zarn::platform::LPARAM lParam, std::string text = {});
