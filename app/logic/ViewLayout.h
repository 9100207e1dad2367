#pragma once
// The phone view's geometry as data: control ids, the orientation rule, the
// rectangle of every control in portrait and landscape, the keypad captions
// and the colour names. The view places its widgets from these tables; no
// Qt here, so the tables are tested without widgets.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarn::app {

// Control ids of the phone view's form.
enum ControlId : int {
    kStatus = 1001,
    kLine1 = 1003,
    kPrompt = 1004,
    kSend = 1008,
    kClear = 1009,
    kAnswer = 1010,
    kHold = 1011,
    kTransfer = 1012,
    kSpeedDial = 1014,
    kCallLog = 1015,
    kKey1 = 1017,  // 1017..1025: keys 1 to 9
    kKey9 = 1025,
    kKeyStar = 1026,
    kKey0 = 1027,
    kKeyPound = 1028,
    kProfile = 1031,
    kPushToTalk = 1033,
    kFlash = 1034,
    kDirectory = 1035,
    kConference = 1052,
    kLine2 = 1062,
    kPark = 1067,
    kGroupPickup = 1068,
    kCallIcon = 1069,
    kVoiceMailIcon = 1070,
    kForwardIcon = 1071,
    kCancelTx = 1072,
    kBatteryIcon = 1073,
    kSpareIcon = 1074,
    kMute = 1077,
    kRecentCalls = 1163,
    kDuration = 1164,
    kSignalIcon = 1257,
};

enum class ControlKind { Label, Icon, FunctionButton, KeypadButton };

// 1 portrait, 2 landscape, 3 short landscape (2 and 3 share one layout).
enum class Orientation : int { Portrait = 1, Landscape = 2, ShortLandscape = 3 };

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
    int Right() const { return x + width; }
    int Bottom() const { return y + height; }
};

struct ControlSpec {
    int id;
    ControlKind kind;
    bool visible;  // as created; the layout and the call states change it later
    bool enabled;
    Rect portrait;
    Rect landscape;
};

// Every skinned control of the view in creation order (later ones are drawn
// over earlier ones where rectangles overlap).
const std::vector<ControlSpec>& ViewControls();
const ControlSpec* FindControl(int id);

// Orientation from the client size and the device's OEM text.
Orientation OrientationFor(int width, int height, const std::string& oemInfo);
inline bool IsPortrait(Orientation o) { return o == Orientation::Portrait; }
Rect ControlRect(int id, Orientation orientation);

// Client size the window opens with in each orientation.
Rect ClientSize(Orientation orientation);

// Keypad caption: text ('\n' breaks the line), top inset and alignment.
struct KeyCaption {
    std::string text;
    int topInset = 0;
    bool centred = true;
};
std::optional<KeyCaption> KeypadCaption(int id, Orientation orientation);
// The twelve keypad ids in caption order: 1..9, 0, *, #.
const std::array<int, 12>& KeypadIds();
// The function buttons that take the function colour and bitmaps.
const std::vector<int>& FunctionButtonIds();
// Keypad id of a dial character ('0'..'9', '*', '#'); 0 for any other.
int KeypadIdForChar(char32_t c);

// Colour names of sFnColor and sDpColor, compared exactly, as 0xBBGGRR values;
// any other name is black.
uint32_t ColorFromName(const std::string& name);

// Button caption ids of the language file, by control.
struct CaptionKey {
    int id;
    const char* key;
};
const std::vector<CaptionKey>& ButtonCaptionKeys();

}  // namespace zarn::app
