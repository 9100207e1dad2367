#pragma once
// The call log: "CallLog.txt" in the data folder, one finished call per line
// "ref;number;direction;start;end;duration;result\n" in UTF-8. The station
// appends on its receive thread; the frame trims the file when the program
// closes. One process-wide lock serialises every whole file operation.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

struct CallLogRecord {
    uint32_t callReference = 0;
    std::string number;
    std::string direction;  // "Inbound", "Outbound" or empty
    std::time_t start = 0;  // local wall-clock times [s since the epoch]
    std::time_t end = 0;
    std::string result;  // "Answered", "Missed", "Completed", "Incomplete", "Busy" or empty
};

class CCallLog {
public:
    static constexpr size_t kTrimAbove = 150;  // [lines]
    static constexpr size_t kKeepLines = 100;  // [lines]

    // Path of CallLog.txt in the data folder.
    static std::string DefaultPath();

    // The line for a record, ended by "\n". Separators and line breaks inside
    // a field are replaced by spaces so that one call stays one line of seven
    // fields; a clock that stepped back gives a duration of 0.
    static std::string FormatLine(const CallLogRecord& record);
    // Parses a line written by FormatLine; nullopt for a line that is not one.
    static std::optional<CallLogRecord> ParseLine(const std::string& line);

    // Appends the record when its result or number is not empty. False when
    // nothing was written (nothing to log, or the file cannot be opened).
    static bool Append(const CallLogRecord& record, const std::string& path = DefaultPath());
    // Keeps the newest kKeepLines lines once the file holds more than
    // kTrimAbove. The new file is written beside the old one and renamed over
    // it, so a crash leaves either the old or the new file, never a half one.
    static bool TrimCallLog(const std::string& path = DefaultPath());
    // Every line of the file, oldest first.
    static std::vector<std::string> ReadLines(const std::string& path = DefaultPath());
};
