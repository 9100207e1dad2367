/*
 * Turns the lines of the call log into display rows. Rows reads the file afresh on each call,
 * walks it from the end, splits each line, applies the filter to the raw fields and then formats
 * the cells. The formatting helpers keep text they don't recognise, so an odd entry is still
 * shown. Texts come through the lookup given to the constructor.
 */
#include "CallLogModel.h"

#include <strings.h>

#include <cstdio>

#include "Settings.h"
#include "ZarnApp.h"

namespace {

std::string Trim(const std::string& s) {
    size_t begin = s.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return {};
    return s.substr(begin, s.find_last_not_of(" \t\r\n") - begin + 1);
}

}  // namespace

// The order must match the words in Passes, as the same index selects both.
const std::array<const char*, CCallLogModel::kFilterCount> CCallLogModel::kFilterKeys = {
    "idDlgCallLogAllCalls",        "idDlgCallLogInboundCalls", "idDlgCallLogOutboundCalls",
    "idDlgCallLogAnsweredCalls",   "idDlgCallLogMissedCalls",  "idDlgCallLogCompletedCalls",
    "idDlgCallLogIncompleteCalls", "idDlgCallLogBusyCalls"};

const std::array<const char*, 4> CCallLogModel::kColumnKeys = {
    "idDlgCallLogDateTime", "idDlgCallLogPhone", "idDlgCallLogLength", "idDlgCallLogStatus"};

// In the same proportions as before, scaled to fill the list exactly.
const std::array<int, 4> CCallLogModel::kColumnPercent = {24, 32, 16, 28};

CCallLogModel::CCallLogModel(std::string path, TextLookup lookup)
    : m_path(std::move(path)), m_lookup(std::move(lookup)) {
    // m_lookup is set from here on, so Text and StatusCell can call it without a test.
    if (!m_lookup) m_lookup = [](const std::string& key) { return theApp.GetString(key); };
}

std::vector<std::string> CCallLogModel::SplitFields(const std::string& line) {
    std::vector<std::string> fields(7);
    size_t index = 0;
    for (char c : line) {
        if (c == ';' || c == '\n') {
            // The seventh separator ends the loop, so further fields are dropped. "a;b" fills two
            // fields and leaves five empty.
            if (++index >= fields.size()) break;
        } else if (c != '\r') {
            fields[index] += c;
        }
    }
    return fields;
}

bool CCallLogModel::Passes(int filter, const std::string& direction, const std::string& result) {
    static const char* const words[kFilterCount] = {nullptr,  "Inbound",   "Outbound",   "Answered",
                                                    "Missed", "Completed", "Incomplete", "Busy"};
    // Filter 0 and numbers out of range let every call through, so the null word is not compared.
    if (filter <= 0 || filter >= kFilterCount) return true;
    // Filters 1 and 2 look at the direction, 3 to 7 at the result; the match is exact, including
    // case.
    return (filter <= 2 ? direction : result) == words[filter];
}

std::string CCallLogModel::DateCell(const std::string& start) {
    int year, month, day, hour, minute, second, consumed = 0;
    std::string text = Trim(start);
    // %n is not counted among the six values. It stores how far the scan got, so comparing it with
    // the size rejects trailing text. "2001/03/07 09:05:30" becomes "03/07 09:05".
    if (std::sscanf(text.c_str(), "%4d/%2d/%2d %2d:%2d:%2d%n", &year, &month, &day, &hour, &minute,
                    &second, &consumed) == 6 &&
        static_cast<size_t>(consumed) == text.size() && month >= 1 && month <= 12 && day >= 1 &&
        day <= 31 && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59) {
        char cell[32];
        std::snprintf(cell, sizeof cell, "%02d/%02d %02d:%02d", month, day, hour, minute);
        return cell;
    }
    return text;
}

std::string CCallLogModel::LengthCell(int seconds) {
    // Under a minute the bare number is shown. Minutes are not folded into hours: 3700 gives
    // "61:40".
    if (seconds < 60) return std::to_string(seconds);
    char cell[32];
    std::snprintf(cell, sizeof cell, "%d:%02d", seconds / 60, seconds % 60);
    return cell;
}

std::string CCallLogModel::StatusCell(const std::string& result) const {
    std::string status = Trim(result);
    for (const char* word :
         {"Inbound", "Outbound", "Answered", "Missed", "Completed", "Incomplete", "Busy"}) {
        // Case is ignored here, and the key is built from the listed word: "busy" looks up
        // "idDlgCallLogBusy". These keys differ from kFilterKeys, which end in "Calls".
        if (strcasecmp(status.c_str(), word) == 0)
            return m_lookup(std::string("idDlgCallLog") + word);
    }
    return status;
}

std::vector<CCallLogRow> CCallLogModel::Rows(int filter) const {
    std::vector<CCallLogRow> rows;
    std::vector<std::string> lines = CCallLog::ReadLines(m_path);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        std::vector<std::string> f = SplitFields(*it);
        if (!Passes(filter, f[2], f[6])) continue;
        std::string number = Trim(f[1]);
        // A line without a number or a result gives no row, whatever the filter.
        if (number.empty() || Trim(f[6]).empty()) continue;
        rows.push_back(
            {DateCell(f[3]), number, LengthCell(SettingNumber(f[5], 0)), StatusCell(f[6])});
    }
    return rows;
}
