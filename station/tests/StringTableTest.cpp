/*
 * Checks how language files become the texts shown to the user, with most tests writing small XML
 * files into a temporary home that the table is pointed at. ReadLanguageFile reports how one file
 * fared as a number, while LoadLanguage adds the fallback to English. Lookups answer an unknown
 * key with the key itself, so comparing result and key tells whether an entry was loaded. The last
 * test carries the loaded texts on into the fixed-width names of the hot key rows.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "HotKeys.h"
#include "StringTable.h"
#include "TempHome.h"

using zarn::testsupport::TempHome;

namespace {

void WriteLanguage(const std::string& root, const std::string& lang, const std::string& body) {
    std::filesystem::create_directories(root + "/Locale/" + lang);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a table reads it. An existing file is replaced. The folder and the file carry the same name,
    // as in Locale/Big/Big.xml.
    std::ofstream(root + "/Locale/" + lang + "/" + lang + ".xml") << body;
}

std::string Entries(int n) {
    std::string s = "<?xml version=\"1.0\"?>\n<strings>\n";
    for (int i = 1; i <= n; ++i)
        s += "  <s id=\"id" + std::to_string(i) + "\" value=\"v" + std::to_string(i) + "\"/>\n";
    return s + "</strings>\n";
}

}  // namespace

TEST(StringTable, LooksUpWithoutCaseAndReturnsUnknownKeys) {
    TempHome home;
    // Contains an entry without a value and a comment between entries; neither may stop the entry
    // after them from being read.
    WriteLanguage(home.Path(), "English_United_States",
                  "<r><s id=\"idPromptConnected\" value=\"Connected\"/><s id=\"idNoValue\"/>"
                  "<!-- note --><s id=\"idAfter\" value=\"After\"/></r>");
    CStringTable table(home.Path());
    table.LoadLanguage("");
    EXPECT_EQ(table.GetLanguage(), "English_United_States");
    EXPECT_EQ(table.GetString("IDPROMPTCONNECTED"), "Connected");
    EXPECT_EQ(table.GetString("idFoo"), "idFoo");
    EXPECT_EQ(table.GetString("idNoValue"), "idNoValue");
    EXPECT_EQ(table.GetString("idAfter"), "After");
}

TEST(StringTable, ReadsAtMostAThousandChildren) {
    TempHome home;
    WriteLanguage(home.Path(), "Big", Entries(1001));
    CStringTable table(home.Path());
    // One entry too many is not an error: the read still returns 0, and id1001 is simply absent.
    EXPECT_EQ(table.ReadLanguageFile("Big"), 0);
    EXPECT_EQ(table.GetString("id1000"), "v1000");
    EXPECT_EQ(table.GetString("id1001"), "id1001");
}

TEST(StringTable, BadOrMissingLanguagesFallBackToEnglish) {
    TempHome home;
    WriteLanguage(home.Path(), "English_United_States", Entries(2));
    // The inner element is never closed, so this file exists but is not well-formed XML. That
    // gives 2, where the names without a usable file give 3.
    WriteLanguage(home.Path(), "Broken", "<r><s id=\"x\" value=\"y\"></r>");
    CStringTable table(home.Path());
    struct Case {
        const char* language;
        int readResult;
    } cases[] = {{"German_Germany", 3},
                 {"Broken", 2},
                 {"../English_United_States", 3},
                 {"a/b", 3},
                 {"English United States", 3}};
    for (auto& c : cases) {
        EXPECT_EQ(table.ReadLanguageFile(c.language), c.readResult) << c.language;
        // GetLanguage must name the language really in use after the fallback, not the one that
        // was asked for.
        table.LoadLanguage(c.language);
        EXPECT_EQ(table.GetLanguage(), "English_United_States") << c.language;
        EXPECT_EQ(table.GetString("id2"), "v2") << c.language;
    }
}

// Provisioning loads a language on every registration attempt: the one in use,
// unchanged, is neither read again nor reported as loaded.
TEST(StringTable, LanguageInUseIsReadAgainOnlyWhenItsFileChanged) {
    TempHome home;
    WriteLanguage(home.Path(), "English_United_States", Entries(2));
    WriteLanguage(home.Path(), "Other", Entries(1));
    CStringTable table(home.Path());
    EXPECT_TRUE(table.LoadLanguageIfChanged(""));
    // The empty name above already loaded English, so asking for it by name finds the same
    // language in use.
    EXPECT_FALSE(table.LoadLanguageIfChanged("English_United_States"));
    EXPECT_FALSE(table.LoadLanguageIfChanged(""));
    // The third entry changes the file's content and size, and id3 below proves that it was really
    // read again.
    WriteLanguage(home.Path(), "English_United_States", Entries(3));
    EXPECT_TRUE(table.LoadLanguageIfChanged("English_United_States"));
    EXPECT_EQ(table.GetString("id3"), "v3");
    EXPECT_TRUE(table.LoadLanguageIfChanged("Other"));
    EXPECT_EQ(table.GetLanguage(), "Other");
    // English has not changed since its last load, but Other has replaced it in the table, so it
    // must be loaded again.
    EXPECT_TRUE(table.LoadLanguageIfChanged("English_United_States"));
    EXPECT_EQ(table.GetString("id2"), "v2");
    // A language that is missing falls back to English each time it is asked for.
    EXPECT_TRUE(table.LoadLanguageIfChanged("German_Germany"));
    EXPECT_EQ(table.GetLanguage(), "English_United_States");
}

TEST(StringTable, MissingEnglishLeavesKeysShowing) {
    TempHome home;
    CStringTable table(home.Path());
    table.LoadLanguage("Nowhere");
    // English is reported as the language even though its file is missing too.
    EXPECT_EQ(table.GetLanguage(), "English_United_States");
    EXPECT_EQ(table.GetString("idButtonHangup"), "idButtonHangup");
}

TEST(StringTable, ShippedEnglishFileLoads) {
    CStringTable table;  // the program's own resource folder
    EXPECT_EQ(table.ReadLanguageFile("English_United_States"), 0);
    // Only the difference from the key is checked, so the shipped wording can change without
    // breaking this test.
    EXPECT_NE(table.GetString("idPromptConnected"), "idPromptConnected");
}

TEST(StringTable, HotKeyFunctionNamesComeFromTheLanguage) {
    TempHome home;
    // Longer than a display name can be, so it has to be cut to kHotKeyDisplayChars.
    const std::string longName(45, 'x');
    const std::string accented = std::string(39, 'a') + "\xC3\xA9";  // the cut falls inside é
    WriteLanguage(home.Path(), "Test",
                  "<r><s id=\"idDlgHotkeysFunctionHangup\" value=\"Auflegen\"/>"
                  "<s id=\"idDlgHotkeysFunctionSend\" value=\"" +
                      longName + "\"/><s id=\"idDlgHotkeysFunctionPTT\" value=\"" + accented +
                      "\"/></r>");
    CStringTable table(home.Path());
    ASSERT_EQ(table.ReadLanguageFile("Test"), 0);
    // The row with number 0 and an empty name ends the table. The Hold row behind it shows that
    // relabelling stops there.
    HotKeyFunction rows[] = {
        {1, 0, "Hangup", {}}, {2, 0, "Send", {}}, {9, 0, "PTT", {}},  {10, 0, "Other", {}},
        {3, 0, "Answer", {}}, {0, 0, "", {}},     {4, 0, "Hold", {}},  // after the end row:
                                                                       // untouched
    };
    RelabelHotKeyFunctions(table, rows);
    auto shown = [](const HotKeyFunction& r) { return std::string(r.m_szDisplayName.data()); };
    auto padded = [](std::string s) {
        // s must not be longer than kHotKeyDisplayChars, or the unsigned subtraction wraps to a
        // huge count.
        return s + std::string(kHotKeyDisplayChars - s.size(), ' ');
    };
    EXPECT_EQ(shown(rows[0]), padded("Auflegen"));
    EXPECT_EQ(shown(rows[1]), std::string(kHotKeyDisplayChars, 'x'));
    // The accented letter takes two bytes and only one would fit after the 39 letters. It is
    // dropped whole and a space fills the place, so no half character is shown.
    EXPECT_EQ(shown(rows[2]), padded(std::string(39, 'a')));
    // This name ends up as all spaces, unlike the Answer row, which shows its missing key.
    EXPECT_EQ(shown(rows[3]), padded(""));
    EXPECT_EQ(shown(rows[4]), padded("idDlgHotkeysFunctionAnswer"));  // not in this language
    EXPECT_EQ(shown(rows[6]), "");
}
