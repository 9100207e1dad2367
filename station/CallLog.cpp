/*
 * Turns finished calls into lines of seven fields and back, and keeps the lines in a text file
 * that grows by appending and is cut down now and then. FormatLine cleans the text fields because
 * ParseLine splits at every semicolon and accepts exactly seven fields. Append, ReadLines and
 * TrimCallLog share one lock; without it, a line appended while a trim is copying would be lost
 * when the new file replaces the old.
 */
#include "CallLog.h"

#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>

#include "Paths.h"
#include "ZarnApp.h"

namespace {

std::mutex& FileLock() {
    static std::mutex lock;
    return lock;
}

std::string CleanField(const std::string& s) {
    std::string out = s;
    for (char& c : out) {
        // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative, count
        // as below 0x20 and become spaces.
        if (c == ';' || c == '\n' || c == '\r' || static_cast<unsigned char>(c) < 0x20) c = ' ';
    }
    return out;
}

std::string FormatTime(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    // Large enough for any input: six ints of at most 11 characters, five separators and the
    // terminator make 72.
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return buf;
}

std::optional<std::time_t> ParseTime(const std::string& s) {
    std::tm local{};
    int consumed = 0;
    // %n stores how many characters were read and does not count towards the 6, so comparing it
    // with the size refuses trailing text.
    if (std::sscanf(s.c_str(), "%4d/%2d/%2d %2d:%2d:%2d%n", &local.tm_year, &local.tm_mon,
                    &local.tm_mday, &local.tm_hour, &local.tm_min, &local.tm_sec, &consumed) != 6 ||
        static_cast<size_t>(consumed) != s.size())
        return std::nullopt;
    local.tm_year -= 1900;
    local.tm_mon -= 1;
    // -1 lets mktime find out whether summer time applies; 0 would shift summer times by an hour.
    local.tm_isdst = -1;
    return std::mktime(&local);
}

std::optional<uint32_t> ParseUnsigned(const std::string& s) {
    // UINT32_MAX has 10 digits, so longer text cannot fit, and 10 digits cannot overflow the
    // 64-bit sum. 4294967296 gets through the loop and is refused after it.
    if (s.empty() || s.size() > 10) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(v);
}

}  // namespace

std::string CCallLog::DefaultPath() {
    return zarn::platform::JoinPath(zarn::platform::DataDir(), "CallLog.txt");
}

std::string CCallLog::FormatLine(const CallLogRecord& r) {
    unsigned duration = r.end > r.start ? static_cast<unsigned>(r.end - r.start) : 0u;
    char head[16];
    std::snprintf(head, sizeof head, "%u", r.callReference);
    return std::string(head) + ";" + CleanField(r.number) + ";" + CleanField(r.direction) + ";" +
           FormatTime(r.start) + ";" + FormatTime(r.end) + ";" + std::to_string(duration) + ";" +
           CleanField(r.result) + "\n";
}

std::optional<CallLogRecord> CCallLog::ParseLine(const std::string& line) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::vector<std::string> fields;
    size_t pos = 0;
    for (;;) {
        size_t semi = text.find(';', pos);
        // At the last field semi is npos, and the huge length makes substr take the rest. Empty
        // fields are kept: "7;;" gives "7", "" and "".
        fields.push_back(text.substr(pos, semi - pos));
        if (semi == std::string::npos) break;
        pos = semi + 1;
    }
    if (fields.size() != 7) return std::nullopt;
    auto ref = ParseUnsigned(fields[0]);
    auto start = ParseTime(fields[3]);
    auto end = ParseTime(fields[4]);
    // The duration must be a number but is not returned, since start and end already give it.
    if (!ref || !start || !end || !ParseUnsigned(fields[5])) return std::nullopt;
    return CallLogRecord{*ref, fields[1], fields[2], *start, *end, fields[6]};
}

bool CCallLog::Append(const CallLogRecord& record, const std::string& path) {
    if (record.result.empty() && record.number.empty()) return false;
    std::string line = FormatLine(record);
    std::lock_guard lock(FileLock());
    FILE* f = std::fopen(path.c_str(), "a");
    if (!f) {
        theApp.TraceF("CCallLog::Append - cannot open %s", path.c_str());
        return false;
    }
    bool ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
    // fclose stands first so that it runs even after a short write. Buffered data may reach the
    // disk only here, so its result counts too.
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

std::vector<std::string> CCallLog::ReadLines(const std::string& path) {
    std::lock_guard lock(FileLock());
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

bool CCallLog::TrimCallLog(const std::string& path) {
    std::lock_guard lock(FileLock());
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // Keep only a window of the newest lines, however long the file is.
    std::deque<std::string> newest;
    size_t total = 0;
    for (std::string l; std::getline(in, l);) {
        ++total;
        newest.push_back(std::move(l));
        if (newest.size() > kKeepLines) newest.pop_front();
    }
    in.close();
    if (total <= kTrimAbove) return true;
    std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        for (auto& l : newest) out << l << '\n';
        // Brings out write errors still hidden in the buffer before the stream is checked; the old
        // log is replaced only after that.
        out.flush();
        if (!out) {
            std::remove(tmp.c_str());
            theApp.Trace("TrimCallLog - cannot write the trimmed log");
            return false;
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        theApp.Trace("TrimCallLog - cannot replace the log");
        return false;
    }
    return true;
}
