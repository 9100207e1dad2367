/*
 * Feeds a call log text through the model and compares the rows and cells that come out. The
 * fixture writes the shared sample log to a temporary path, and the model turns it into rows for a
 * filter number, newest first. The cell formatters are also called directly with edge values, and
 * a missing log must give an empty list.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "CallLogModel.h"
#include "DialogsFixtures.h"
#include "TempHome.h"

using namespace dialogs_test;
using zarn::testsupport::TempHome;
using zarn::testsupport::WriteFile;

namespace {

class CallLogModelTest : public ::testing::Test {
protected:
    // The model member already exists when this writes the file, so it has to read the log later
    // than its construction.
    void SetUp() override { ASSERT_TRUE(WriteFile(path, CallLogText())); }
    std::vector<std::string> Numbers(int filter) {
        std::vector<std::string> numbers;
        for (const auto& row : model.Rows(filter)) numbers.push_back(row.number);
        return numbers;
    }

    TempHome home;
    std::string path = home.File("CallLog.txt");
    // The lookup puts the key in brackets, so a status cell shows which text was asked for without
    // loading a language.
    CCallLogModel model{path, [](const std::string& key) { return "[" + key + "]"; }};
};

TEST_F(CallLogModelTest, FiltersListNewestFirst) {
    using V = std::vector<std::string>;
    // Filters 1 and 2 go by direction, 3 to 7 by result. The call from 777 is therefore missing
    // under 1 but listed under 4.
    const struct {
        int filter;
        V numbers;
    } cases[] = {
        {0, {"4242", "5550100", "999", "777", kLongNumber, "555"}},
        {1, {"4242", kLongNumber}},  // "inbound" in lower case is not Inbound
        {2, {"5550100", "999", "555"}},
        {3, {"4242", kLongNumber}},
        {4, {"777"}},
        {5, {"555"}},
        {6, {"5550100"}},
        {7, {"999"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Numbers(c.filter), c.numbers) << "filter " << c.filter;
}

TEST_F(CallLogModelTest, RowCells) {
    auto rows = model.Rows(5);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].date, "11/07 15:25");
    EXPECT_EQ(rows[0].number, "555");
    EXPECT_EQ(rows[0].length, "2:05");
    EXPECT_EQ(rows[0].status, "[idDlgCallLogCompleted]");

    rows = model.Rows(7);  // a start that is not a date, a duration that is not a number
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].date, "not a date");
    EXPECT_EQ(rows[0].length, "0");
}

TEST(CallLogModelCells, DateLengthAndStatus) {
    // A valid start loses its year and seconds and is padded to two digits. Anything that does not
    // parse, such as month 13, comes back unchanged.
    const struct {
        const char* start;
        const char* cell;
    } dates[] = {
        {"2026/11/07 15:25:13", "11/07 15:25"},   {"2026/1/2 3:04:05", "01/02 03:04"},
        {" 2026/03/07 09:05:00 ", "03/07 09:05"}, {"2026/13/01 00:00:00", "2026/13/01 00:00:00"},
        {"07.11.2026 15:25", "07.11.2026 15:25"}, {"", ""},
    };
    for (const auto& d : dates) EXPECT_EQ(CCallLogModel::DateCell(d.start), d.cell) << d.start;

    // Under a minute only the seconds are shown. Minutes never roll over into hours: 3600 / 60
    // gives "60:00".
    const struct {
        int seconds;
        const char* cell;
    } lengths[] = {{0, "0"}, {59, "59"}, {60, "1:00"}, {125, "2:05"}, {3600, "60:00"}};
    for (const auto& l : lengths) EXPECT_EQ(CCallLogModel::LengthCell(l.seconds), l.cell);

    CCallLogModel model("", [](const std::string& key) { return "[" + key + "]"; });
    // Blanks and letter case do not matter when matching a known result; an unknown one is shown
    // as it was stored.
    EXPECT_EQ(model.StatusCell(" busy "), "[idDlgCallLogBusy]");
    EXPECT_EQ(model.StatusCell("Rejected"), "Rejected");

    const auto& p = CCallLogModel::kColumnPercent;
    EXPECT_EQ(std::accumulate(p.begin(), p.end(), 0), 100);
}

TEST(CallLogModelFile, MissingFileListsNothing) {
    TempHome home;
    CCallLogModel model(home.File("none.txt"), [](const std::string& k) { return k; });
    EXPECT_TRUE(model.Rows(0).empty());
}

}  // namespace
