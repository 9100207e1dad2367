#pragma once
// The main frame's commands as data: the command ids of the Tools menu and of
// the view's buttons, which handler each id reaches, the menu's structure with
// its language keys, the custom-menu plan and the keys the frame turns into
// keypad presses. The Qt frame builds its menu from this and sends every
// command id through Resolve(); no Qt here.
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zarn::app {

enum class Command {
    None,
    Configuration,
    PhoneFeatures,
    SpeedDial,
    CallLog,
    Directory,
    UserLogin,
    DialingRules,
    Hotkeys,
    Skins,
    Custom1,
    Custom2,
    Custom3,
    Custom4,
    Custom5,
    Statistics,
    Support,
    Test,
    HelpTopics,
    About,
    Exit,
};

// Command ids of menu 128 and the view's buttons.
inline constexpr int kIdConfiguration = 32771;
inline constexpr int kIdPhoneFeatures = 32788, kIdPhoneFeatures2 = 32776;
inline constexpr int kIdSpeedDial = 32787, kIdSpeedDial2 = 32775;
inline constexpr int kIdCallLog = 32796, kIdCallLog2 = 32795;
inline constexpr int kIdDirectory = 32786, kIdDirectory2 = 32790;
inline constexpr int kIdUserLogin = 32791;
inline constexpr int kIdDialingRules = 32794;
inline constexpr int kIdHotkeys = 32806;
inline constexpr int kIdSkins = 32824;
inline constexpr int kIdCustom1 = 32831;  // ..32835 for Custom 5
inline constexpr int kIdStatistics = 32841;
inline constexpr int kIdSupport = 32839;
inline constexpr int kIdTest = 32853;
inline constexpr int kIdHelpTopics = 57670;
inline constexpr int kIdAbout = 57664;
inline constexpr int kIdExit = 57665;

// The handler a command id reaches; None for an id of no command.
Command Resolve(int id);
// Custom command number 1..5, or 0.
int CustomNumber(Command command);

// One entry of the Tools menu: an item (id, default text, language key), a
// separator (id 0, no text) or a popup (id 0, children).
struct MenuEntry {
    int id = 0;
    std::string text;
    std::string key;  // language key of the text; empty keeps `text`
    std::vector<MenuEntry> children;
    bool IsSeparator() const { return id == 0 && text.empty(); }
    bool IsPopup() const { return id == 0 && !text.empty(); }
};
// Menu 128 ("Tools") in its order, before the custom titles are applied.
const MenuEntry& ToolsMenu();

// What the custom titles do to the menu: each title (trimmed) by custom number
// 1..5, empty to delete the item; the leading separator goes when no title is
// set; Support and Test are always removed.
struct CustomMenuPlan {
    std::map<int, std::string> titles;  // command id -> title, for the items kept
    std::vector<int> removeIds;         // items removed by command id
    bool removeLeadingSeparator = false;
};
// `readTitle(n)` gives CustomMenuTitle<n> as stored (n = 1..5).
CustomMenuPlan PlanCustomMenu(const std::function<std::string(int)>& readTitle);

// The menu after the plan: what the Qt frame shows (tests check it whole).
MenuEntry ApplyCustomMenu(const MenuEntry& menu, const CustomMenuPlan& plan);

// A key that reaches the frame: a keypad press, backspace, Send, or dropped.
struct FrameKey {
    enum class Action { Drop, Keypad, Backspace, Send } action = Action::Drop;
    int keypadId = 0;
};
enum class SpecialKey { None, Backspace, Enter };
// `character` is the whole code point the key produced (0 for none).
FrameKey MapFrameKey(char32_t character, SpecialKey special);

// A custom program's argument vector: the file value (the program folder's
// file when one of that name exists there) and the parameters split at
// blanks, double quotes grouping. Empty when the file value is empty or holds
// a ".." path piece.
std::vector<std::string> CustomCommandArgv(const std::string& fileValue, const std::string& params,
                                           const std::string& programFolder,
                                           const std::function<bool(const std::string&)>& isFile);

std::string Trim(const std::string& text);

}  // namespace zarn::app
