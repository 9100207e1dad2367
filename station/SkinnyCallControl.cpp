// Call control operations: dial, answer, hang up, hold and resume, both
// transfer flows, conference, park, pickup, voicemail, digits, forward all,
// answer options, mute and the media counters. They send SCCP messages and
// set modes; the call slots change only when the CallManager answers with
// CallState. Each takes the station lock, so that no two sends interleave
// and no operation meets a media channel that the receive thread deletes.
#include <algorithm>
#include <cstring>

#include "Skinny.h"
#include "StationMessages.h"
#include "ZarnApp.h"

namespace {

constexpr size_t kMaxNumber = 20;         // [characters] MakeCall2 refuses this many and more
constexpr size_t kMaxForwardTarget = 61;  // [characters]

// Stimulus values, always with instance 1.
constexpr uint32_t kStimulusHold = 3;
constexpr uint32_t kStimulusTransfer = 4;
constexpr uint32_t kStimulusForwardAll = 5;
constexpr uint32_t kStimulusVoiceMail = 15;
constexpr uint32_t kStimulusInstance = 1;

// Control API events.
constexpr int kEventCallEnded = 10;
constexpr int kEventHold = 11;
constexpr int kEventResume = 12;

// Soft-key events.
constexpr uint32_t kSoftKeyTransfer = 4;
constexpr uint32_t kSoftKeyResume = 10;
constexpr uint32_t kSoftKeyConference = 13;
constexpr uint32_t kSoftKeyPark = 14;

}  // namespace

char CSkinny::KeypadChar(char c) {
    static const char kLetters[] = "22233344455566677778889999";
    if ((c >= '0' && c <= '9') || c == '*' || c == '#') return c;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z') return kLetters[c - 'A'];
    return 0;
}

// A control API report that carries only its code and call reference.
void CSkinny::RaiseCallEvent(int code, uint32_t callRef) {
    StationEvent event;
    event.code = code;
    event.callRef = callRef;
    RaiseEvent(event);
}

bool CSkinny::MakeCall2(const std::string& number) {
    // The number is filtered before it is judged, so that one without a
    // single dialable character ("---") is refused instead of dialled empty.
    std::string digits;
    for (char c : number)
        if (char k = KeypadChar(c)) digits += k;
    if (number.empty() || number.size() >= kMaxNumber || digits.empty()) {
        SetPromptText(theApp.GetString("idPromptEnterPhoneNumberFirst"));
        return false;
    }
    theApp.TraceF("MakeCall2 to [%s]", number.c_str());
    std::lock_guard lock(m_lock);
    std::memset(m_szDialBuffer, 0, sizeof m_szDialBuffer);
    std::memcpy(m_szDialBuffer, digits.data(), digits.size());
    return SendStationEnblocCallMsg(m_szDialBuffer);
}

bool CSkinny::AcceptCall() {
    theApp.Trace("CSkinny::AcceptCall - started");
    bool sent;
    {
        std::lock_guard lock(m_lock);
        // A waiting call rings in slot 1 with its reference; a lone ringing
        // call holds no slot yet and is named by its line alone.
        int slot = m_nCalls >= 1 ? 1 : m_nCurrentSlot.load();
        sent = m_bRingIn[slot] && m_nCallReference[slot] != 0
                   ? SendStationOffHookMsgForCall(m_nLineInstance[slot], m_nCallReference[slot])
                   : SendStationOffHookMsg();
        if (sent) {
            theApp.Trace("CSkinny::AcceptCall - SendStationOffHookMsg OK");
            m_pFrame->BringToFront();
        } else {
            theApp.Trace("CSkinny::AcceptCall - SendStationOffHookMsg failed");
        }
    }
    theApp.Trace("CSkinny::AcceptCall - finished");
    return sent;
}

bool CSkinny::RejectCall() {
    std::lock_guard lock(m_lock);
    return SendStationOnHookMsg();
}

