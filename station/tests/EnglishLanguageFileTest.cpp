// The shipped language files: every screen text resolves in English, each
// file fits the table and holds each key once, and every other language holds
// every English key, so no key name reaches the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "StringTable.h"

namespace {

// Folds one byte at a time, and the cast to unsigned char keeps tolower defined for the bytes of a
// UTF-8 text that are 0x80 or above. Keys and screen texts both go through here, so the
// comparisons in this program ignore case.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The size test comes first because it guards text[2]. "idButtonClose" counts as a key, while
// "idle" does not, since its third character is lower case, and neither does a bare "id".
bool LooksLikeKey(const std::string& text) {
    return text.size() > 2 && text.compare(0, 2, "id") == 0 &&
           std::isupper(static_cast<unsigned char>(text[2]));
}

// The program tells these states apart by their texts, so each group must
// hold texts that differ without regard to case.
const std::vector<std::vector<const char*>> kDistinct = {
    {"idButtonAnswer", "idButtonHangup"},
    {"idButtonMute", "idButtonUnMute"},
    {"idDlgLoginButtonLogin", "idDlgLoginButtonLogout"},
    {"idDlgSkinsColorBlack", "idDlgSkinsColorBlue", "idDlgSkinsColorCyan", "idDlgSkinsColorGreen",
     "idDlgSkinsColorMagenta", "idDlgSkinsColorOrange", "idDlgSkinsColorRed",
     "idDlgSkinsColorYellow", "idDlgSkinsColorWhite"}};

// Puts the lower-cased texts of a group into a set, where equal ones collapse. If Mute and UnMute
// both read "mute", the set holds 1 text against a group of 2 and the check fails, naming the
// first key of the group.
void ExpectDistinct(const CStringTable& table, const std::string& language) {
    for (const auto& group : kDistinct) {
        std::set<std::string> texts;
        for (const char* key : group) texts.insert(Lower(table.GetString(key)));
        EXPECT_EQ(texts.size(), group.size()) << language << ": " << group.front();
    }
}

// Key (lower case) -> value of every entry of a language file; a failure for
// each entry that is not a key/value pair or repeats a key.
std::map<std::string, std::string> ReadEntries(const std::string& path, size_t& children) {
    std::map<std::string, std::string> entries;
    pugi::xml_document doc;
    // The two extra flags make pugixml keep comments and processing instructions, which it drops
    // by default, so that they enter the count. The check is an EXPECT because a fatal ASSERT
    // cannot be used in a function that returns a value.
    EXPECT_TRUE(
        doc.load_file(path.c_str(), pugi::parse_default | pugi::parse_comments | pugi::parse_pi))
        << path;
    children = 0;
    for (pugi::xml_node child : doc.document_element().children()) {
        ++children;  // comments and other nodes use up entries too
        std::string id = child.attribute("id").value();
        // A comment node has no attributes, so its id comes back empty and it fails here. The
        // value attribute only has to be present; an empty value passes.
        EXPECT_TRUE(child.type() == pugi::node_element && !id.empty() && child.attribute("value"))
            << path << ": entry " << children << " is not a key/value pair";
        // The first entry of a key stays in the map, since emplace changes nothing when the key is
        // there. Keys that differ only in case count as repeated.
        EXPECT_TRUE(entries.emplace(Lower(id), child.attribute("value").value()).second)
            << path << ": duplicate key " << id;
    }
    return entries;
}

}  // namespace

