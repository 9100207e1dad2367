#pragma once
// The Call Log dialog's logic: the calls of the call log file, newest first,
// filtered by direction or result, as the rows of the dialog's list. Lines
// are read whole and fields are never cut, so the number handed back is the
// number that was logged. No Qt.
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "CallLog.h"

struct CCallLogRow {
    std::string date;    // "MM/DD hh:mm" from the start field
    std::string number;  // the logged number, blanks stripped
    std::string length;  // "59", "1:00", "2:05"
    std::string status;  // the localized result
};

class CCallLogModel {
public:
    using TextLookup = std::function<std::string(const std::string& key)>;

    static constexpr int kFilterCount = 8;
    // Filter texts in list order; the position is the filter's item data.
    static const std::array<const char*, kFilterCount> kFilterKeys;
    // Column header keys and widths [% of the list's width, adding to 100].
    static const std::array<const char*, 4> kColumnKeys;
    static const std::array<int, 4> kColumnPercent;

    // An empty lookup means the program's string table.
    explicit CCallLogModel(std::string path = CCallLog::DefaultPath(), TextLookup lookup = {});

    // Rows of the file that pass `filter` (0..7), the last line first.
    std::vector<CCallLogRow> Rows(int filter) const;
    std::string Text(const std::string& key) const { return m_lookup(key); }

    // The seven fields of a line: reference, number, direction, start, end,
    // duration, result; missing ones empty.
    static std::vector<std::string> SplitFields(const std::string& line);
    static bool Passes(int filter, const std::string& direction, const std::string& result);
    // "YYYY/MM/DD hh:mm:ss" as "MM/DD hh:mm"; any other text is shown as it is.
    static std::string DateCell(const std::string& start);
    static std::string LengthCell(int seconds);
    std::string StatusCell(const std::string& result) const;

private:
    std::string m_path;
    TextLookup m_lookup;
};
