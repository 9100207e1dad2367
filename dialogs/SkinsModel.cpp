/*
 * Collects the skins and languages to offer by scanning two folders once, in the constructor, and
 * turns stored names into list positions. Folder names are filtered, paired with a shown text and
 * sorted before anyone can read the lists. The choice being edited is held apart from the one
 * passed in, and the lookups compare exact stored names.
 */
#include "SkinsModel.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>

#include "SkinFolder.h"
#include "StringTable.h"

namespace {

constexpr const char* kSkinPrefix = "ZARNSkin_";

// The sub-folders of `dir`.
std::vector<std::string> Folders(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        // The entry name is relative to the scanned folder, so the full path is needed here.
        // Because stat follows links, a link to a folder counts as a folder too.
        struct stat st {};
        if (stat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            names.push_back(name);
    }
    closedir(d);
    return names;
}

void SortByShown(std::vector<CSkinsModel::Item>& items) {
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
        // Names that differ in case alone, such as "blue" and "Blue", compare equal here, so the
        // exact comparison decides. That keeps their order independent of the order in which
        // readdir returned them.
        int c = strcasecmp(a.shown.c_str(), b.shown.c_str());
        return c != 0 ? c < 0 : a.shown < b.shown;
    });
}

}  // namespace

// The dialog adds its colour rows in this order and selects them by ColourIndex, so a position
// here is also a row there. Changing a stored text would leave choices saved under the old one
// unmatched.
const std::array<CSkinsModel::Colour, 9> CSkinsModel::kColours = {{
    {"Black", "idDlgSkinsColorBlack"},
    {"Blue", "idDlgSkinsColorBlue"},
    {"Cyan", "idDlgSkinsColorCyan"},
    {"Green", "idDlgSkinsColorGreen"},
    {"Magenta", "idDlgSkinsColorMagenta"},
    {"Orange", "idDlgSkinsColorOrange"},
    {"Red", "idDlgSkinsColorRed"},
    {"Yellow", "idDlgSkinsColorYellow"},
    {"White", "idDlgSkinsColorWhite"},
}};

// m_current is declared before m_choice, so it is copied before the parameter is moved from.
// Swapping the two members would leave m_current with moved-from strings.
CSkinsModel::CSkinsModel(CSkinChoice current, const std::string& skinsDir,
                         const std::string& localeDir)
    : m_current(current), m_choice(std::move(current)) {
    m_skins.push_back({"Default", "Default"});
    for (const std::string& folder : Folders(skinsDir)) {
        if (folder.rfind(kSkinPrefix, 0) != 0) continue;
        std::string name = folder.substr(std::string(kSkinPrefix).size());
        // A folder "ZARNSkin_Default" is passed over, since "Default" is already in the list and a
        // second row would share its stored name.
        if (name != "Default" && zarn::app::IsValidSkinName(name)) m_skins.push_back({name, name});
    }
    SortByShown(m_skins);
    for (const std::string& folder : Folders(localeDir)) {
        if (CStringTable::IsValidLanguageName(folder))
            m_languages.push_back({folder, LanguageShown(folder)});
    }
    SortByShown(m_languages);
}

std::string CSkinsModel::LanguageShown(const std::string& folder) {
    std::string shown;
    for (char c : folder) shown += c == '_' ? std::string(" (") : std::string(1, c);
    return folder.find('_') == std::string::npos ? shown : shown + ")";
}

int CSkinsModel::IndexOf(const std::vector<Item>& items, const std::string& name) {
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].name == name) return static_cast<int>(i);
    }
    return -1;
}

int CSkinsModel::ColourIndex(const std::string& stored) {
    for (size_t i = 0; i < kColours.size(); ++i) {
        if (stored == kColours[i].stored) return static_cast<int>(i);
    }
    return -1;
}
