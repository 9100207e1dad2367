#pragma once
// The Skins dialog's logic: the skin (a data folder "ZARNSkin_<name>" below
// the skins folder, or "Default"), the text colours of the dialpad and of the
// other buttons, and the language (a folder below the Locale folder). Lists
// keep the stored name beside the shown text, so a choice never has to be
// parsed back from what is shown. The dialog edits a copy of the choice; the
// caller takes Result() after OK. No Qt.
#include <array>
#include <string>
#include <vector>

struct CSkinChoice {
    std::string skin;
    std::string fnColor;  // other buttons
    std::string dpColor;  // dialpad
    std::string language;
    bool operator==(const CSkinChoice&) const = default;
};

class CSkinsModel {
public:
    struct Colour {
        const char* stored;
        const char* key;  // language key of the shown name
    };
    static const std::array<Colour, 9> kColours;

    // An item of a list: the stored name and the text shown for it.
    struct Item {
        std::string name;
        std::string shown;
    };

    // The folders are read once, here.
    CSkinsModel(CSkinChoice current, const std::string& skinsDir, const std::string& localeDir);

    // "Default" and every skin folder with a plain name, sorted by name.
    const std::vector<Item>& Skins() const { return m_skins; }
    // Every language folder with a plain name, sorted by the shown text.
    const std::vector<Item>& Languages() const { return m_languages; }
    // "French_France" is shown as "French (France)".
    static std::string LanguageShown(const std::string& folder);

    // Index of the exact name in a list, -1 when it is not there.
    static int IndexOf(const std::vector<Item>& items, const std::string& name);
    // Index in kColours of a stored colour, -1 when it is none of the nine.
    static int ColourIndex(const std::string& stored);

    void ChooseSkin(const std::string& name) { m_choice.skin = name; }
    void ChooseFnColor(const std::string& stored) { m_choice.fnColor = stored; }
    void ChooseDpColor(const std::string& stored) { m_choice.dpColor = stored; }
    void ChooseLanguage(const std::string& folder) { m_choice.language = folder; }

    const CSkinChoice& Current() const { return m_current; }
    const CSkinChoice& Result() const { return m_choice; }

private:
    CSkinChoice m_current;
    CSkinChoice m_choice;
    std::vector<Item> m_skins;
    std::vector<Item> m_languages;
};
