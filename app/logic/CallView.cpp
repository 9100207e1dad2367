/*
 * Turns a station snapshot into a set of widget changes, builds the number entry from key presses,
 * and reduces call-log lines to recent-call rows. StateMachine and the icon functions keep no
 * state: StateMachine picks an icon kind, and CallIconImages turns a kind into pictures and times.
 * CKeypadEntry does keep state: digits build the entry, and Send turns it into a plan while
 * updating the redial number. The two halves meet only through the caller, since StateMachine
 * receives the typing flag as an argument and returns its redial number in the result.
 */
#include "CallView.h"

#include <algorithm>
#include <cctype>

#include "ViewLayout.h"

namespace zarn::app {
namespace {

constexpr int kPictureForwardOn = 149;
constexpr int kPictureVoiceMailOn = 150;
constexpr int kPictureVoiceMailOff = 151;
constexpr int kPictureCallIdle = 152;
constexpr int kPictureCallSpeaker = 189;
constexpr int kPictureCallHandset = 200;
constexpr int kPictureHeldHandset = 201;
constexpr int kPictureHeldSpeaker = 205;
constexpr int kPictureForwardOff = 229;
constexpr size_t kLineChars = 28;
constexpr size_t kMaxUsableLines = 999;
constexpr size_t kMaxRecentRows = 20;

const char* const kAnswer_ = "idButtonAnswer";
const char* const kHangup = "idButtonHangup";

void SetAnswer(CallDisplay& d, const char* caption, bool enable) {
    ButtonChange& b = d.buttons[kAnswer];
    b.caption = caption;
    b.enabled = enable;
    // Blinking needs both the Answer caption and an enabled button; writing false otherwise stops
    // an earlier blink, as an unset value would leave it running.
    b.blink = enable && std::string(caption) == kAnswer_;
}

void Enable(CallDisplay& d, int id, bool on) { d.buttons[id].enabled = on; }
void Show(CallDisplay& d, int id, bool on) { d.buttons[id].visible = on; }
void Caption(CallDisplay& d, int id, const char* key) { d.buttons[id].caption = key; }

// Group Pickup's place: the Call Log button in key-switch mode.
int PickupPlace(const CallViewOptions& o) { return o.keySwitchMode ? kCallLog : kGroupPickup; }

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// The size test comes first because this form of std::equal reads as many characters from b as a
// has. The casts matter too: tolower is undefined for negative char values.
bool EqualNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

IconImages CallIconImages(CallIconKind kind, bool speaker) {
    switch (kind) {
        case CallIconKind::Idle:
            return {kPictureCallIdle, 0, 0, 0};
        case CallIconKind::Connected:
            return {speaker ? kPictureCallSpeaker : kPictureCallHandset, 0, 0, 0};
        case CallIconKind::HeldOrConference:
            return {speaker ? kPictureHeldSpeaker : kPictureHeldHandset, kPictureCallIdle, 340,
                    160};
        case CallIconKind::Ringing:
            return {speaker ? kPictureCallSpeaker : kPictureCallHandset, kPictureCallIdle, 130,
                    120};
    }
    return {kPictureCallIdle, 0, 0, 0};
}

IconImages VoiceMailIconImages(bool waiting) {
    // The waiting pair starts with the off picture, while the forward pair below starts with the
    // on picture.
    if (waiting) return {kPictureVoiceMailOff, kPictureVoiceMailOn, 500, 500};
    return {kPictureVoiceMailOff, 0, 0, 0};
}

IconImages ForwardIconImages(bool active) {
    if (active) return {kPictureForwardOn, kPictureForwardOff, 500, 500};
    return {kPictureForwardOff, 0, 0, 0};
}

// Only fields that should change are set, so a button or icon not mentioned in a branch keeps its
// present look. The branch on the call count comes first and the shared steps after it, because
// Flash copies the enabled state that the branch gave Hold, and is disabled when the branch left
// Hold unset.
CallDisplay StateMachine(const CallSnapshot& s, const CallViewOptions& o, bool entryActive) {
    CallDisplay d;
    const bool popup = o.allowPopup;
    if (s.calls <= 0) {
        if (s.ringIn) {
            d.entryActive = false;
            if (!o.notificationBalloon && popup) d.bringToFront = true;
            // A ring while the line is in use remotely shows the held icon and a disabled Answer
            // button, which therefore does not blink.
            d.callIcon = s.remoteInUse ? CallIconKind::HeldOrConference : CallIconKind::Ringing;
            SetAnswer(d, kAnswer_, !s.remoteInUse);
        } else if (s.groupPickupPending || s.forwardAllPending) {
            // The icon is left unset here, so the one already showing stays.
            SetAnswer(d, kHangup, true);
        } else {
            // A number being typed survives the idle refresh; without this test each update would
            // wipe it.
            if (!entryActive) d.clearEntry = true;
            d.clearLine1 = d.clearLine2 = true;
            SetAnswer(d, kAnswer_, false);
            Caption(d, kHold, "idButtonHold");
            Enable(d, kHold, false);
            Caption(d, kTransfer, "idButtonTransfer");
            Enable(d, kTransfer, false);
            Enable(d, kConference, false);
            Caption(d, kSend, "idButtonSend");
            d.callIcon = CallIconKind::Idle;
            d.resetIdleSlot = true;
        }
        Enable(d, kPark, false);
        Enable(d, kGroupPickup, !s.remoteInUse);
        // The pickup button and Mute are shown in opposition: with no call up, remoteInUse decides
        // which of the two is visible.
        Show(d, PickupPlace(o), !s.remoteInUse);
        Show(d, kMute, s.remoteInUse);
    } else if (s.calls == 1) {
        // An empty remote number leaves redial unset, so the previous one is not lost.
        if (!s.remoteNumber.empty()) d.redial = s.remoteNumber;
        // The order sets priority: ringing outranks on-hook, then held, then connected, so a call
        // flagged both held and connected gets the held icon.
        if (s.ringOut || s.ringIn) {
            d.bringToFront = popup;
            d.callIcon = CallIconKind::Ringing;
        } else if (s.onHook) {
            d.callIcon = CallIconKind::Idle;
        } else if (s.held) {
            d.callIcon = CallIconKind::HeldOrConference;
        } else if (s.connected) {
            d.bringToFront = popup;
            d.callIcon = CallIconKind::Connected;
        }
        // Tested separately from the icon because the priorities differ: here a pending group
        // pickup outranks an incoming ring, and held has no case of its own. A held call not
        // flagged connected ends in the last branch, with Hangup enabled.
        if (s.ringOut || s.groupPickupPending) {
            SetAnswer(d, kHangup, true);
        } else if (s.ringIn) {
            SetAnswer(d, kAnswer_, true);
        } else if (s.remoteInUse) {
            SetAnswer(d, kHangup, false);
        } else if (s.connected) {
            d.entryActive = false;
            d.clearEntry = d.clearLine2 = true;
            SetAnswer(d, kHangup, true);
        } else if (s.onHook) {
            d.entryActive = false;
            d.clearEntry = d.clearLine1 = d.clearLine2 = true;
            SetAnswer(d, kAnswer_, false);
        } else {
            d.clearLine2 = true;
            SetAnswer(d, kHangup, true);
        }
        // During a transfer a held call still reads Hold rather than Resume.
        const bool resume = s.held && !s.transfer;
        Caption(d, kHold, resume ? "idButtonResume" : "idButtonHold");
        Enable(d, kHold, !(s.ringOut || s.ringIn || s.onHook || s.remoteInUse));
        Caption(d, kTransfer, "idButtonTransfer");
        const bool transferable = !(s.ringOut || s.ringIn || s.onHook || s.held);
        Enable(d, kTransfer, transferable);
        Enable(d, kConference, transferable);
        Enable(d, kPark, s.connected && !s.held && !s.transfer && !s.ringIn);
        Enable(d, kGroupPickup, false);
        Show(d, PickupPlace(o), false);
        Show(d, kMute, true);
    } else {
        // Two calls or more. The Answer button changes only when a call is connected; otherwise it
        // keeps its caption and state.
        if (s.ringOut || s.ringIn) {
            d.bringToFront = popup;
            d.callIcon = CallIconKind::Ringing;
        } else if (s.conference || s.held) {
            d.callIcon = CallIconKind::HeldOrConference;
        } else if (s.connected) {
            d.callIcon = CallIconKind::Connected;
        }
        if (s.connected) {
            SetAnswer(d, kHangup, true);
            d.clearEntry = true;
        }
        if (s.transfer || s.conference)
            Caption(d, kHold, "idButtonHold");
        else
            Caption(d, kHold, s.held ? "idButtonResume" : "idButtonHold");
        Enable(d, kHold, !(s.ringOut || s.ringIn || s.onHook || s.transfer || s.conference));
        Caption(d, kTransfer, s.transfer ? "idButtonFinishTransfer" : "idButtonTransfer");
        // With two calls the button can only finish a transfer already begun, so it is disabled
        // unless one is in progress.
        Enable(d, kTransfer, s.transfer);
        Enable(d, kConference, !(s.ringOut || s.ringIn || s.transfer));
        Enable(d, kPark, false);
        Enable(d, kGroupPickup, false);
        Show(d, PickupPlace(o), false);
        Show(d, kMute, true);
    }
    // After every case.
    Enable(d, kFlash, d.buttons[kHold].enabled.value_or(false));
    if (s.callManagerExpress) {
        Show(d, kPark, false);
        Show(d, kSpeedDial, true);
        Enable(d, kSpeedDial, true);
    } else {
        Show(d, kPark, true);
    }
    // Must stay last: the step above has just made Park visible outside Call Manager Express, and
    // this overrides it. Group Pickup is hidden too, since its role moves to the Call Log button
    // in this mode.
    if (o.keySwitchMode)
        for (int id : {kTransfer, kConference, kGroupPickup, kPark}) Show(d, id, false);
    return d;
}

// The cut comes before the blank is added, so 30 characters with no leading blank give 29: the
// blank and the first 28.
std::string LineText(const std::string& text) {
    std::string t = text.substr(0, std::min(text.size(), kLineChars));
    if (!t.empty() && t.front() != ' ') t.insert(t.begin(), ' ');
    return t;
}

bool CKeypadEntry::OnDigit(char digit, const CallSnapshot& s) {
    // A full entry starts over: after 15 digits, typing 7 leaves just 7.
    if (m_entry.size() >= kMaxDigits) m_entry.clear();
    // A single held call takes no digits, but a held call in a conference or transfer does.
    bool intoCall = !s.onHook && (!s.held || s.conference || s.transfer);
    // The first digit sent into a call drops what was typed before it; later ones add up because
    // the flag is then set. With 555 typed on hook, pressing 1 and 2 during the call gives 1, then
    // 12.
    if (intoCall && !m_digitsSent) m_entry.clear();
    m_entryActive = true;
    m_digitsSent = intoCall;
    m_entry += digit;
    return intoCall;
}

// Removing the last character does not end the typing; one more press on the empty entry does.
void CKeypadEntry::Backspace() {
    if (m_entry.empty())
        m_entryActive = false;
    else
        m_entry.pop_back();
}

// The cases are ordered: Flash and Transfer return before the entry or redial number is touched,
// though typing has ended in either case.
CKeypadEntry::SendPlan CKeypadEntry::Send(const CallSnapshot& s, bool keySwitchMode) {
    SendPlan plan;
    m_entryActive = false;
    if (s.connected && keySwitchMode) {
        plan.action = SendAction::Flash;
        return plan;
    }
    if (s.transfer) {
        plan.action = SendAction::Transfer;
        return plan;
    }
    // Read before the refill below, so Send on an empty entry only brings the redial number back
    // and goes off hook. With 123 as redial number, the first Send shows 123 and the second, now
    // finding it typed, dials it.
    std::string typed = Trim(m_entry);
    if (typed.empty() && !m_redial.empty()) {
        if (!keySwitchMode) m_entry = m_redial;
        plan.showEntry = true;
    }
    // In key-switch mode the entry was not refilled; an empty entry keeps the
    // redial number instead of wiping it.
    if (!(keySwitchMode && Trim(m_entry).empty())) m_redial = m_entry;
    if (typed.empty()) {
        plan.action = SendAction::OffHook;
        return plan;
    }
    plan.action = SendAction::Call;
    plan.number = typed;
    return plan;
}

// Works in two passes: the first keeps usable lines in log order, the second walks them from the
// newest back, so a repeated pair appears once, at its newest position.
std::vector<RecentCall> RecentCalls(const std::vector<std::string>& lines) {
    struct Kept {
        std::string number, result;
    };
    std::vector<Kept> kept;
    for (const std::string& raw : lines) {
        std::vector<std::string> fields;
        size_t pos = 0;
        while (true) {
            size_t end = raw.find(';', pos);
            // Without a further semicolon the count is npos, which takes the rest of the line.
            fields.push_back(raw.substr(pos, end == std::string::npos ? end : end - pos));
            if (end == std::string::npos) break;
            pos = end + 1;
        }
        if (fields.size() < 7) continue;  // a short line has no result field
        std::string number = Trim(fields[1]), result = Trim(fields[6]);
        if (number.empty() || result.empty()) continue;
        kept.push_back({number, result});
        // The limit counts kept lines, not raw ones, and applies before duplicates are dropped.
        if (kept.size() >= kMaxUsableLines) break;
    }
    std::vector<RecentCall> rows;
    std::vector<const Kept*> taken;
    for (auto it = kept.rbegin(); it != kept.rend() && taken.size() < kMaxRecentRows; ++it) {
        bool seen = std::any_of(taken.begin(), taken.end(), [&](const Kept* k) {
            return EqualNoCase(k->number, it->number) && EqualNoCase(k->result, it->result);
        });
        if (seen) continue;
        // Pointers into kept stay valid because nothing is added to it after the first pass.
        taken.push_back(&*it);
        // A result that matches none of the names below keeps image 1.
        int image = 1;
        if (it->result == "Missed")
            image = 2;
        else if (it->result == "Completed" || it->result == "Incomplete")
            image = 0;
        rows.push_back({it->number, image});
    }
    return rows;
}

}  // namespace zarn::app
