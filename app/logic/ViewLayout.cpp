/*
 * Holds the phone view's fixed tables and the lookups over them. BuildControls fills the control
 * table once, ViewControls hands it out, and FindControl and ControlRect search it by id.
 * OrientationFor picks the orientation that the rectangle, client size and caption lookups take as
 * input. The keypad ids and captions are parallel lists joined by index, so a change in the order
 * of one needs the same change in the other.
 */
#include "ViewLayout.h"

#include <algorithm>
#include <cctype>

namespace zarn::app {
namespace {

using K = ControlKind;

// Places a key by grid position; column must be 0 to 2 and row 0 to 3, as the arrays are not
// range-checked. Column 1, row 3 gives {52, 222, 42, 38} in portrait and {52, 158, 42, 30} in
// landscape. Columns keep a gap of 5 and portrait rows one of 3, while landscape rows touch.
ControlSpec Key(int id, int column, int row) {
    static constexpr int kX[3] = {5, 52, 99};
    static constexpr int kPortraitY[4] = {99, 140, 181, 222};
    static constexpr int kLandscapeY[4] = {68, 98, 128, 158};
    return {id,
            K::KeypadButton,
            true,
            true,
            {kX[column], kPortraitY[row], 42, 38},
            {kX[column], kLandscapeY[row], 42, 30}};
}

std::vector<ControlSpec> BuildControls() {
    // Function buttons with equal rectangles are alternatives for one place, such as kTransfer and
    // kFlash at 146, 132. In each such group exactly one starts visible, so showing another means
    // hiding the present one.
    std::vector<ControlSpec> c = {
        // id, kind, visible, enabled, portrait, landscape
        {kStatus, K::Label, true, true, {5, 3, 230, 15}, {5, 0, 230, 15}},
        {kDuration, K::Label, true, true, {140, 3, 40, 15}, {140, 0, 40, 15}},
        {kSignalIcon, K::Icon, true, true, {177, 4, 25, 13}, {177, 1, 25, 13}},
        {kBatteryIcon, K::Icon, true, true, {205, 4, 25, 13}, {205, 1, 25, 13}},
        {kLine1, K::Label, true, true, {5, 18, 230, 15}, {5, 15, 230, 15}},
        {kCallIcon, K::Icon, true, true, {205, 18, 22, 23}, {205, 15, 22, 15}},
        {kLine2, K::Label, true, true, {5, 33, 230, 15}, {5, 30, 230, 15}},
        {kPrompt, K::Label, true, true, {5, 48, 230, 18}, {5, 30, 230, 15}},
        {kProfile, K::Label, true, true, {145, 48, 70, 18}, {145, 30, 70, 15}},
        {kForwardIcon, K::Icon, false, true, {182, 48, 20, 18}, {182, 30, 20, 15}},
        {kVoiceMailIcon, K::Icon, true, true, {205, 48, 25, 18}, {205, 30, 25, 15}},
        {kSpareIcon, K::Icon, false, true, {}, {}},
        {kSend, K::FunctionButton, true, true, {5, 68, 89, 28}, {5, 45, 89, 23}},
        {kClear, K::FunctionButton, true, true, {99, 68, 42, 28}, {99, 45, 42, 23}},
        {kAnswer, K::FunctionButton, true, false, {146, 68, 89, 28}, {146, 45, 89, 23}},
        {kHold, K::FunctionButton, true, false, {146, 99, 89, 28}, {146, 68, 89, 23}},
        {kTransfer, K::FunctionButton, true, false, {146, 132, 89, 28}, {146, 92, 89, 23}},
        {kFlash, K::FunctionButton, false, false, {146, 132, 89, 28}, {146, 92, 89, 23}},
        {kConference, K::FunctionButton, true, false, {146, 165, 89, 28}, {146, 116, 89, 23}},
        {kDirectory, K::FunctionButton, false, false, {146, 165, 89, 28}, {146, 116, 89, 23}},
        {kCancelTx, K::FunctionButton, false, false, {146, 165, 89, 28}, {146, 116, 89, 23}},
        {kPark, K::FunctionButton, true, false, {146, 198, 89, 28}, {146, 140, 89, 23}},
        {kSpeedDial, K::FunctionButton, false, false, {146, 198, 89, 28}, {146, 140, 89, 23}},
        {kGroupPickup, K::FunctionButton, true, true, {146, 231, 89, 28}, {146, 164, 89, 24}},
        {kCallLog, K::FunctionButton, false, false, {146, 231, 89, 28}, {146, 164, 89, 24}},
        {kPushToTalk, K::FunctionButton, false, false, {146, 231, 89, 28}, {146, 164, 89, 24}},
        {kMute, K::FunctionButton, false, true, {146, 231, 89, 28}, {146, 164, 89, 24}},
    };
    // Laid out as seen on screen, so the bottom row is star, 0, pound, unlike the order of
    // KeypadIds.
    const int keys[4][3] = {
        {1017, 1018, 1019}, {1020, 1021, 1022}, {1023, 1024, 1025}, {kKeyStar, kKey0, kKeyPound}};
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 3; ++column) c.push_back(Key(keys[row][column], column, row));
    return c;
}

// Only `text` is raised to upper case, so `what` must already be in capitals to be found.
bool ContainsUpper(const std::string& text, const char* what) {
    std::string upper(text);
    // The unsigned char parameter keeps bytes above 127 from reaching toupper as negative values,
    // which it does not allow.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
    return upper.find(what) != std::string::npos;
}

}  // namespace

const std::vector<ControlSpec>& ViewControls() {
    // Built on the first call and never changed, so the pointers FindControl returns stay valid
    // while the program runs.
    static const std::vector<ControlSpec> controls = BuildControls();
    return controls;
}

