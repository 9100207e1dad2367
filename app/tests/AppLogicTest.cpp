// The phone window's plain logic: layout table, commands, keys, custom
// commands, blink schedule, skin names and the single-instance lock.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <set>

#include "BlinkSchedule.h"
#include "FrameCommands.h"
#include "SingleInstance.h"
#include "SkinFolder.h"
#include "StringTable.h"
#include "TempHome.h"
#include "ViewLayout.h"

using namespace zarn::app;

namespace {

// Strict comparisons on both axes: rectangles that share only an edge, where one's Right() equals
// the other's x, do not count as overlapping.
bool Overlap(const Rect& a, const Rect& b) {
    return a.x < b.Right() && b.x < a.Right() && a.y < b.Bottom() && b.y < a.Bottom();
}

}  // namespace

// The rows sit on both sides of two limits. Up to 300 wide the height decides: 300x250 is Portrait
// and 300x249 is ShortLandscape. From 301 wide the result is Landscape even for a client taller
// than wide, as in 301x400. The device string overrides the size: 320x188 is Landscape with an
// empty string but Portrait with two of the three device strings.
TEST(ViewLayoutTest, OrientationFollowsClientSizeAndDevice) {
    struct Case {
        int w, h;
        const char* oem;
        Orientation expected;
    } cases[] = {
        {240, 268, "", Orientation::Portrait},
        {320, 188, "", Orientation::Landscape},
        {240, 188, "", Orientation::ShortLandscape},
        {300, 250, "", Orientation::Portrait},
        {301, 400, "", Orientation::Landscape},
        {300, 249, "", Orientation::ShortLandscape},
        {320, 188, "Motorola MC50 rev B", Orientation::Portrait},
        {320, 188, "SYMBOL MC70", Orientation::Portrait},
        {320, 188, "SYMBOL MC90", Orientation::Landscape},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OrientationFor(c.w, c.h, c.oem), c.expected) << c.w << "x" << c.h << " " << c.oem;
}

// Pins the coordinates as literal numbers, so moving a control means changing this table as well.
// ShortLandscape has no rectangles of its own here: it must give the Landscape ones.
TEST(ViewLayoutTest, RectanglesOfBothOrientations) {
    struct Case {
        int id;
        Rect portrait, landscape;
    } cases[] = {
        {kStatus, {5, 3, 230, 15}, {5, 0, 230, 15}},
        {kCallIcon, {205, 18, 22, 23}, {205, 15, 22, 15}},
        {kPrompt, {5, 48, 230, 18}, {5, 30, 230, 15}},
        {kSend, {5, 68, 89, 28}, {5, 45, 89, 23}},
        {kGroupPickup, {146, 231, 89, 28}, {146, 164, 89, 24}},
        {kKey1, {5, 99, 42, 38}, {5, 68, 42, 30}},
        {1021, {52, 140, 42, 38}, {52, 98, 42, 30}},
        {kKeyPound, {99, 222, 42, 38}, {99, 158, 42, 30}},
        // Alternatives share the place of the button they stand in for.
        {kFlash, {146, 132, 89, 28}, {146, 92, 89, 23}},
        {kDirectory, {146, 165, 89, 28}, {146, 116, 89, 23}},
        {kSpeedDial, {146, 198, 89, 28}, {146, 140, 89, 23}},
        {kCallLog, {146, 231, 89, 28}, {146, 164, 89, 24}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ControlRect(c.id, Orientation::Portrait), c.portrait) << c.id;
        EXPECT_EQ(ControlRect(c.id, Orientation::Landscape), c.landscape) << c.id;
        EXPECT_EQ(ControlRect(c.id, Orientation::ShortLandscape), c.landscape) << c.id;
    }
    // In landscape the prompt stands over line 2.
    EXPECT_EQ(ControlRect(kPrompt, Orientation::Landscape),
              ControlRect(kLine2, Orientation::Landscape));
}