bool CSkinny::EndCall() {
    std::lock_guard lock(m_lock);
    if (m_nVoiceMailTimer != 0) {
        KillStationTimer(m_nVoiceMailTimer);
        m_nVoiceMailTimer = 0;
    }
    m_bGroupPickupPending = false;
    int current = m_nCurrentSlot;
    if (m_bConferenceMode && m_nCalls == 2) {
        SendStationOnHookMsg();
        SetConferenceMode(false, true);
        m_bConferenceLegPending = false;
        return false;
    }
    if (m_bConferenceMode && m_nCalls == 1) {
        SetConferenceMode(false, true);
        m_bConferenceLegPending = false;
        return false;
    }
    if (m_bTransferMode && m_nCalls == 2) {
        SendStationOnHookMsg();
        SetTransferMode(false, true);
        return false;
    }
    if (m_bOnHold[current]) {
        // A held call is resumed, not hung up.
        if (SendStationSoftKeyEventMsg(kSoftKeyResume)) SetOnHold(false, current, true);
        return false;
    }
    // A call that rings in and was not answered is refused.
    if (m_bOnHook[current]) return RejectCall();
    if (!SendStationOnHookMsg()) return false;
    // The on-hook flag just set keeps the CallManager's OnHook from
    // reporting the end again, so it is reported here, beside a second call too.
    if (m_bConnected[current]) RaiseCallEvent(kEventCallEnded, m_nCallReference[current]);
    return m_nCalls <= 1;
}

bool CSkinny::HoldResumeCall() {
    std::lock_guard lock(m_lock);
    if (m_bTransferMode) return false;
    int current = m_nCurrentSlot;
    if (m_nCalls == 1 && !m_bOnHold[current]) {
        if (!SendStationStimulusMsg(kStimulusHold, kStimulusInstance)) return false;
        m_bOnHold[current] = true;
        RaiseCallEvent(kEventHold, m_nCallReference[current]);
        return true;
    }
    if (m_nCalls == 2) {
        if (m_bOnHold[0])
            m_nCurrentSlot = 0;
        else if (m_bOnHold[1])
            m_nCurrentSlot = 1;
        current = m_nCurrentSlot;
    }
    if (!SendStationSoftKeyEventMsg(kSoftKeyResume)) return false;
    if (m_nCalls == 1) m_bOnHold[current] = false;
    RaiseCallEvent(kEventResume, m_nCallReference[current]);
    return false;
}

bool CSkinny::OnTransferButton() {
    std::lock_guard lock(m_lock);
    if (!m_bTransferMode) {
        if (m_bOnHold[m_nCurrentSlot]) return false;
        if (m_nCalls == 2) m_nCurrentSlot = 1 - m_nCurrentSlot;
        if (!SendStationStimulusMsg(kStimulusTransfer, kStimulusInstance) ||
            !SendStationOffHookMsg())
            return false;
        SetPromptText(theApp.GetString("idPromptEnterNumberFinishTX"));
        m_nDigitsAtTransfer = m_nDigitsSent;
        m_bTransferMode = true;
        m_bOnHold[0] = true;
        return true;
    }
    if (m_nDigitsSent == m_nDigitsAtTransfer) {
        // Nothing dialled since the first press: ask for the number again.
        SetPromptText(theApp.GetString("idPromptEnterNumberFinishTX"));
        return true;
    }
    m_nDigitsSent = 0;
    if (!SendStationStimulusMsg(kStimulusTransfer, kStimulusInstance)) return false;
    EndCall();
    m_bTransferMode = false;
    m_bOnHold[0] = false;
    return true;
}

bool CSkinny::TransferCallTo(const std::string& number) {
    std::lock_guard lock(m_lock);
    if (!m_bTransferMode && !m_bOnHold[m_nCurrentSlot]) {
        // The number is checked before the slot switches, so that a refused
        // request leaves the current slot as it was.
        if (number.empty()) {
            SetPromptText(theApp.GetString("idPromptEnterPhoneNumberFirst"));
            return false;
        }
        m_nCurrentSlot = 1 - m_nCurrentSlot;
        if (!SendStationStimulusMsg(kStimulusTransfer, kStimulusInstance) ||
            !SendStationOffHookMsg())
            return false;
        for (char c : number) PlayKeySound(c - '0');
        if (!SendDialDigits(number)) return false;
        m_bTransferMode = true;
        m_bOnHold[0] = true;
        return true;
    }
    if (m_bTransferMode) {
        if (!SendStationSoftKeyEventMsg(kSoftKeyTransfer)) return false;
        EndCall();
        m_bTransferMode = false;
        m_bOnHold[0] = false;
    }
    return m_bTransferMode;
}

