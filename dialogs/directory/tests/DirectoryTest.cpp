// The back-end base: records, sorted insertion and the iterator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Directory.h"

namespace {

// The list as "primary/secondary#tag" in iterator order from the head.
class TestDirectory : public CDirectory {
public:
    // Fixed answers make the class concrete; the tests here exercise only the base's insertion and
    // iterator, and the records' own methods.
    bool Connect() override { return true; }
    bool ReservedQuery() override { return true; }
    bool StartSearch(const std::string&, const std::string&, int) override { return true; }
    void StopSearch() override {}
    bool Disconnect() override { return true; }
    bool IsConnected() override { return true; }
    void InitializeParameters(const std::string&, const std::string&, const std::string&,
                              const std::string&) override {}

    // The tag goes into the default number, which Read() prints after "#", so records with equal
    // names still show the order they came in.
    void Add(const std::string& primary, const std::string& secondary, const std::string& tag) {
        CContactRecord r;
        r.m_strPrimaryName = primary;
        r.m_strSecondaryName = secondary;
        r.m_strDefaultNumber = tag;
        InsertSorted(r);
    }
    // Rewinds before reading, so the result does not depend on earlier reads, and leaves the
    // iterator at the end of the list.
    std::vector<std::string> Read() {
        std::vector<std::string> out;
        ResetIterator();
        CContactRecord r;
        while (GetNextRecord(r))
            out.push_back(r.m_strPrimaryName + "/" + r.m_strSecondaryName + "#" +
                          r.m_strDefaultNumber);
        return out;
    }
};

// The key is the primary name, then the secondary one, with ASCII letters folded to lower case.
// "Ax" counts as "ax", and "a" (0x61) comes after "_" (0x5F) and "[" (0x5B); an upper-case fold
// would put it first. Letters beyond ASCII are not folded: "Ärger" stays ahead of "äha" because C3
// 84 is below C3 A4, while folded it would come second, "h" being below "r".
TEST(Directory, SortsCaseBlindByCodeValueWithTheLatestOfEqualKeysFirst) {
    struct Entry {
        const char* primary;
        const char* secondary;
    };
    struct Case {
        const char* what;
        std::vector<Entry> inserts;  // tagged 1, 2, ... in insert order
        std::vector<std::string> expected;
    } cases[] = {
        {"equal keys: latest first",
         {{"bob", ""}, {"Bob", ""}, {"BOB", ""}},
         {"BOB/#3", "Bob/#2", "bob/#1"}},
        {"secondary only on equal primary",
         {{"b", "x"}, {"A", "z"}, {"a", "Y"}},
         {"a/Y#3", "A/z#2", "b/x#1"}},
        {"letters fold to lower case before the code values compare",
         {{"Ax", ""}, {"_x", ""}, {"[x", ""}},
         {"[x/#3", "_x/#2", "Ax/#1"}},
        {"a prefix sorts first", {{"Alan", ""}, {"al", ""}}, {"al/#2", "Alan/#1"}},
        {"UTF-8 after ASCII by code point",
         {{"\xc3\x84rger", ""}, {"Zed", ""}, {"\xc3\xa4ha", ""}},
         {"Zed/#2", "\xc3\x84rger/#1", "\xc3\xa4ha/#3"}},
        {"insert into the middle",
         {{"c", ""}, {"a", ""}, {"b", ""}, {"b", "a"}},
         {"a/#2", "b/#3", "b/a#4", "c/#1"}},
    };
    for (const auto& c : cases) {
        TestDirectory dir;
        int tag = 0;
        for (const auto& e : c.inserts) dir.Add(e.primary, e.secondary, std::to_string(++tag));
        EXPECT_EQ(dir.Read(), c.expected) << c.what;
    }
}

TEST(Directory, IteratorReadsAtOnceAfterTheFirstInsertAndStopsAtTheEnd) {
    TestDirectory dir;
    CContactRecord r;
    r.m_strDefaultNumber = "untouched";
    EXPECT_FALSE(dir.GetNextRecord(r));
    EXPECT_EQ(r.m_strDefaultNumber, "untouched");

    dir.Add("m", "", "1");
    // The read above already failed on the empty list, so the first insert has to place the
    // iterator on the new record.
    ASSERT_TRUE(dir.GetNextRecord(r));  // no reset needed
    EXPECT_EQ(r.m_strDefaultNumber, "1");
    EXPECT_FALSE(dir.GetNextRecord(r));

    dir.Add("a", "", "2");
    dir.Add("z", "", "3");
    EXPECT_EQ(dir.Read(), (std::vector<std::string>{"a/#2", "m/#1", "z/#3"}));
    EXPECT_FALSE(dir.GetNextRecord(r));

    // Clearing must also drop the iterator's position: neither the next read nor one after a reset
    // may find a record.
    dir.ClearResults();
    EXPECT_FALSE(dir.GetNextRecord(r));
    EXPECT_EQ(dir.ResultCount(), 0u);
    dir.ResetIterator();
    EXPECT_FALSE(dir.GetNextRecord(r));
}

TEST(ContactRecord, EntriesAreStrippedCountedAndCappedAtTwenty) {
    CContactRecord r;
    r.SetNumber(0, " 100 ");
    r.SetLabel(0, "Work");
    // The count is the highest index set plus one, so index 5 gives 6 and entries 1 to 4 exist as
    // empty ones.
    r.SetNumber(5, "105");
    EXPECT_EQ(r.m_nNumberCount, 6);
    EXPECT_EQ(r.m_strNumber[0], "100");
    for (int i = 1; i < 5; ++i) {
        EXPECT_EQ(r.m_strNumber[i], "");
        EXPECT_EQ(r.m_strLabel[i], "");
    }
    // Texts that are empty after stripping and indexes outside 0 to 19 change nothing; a real
    // number at index 7 would have raised the count to 8.
    struct Case {
        int index;
        const char* text;
    } ignored[] = {{7, ""}, {7, "  \t "}, {-1, "x"}, {20, "x"}};
    for (const auto& c : ignored) {
        r.SetNumber(c.index, c.text);
        r.SetLabel(c.index, c.text);
        EXPECT_EQ(r.m_nNumberCount, 6) << c.index << "'" << c.text << "'";
    }
    // Index 19 makes the count 20, which closes the record although most entries are empty: even
    // the unused entry 3 takes no label afterwards.
    r.SetNumber(19, "119");
    EXPECT_EQ(r.m_nNumberCount, 20);
    r.SetNumber(0, "999");  // full: no entry can be replaced
    r.SetLabel(3, "Home");
    EXPECT_EQ(r.m_strNumber[0], "100");
    EXPECT_EQ(r.m_strLabel[3], "");

    // An entry set as label and number together keeps both, the last one too.
    CContactRecord full;
    for (int i = 0; i < CContactRecord::kMaxNumbers + 2; ++i)
        full.SetEntry(i, "L" + std::to_string(i), std::to_string(i));
    EXPECT_EQ(full.m_nNumberCount, 20);
    EXPECT_EQ(full.m_strLabel[19], "L19");
    EXPECT_EQ(full.m_strNumber[19], "19");
    full.SetEntry(0, "New", "999");  // full: no entry can be replaced
    EXPECT_EQ(full.m_strLabel[0], "L0");

    EXPECT_TRUE(CContactRecord::Error("x").IsError());
    EXPECT_FALSE(r.IsError());
}

}  // namespace