// ShortLandscape is left out because the test above ties its rectangles to the Landscape ones.
TEST(ViewLayoutTest, ButtonsShownTogetherNeverOverlapAndFitTheClient) {
    for (Orientation o : {Orientation::Portrait, Orientation::Landscape}) {
        Rect client = ClientSize(o);
        std::vector<const ControlSpec*> shown;
        for (const auto& c : ViewControls()) {
            // The skip stands before the bounds checks, so the spare icon is exempt from them as
            // well.
            if (c.id == kSpareIcon) continue;
            Rect r = IsPortrait(o) ? c.portrait : c.landscape;
            EXPECT_GE(r.x, 0) << c.id;
            EXPECT_LE(r.Right(), client.width) << c.id;
            EXPECT_LE(r.Bottom(), client.height) << c.id;
            bool button =
                c.kind == ControlKind::FunctionButton || c.kind == ControlKind::KeypadButton;
            // The pointers are used after this loop has ended, so ViewControls() has to hand out a
            // table that outlives the loop.
            if (button && c.visible) shown.push_back(&c);
        }
        // Guards the pair check below, which would pass without comparing anything if the list
        // came out empty. 20 buttons make 190 pairs, less those with Mute.
        EXPECT_EQ(shown.size(), 20u);  // 12 keys and 8 call buttons
        for (size_t i = 0; i < shown.size(); ++i)
            for (size_t j = i + 1; j < shown.size(); ++j) {
                if (shown[i]->id == kMute || shown[j]->id == kMute) continue;  // hidden at start
                EXPECT_FALSE(Overlap(IsPortrait(o) ? shown[i]->portrait : shown[i]->landscape,
                                     IsPortrait(o) ? shown[j]->portrait : shown[j]->landscape))
                    << shown[i]->id << " and " << shown[j]->id;
            }
    }
}

// In the Portrait rows the text is centred and the letters follow on a second line; in the
// landscape rows it starts with a blank and is not centred. Key 1 has no letters but keeps a blank
// second line. The inset depends on both the key and the orientation: 12 for the star in Portrait,
// 5 in ShortLandscape.
TEST(ViewLayoutTest, KeypadCaptions) {
    struct Case {
        int id;
        Orientation o;
        const char* text;
        int inset;
        bool centred;
    } cases[] = {
        {kKey1, Orientation::Portrait, "1\n ", 5, true},
        {1018, Orientation::Portrait, "2\nabc", 5, true},
        {1025, Orientation::Landscape, " 9\n  wxyz", 1, false},
        {kKey0, Orientation::Portrait, "0\noper", 5, true},
        {kKeyStar, Orientation::Portrait, "*", 12, true},
        {kKeyStar, Orientation::ShortLandscape, " *\n", 5, false},
        {kKeyPound, Orientation::Portrait, "#", 9, true},
        {kKeyPound, Orientation::Landscape, " #\n", 1, false},
    };
    for (const auto& c : cases) {
        auto caption = KeypadCaption(c.id, c.o);
        // Stops the test before the lines below would dereference an empty optional.
        ASSERT_TRUE(caption) << c.id;
        EXPECT_EQ(caption->text, c.text) << c.id;
        EXPECT_EQ(caption->topInset, c.inset) << c.id;
        EXPECT_EQ(caption->centred, c.centred) << c.id;
    }
    // An id that is no keypad key gives an empty optional, not an empty caption.
    EXPECT_FALSE(KeypadCaption(kSend, Orientation::Portrait));
}

// The values hold red in the lowest byte and blue in the third, so "Red" is 0x0000FF and "Blue"
// 0xFF0000. The lookup is case-sensitive, and an unknown or empty name falls back to 0, which is
// black.
TEST(ViewLayoutTest, ColourNamesAreExact) {
    struct Case {
        const char* name;
        uint32_t value;
    } cases[] = {{"Blue", 0xFF0000},  {"Orange", 0x00C8FF}, {"Red", 0x0000FF},
                 {"White", 0xFFFFFF}, {"white", 0x000000},  {"", 0x000000},
                 {"Purple", 0x000000}};
    for (const auto& c : cases) EXPECT_EQ(ColorFromName(c.name), c.value) << c.name;
}

// Several commands are reached through two ids, such as 32788 and 32776 for the phone features, so
// both must stay mapped. An id without a handler, 0 included, resolves to Command::None.
TEST(FrameCommandsTest, EveryIdReachesItsHandler) {
    struct Case {
        int id;
        Command command;
    } cases[] = {
        {32771, Command::Configuration},
        {32788, Command::PhoneFeatures},
        {32776, Command::PhoneFeatures},
        {32787, Command::SpeedDial},
        {32775, Command::SpeedDial},
        {32796, Command::CallLog},
        {32795, Command::CallLog},
        {32786, Command::Directory},
        {32790, Command::Directory},
        {32791, Command::UserLogin},
        {32794, Command::DialingRules},
        {32806, Command::Hotkeys},
        {32824, Command::Skins},
        {32831, Command::Custom1},
        {32835, Command::Custom5},
        {32841, Command::Statistics},
        {32839, Command::Support},
        {32853, Command::Test},
        {57670, Command::HelpTopics},
        {57664, Command::About},
        {57665, Command::Exit},
        {32836, Command::None},
        {0, Command::None},
    };
    for (const auto& c : cases) EXPECT_EQ(Resolve(c.id), c.command) << c.id;
    // Custom commands count from 1: 32831 is Custom1, so 32833, two ids further, is number 3.
    EXPECT_EQ(CustomNumber(Resolve(32833)), 3);
}

