// The vCard reader and the device contacts back-end over a fixture folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DirectoryOutlook.h"
#include "DirectoryRows.h"
#include "TempHome.h"
#include "VCard.h"
#include "Window.h"

using zarn::platform::QueueWindow;

namespace {

// Checks the way of a contact from vCard text to a directory row. ParseVCards turns text into
// cards with names and typed numbers, undoing line folding, escapes, quoted-printable and the
// charset; PlaceNumbers spreads a card's numbers over eight labelled slots; and CDirectoryOutlook
// searches a folder of cards and posts a completion notice to its owner window. The first three
// tests work on text and cards in memory, the last two on a fixture folder and on a temporary
// home. Names are compared as UTF-8 bytes, whatever charset the card used.
TEST(VCard, ReadsNamesAndTypedNumbersOfEachVersion) {
    struct Case {
        const char* what;
        std::string text;
        std::string given, family, formatted;
        std::vector<std::pair<std::string, std::string>> tels;  // first type ("" none), number
    } cases[] = {
        {"2.1 bare types, quoted-printable with a soft break, Latin-1",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nN;ENCODING=QUOTED-PRINTABLE;CHARSET=ISO-8859-1:M=FCller;J="
         "\r\n"
         "=FCrgen\r\nTEL;WORK;VOICE:+49 1\r\nEND:VCARD\r\n",
         "J\xc3\xbcrgen",
         "M\xc3\xbcller",
         "",
         {{"work", "+49 1"}}},
        {"2.1 bare QUOTED-PRINTABLE, charset by default UTF-8",
         "BEGIN:VCARD\nVERSION:2.1\nFN;QUOTED-PRINTABLE:Ren=C3=A9\nEND:VCARD\n",
         "",
         "",
         "Ren\xc3\xa9",
         {}},
        {"3.0 folding with blank and tab, escapes, group prefix",
         "BEGIN:VCARD\nVERSION:3.0\nN:O\\,Br\n ien;Ann\\;\n\te\\\\;;;\nFN:A\\nB\n"
         "home.TEL;type=HOME;type=pref:\n 22\nEND:VCARD\n",
         "Ann;e\\",
         "O,Brien",
         "A\nB",
         {{"home", "22"}}},
        {"4.0 quoted type list and tel URI",
         "BEGIN:VCARD\nVERSION:4.0\nN:Kim;Lee;;;\nTEL;VALUE=uri;TYPE=\"cell,voice\":tel:+1-555;ext="
         "9\n"
         "END:VCARD\n",
         "Lee",
         "Kim",
         "",
         {{"cell", "+1-555"}}},
        {"lower-case keywords, lines outside a card and unknown properties skipped",
         "TEL:1\nbegin:vcard\nversion:3.0\nPHOTO;ENCODING=b:AAAA\nno colon here\n"
         "n:Z;Y\ntel:3\nend:vcard\nTEL:4\n",
         "Y",
         "Z",
         "",
         {{"", "3"}}},
        {"a windows-1252 charset label is honoured",
         "BEGIN:VCARD\nN;CHARSET=windows-1252:\x80uro;\nEND:VCARD\n",
         "",
         "\xe2\x82\xac"
         "uro",
         "",
         {}},
        {"bytes that are not UTF-8 without a charset read as Latin-1",
         "BEGIN:VCARD\nN:Sch\xf6n;\nEND:VCARD\n",
         "",
         "Sch\xc3\xb6n",
         "",
         {}},
    };
    for (const auto& c : cases) {
        auto cards = ParseVCards(c.text);
        ASSERT_EQ(cards.size(), 1u) << c.what;
        const CVCard& v = cards[0];
        EXPECT_EQ(v.givenName, c.given) << c.what;
        EXPECT_EQ(v.familyName, c.family) << c.what;
        EXPECT_EQ(v.formattedName, c.formatted) << c.what;
        ASSERT_EQ(v.tels.size(), c.tels.size()) << c.what;
        for (size_t i = 0; i < c.tels.size(); ++i) {
            // Only the first type is compared, in lower case: TYPE="cell,voice" gives "cell". From
            // the URI "tel:+1-555;ext=9" the number keeps "+1-555", without scheme and parameters.
            EXPECT_EQ(v.tels[i].types.empty() ? "" : v.tels[i].types[0], c.tels[i].first) << c.what;
            EXPECT_EQ(v.tels[i].number, c.tels[i].second) << c.what;
        }
    }
    EXPECT_EQ(ParseVCards("BEGIN:VCARD\nN:a;b\nEND:VCARD\nBEGIN:VCARD\nN:c;d\nEND:VCARD\n").size(),
              2u);
    EXPECT_TRUE(ParseVCards("").empty());
    // Stray soft breaks, separators and a final backslash outside a card must be passed over
    // without yielding one.
    EXPECT_TRUE(ParseVCards("=\n=\n;;;:\n\\").empty());
}

// Without a charset a value is kept as it is only when it is valid UTF-8;
// anything else (overlong forms, surrogates, code points above U+10FFFF,
// stray or cut sequences) is read as Latin-1 byte by byte.
TEST(VCard, OnlyValidUtf8IsKeptAsItIs) {
    // Valid and invalid rows sit on both sides of a limit: ED 9F BF is U+D7FF and kept, ED A0 80
    // would be U+D800 and is not; F4 8F BF BF is U+10FFFF, F4 90 80 80 lies just above.
    struct Case {
        const char* what;
        std::string bytes;
        bool valid;
    } cases[] = {
        {"two-byte", "\xc3\xa9", true},
        {"three-byte", "\xe2\x82\xac", true},
        {"four-byte", "\xf0\x9d\x84\x9e", true},
        {"last code point U+10FFFF", "\xf4\x8f\xbf\xbf", true},
        {"last before the surrogates U+D7FF", "\xed\x9f\xbf", true},
        {"first after the surrogates U+E000", "\xee\x80\x80", true},
        {"overlong two-byte C0", "\xc0\xaf", false},
        {"overlong two-byte C1", "\xc1\xbf", false},
        {"overlong three-byte", "\xe0\x80\xaf", false},
        {"overlong three-byte, highest", "\xe0\x9f\xbf", false},
        {"overlong four-byte", "\xf0\x80\x80\xaf", false},
        {"overlong four-byte, highest", "\xf0\x8f\xbf\xbf", false},
        {"surrogate U+D800", "\xed\xa0\x80", false},
        {"surrogate U+DFFF", "\xed\xbf\xbf", false},
        {"above U+10FFFF", "\xf4\x90\x80\x80", false},
        {"lead byte F5", "\xf5\x80\x80\x80", false},
        {"lead byte F7", "\xf7\xbf\xbf\xbf", false},
        {"lead byte F8", "\xf8\x88\x80\x80\x80", false},
        {"stray continuation", "\x80", false},
        {"cut sequence", "\xe2\x82", false},
    };
    for (const auto& c : cases) {
        // The bytes stand between "a" and "b", so a cut sequence is followed by an ASCII letter
        // and not by the end of the value.
        auto cards = ParseVCards("BEGIN:VCARD\nN:a" + c.bytes + "b;\nEND:VCARD\n");
        ASSERT_EQ(cards.size(), 1u) << c.what;
        std::string expected = "a";
        // The byte has to be unsigned: where char is signed, 0x80 and above would be negative and
        // pass the test for ASCII.
        for (unsigned char b : c.bytes) {
            if (c.valid || b < 0x80) {
                expected += static_cast<char>(b);
            } else {
                // Codes a Latin-1 byte as two bytes of UTF-8: 0xE2 gives 0xC0 | 3 = C3 and 0x80 |
                // 0x22 = A2.
                expected += static_cast<char>(0xC0 | (b >> 6));
                expected += static_cast<char>(0x80 | (b & 0x3F));
            }
        }
        EXPECT_EQ(cards[0].familyName, expected + "b") << c.what;
    }
}

TEST(VCard, NumbersFallOnTheirSlotsAndFaxIsSkipped) {
    // Work and home numbers take two slots each, and a third work number is dropped. A cell type
    // outranks work, so "6" goes to Mobile. Numbers without a telling type, "voice" and "pref"
    // included, fill Work, Work2, Home and Home2 in that order: of a to e the last finds no slot.
    struct Case {
        std::vector<std::pair<std::vector<std::string>, std::string>> tels;
        std::vector<std::string> slots;  // Work, Work2, Mobile, Home, Home2, Car, Radio, Assistant
    } cases[] = {
        {{{{"work", "voice"}, "1"}, {{"work"}, "2"}, {{"work"}, "3"}},
         {"1", "2", "", "", "", "", "", ""}},
        {{{{"home"}, "4"}, {{"home"}, "5"}, {{"cell", "work"}, "6"}},
         {"", "", "6", "4", "5", "", "", ""}},
        {{{{"car"}, "7"}, {{"x-radio"}, "8"}, {{"x-assistant"}, "9"}, {{"fax", "work"}, "0"}},
         {"", "", "", "", "", "7", "8", "9"}},
        {{{{}, "a"}, {{"voice"}, "b"}, {{"pref"}, "c"}, {{}, "d"}, {{}, "e"}},
         {"a", "b", "", "c", "d", "", "", ""}},
        {{{{"home"}, "f"}, {{}, "g"}}, {"g", "", "", "f", "", "", "", ""}},
    };
    for (const auto& c : cases) {
        CVCard card;
        for (const auto& t : c.tels) card.tels.push_back({t.first, t.second});
        EXPECT_EQ(PlaceNumbers(card), c.slots) << c.tels[0].second;
    }
}

// One matching term is enough, and each is tried on both names, ignoring case and outer blanks.
// "an" finds Anna and, inside the surname, Jördan; "smi" as last name also finds the given name
// Smith; "JOHN " matches although "nomatch" does not. A blank term matches nothing by itself, but
// two empty ones list all the contacts shown here.
TEST(DirectoryOutlook, SearchesTheFixtureFolderByEitherName) {
    const std::string anna = "Anna|Smith|1001 Work=1001 Mobile=555-0101";
    const std::string john = "John|J\xc3\xb6rdan|2001 Work=2001 Home=2002 Home2=2003";
    const std::string pat = "Pat;rick|O,Brien|4001 Work=4001 Assistant=4004";
    const std::string smith = "Smith|Jones|+1-555-3003 Car=+1-555-3003 Radio=3004";
    const std::string zoe = "Zo\xc3\xab \xc3\x84rger||5005 Work=5005";
    struct Case {
        const char* first;
        const char* last;
        std::vector<std::string> rows;
    } cases[] = {
        {"", "", {anna, john, pat, smith, zoe}},
        {"an", "", {anna, john}},
        {" ", "smi", {anna, smith}},
        {"JOHN ", "nomatch", {john}},
        {"zo\xc3\xab", "", {zoe}},
        {"nina", "", {}},
        {"hidden", "", {}},
    };
    QueueWindow owner;
    CDirectoryOutlook dir(ZARN_CONTACTS_FIXTURES);
    dir.SetOwnerWindow(owner.Handle());
    for (const auto& c : cases) {
        dir.ClearResults();
        // The maximum of 1 does not limit this back-end: the first case still expects five rows.
        ASSERT_TRUE(dir.StartSearch(c.first, c.last, 1));
        EXPECT_TRUE(dir.Searched());
        EXPECT_EQ(Rows(dir), c.rows) << "'" << c.first << "' '" << c.last << "'";
        auto notice = owner.WaitFor(WM_DIRECTORY_SEARCH_COMPLETE, 0);
        ASSERT_TRUE(notice);
        // Code 0 also goes with a search that finds nobody, such as "nina"; an empty result is not
        // a failure.
        EXPECT_EQ(notice->wParam, 0u);
    }
}

TEST(DirectoryOutlook, DefaultFolderIsInTheDataFolderAndMayBeMissing) {
    // Comes before the directory object, whose default folder is expected inside this temporary
    // home.
    zarn::testsupport::TempHome home;
    CDirectoryOutlook dir;
    EXPECT_EQ(dir.Folder(), home.File("contacts"));
    QueueWindow owner;
    dir.SetOwnerWindow(owner.Handle());
    // The folder does not exist yet, which counts as an empty address book: the search succeeds
    // and is announced.
    EXPECT_TRUE(dir.StartSearch("", "", 100));
    EXPECT_TRUE(Rows(dir).empty());
    // Takes the notice of the first search out of the queue; left there, it would be found by the
    // last check, which expects none.
    EXPECT_TRUE(owner.WaitFor(WM_DIRECTORY_SEARCH_COMPLETE, 0));

    // A file that is not a folder cannot be read: no notice.
    zarn::testsupport::WriteFile(home.File("contacts"), "x");
    EXPECT_FALSE(dir.StartSearch("", "", 100));
    EXPECT_FALSE(dir.Searched());
    EXPECT_FALSE(owner.WaitFor(WM_DIRECTORY_SEARCH_COMPLETE, 0));
}

}  // namespace
