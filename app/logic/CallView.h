#pragma once
// The phone view's call display and keypad as plain logic: what the buttons,
// lines and icons show for a station state, how typed digits build the number
// entry, what Send does, and the recent-calls list read from the call log.
// The view reads the station into a CallSnapshot, asks these functions and
// applies the result to its widgets.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zarn::app {

// The station's state as the view reads it.
struct CallSnapshot {
    int calls = 0;  // 0, 1 or 2 calls up
    bool onHook = true, ringIn = false, ringOut = false, connected = false, held = false;
    bool transfer = false, conference = false, remoteInUse = false;
    bool groupPickupPending = false, forwardAllPending = false, forwardAllActive = false;
    bool voiceMailWaiting = false, callManagerExpress = false;
    std::string remoteNumber;  // slot 0
};

// Settings and flags of the program that change the display.
struct CallViewOptions {
    bool keySwitchMode = false;
    bool speaker = false;              // the profile's bUseSpeaker
    bool notificationBalloon = false;  // the profile's bNotificationBalloon
    bool allowPopup = true;            // the control API's allow-popup flag
};

// What one button becomes; unset parts stay as they are.
struct ButtonChange {
    std::optional<std::string> caption;  // string-table key
    std::optional<bool> enabled;
    std::optional<bool> visible;
    std::optional<bool> blink;  // Answer only: blinking caption
};

// Bitmap pair and times of a blinking status icon (times 0: A still).
struct IconImages {
    int imageA = 0, imageB = 0, timeA = 0, timeB = 0;
    bool operator==(const IconImages&) const = default;
};

enum class CallIconKind { Idle = 1, Connected = 2, HeldOrConference = 3, Ringing = 4 };
IconImages CallIconImages(CallIconKind kind, bool speaker);
IconImages VoiceMailIconImages(bool waiting);
IconImages ForwardIconImages(bool active);

struct CallDisplay {
    std::map<int, ButtonChange> buttons;  // by control id
    std::optional<CallIconKind> callIcon;
    bool bringToFront = false;
    bool clearEntry = false;  // empty the number entry
    bool clearLine1 = false, clearLine2 = false;
    std::optional<bool> entryActive;
    std::optional<std::string> redial;
    bool resetIdleSlot = false;  // the station's current slot back to idle
    bool digitsSent = false;     // m_bDigitsSent after the update
};

// The display for the station's state (`entryActive`: the user is typing).
CallDisplay StateMachine(const CallSnapshot& s, const CallViewOptions& o, bool entryActive);

// The call line text: cut to 28 characters, a leading blank added.
std::string LineText(const std::string& text);

// The number entry and its flags.
class CKeypadEntry {
public:
    static constexpr size_t kMaxDigits = 15;

    // A typed digit; returns true when it goes into the call.
    bool OnDigit(char digit, const CallSnapshot& s);
    // Clear: the last character, or the typing ends on an empty entry.
    void Backspace();

    enum class SendAction { Flash, Transfer, OffHook, Call };
    struct SendPlan {
        SendAction action = SendAction::OffHook;
        std::string number;  // Call: the number to dial
        bool showEntry = false;
    };
    // Send: what to do, with the entry and the redial number updated.
    SendPlan Send(const CallSnapshot& s, bool keySwitchMode);

    void Clear() { m_entry.clear(); }
    const std::string& Entry() const { return m_entry; }
    void SetEntry(std::string entry) { m_entry = std::move(entry); }
    bool EntryActive() const { return m_entryActive; }
    void SetEntryActive(bool on) { m_entryActive = on; }
    bool DigitsSent() const { return m_digitsSent; }
    void SetDigitsSent(bool on) { m_digitsSent = on; }
    const std::string& Redial() const { return m_redial; }
    void SetRedial(std::string number) { m_redial = std::move(number); }

private:
    std::string m_entry;
    std::string m_redial;
    bool m_entryActive = false;
    bool m_digitsSent = false;
};

// One row of the recent-calls list.
struct RecentCall {
    std::string number;
    int image = 1;  // 0 outgoing, 1 incoming, 2 missed
    bool operator==(const RecentCall&) const = default;
};

// The recent-calls rows from the call log's lines (oldest first): the newest
// 20 distinct number/result pairs among the first 999 usable lines.
std::vector<RecentCall> RecentCalls(const std::vector<std::string>& lines);

}  // namespace zarn::app
