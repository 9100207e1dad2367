// The shipped English language file: every screen text resolves, the file
// fits the table and holds each key once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "StringTable.h"

namespace {

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool LooksLikeKey(const std::string& text) {
    return text.size() > 2 && text.compare(0, 2, "id") == 0 &&
           std::isupper(static_cast<unsigned char>(text[2]));
}

}  // namespace

TEST(EnglishLanguageFile, ScreenTextsResolveAndStayDistinctWhereCompared) {
    CStringTable table;  // the program's own resource folder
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
        EXPECT_FALSE(LooksLikeKey(text)) << key << " -> " << text;
    }

    // The program tells these states apart by their texts, so each group must
    // hold texts that differ without regard to case.
    const std::vector<std::vector<const char*>> distinct = {
        {"idButtonAnswer", "idButtonHangup"},
        {"idButtonMute", "idButtonUnMute"},
        {"idDlgLoginButtonLogin", "idDlgLoginButtonLogout"},
        {"idDlgSkinsColorBlack", "idDlgSkinsColorBlue", "idDlgSkinsColorCyan",
         "idDlgSkinsColorGreen", "idDlgSkinsColorMagenta", "idDlgSkinsColorOrange",
         "idDlgSkinsColorRed", "idDlgSkinsColorYellow", "idDlgSkinsColorWhite"}};
    for (const auto& group : distinct) {
        std::set<std::string> texts;
        for (const char* key : group) texts.insert(Lower(table.GetString(key)));
        EXPECT_EQ(texts.size(), group.size()) << group.front();
    }
}

TEST(EnglishLanguageFile, FitsTheTableAndHoldsEachKeyOnce) {
    CStringTable table;
    pugi::xml_document doc;
    std::string path = table.LanguageFilePath(CStringTable::kDefaultLanguage);
    ASSERT_TRUE(
        doc.load_file(path.c_str(), pugi::parse_default | pugi::parse_comments | pugi::parse_pi))
        << path;

    size_t children = 0;
    std::set<std::string> seen;
    for (pugi::xml_node child : doc.document_element().children()) {
        ++children;  // comments and other nodes use up entries too
        std::string id = child.attribute("id").value();
        EXPECT_TRUE(child.type() == pugi::node_element && !id.empty() && child.attribute("value"))
            << "entry " << children << " is not a key/value pair";
        EXPECT_TRUE(seen.insert(Lower(id)).second) << "duplicate key " << id;
    }
    EXPECT_GT(children, 200u);
    EXPECT_LE(children, CStringTable::kMaxEntries);
}