TEST(EnglishLanguageFile, ScreenTextsResolveAndStayDistinctWhereCompared) {
    CStringTable table;  // the program's own resource folder
    // Fatal on purpose: with no table loaded, each lookup below would fail and hide the one real
    // cause.
    ASSERT_EQ(table.ReadLanguageFile(CStringTable::kDefaultLanguage), 0);

    const char* keys[] = {"idPromptRegistering",
                          "idPromptEnterNumberFinishTX",
                          "idPromptInknownCaller",
                          "idButtonFinishTransfer",
                          "idButtonUnMute",
                          "idButtonClose",
                          "idMenuToolsHelp",
                          "idMenuToolsSettingsDialingRules",
                          "idMenuToolsHelpHelpAbout",
                          "idNotificationBalloonTitle",
                          "idCommunicationErrorMessage",
                          "idMissingCallManagerOrMacMessage",
                          "idDlgSettingsNetworkNotNATed",
                          "idDlgSettingsDirectoryShowLastNameFirst",
                          "idDlgSettingsPresenceMulticastAddress",
                          "idDlgSettingsAdvancedWifiSignal2",
                          "idDlgSettingsAdvancedWifiSignal3",
                          "idDlgSettingsAdvancedKeepAliveCM",
                          "idDlgCallLogIncompleteCalls",
                          "idDlgProfilesConfirmDelete",
                          "idDlgProfilesConfigure",
                          "idDlgHotkeysFunctionPreview",
                          "idDlgHotkeys2PressHardwareButton",
                          "idDlgHotkeysFunctionPTT",
                          "idDlgDialingRulesUseCurrentLocation",
                          "idDlgSkinsColorMagenta",
                          "idDlgFeaturesLanguage",
                          "idDlgLoginMessageLogoutFailed",
                          "idDlgDirectoriesDirectoryCCME",
                          "idDlgStatisticsAudio",
                          "idDlgSettingsSpeeddialShowPhoneNumber",
                          "idDlgSpeeddialButtonsMenuToolsEdit",
                          "idDlgAboutIPAddress"};
    for (const char* key : keys) {
        std::string text = table.GetString(key);
        EXPECT_FALSE(text.empty()) << key;
        // Catches a lookup that hands back the key name itself for a missing entry, which the test
        // for empty text would let through.
        EXPECT_FALSE(LooksLikeKey(text)) << key << " -> " << text;
    }

    ExpectDistinct(table, CStringTable::kDefaultLanguage);
}

// Reads the raw XML instead of loading the table, so that repeated keys and comment nodes are
// still visible and can be counted.
TEST(EnglishLanguageFile, FitsTheTableAndHoldsEachKeyOnce) {
    CStringTable table;
    size_t children = 0;
    ReadEntries(table.LanguageFilePath(CStringTable::kDefaultLanguage), children);
    // A lower bound, so that a missing or nearly empty file cannot pass the upper bound that
    // follows.
    EXPECT_GT(children, 200u);
    EXPECT_LE(children, CStringTable::kMaxEntries);
}

TEST(ShippedLanguageFiles, EveryLanguageHoldsEveryEnglishKeyOnce) {
    CStringTable table;
    size_t englishChildren = 0;
    const auto english =
        ReadEntries(table.LanguageFilePath(CStringTable::kDefaultLanguage), englishChildren);
    ASSERT_FALSE(english.empty());
    // The parent of the English folder holds one folder for each language, so a newly added
    // language is tested without any change here.
    const std::filesystem::path localeDir =
        std::filesystem::path(table.LanguageDir(CStringTable::kDefaultLanguage)).parent_path();
    int others = 0;
    for (const auto& entry : std::filesystem::directory_iterator(localeDir)) {
        const std::string language = entry.path().filename().string();
        if (!entry.is_directory() || language == CStringTable::kDefaultLanguage) continue;
        ++others;
        // Fatal, so the first bad folder name ends the test and leaves the languages after it
        // unchecked.
        ASSERT_TRUE(CStringTable::IsValidLanguageName(language)) << language;
        size_t children = 0;
        const auto entries = ReadEntries(table.LanguageFilePath(language), children);
        EXPECT_LE(children, CStringTable::kMaxEntries) << language;
        // Both maps have lower-case keys, so spelling by case does not matter. An empty
        // translation counts as lacking, just as an absent one does.
        for (const auto& [key, value] : english) {
            auto it = entries.find(key);
            EXPECT_TRUE(it != entries.end() && !it->second.empty()) << language << " lacks " << key;
        }
        // The opposite direction of the loop above: together they require both files to have the
        // same set of keys.
        for (const auto& [key, value] : entries)
            EXPECT_TRUE(english.count(key)) << language << ": " << key << " is no English key";
        // A new table for each language, so that no text loaded for the previous one can stand in.
        CStringTable loaded;
        ASSERT_EQ(loaded.ReadLanguageFile(language), 0) << language;
        ExpectDistinct(loaded, language);
    }
    // Without this, a locale folder holding nothing but English would pass, because the loop would
    // have checked nothing.
    EXPECT_GT(others, 0) << "only English is shipped";
}
