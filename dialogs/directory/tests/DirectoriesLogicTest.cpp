// The Directories dialog's logic with a fake view and fake back-ends.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DirectoriesLogic.h"
#include "ProductSettings.h"
#include "TempHome.h"

using zarn::testsupport::TempHome;

namespace {

// Keeps the last thing the logic asked of the view. The timer never fires by itself: tests read
// the armed delay and call OnTimer.
struct FakeView : IDirectoriesView {
    void ShowRows(const std::vector<CDirectoryRow>& r) override { rows = r; }
    void SetWaitCursor(bool on) override { wait = on; }
    void ArmSearchTimer(int ms) override { timer = ms; }
    void StopSearchTimer() override { timer = 0; }
    void ClearEntry() override { cleared = true; }
    // Returns the key in brackets, so an expectation shows which text was requested without
    // needing any text resources.
    std::string Text(const std::string& key) override { return "[" + key + "]"; }
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.name + "|" + r.cell);
        return out;
    }
    std::vector<CDirectoryRow> rows;
    bool wait = false;
    int timer = 0;  // armed delay, 0 when stopped
    bool cleared = false;
};

// A back-end that answers within StartSearch and posts no notice; the test reports the end itself
// through OnSearchComplete. Its public members let a test set the outcome and see what the logic
// passed in.
class FakeDirectory : public CDirectory {
public:
    explicit FakeDirectory(bool ordersNames = false) : m_ordersNames(ordersNames) {}
    bool Connect() override {
        ++connects;
        connected = canConnect;
        // A refused connection leaves its reason as a record before returning false; the failure
        // test expects that record on screen.
        if (!canConnect) InsertSorted(CContactRecord::Error("Invalid credentials"));
        return connected;
    }
    bool ReservedQuery() override { return true; }
    bool StartSearch(const std::string& f, const std::string& l, int max) override {
        // Keeps both terms as "first,last", so two empty terms are recorded as ",".
        searches.push_back(f + "," + l);
        for (const auto& r : records) InsertSorted(r);
        return true;
    }
    void StopSearch() override {}
    bool Disconnect() override {
        connected = false;
        return true;
    }
    bool IsConnected() override { return connected; }
    void InitializeParameters(const std::string& server, const std::string&, const std::string&,
                              const std::string&) override {
        initialized = server;
    }
    bool OrdersNamesItself() const override { return m_ordersNames; }

    bool m_ordersNames;
    bool canConnect = true;
    bool connected = false;
    int connects = 0;
    std::string initialized;
    std::vector<std::string> searches;
    std::vector<CContactRecord> records;
};

CContactRecord Person(const std::string& primary, const std::string& secondary,
                      std::vector<std::pair<std::string, std::string>> numbers) {
    CContactRecord r;
    r.m_strPrimaryName = primary;
    r.m_strSecondaryName = secondary;
    for (size_t i = 0; i < numbers.size(); ++i) {
        r.SetLabel(static_cast<int>(i), numbers[i].first);
        r.SetNumber(static_cast<int>(i), numbers[i].second);
    }
    // Copied after the loop, because the default number is the first number just set.
    r.m_strDefaultNumber = r.m_strNumber[0];
    return r;
}

struct Fixture {
    explicit Fixture(bool lastNameFirst = false, bool ccme = true, const char* ldapName = " Corp") {
        // The LDAP fake claims to order names itself, the other two do not. The raw pointers are
        // taken before the moves, so that tests can still steer the fakes once the logic has them.
        auto l = std::make_unique<FakeDirectory>(true);
        auto c = std::make_unique<FakeDirectory>();
        ldap = l.get();
        cme = c.get();
        logic = std::make_unique<CDirectoriesLogic>(
            view, 0, &contacts, std::move(l), std::move(c),
            CDirectoriesLogic::LdapConfig{ldapName, "ldap.test:389", "cn=r", "pw", "o=t"}, ccme,
            lastNameFirst);
    }
    // Chooses an entry, lets the timer fire and completes the search.
    void SearchIn(int index, const std::string& entry, long code = 0) {
        // The order matters: the directory is chosen and retrieved before the entry changes, and
        // the timer call starts the search that the last call completes with the given code.
        logic->OnDirectoryChosen(index);
        logic->Retrieve();
        logic->OnEntryChanged(entry);
        logic->OnTimer();
        logic->OnSearchComplete(code);
    }
    // The logic is declared last and so destroyed first, while the view and contacts it was given
    // still exist.
    TempHome home;
    FakeView view;
    FakeDirectory contacts;
    FakeDirectory* ldap;
    FakeDirectory* cme;
    std::unique_ptr<CDirectoriesLogic> logic;
};