namespace {
// Walks the tree depth first, so a popup's text comes right before those of its entries. The
// root's own id and text are not recorded. An id of 0 means the entry runs no command and is left
// out.
void CollectIds(const MenuEntry& e, std::vector<int>& ids, std::vector<std::string>& texts) {
    for (const auto& c : e.children) {
        if (c.id) ids.push_back(c.id);
        if (!c.IsSeparator()) texts.push_back(c.text);
        if (c.IsPopup()) CollectIds(c, ids, texts);
    }
}
}  // namespace

// A title of blanks counts as no title. With all of them blank the custom items must disappear,
// and so must the separator that would divide them from the rest.
TEST(FrameCommandsTest, MenuWithoutCustomTitles) {
    MenuEntry menu = ApplyCustomMenu(ToolsMenu(), PlanCustomMenu([](int) { return "  "; }));
    std::vector<int> ids;
    std::vector<std::string> texts;
    CollectIds(menu, ids, texts);
    // An id that resolves to None here would be a menu item that does nothing when chosen.
    for (int id : ids) EXPECT_NE(Resolve(id), Command::None) << id;
    std::vector<std::string> expected = {
        "User Login", "Speed Dial",     "Directory",     "Call Log", "Configuration",
        "Settings",   "Phone Features", "Dialing Rules", "Hotkeys",  "Skins",
        "Help",       "Help Topics",    "Statistics",    "About",    "Exit   Ctrl+Q"};
    EXPECT_EQ(texts, expected);
    // A leftover separator would be the first entry, since the custom items stand at the top of
    // the menu.
    EXPECT_FALSE(menu.children.front().IsSeparator());
}

// Titles exist for numbers 2 and 4 only. The higher number comes first in the menu, and each item
// keeps the id of its own number instead of being renumbered: "VPN" has kIdCustom1 + 3 although it
// is the first entry. Otherwise a click would run another custom command. Blanks around a title
// are trimmed.
TEST(FrameCommandsTest, CustomTitlesKeepTheirItemsAndTheSeparator) {
    MenuEntry menu = ApplyCustomMenu(ToolsMenu(), PlanCustomMenu([](int n) -> std::string {
                                         return n == 2 ? " Backup " : n == 4 ? "VPN" : "";
                                     }));
    // The lines below index the first three entries, so a shorter menu must end the test here.
    ASSERT_GE(menu.children.size(), 3u);
    EXPECT_EQ(menu.children[0].id, kIdCustom1 + 3);
    EXPECT_EQ(menu.children[0].text, "VPN");
    EXPECT_EQ(menu.children[1].id, kIdCustom1 + 1);
    EXPECT_EQ(menu.children[1].text, "Backup");
    EXPECT_TRUE(menu.children[2].IsSeparator());
}

// Keypad ids run from 1017 in the order 1 to 9, star, 0, pound, so '5' is 1017 + 4 = 1021 while
// '0' is 1027. U+0135 has the low byte 0x35, the code of '5'; narrowing the character to one byte
// before the lookup would turn it into 1021.
TEST(FrameCommandsTest, KeysThatReachTheFrame) {
    using A = FrameKey::Action;
    struct Case {
        char32_t c;
        SpecialKey special;
        A action;
        int id;
    } cases[] = {
        {U'5', SpecialKey::None, A::Keypad, 1021},
        {U'1', SpecialKey::None, A::Keypad, 1017},
        {U'0', SpecialKey::None, A::Keypad, 1027},
        {U'*', SpecialKey::None, A::Keypad, 1026},
        {U'#', SpecialKey::None, A::Keypad, 1028},
        {U'a', SpecialKey::None, A::Drop, 0},
        // Characters whose low byte is a digit or '*' are not keypad keys.
        {U'\u0130', SpecialKey::None, A::Drop, 0},
        {U'\u0135', SpecialKey::None, A::Drop, 0},
        {U'\u012A', SpecialKey::None, A::Drop, 0},
        {0, SpecialKey::Backspace, A::Backspace, 0},
        {0, SpecialKey::Enter, A::Send, 0},
    };
    for (const auto& c : cases) {
        FrameKey k = MapFrameKey(c.c, c.special);
        // The cast makes a failure print the code point as a number; C++20 deletes stream output
        // of char32_t.
        EXPECT_EQ(k.action, c.action) << static_cast<uint32_t>(c.c);
        EXPECT_EQ(k.keypadId, c.id) << static_cast<uint32_t>(c.c);
    }
}