const ControlSpec* FindControl(int id) {
    for (const auto& c : ViewControls())
        if (c.id == id) return &c;
    // An id without a table entry, such as kRecentCalls, ends here, so callers must test for null.
    return nullptr;
}

Orientation OrientationFor(int width, int height, const std::string& oemInfo) {
    // The named models are portrait whatever the window size, so this test has to come before the
    // size rules.
    for (const char* model : {"SYMBOL MC50", "SYMBOL MC70", "MOTOROLA MC70", "MOTOROLA MC50"})
        if (ContainsUpper(oemInfo, model)) return Orientation::Portrait;
    // Width decides before height: 320 by 188 is Landscape although it is also low, 240 by 240 is
    // ShortLandscape, and 240 by 268 is Portrait.
    if (width > 300) return Orientation::Landscape;
    if (height < 250) return Orientation::ShortLandscape;
    return Orientation::Portrait;
}

Rect ControlRect(int id, Orientation orientation) {
    const ControlSpec* c = FindControl(id);
    // An unknown id gives an all-zero rectangle, the same result as kSpareIcon, which has no place
    // in the table.
    if (!c) return {};
    return IsPortrait(orientation) ? c->portrait : c->landscape;
}

Rect ClientSize(Orientation orientation) {
    // The landscape height fits the lowest controls exactly: the last key row ends at 158 + 30 =
    // 188 and the last button row at 164 + 24 = 188.
    return IsPortrait(orientation) ? Rect{0, 0, 240, 268} : Rect{0, 0, 320, 188};
}

const std::array<int, 12>& KeypadIds() {
    static const std::array<int, 12> ids = {1017, 1018, 1019, 1020,  1021,     1022,
                                            1023, 1024, 1025, kKey0, kKeyStar, kKeyPound};
    return ids;
}

std::optional<KeyCaption> KeypadCaption(int id, Orientation orientation) {
    struct Row {
        const char* portrait;
        int portraitInset;
        const char* landscape;
        int landscapeInset;
    };
    // Row i belongs to entry i of KeypadIds, so 0 stands before star and pound here as well.
    static const Row rows[12] = {
        {"1\n ", 5, " 1", 1},
        {"2\nabc", 5, " 2\n    abc", 1},
        {"3\ndef", 5, " 3\n     def", 1},
        {"4\nghi", 5, " 4\n     ghi", 1},
        {"5\njkl", 5, " 5\n      jkl", 1},
        {"6\nmno", 5, " 6\n   mno", 1},
        {"7\npqrs", 5, " 7\n   pqrs", 1},
        {"8\ntuv", 5, " 8\n    tuv", 1},
        {"9\nwxyz", 5, " 9\n  wxyz", 1},
        {"0\noper", 5, " 0\n   oper", 1},
        {"*", 12, " *\n", 5},
        {"#", 9, " #\n", 1},
    };
    const auto& ids = KeypadIds();
    for (size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] != id) continue;
        if (IsPortrait(orientation))
            return KeyCaption{rows[i].portrait, rows[i].portraitInset, true};
        return KeyCaption{rows[i].landscape, rows[i].landscapeInset, false};
    }
    return std::nullopt;
}

const std::vector<int>& FunctionButtonIds() {
    static const std::vector<int> ids = {
        kSend, kClear,     kAnswer,  kHold,       kTransfer, kConference, kPark,    kGroupPickup,
        kMute, kSpeedDial, kCallLog, kPushToTalk, kFlash,    kDirectory,  kCancelTx};
    return ids;
}

int KeypadIdForChar(char32_t c) {
    // Relies on the ids of keys 1 to 9 being consecutive: '7' is 6 past '1' and gives 1017 + 6 =
    // 1023.
    if (c >= U'1' && c <= U'9') return kKey1 + static_cast<int>(c - U'1');
    if (c == U'0') return kKey0;
    if (c == U'*') return kKeyStar;
    if (c == U'#') return kKeyPound;
    return 0;
}

uint32_t ColorFromName(const std::string& name) {
    struct Entry {
        const char* name;
        uint32_t value;
    };
    // Red is the lowest byte: Orange, 0x00C8FF, is red 255, green 200 and blue 0. Code that
    // expects red in the highest byte must swap the two ends.
    static constexpr Entry table[] = {
        {"Black", 0x000000}, {"Blue", 0xFF0000},    {"Cyan", 0xFFFF00},
        {"Green", 0x00FF00}, {"Magenta", 0xFF00FF}, {"Orange", 0x00C8FF},
        {"Red", 0x0000FF},   {"Yellow", 0x00FFFF},  {"White", 0xFFFFFF},
    };
    for (const auto& e : table)
        if (name == e.name) return e.value;
    // The fallback equals the entry for "Black", so a caller cannot tell an unknown name from that
    // one.
    return 0x000000;
}

const std::vector<CaptionKey>& ButtonCaptionKeys() {
    // kPushToTalk and kCancelTx are function buttons without an entry here, so a search by id can
    // find nothing.
    static const std::vector<CaptionKey> keys = {
        {kSend, "idButtonSend"},
        {kAnswer, "idButtonAnswer"},
        {kHold, "idButtonHold"},
        {kTransfer, "idButtonTransfer"},
        {kConference, "idButtonConference"},
        {kClear, "idButtonClear"},
        {kPark, "idButtonPark"},
        {kGroupPickup, "idButtonGroupPickup"},
        {kMute, "idButtonMute"},
        {kSpeedDial, "idButtonSpeedDial"},
        {kCallLog, "idButtonCallLog"},
        {kFlash, "idButtonFlash"},
        {kDirectory, "idButtonDirectory"},
    };
    return keys;
}

}  // namespace zarn::app