TEST(DirectoriesLogic, OffersTheDirectoriesThatExistAndStartsWithTheSavedOne) {
    Fixture f;
    // The contacts come first, then LDAP with its name trimmed from " Corp", then CallManager
    // Express.
    ASSERT_EQ(f.logic->Choices().size(), 3u);
    EXPECT_EQ(f.logic->Choices()[0].text, "[idDlgDirectoriesDirectoryOutlook]");
    EXPECT_EQ(f.logic->Choices()[1].text, "Corp");
    EXPECT_EQ(f.logic->Choices()[2].kind, CDirectoriesLogic::kKindCCME);
    // With three choices the valid indexes are 0 to 2. "3" is just past the end and falls back to
    // 0, as do negative, non-numeric and empty texts.
    struct Case {
        const char* stored;
        int index;
    } cases[] = {{"1", 1}, {"2", 2}, {"3", 0}, {"-1", 0}, {"x", 0}, {"", 0}};
    for (const auto& c : cases) {
        WriteProductSetting("DirIndex", c.stored);
        EXPECT_EQ(f.logic->StartIndex(), c.index) << c.stored;
    }
    // A blank LDAP name removes that entry and the false flag removes CallManager Express, which
    // leaves the contacts.
    EXPECT_EQ(Fixture(false, false, "  ").logic->Choices().size(), 1u);

    // Choosing the LDAP entry hands it the server settings and the extra filter.
    WriteProductSetting("sLdapFilter", "ou=sales");
    f.logic->OnDirectoryChosen(1);
    EXPECT_TRUE(f.view.cleared);
    f.logic->Retrieve();
    EXPECT_EQ(f.ldap->initialized, "ldap.test:389");
    EXPECT_EQ(f.ldap->m_strExtraFilter, "ou=sales");
    // Retrieving arms a delay instead of searching at once, and the wait cursor is already on
    // during it.
    EXPECT_EQ(f.view.timer, CDirectoriesLogic::kRetrieveDelayMs);
    EXPECT_TRUE(f.view.wait);
}

TEST(DirectoriesLogic, NoDirectoryMeansNoSearch) {
    TempHome home;
    FakeView view;
    // Without any back-end the retrieving row still appears, but neither Retrieve nor typing arms
    // the timer, so no search can follow.
    CDirectoriesLogic logic(view, 0, nullptr, nullptr, nullptr, {}, false, false);
    EXPECT_EQ(logic.StartIndex(), 0);
    logic.Retrieve();
    EXPECT_EQ(view.Names(), std::vector<std::string>{"[idDlgDirectoriesRetrievingRecords]|"});
    EXPECT_EQ(view.timer, 0);
    logic.OnEntryChanged("abc");
    EXPECT_EQ(view.timer, 0);
}

TEST(DirectoriesLogic, TypingSearchesASecondLaterWithTheTermsInNameOrder) {
    // The comma separates the terms, and last-name-first swaps them: "Smith, J" arrives as
    // "J,Smith". Without a comma the whole text is the first term, trimmed outside but not inside.
    // An entry ending in a comma or blank arms nothing, as the next term may still be coming.
    struct Case {
        const char* entry;
        bool lastNameFirst;
        bool arms;
        const char* terms;  // as the back-end receives them
    } cases[] = {
        {"Smith, J", false, true, "Smith,J"},
        {"Smith, J", true, true, "J,Smith"},
        {"", false, true, ","},
        {"  Anna  x", false, true, "Anna  x,"},
        {"Smith,", false, false, "Smith,"},
        {"Smith ", false, false, "Smith,"},
    };
    for (const auto& c : cases) {
        Fixture f(c.lastNameFirst);
        f.logic->OnDirectoryChosen(0);
        f.logic->Retrieve();
        // Retrieve has already armed its own delay; without this reset the cases that should arm
        // nothing would see that value.
        f.view.timer = 0;
        f.logic->OnEntryChanged(c.entry);
        EXPECT_EQ(f.view.timer, c.arms ? CDirectoriesLogic::kSearchDelayMs : 0) << c.entry;
        // Called even where nothing was armed, so that the terms are checked in each case.
        f.logic->OnTimer();
        ASSERT_EQ(f.contacts.searches.size(), 1u);
        EXPECT_EQ(f.contacts.searches[0], c.terms) << c.entry;
    }
}