// An empty vector means the command is refused. A ".." between slashes or alone is refused, but
// "notes..txt" is an ordinary name. Parameters are split at blanks, double quotes keep "b c"
// together, and a quoted empty string stays as an empty argument. A semicolon has no special
// meaning and is passed on as text.
TEST(FrameCommandsTest, CustomProgramArgumentVectors) {
    // Only this path counts as present in the folder, so "backup.sh" is expanded to it while
    // "notes..txt" stays as it was given.
    auto inFolder = [](const std::string& p) { return p == "/opt/zarn/backup.sh"; };
    using V = std::vector<std::string>;
    struct Case {
        const char* file;
        const char* params;
        V argv;
    } cases[] = {
        {"", "x", {}},
        {"  ", "", {}},
        {"../bin/sh", "", {}},
        {"tools/../../sh", "", {}},
        {"..", "", {}},
        {"backup.sh", "", {"/opt/zarn/backup.sh"}},
        {"/usr/bin/env", "a  \"b c\" ;rm", {"/usr/bin/env", "a", "b c", ";rm"}},
        {"notes..txt", "\"\"", {"notes..txt", ""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CustomCommandArgv(c.file, c.params, "/opt/zarn/", inFolder), c.argv) << c.file;
}

// One cycle lasts time1 + time2. For 130/120 at 505 ms: the cycle is 250, 505 leaves 5 after two
// cycles, so phase 0 still has 130 - 5 = 125 ms to go. A change belongs to the new phase: at
// exactly 130 the phase is already 1. If either time is 0 the phase stays 0 and the wait is
// reported as 0.
TEST(BlinkScheduleTest, LooksAlternateByTheirTimes) {
    using zarn::platform::Millis;
    // Times are offsets from a fixed point, so the result does not depend on a clock.
    zarn::platform::TimePoint t0{};
    struct Case {
        int time1, time2, at, phase, untilNext;
    } cases[] = {
        {130, 120, 0, 0, 130},
        {130, 120, 129, 0, 1},
        {130, 120, 130, 1, 120},
        {130, 120, 249, 1, 1},
        {130, 120, 250, 0, 130},
        {130, 120, 505, 0, 125},
        // Times that are not multiples of 10 still change at their time.
        {125, 75, 124, 0, 1},
        {125, 75, 125, 1, 75},
        {125, 75, 200, 0, 125},
        // Steady: no change, no wake-up.
        {0, 500, 700, 0, 0},
        {500, 0, 700, 0, 0},
    };
    for (const auto& c : cases) {
        CBlinkSchedule s;
        s.Start(c.time1, c.time2, t0);
        EXPECT_EQ(s.Phase(t0 + Millis(c.at)), c.phase) << c.time1 << "/" << c.time2 << "@" << c.at;
        EXPECT_EQ(s.UntilNextChange(t0 + Millis(c.at)).count(), c.untilNext)
            << c.time1 << "/" << c.time2 << "@" << c.at;
    }
}

// A single dot inside a name is accepted, as in "v1.2", but a leading dot, two dots in a row, a
// slash, a blank or an empty name is refused.
TEST(SkinFolderTest, OnlyPlainNames) {
    for (const char* good : {"Skin5", "Blue_Sky", "dark-2", "v1.2"})
        EXPECT_TRUE(IsValidSkinName(good)) << good;
    for (const char* bad : {"", "..", "../Skin5", "a/b", ".hidden", "a..b", "/etc", "x y"})
        EXPECT_FALSE(IsValidSkinName(bad)) << bad;
    // SkinFolder() applies such a check itself and yields no path, so a caller that skips
    // IsValidSkinName() gets nothing to open.
    EXPECT_FALSE(SkinFolder("../../etc"));
}

// GoogleTest builds a new fixture object for each test, so every test has its own TempHome and its
// lock does not meet that of another test.
class SingleInstanceTest : public ::testing::Test {
protected:
    zarn::testsupport::TempHome home;
    // The mode matters: Acquire() returns Role::Error for a folder with mode 0755.
    std::string Folder() {
        std::string f = home.File("run");
        mkdir(f.c_str(), 0700);
        return f;
    }
};

TEST_F(SingleInstanceTest, SecondStartFindsTheFirstAndAsksItToRaise) {
    std::string folder = Folder();
    // Stays in scope to the end of the test, because the lock is freed when this object is
    // destroyed.
    CSingleInstance first(folder);
    ASSERT_EQ(first.Acquire(), CSingleInstance::Role::First);
    struct stat st {};
    // Acquire() must already have created the socket when it returns. The mask below drops the
    // file type bits and leaves the permissions.
    ASSERT_EQ(stat((folder + "/" + CSingleInstance::kSocketName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    CSingleInstance second(folder);
    EXPECT_EQ(second.Acquire(), CSingleInstance::Role::Second);
    // The request runs on a thread of its own so that this one can serve it meanwhile; one thread
    // cannot both ask and answer here.
    auto asked =
        std::async(std::launch::async, [&] { return CSingleInstance::AskToRaise(folder, 5000); });
    bool served = false;
    // At most 100 polls of 50 ms, about 5 seconds in all, so a request that does not arrive fails
    // the test instead of hanging it.
    for (int i = 0; i < 100 && !served; ++i) {
        pollfd p{first.ListenFd(), POLLIN, 0};
        if (poll(&p, 1, 50) == 1) served = first.ServeOne();
    }
    EXPECT_TRUE(served);
    EXPECT_TRUE(asked.get());
}

// The inner scope ends the first instance, whose destructor must free the lock; otherwise the next
// start would be told that it is the second.
TEST_F(SingleInstanceTest, LockIsFreedWhenTheFirstEnds) {
    std::string folder = Folder();
    {
        CSingleInstance first(folder);
        ASSERT_EQ(first.Acquire(), CSingleInstance::Role::First);
    }
    CSingleInstance next(folder);
    EXPECT_EQ(next.Acquire(), CSingleInstance::Role::First);
    // Without an instance listening in that folder the request reports failure.
    EXPECT_FALSE(CSingleInstance::AskToRaise(home.File("elsewhere"), 100));
}

// Two separate reasons for a refusal: a folder with mode 0755 and a path that is a symbolic link.
TEST_F(SingleInstanceTest, RefusesAFolderOthersCanReach) {
    std::string folder = Folder();
    chmod(folder.c_str(), 0755);
    CSingleInstance instance(folder);
    std::string error;
    EXPECT_EQ(instance.Acquire(&error), CSingleInstance::Role::Error);
    EXPECT_NE(error.find("other users"), std::string::npos) << error;
    std::string link = home.File("link");
    // Back to 0700, so that the link is the only reason left for the refusal below.
    chmod(folder.c_str(), 0700);
    ASSERT_EQ(symlink(folder.c_str(), link.c_str()), 0);
    CSingleInstance viaLink(link);
    EXPECT_EQ(viaLink.Acquire(), CSingleInstance::Role::Error);
}

// GetString() gives back the key itself for a missing text, which is why the text is compared with
// its key. Keys come from the button captions and from the whole tools menu.
TEST(LanguageFileTest, EnglishHoldsEveryTextTheWindowShows) {
    CStringTable strings(std::string(ZARN_SOURCE_DIR) + "/resources");
    strings.LoadLanguage("English_United_States");
    // Without this, a language that failed to load would show up as a long list of missing texts.
    ASSERT_EQ(strings.GetLanguage(), "English_United_States");
    std::vector<std::string> keys;
    for (const auto& k : ButtonCaptionKeys()) keys.push_back(k.key);
    // The lambda calls itself by name, which needs a declared type such as std::function; with
    // auto the name could not be used inside its own initializer.
    std::function<void(const MenuEntry&)> walk = [&](const MenuEntry& e) {
        for (const auto& c : e.children) {
            if (!c.key.empty()) keys.push_back(c.key);
            walk(c);
        }
    };
    walk(ToolsMenu());
    // Keeps the loop below from passing on an empty or nearly empty list.
    EXPECT_GE(keys.size(), 25u);
    for (const auto& key : keys) {
        std::string text = strings.GetString(key);
        EXPECT_NE(text, key) << key << " has no English text";
        EXPECT_FALSE(text.empty()) << key;
    }
}