bool CSkinny::ConferenceCall() {
    std::lock_guard lock(m_lock);
    if (m_bConferenceLegPending && m_nCalls > 1) return false;
    if (!SendStationSoftKeyEventMsg(kSoftKeyConference)) return false;
    bool wasOn = m_bConferenceMode;
    m_bConferenceMode = !wasOn;
    if (wasOn || m_nCalls != 1) {
        m_bConferenceLegPending = false;
        return true;
    }
    // Turned on with one call: the second leg goes off hook.
    if (!SendStationOffHookMsg()) return false;
    m_bConferenceLegPending = true;
    return true;
}

bool CSkinny::ParkCall() {
    std::lock_guard lock(m_lock);
    return SendStationSoftKeyEventMsg(kSoftKeyPark);
}

bool CSkinny::PickupCall() {
    std::lock_guard lock(m_lock);
    theApp.Trace("PickupCall");
    if (!SendStationOffHookMsg()) return false;
    // The pickup soft key follows with the dial tone (StartTone).
    m_bGroupPickupPending = true;
    NotifyStateChanged();
    return true;
}

bool CSkinny::CallVoiceMail() {
    std::lock_guard lock(m_lock);
    if (m_bTransferMode) return false;
    SendStationOffHookMsg();
    if (!SendStationStimulusMsg(kStimulusVoiceMail, kStimulusInstance)) return false;
    if (m_nVoiceMailTimer == 0) {
        // The request goes out once more 400 ms later.
        m_nVoiceMailTimer = kVoiceMailTimer;
        SetThreadTimer(
            kVoiceMailTimer, kVoiceMailRepeatMs, [this] { VoiceMailTimerProc(); }, false);
    }
    return true;
}

void CSkinny::VoiceMailTimerProc() {
    std::lock_guard lock(m_lock);
    // EndCall clears the id before its kill reaches this thread.
    if (m_nVoiceMailTimer == 0) return;
    KillThreadTimer(kVoiceMailTimer);
    m_nVoiceMailTimer = 0;
    SendStationOffHookMsg();
    SendStationStimulusMsg(kStimulusVoiceMail, kStimulusInstance);
}

bool CSkinny::SendDialDigits(const std::string& digits) {
    // Callers on the user-interface thread (the control API) hold no lock;
    // the recursive lock costs nothing to those that do.
    std::lock_guard lock(m_lock);
    for (char c : digits) {
        int button;
        if (c == '#')
            button = 15;
        else if (c == '*')
            button = 14;
        else if (c >= '0' && c <= '9')
            button = c - '0';
        else {
            theApp.Trace("Invalid phone number digit");
            return false;
        }
        if (!SendStationKeypadButtonMsg(button)) return false;
    }
    return true;
}

void CSkinny::SetForwardAll(bool on, const std::string& target) {
    std::unique_lock lock(m_lock);
    if (!on) {
        // The CallManager toggles forwarding off on the same stimulus.
        if (m_nForwardAllActive != 0)
            SendStationStimulusMsg(kStimulusForwardAll, kStimulusInstance);
        return;
    }
    if (m_nForwardAllActive == 0) {
        std::memset(m_szForwardAllTarget, 0, sizeof m_szForwardAllTarget);
        std::memcpy(m_szForwardAllTarget, target.data(),
                    std::min(target.size(), kMaxForwardTarget));
        if (!SendStationStimulusMsg(kStimulusForwardAll, kStimulusInstance)) return;
        // The target is dialled when the CallManager prompts for the number.
        m_bForwardAllPending = true;
        NotifyStateChanged();
        return;
    }
    if (target == m_szForwardAllNumber) return;
    // Another target: the view cancels the active forward first, then applies
    // the frame's flag and target anew. The view answers on its own thread,
    // which may be waiting for the station lock: it is not held meanwhile.
    lock.unlock();
    zarn::platform::SendMessage(m_hView, WM_FORWARD_ALL_CHANGED, 0, 1);
    lock.lock();
    m_nForwardAllActive = 0;
    m_pFrame->SetForwardAllFlag(false);
    SafePostMessage(m_hView, WM_FORWARD_ALL_CHANGED, 0, 0);
}
