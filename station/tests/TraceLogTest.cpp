/*
 * Writes entries through CTraceLog into a file under a temporary home, reads the file back and
 * compares it line by line. The cases follow the log from its start lines through escaping and the
 * restart at 3000 entries to a path that cannot be opened and to use by several threads. The last
 * test checks how WideToAnsi cuts text to a buffer.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "TempHome.h"
#include "TraceLog.h"

using zarn::testsupport::ReadFile;
using zarn::testsupport::TempHome;

namespace {
// The final newline adds no empty entry, so "a\nb\n" gives two lines and the size equals the
// number of finished lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}
}  // namespace

TEST(TraceLog, OffWritesOnlyTheStartLines) {
    TempHome home;
    CTraceLog log(home.File("trace.txt"));
    log.WriteStartLines();
    log.Trace("ignored");
    auto lines = Lines(ReadFile(home.File("trace.txt")));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" - Application started"), std::string::npos);
    EXPECT_EQ(lines[0][4], '/');
    EXPECT_EQ(lines[1], "Diagnostic trace is disabled.");
    // Neither the start lines nor an entry dropped while tracing is off is counted.
    EXPECT_EQ(log.LineCount(), 0);
}

TEST(TraceLog, OnlyExactlyOneEnablesTracing) {
    for (auto [value, on] : std::vector<std::pair<std::string, bool>>{{"1", true},
                                                                      {"1 ", false},
                                                                      {" 1", false},
                                                                      {"01", false},
                                                                      {"true", false},
                                                                      {"", false}}) {
        // The match is exact: a blank or a leading zero next to the 1 leaves tracing off.
        EXPECT_EQ(CTraceLog::SettingEnablesTrace(value), on) << "'" << value << "'";
    }
}

TEST(TraceLog, EntriesAreTimedEscapedAndFlushedAtOnce) {
    TempHome home;
    CTraceLog log(home.File("trace.txt"));
    log.SetEnabled(true);
    log.WriteStartLines();
    log.Trace("CSkinny::AcceptCall - started");
    log.Trace("name\r\n01:02:03 - forged");
    auto lines = Lines(ReadFile(home.File("trace.txt")));  // read while the file is open
    // With tracing on there is one start line before the two entries; a raw line break in the
    // second entry would make a fourth line.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].substr(2, 1), ":");
    // The first 8 characters are the time, hh:mm:ss, which differs between runs; the comparison
    // begins after it.
    EXPECT_EQ(lines[1].substr(8), " - CSkinny::AcceptCall - started");
    EXPECT_EQ(lines[2].substr(8), " - name\\r\\n01:02:03 - forged");
}

TEST(TraceLog, RestartsEvery3000EntriesWithTheRunningTotal) {
    TempHome home;
    CTraceLog log(home.File("trace.txt"));
    log.SetEnabled(true);
    // One entry short of the limit, so the file still holds them all.
    for (int i = 1; i <= 2999; ++i) log.Trace("e" + std::to_string(i));
    EXPECT_EQ(Lines(ReadFile(home.File("trace.txt"))).size(), 2999u);
    log.Trace("e3000");
    auto lines = Lines(ReadFile(home.File("trace.txt")));
    // Entry 3000 empties the file first and is then written below the heading, so it is kept
    // although the heading counts it.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(8),
              " - Application log continues (3000 prev lines has been discarded)");
    EXPECT_EQ(lines[1].substr(8), " - e3000");
    for (int i = 3001; i <= 6000; ++i) log.Trace("e" + std::to_string(i));
    lines = Lines(ReadFile(home.File("trace.txt")));
    ASSERT_EQ(lines.size(), 2u);
    // The second restart comes at entry 6000 and names the total since the log began, not the 3000
    // since the last restart.
    EXPECT_NE(lines[0].find("(6000 prev lines"), std::string::npos);
}

TEST(TraceLog, UnopenableFileDropsEntriesButCounts) {
    TempHome home;
    CTraceLog log(home.File("no/such/dir/trace.txt"));
    log.SetEnabled(true);
    log.Trace("a");
    log.Trace("b");
    EXPECT_EQ(log.LineCount(), 2);
}

TEST(TraceLog, ConcurrentEntriesStayWhole) {
    TempHome home;
    CTraceLog log(home.File("trace.txt"));
    log.SetEnabled(true);
    // Two threads with 500 entries each make 1000 lines, below the 3000 at which the file would
    // restart. Mixed writes would show as a line with both letters or of another length.
    auto writer = [&](char c) {
        for (int i = 0; i < 500; ++i) log.Trace(std::string(200, c));
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    auto lines = Lines(ReadFile(home.File("trace.txt")));
    ASSERT_EQ(lines.size(), 1000u);
    for (auto& l : lines) {
        // Skips 8 characters of time and 3 of " - ".
        std::string body = l.substr(11);
        EXPECT_TRUE(body == std::string(200, 'a') || body == std::string(200, 'b'));
    }
}

TEST(TraceLog, SwitchingTracingWhileOthersTrace) {
    TempHome home;
    CTraceLog log(home.File("trace.txt"));
    std::thread writer([&] {
        for (int i = 0; i < 500; ++i) log.Trace("entry");
    });
    // How many entries find tracing on depends on timing, so the test can only compare the file
    // with the log's own count.
    for (int i = 0; i < 500; ++i) log.SetEnabled(i % 2 == 0);
    writer.join();
    auto lines = Lines(ReadFile(home.File("trace.txt")));
    EXPECT_EQ(int64_t(lines.size()), log.LineCount());
    for (auto& l : lines) EXPECT_EQ(l.substr(8), " - entry");
}

TEST(WideToAnsi, ConvertsWithinCapacity) {
    char buf[8];
    EXPECT_STREQ(WideToAnsi(buf, sizeof buf, L"abc"), "abc");
    // A capacity of 4 holds three characters and the terminating NUL.
    EXPECT_STREQ(WideToAnsi(buf, 4, L"abcdef"), "abc");
    // The accented letter takes two bytes in UTF-8: 2 + 1 + 2 and the NUL make 6 of the 8 bytes.
    EXPECT_STREQ(WideToAnsi(buf, sizeof buf, L"\u00e9t\u00e9"), "\xc3\xa9t\xc3\xa9");
    EXPECT_STREQ(WideToAnsi(buf, 2, L"\u00e9"), "");  // never half a character
}
