#pragma once
// The main program's trace log: "trace.txt" in the data folder, one line per
// entry "hh:mm:ss - text", started afresh every 3000 entries. Safe from any
// thread; one lock serialises whole entries.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

class CTraceLog {
public:
    static constexpr int64_t kRestartEvery = 3000;  // [entries]

    // An empty path means "trace.txt" in the data folder, resolved at first use.
    explicit CTraceLog(std::string path = {});
    ~CTraceLog();
    CTraceLog(const CTraceLog&) = delete;
    CTraceLog& operator=(const CTraceLog&) = delete;

    void SetEnabled(bool on) { m_enabled = on; }
    bool IsEnabled() const { return m_enabled; }
    // The "Trace" setting turns tracing on only when it is exactly "1".
    static bool SettingEnablesTrace(const std::string& value) { return value == "1"; }

    // Appends one entry when tracing is on. Control characters in the text are
    // escaped so that a text from the network cannot forge further lines.
    void Trace(const std::string& text);
    void TraceF(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // At program start: empties the file, writes the dated start line and, when
    // tracing is off, "Diagnostic trace is disabled."; then closes the file.
    void WriteStartLines(const char* text = "Application started");

    std::string Path() const;
    int64_t LineCount() const;

    static std::string Escape(const std::string& text);

private:
    std::string ResolvedPath() const;

    mutable std::mutex m_lock;
    std::string m_path;
    std::atomic<bool> m_enabled{false};  // switched by the settings while others trace
    FILE* m_file = nullptr;
    bool m_openTried = false;
    int64_t m_lineCount = 0;  // entries since the process started; 64 bits never wrap
};

// Converts a wide string to UTF-8 into dst (capacity bytes, terminator included);
// returns dst. A character cut by the capacity is dropped whole.
char* WideToAnsi(char* dst, size_t capacity, const wchar_t* src);