TEST(DirectoriesLogic, RowsShowNamesInTheChosenOrderAndKeepTheNumbers) {
    // The first row carries the name and the first number, further rows leave the name empty. A
    // cell is a letter for the label, two blanks and the number: both "Work" and "telephoneNumber"
    // give "w", and an unlabelled number gets no letter. With `ordered` set the primary name is
    // already the surname, so "Smith" and "John" are joined as they stand. A person without
    // numbers gets no row, an error record gets one with an empty cell.
    struct Case {
        CContactRecord record;
        bool lastNameFirst;
        bool ordered;
        std::vector<std::string> rows;
    } cases[] = {
        {Person("John", "Smith", {{"Work", "1"}, {"Mobile", "2"}, {"", "3"}}),
         false,
         false,
         {"John Smith|w  1", "|m  2", "|  3"}},
        {Person("John", "Smith", {{"Work", "1"}}), true, false, {"Smith, John|w  1"}},
        {Person("Smith", "John", {{"telephoneNumber", "1"}}), true, true, {"Smith, John|w  1"}},
        {Person("Solo", "", {{"telephoneNumber", "9"}}), true, false, {"Solo|w  9"}},
        {Person("Anna", "Smithers", {{"", ""}, {"mobile", "2001"}}),
         false,
         true,
         {"Anna Smithers|  ", "|m  2001"}},
        {Person("Nobody", "", {}), false, false, {}},
        {CContactRecord::Error("No such object"), false, true, {"Error: No such object|"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> rows;
        for (const auto& r : CDirectoriesLogic::RecordRows(c.record, c.lastNameFirst, c.ordered))
            rows.push_back(r.name + "|" + r.cell);
        EXPECT_EQ(rows, c.rows) << c.record.m_strPrimaryName;
    }
}

TEST(DirectoriesLogic, CallHandsBackTheNumberOfTheSelectedRow) {
    Fixture f;
    f.contacts.records = {Person("John", "Smith", {{"Work", " 123 "}, {"Mobile", "+44 20"}}),
                          CContactRecord::Error("x")};
    f.SearchIn(0, "jo");
    // One row for the error and two for John's numbers, so -1 and 3 lie just outside the list.
    ASSERT_EQ(f.view.rows.size(), 3u);
    EXPECT_FALSE(f.logic->OnCall(-1));
    EXPECT_FALSE(f.logic->OnCall(0));      // the error row ("Error: x" sorts first) has no number
    EXPECT_EQ(f.logic->OnCall(1), "123");  // the name row calls the first number
    EXPECT_EQ(f.logic->OnCall(2), "+44 20");
    EXPECT_FALSE(f.logic->OnCall(3));
}

TEST(DirectoriesLogic, FailuresEndTheWaitAreShownAndAreNotSavedAsTheChoice) {
    Fixture f;
    // Success saves the entry.
    f.cme->records = {Person("Bob", "", {{"telephoneNumber", "1"}})};
    // Index 2 is the CallManager Express entry; its success stores "2", which the next step must
    // see replaced.
    f.SearchIn(2, "b");
    EXPECT_FALSE(f.view.wait);
    EXPECT_EQ(ReadProductSetting("DirIndex"), "2");

    // A refused bind: the connection error with its reason, no wait cursor.
    f.ldap->canConnect = false;
    f.logic->OnDirectoryChosen(1);
    f.logic->Retrieve();
    // The connection is refused here, so no search starts and no completion is reported; the wait
    // must end within this call.
    f.logic->OnTimer();
    EXPECT_FALSE(f.view.wait);
    EXPECT_EQ(f.view.Names(), (std::vector<std::string>{"[idDlgDirectoriesConnectionError]|",
                                                        "Error: Invalid credentials|"}));
    // A failure puts back "0" instead of leaving the earlier "2".
    EXPECT_EQ(ReadProductSetting("DirIndex"), "0");

    // No such base (32): shown at once, no new binds.
    f.ldap->canConnect = true;
    f.ldap->records = {CContactRecord::Error("No such object")};
    f.SearchIn(1, "", 32);
    EXPECT_EQ(f.view.timer, 0);
    // One search in total: the refused connection before it never reached StartSearch, and the
    // failed search is not repeated.
    EXPECT_EQ(f.ldap->searches.size(), 1u);
    EXPECT_EQ(f.view.Names(), std::vector<std::string>{"Error: No such object|"});
    EXPECT_EQ(ReadProductSetting("DirIndex"), "0");

    // Size limit exceeded (4) is no failure: the rows that came, no error, the choice kept.
    f.ldap->records = {Person("Ann", "Lee", {{"telephoneNumber", "7"}})};
    // The same fixture goes on, so this also shows that the earlier error row is gone and that "1"
    // replaces the stored "0".
    f.SearchIn(1, "a", 4);
    EXPECT_FALSE(f.view.wait);
    EXPECT_EQ(f.view.Names(), std::vector<std::string>{"Ann Lee|w  7"});
    EXPECT_EQ(ReadProductSetting("DirIndex"), "1");
}

}  // namespace
