/*
 * Tests the call log's line format, appending and trimming, the last two against files in a
 * temporary home. Expected texts hold local times, which At builds the same way for the records.
 * NumberedLines makes logs whose first field is the line's own number, so a trim test can tell
 * which lines were kept.
 */
#include <gtest/gtest.h>

#include "CallLog.h"
#include "TempHome.h"

using zarn::testsupport::ReadFile;
using zarn::testsupport::TempHome;
using zarn::testsupport::WriteFile;

namespace {

std::time_t At(int hour, int min, int sec) {
    std::tm t{};
    // tm counts years from 1900 and months from 0, so 11 is December. The -1 below leaves it to
    // mktime to find out whether daylight time applies.
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 17;
    t.tm_hour = hour;
    t.tm_min = min;
    t.tm_sec = sec;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

std::string NumberedLines(int first, int last) {
    std::string s;
    for (int i = first; i <= last; ++i)
        s += std::to_string(i) + ";100;Inbound;2026/12/17 10:00:00;2026/12/17 10:00:00;0;Missed\n";
    return s;
}

}  // namespace

TEST(CallLog, LinesCarryTheSevenFields) {
    // The sixth field is end minus start in seconds: 09:00:00 to 09:01:05 gives 65. An end before
    // the start gives 0, while both times are written as they are.
    struct Case {
        CallLogRecord record;
        std::string line;
    } cases[] = {
        {{17, "2001", "Outbound", At(9, 0, 0), At(9, 1, 5), "Completed"},
         "17;2001;Outbound;2026/12/17 09:00:00;2026/12/17 09:01:05;65;Completed\n"},
        {{18, "3000", "Inbound", At(10, 0, 0), At(10, 0, 0), "Missed"},
         "18;3000;Inbound;2026/12/17 10:00:00;2026/12/17 10:00:00;0;Missed\n"},
        {{19, "3000", "Inbound", At(10, 0, 0), At(10, 0, 3), ""},
         "19;3000;Inbound;2026/12/17 10:00:00;2026/12/17 10:00:03;3;\n"},
        // A number from the network cannot add fields or lines.
        {{20, "12;34\n5", "Inbound", At(11, 0, 0), At(11, 0, 1), "Answered"},
         "20;12 34 5;Inbound;2026/12/17 11:00:00;2026/12/17 11:00:01;1;Answered\n"},
        // The wall clock stepped back during the call.
        {{21, "4", "Outbound", At(12, 0, 10), At(12, 0, 0), "Busy"},
         "21;4;Outbound;2026/12/17 12:00:10;2026/12/17 12:00:00;0;Busy\n"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(CCallLog::FormatLine(c.record), c.line);
        // The number is not compared, because "12;34\n5" is written as "12 34 5" and cannot come
        // back as it was.
        auto parsed = CCallLog::ParseLine(c.line);
        ASSERT_TRUE(parsed) << c.line;
        EXPECT_EQ(parsed->callReference, c.record.callReference);
        EXPECT_EQ(parsed->result, c.record.result);
    }
    // In order: an empty line, too few fields, a reference that is no number, and a start time
    // that cannot be read.
    for (const char* bad : {"", "1;2;3", "x;1;Inbound;2026/12/17 10:00:00;2026/12/17 10:00:00;0;",
                            "1;1;Inbound;yesterday;2026/12/17 10:00:00;0;Missed"}) {
        EXPECT_FALSE(CCallLog::ParseLine(bad)) << bad;
    }
}

TEST(CallLog, AppendSkipsCallsWithNothingToLog) {
    TempHome home;
    std::string path = home.File("CallLog.txt");
    EXPECT_FALSE(CCallLog::Append({5, "", "", At(9, 0, 0), At(9, 0, 0), ""}, path));
    EXPECT_TRUE(
        CCallLog::Append({6, "2001", "Outbound", At(9, 0, 0), At(9, 0, 0), "Incomplete"}, path));
    // One line shows that the refused record left nothing in the file; the logged one has equal
    // times, so a zero duration is no reason to skip.
    EXPECT_EQ(CCallLog::ReadLines(path).size(), 1u);
    EXPECT_FALSE(CCallLog::Append({7, "1", "", 0, 0, "Busy"}, home.File("no/dir/CallLog.txt")));
}

TEST(CallLog, TrimKeepsTheNewestHundredAboveHundredFifty) {
    TempHome home;
    std::string path = home.File("CallLog.txt");
    // 150 lines stay whole. From 151 the last 100 remain, so the first kept is 151 - 100 + 1 = 52,
    // and for 12000 it is 11901.
    struct Case {
        int lines;
        int firstKept;
        size_t kept;
    } cases[] = {{150, 1, 150}, {151, 52, 100}, {12000, 11901, 100}};
    for (auto& c : cases) {
        ASSERT_TRUE(WriteFile(path, NumberedLines(1, c.lines)));
        EXPECT_TRUE(CCallLog::TrimCallLog(path));
        auto lines = CCallLog::ReadLines(path);
        ASSERT_EQ(lines.size(), c.kept) << c.lines;
        EXPECT_EQ(lines.front().substr(0, lines.front().find(';')), std::to_string(c.firstKept));
        // Comparing the whole file also proves that the kept lines are unchanged and in order.
        EXPECT_EQ(ReadFile(path), NumberedLines(c.firstKept, c.lines));
    }
    EXPECT_FALSE(CCallLog::TrimCallLog(home.File("missing.txt")));
}
