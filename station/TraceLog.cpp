/*
 * Writes time-stamped entries to a text file and converts wide strings to UTF-8. TraceF formats
 * into a buffer and passes it to Trace, which escapes the text, opens the file on first use and
 * appends under m_lock. WriteStartLines empties the same file under that lock and leaves it
 * closed.
 */
#include "TraceLog.h"

#include <cstdarg>
#include <ctime>
#include <cwchar>

#include "Paths.h"

CTraceLog::CTraceLog(std::string path) : m_path(std::move(path)) {}

CTraceLog::~CTraceLog() {
    if (m_file) std::fclose(m_file);
}

// Takes no lock itself, because Trace and WriteStartLines call it with m_lock held and the mutex
// is not recursive; Path is the locking form.
std::string CTraceLog::ResolvedPath() const {
    return m_path.empty() ? zarn::platform::JoinPath(zarn::platform::DataDir(), "trace.txt")
                          : m_path;
}

std::string CTraceLog::Path() const {
    std::lock_guard lock(m_lock);
    return ResolvedPath();
}

int64_t CTraceLog::LineCount() const {
    std::lock_guard lock(m_lock);
    return m_lineCount;
}

std::string CTraceLog::Escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // Unsigned, so that UTF-8 bytes from 0x80 up pass through; as signed values they would be
    // negative and fall below 0x20. An ESC byte becomes the four characters \x1b.
    for (unsigned char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void CTraceLog::Trace(const std::string& text) {
    if (!m_enabled) return;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::string line = Escape(text);

    std::lock_guard lock(m_lock);
    if (!m_openTried) {
        // Set before the open, so that a failed first open is not retried for every later entry.
        m_openTried = true;
        m_file = std::fopen(ResolvedPath().c_str(), "a+");
    }
    ++m_lineCount;
    // Entry 3000 empties the file through mode "w", puts the notice first and is then itself
    // written below it. The count runs on, so the next restart comes at entry 6000.
    if (m_lineCount % kRestartEvery == 0 && m_file) {
        std::fclose(m_file);
        m_file = std::fopen(ResolvedPath().c_str(), "w");
        if (m_file) {
            std::fprintf(
                m_file,
                "%02u:%02u:%02u - Application log continues (%lld prev lines has been discarded)\n",
                local.tm_hour, local.tm_min, local.tm_sec, static_cast<long long>(m_lineCount));
            std::fclose(m_file);
            m_file = std::fopen(ResolvedPath().c_str(), "a+");
        }
    }
    if (m_file) {
        std::fprintf(m_file, "%02u:%02u:%02u - %s\n", local.tm_hour, local.tm_min, local.tm_sec,
                     line.c_str());
        // Flushed per entry: a crash must not lose the lines that explain it.
        std::fflush(m_file);
    }
}

void CTraceLog::TraceF(const char* format, ...) {
    if (!m_enabled) return;
    // Longer texts are cut to 2047 bytes and the terminator.
    char buf[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    Trace(buf);
}

void CTraceLog::WriteStartLines(const char* text) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::lock_guard lock(m_lock);
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
        // Lets the next Trace open the file again and append behind the start lines written here.
        m_openTried = false;
    }
    FILE* f = std::fopen(ResolvedPath().c_str(), "w");
    if (!f) return;
    std::fprintf(f, "%04u/%02u/%02u-%02u:%02u:%02u - %s\n", local.tm_year + 1900, local.tm_mon + 1,
                 local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, text);
    if (!m_enabled) std::fprintf(f, "Diagnostic trace is disabled.\n");
    std::fclose(f);
}

// Encodes one code point per wchar_t, so U+20AC becomes the bytes E2 82 AC. A null src gives an
// empty string.
char* WideToAnsi(char* dst, size_t capacity, const wchar_t* src) {
    if (!dst || capacity == 0) return dst;
    size_t used = 0;
    for (; src && *src; ++src) {
        char32_t c = static_cast<char32_t>(*src);
        char enc[4];
        size_t n;
        if (c < 0x80) {
            enc[0] = static_cast<char>(c);
            n = 1;
        } else if (c < 0x800) {
            enc[0] = static_cast<char>(0xC0 | (c >> 6));
            enc[1] = static_cast<char>(0x80 | (c & 0x3F));
            n = 2;
        } else if (c < 0x10000) {
            enc[0] = static_cast<char>(0xE0 | (c >> 12));
            enc[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            enc[2] = static_cast<char>(0x80 | (c & 0x3F));
            n = 3;
        } else if (c < 0x110000) {
            enc[0] = static_cast<char>(0xF0 | (c >> 18));
            enc[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            enc[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            enc[3] = static_cast<char>(0x80 | (c & 0x3F));
            n = 4;
        } else {
            enc[0] = '?';
            n = 1;
        }
        // The 1 keeps room for the terminator: a three-byte character needs a capacity of 4, and
        // with 3 the result is empty. Stopping instead of skipping keeps the output a prefix of
        // the source.
        if (used + n + 1 > capacity) break;
        for (size_t i = 0; i < n; ++i) dst[used++] = enc[i];
    }
    dst[used] = '\0';
    return dst;
}
