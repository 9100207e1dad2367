/*
 * Holds the frame's command handling as tables and pure functions. A menu or button id goes
 * through Resolve to a Command, and CustomNumber then tells which custom program is meant. The
 * menu is made in three steps: ToolsMenu gives the fixed tree, PlanCustomMenu decides from the
 * stored titles what to rename or remove, and ApplyCustomMenu carries that out on a copy.
 * MapFrameKey and CustomCommandArgv stand apart, translating keys and splitting a custom program's
 * command line.
 */
#include "FrameCommands.h"

#include <algorithm>

namespace zarn::app {

Command Resolve(int id) {
    // Built on the first call and then shared. Several commands have two ids, which lead to the
    // same handler.
    static const std::map<int, Command> table = {
        {kIdConfiguration, Command::Configuration},
        {kIdPhoneFeatures, Command::PhoneFeatures},
        {kIdPhoneFeatures2, Command::PhoneFeatures},
        {kIdSpeedDial, Command::SpeedDial},
        {kIdSpeedDial2, Command::SpeedDial},
        {kIdCallLog, Command::CallLog},
        {kIdCallLog2, Command::CallLog},
        {kIdDirectory, Command::Directory},
        {kIdDirectory2, Command::Directory},
        {kIdUserLogin, Command::UserLogin},
        {kIdDialingRules, Command::DialingRules},
        {kIdHotkeys, Command::Hotkeys},
        {kIdSkins, Command::Skins},
        {kIdCustom1, Command::Custom1},
        {kIdCustom1 + 1, Command::Custom2},
        {kIdCustom1 + 2, Command::Custom3},
        {kIdCustom1 + 3, Command::Custom4},
        {kIdCustom1 + 4, Command::Custom5},
        {kIdStatistics, Command::Statistics},
        {kIdSupport, Command::Support},
        {kIdTest, Command::Test},
        {kIdHelpTopics, Command::HelpTopics},
        {kIdAbout, Command::About},
        {kIdExit, Command::Exit},
    };
    auto it = table.find(id);
    return it == table.end() ? Command::None : it->second;
}

int CustomNumber(Command command) {
    switch (command) {
        case Command::Custom1:
            return 1;
        case Command::Custom2:
            return 2;
        case Command::Custom3:
            return 3;
        case Command::Custom4:
            return 4;
        case Command::Custom5:
            return 5;
        default:
            return 0;
    }
}

const MenuEntry& ToolsMenu() {
    static const MenuEntry menu = [] {
        MenuEntry separator;
        MenuEntry tools{0, "Tools", "", {}};
        // Counts down, so Custom 5 stands at the top and Custom 1 just above the separator, while
        // the ids still rise with the number: Custom 3 has kIdCustom1 + 2.
        for (int n = 5; n >= 1; --n)
            tools.children.push_back({kIdCustom1 + n - 1, "Custom " + std::to_string(n), "", {}});
        tools.children.push_back(separator);
        tools.children.push_back({kIdUserLogin, "User Login", "idMenuToolsUserLogin", {}});
        tools.children.push_back({kIdSpeedDial, "Speed Dial", "idMenuToolsSpeedDial", {}});
        tools.children.push_back({kIdDirectory, "Directory", "idMenuToolsDirectory", {}});
        tools.children.push_back({kIdCallLog, "Call Log", "idMenuToolsCallLog", {}});
        tools.children.push_back(separator);
        tools.children.push_back(
            {kIdConfiguration, "Configuration", "idMenuToolsConfiguration", {}});
        tools.children.push_back(
            {0,
             "Settings",
             "idMenuToolsSettings",
             {{kIdPhoneFeatures, "Phone Features", "idMenuToolsSettingsProfiles", {}},
              {kIdDialingRules, "Dialing Rules", "idMenuToolsSettingsDialingRules", {}},
              {kIdHotkeys, "Hotkeys", "idMenuToolsSettingsHotkeys", {}},
              {kIdSkins, "Skins", "idMenuToolsSettingsSkins", {}}}});
        tools.children.push_back(
            {0,
             "Help",
             "idMenuToolsHelp",
             {{kIdTest, "Test", "", {}},
              {kIdHelpTopics, "Help Topics", "idMenuToolsHelpHelpTopics", {}},
              {kIdStatistics, "Statistics", "idMenuToolsHelpHelpStatistics", {}},
              {kIdSupport, "Support", "", {}},
              separator,
              {kIdAbout, "About", "idMenuToolsHelpHelpAbout", {}}}});
        tools.children.push_back(separator);
        tools.children.push_back({kIdExit, "Exit   Ctrl+Q", "idMenuToolsExit", {}});
        return tools;
    }();
    return menu;
}

std::string Trim(const std::string& text) {
    const char* blanks = " \t\r\n";
    size_t b = text.find_first_not_of(blanks);
    if (b == std::string::npos) return {};
    size_t e = text.find_last_not_of(blanks);
    return text.substr(b, e - b + 1);
}

CustomMenuPlan PlanCustomMenu(const std::function<std::string(int)>& readTitle) {
    CustomMenuPlan plan;
    for (int n = 1; n <= 5; ++n) {
        // A title of blanks only counts as empty, so its item is removed.
        std::string title = Trim(readTitle(n));
        if (title.empty())
            plan.removeIds.push_back(kIdCustom1 + n - 1);
        else
            plan.titles[kIdCustom1 + n - 1] = title;
    }
    // With no custom items left, the separator that followed them would open the menu.
    plan.removeLeadingSeparator = plan.titles.empty();
    plan.removeIds.push_back(kIdSupport);
    plan.removeIds.push_back(kIdTest);
    return plan;
}

namespace {

// Works down through the popups, which is how Support and Test are reached inside Help. Entries
// with id 0 are never removed or renamed, so separators and popups stay, even a popup whose
// children have all gone.
void ApplyTo(MenuEntry& entry, const CustomMenuPlan& plan) {
    auto& items = entry.children;
    items.erase(std::remove_if(items.begin(), items.end(),
                               [&](const MenuEntry& e) {
                                   return e.id != 0 &&
                                          std::find(plan.removeIds.begin(), plan.removeIds.end(),
                                                    e.id) != plan.removeIds.end();
                               }),
                items.end());
    // Renaming follows the removal, so only surviving items are visited.
    for (auto& e : items) {
        auto t = plan.titles.find(e.id);
        if (e.id != 0 && t != plan.titles.end()) e.text = t->second;
        if (e.IsPopup()) ApplyTo(e, plan);
    }
}

}  // namespace

MenuEntry ApplyCustomMenu(const MenuEntry& menu, const CustomMenuPlan& plan) {
    // The copy keeps the shared static menu unchanged, so a later plan can start again from the
    // full tree.
    MenuEntry result = menu;
    ApplyTo(result, plan);
    // Has to follow ApplyTo: the separator reaches the front only once the five custom items are
    // gone. The menu then opens with User Login.
    if (plan.removeLeadingSeparator && !result.children.empty() &&
        result.children.front().IsSeparator())
        result.children.erase(result.children.begin());
    return result;
}

FrameKey MapFrameKey(char32_t character, SpecialKey special) {
    // Special keys are tested first, so the character that came with them is ignored.
    if (special == SpecialKey::Backspace) return {FrameKey::Action::Backspace, 0};
    if (special == SpecialKey::Enter) return {FrameKey::Action::Send, 0};
    int id = 0;
    // Keypad ids run 1017 to 1025 for 1 to 9, then * is 1026, 0 is 1027 and # is 1028. Thus 5
    // gives 1017 + 4 = 1021. Zero follows the star, hence its separate case.
    if (character >= U'0' && character <= U'9')
        id = character == U'0' ? 1027 : 1017 + static_cast<int>(character - U'1');
    else if (character == U'*')
        id = 1026;
    else if (character == U'#')
        id = 1028;
    if (id == 0) return {};
    return {FrameKey::Action::Keypad, id};
}

std::vector<std::string> CustomCommandArgv(const std::string& fileValue, const std::string& params,
                                           const std::string& programFolder,
                                           const std::function<bool(const std::string&)>& isFile) {
    std::string file = Trim(fileValue);
    if (file.empty()) return {};
    // Refuse any ".." piece: the value must not climb out of where it names.
    size_t start = 0;
    // The bound includes the size itself so that a value ending in a slash yields one last, empty
    // piece. Whole pieces are compared: a/../b is refused, a..b is accepted.
    while (start <= file.size()) {
        size_t slash = file.find('/', start);
        std::string piece =
            file.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (piece == "..") return {};
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    // No separator is added, so the folder has to bring its own trailing slash.
    std::string inFolder = programFolder + file;
    // When the folder has no such file, the value is passed on as written.
    std::vector<std::string> argv{isFile(inFolder) ? inFolder : file};
    std::string current;
    // The second flag records that an argument has begun, even if it is still empty, so a pair of
    // quotes gives an empty argument while repeated blanks give none. The parameters -a "b c" ""
    // become three arguments: -a, b c and an empty one.
    bool quoted = false, any = false;
    for (char c : Trim(params)) {
        if (c == '"') {
            // Quotes only switch grouping and are dropped, so x"y z" is the single argument xy z.
            // An unclosed quote groups everything up to the end.
            quoted = !quoted;
            any = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (any) argv.push_back(current);
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    // The last argument has no blank after it to push it.
    if (any) argv.push_back(current);
    return argv;
}

}  // namespace zarn::app
