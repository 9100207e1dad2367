// The two call slots, their queries and setters, the clock and duration
// texts, the call state machine and the slot side of the call log.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "CallLog.h"
#include "Skinny.h"
#include "StationMessages.h"
#include "ZarnApp.h"

using zarn::platform::WPARAM;

namespace {

constexpr uint32_t kDurationTimerId = CSkinny::kDurationTimerId;
constexpr int kDurationIntervalMs = 1000;

// Control API event codes of the call states.
constexpr int kEventOnHook = 5;
constexpr int kEventOffHook = 6;
constexpr int kEventRingOut = 8;
constexpr int kEventConnected = 9;
constexpr int kEventCallEnded = 10;
constexpr int kEventParked = 20;
// The soft key number FinishTransfer sends to complete a transfer.
constexpr int kSoftKeyTransfer = 3;

// Indexed directly by the state number of the message, so the order of the names matters. The
// table has 15 entries; OnCallStateMessage checks the size first and traces an empty name for 15
// and above.
const char* const kStateNames[] = {"TsIdle",         "TsOffHook",
                                   "TsOnHook",       "TsRingOut",
                                   "TsRingIn",       "TsConnected",
                                   "TsBusy",         "TsCongestion",
                                   "TsHold",         "TsCallWaiting",
                                   "TsCallTransfer", "TsCallPark",
                                   "TsProceed",      "TsCallRemoteMultiline",
                                   "TsInvalidNumber"};

// Fills in just the code and the call reference; callers add texts and numbers to the returned
// event before raising it.
StationEvent Event(int code, uint32_t callRef) {
    StationEvent event;
    event.code = code;
    event.callRef = callRef;
    return event;
}

}  // namespace

// Computed once: mktime reads the process's time-zone state, which other
// threads may be reading meanwhile.
time_t CSkinny::NotSetTime() {
    // The value marks a call time as not set and is compared with ==, so all code must take it
    // from here and not build its own. The static is initialised once, even when several threads
    // arrive together.
    static const time_t kNotSet = [] {
        std::tm tm{};
        // tm_year counts from 1900 and tm_mon from 0, so this is 1 February 1970, 00:00:00 local
        // time.
        tm.tm_year = 70;
        tm.tm_mon = 1;
        tm.tm_mday = 1;
        // A negative value lets mktime work out whether daylight saving applied on that date.
        tm.tm_isdst = -1;
        return mktime(&tm);
    }();
    return kNotSet;
}

// ---- queries ----------------------------------------------------------------

bool CSkinny::IsConnected() const {
    // During a transfer or a conference slot 0 is asked, whichever slot is current, because the
    // second call then occupies the current one. IsOnHold follows the same rule.
    int slot = (m_bTransferMode || m_bConferenceMode) ? 0 : m_nCurrentSlot.load();
    return m_bConnected[slot];
}

bool CSkinny::IsOnHold() const {
    int slot = (m_bTransferMode || m_bConferenceMode) ? 0 : m_nCurrentSlot.load();
    return m_bOnHold[slot];
}

// A ringing call is not counted in m_nCalls until it goes off hook or connects. So with one or
// more counted calls the ringing one is looked for in slot 1, otherwise in the current slot.
bool CSkinny::IsRingIn() const {
    return m_nCalls >= 1 ? m_bRingIn[1].load() : m_bRingIn[m_nCurrentSlot].load();
}

int CSkinny::GetCallState(int slot) const { return LockedAt(m_nCallState, slot); }

std::string CSkinny::GetRemoteNumber(int slot) const { return LockedAt(m_sRemoteNumber, slot); }

std::string CSkinny::GetRemoteName(int slot) const { return LockedAt(m_sRemoteName, slot); }

std::string CSkinny::GetLineText(int slot) const { return LockedAt(m_sLineText, slot); }

std::string CSkinny::GetStatusText() const { return Locked(m_sStatusText); }

std::string CSkinny::GetDateText() const { return Locked(m_sDateText); }

std::string CSkinny::GetCallDurationText() const { return Locked(m_sCallDuration); }

std::string CSkinny::GetCallLogResult(int slot) const { return LockedAt(m_sLogResult, slot); }

std::string CSkinny::GetCallLogDirection(int slot) const { return LockedAt(m_sLogDirection, slot); }

// ---- setters ----------------------------------------------------------------

void CSkinny::NotifyStateChanged() { SafePostMessage(m_hView, WM_SKINNY_STATE_CHANGED, 0, 0); }

// With post false the flag changes without a message to the view, so that a caller can change
// several flags and notify once, or not at all.
void CSkinny::SetTransferMode(bool value, bool post) {
    m_bTransferMode = value;
    if (post) NotifyStateChanged();
}

void CSkinny::SetConferenceMode(bool value, bool post) {
    m_bConferenceMode = value;
    if (post) NotifyStateChanged();
}

// Generates one setter per flag array. The slot is resolved first and range-checked after, so a
// bad slot changes nothing and posts nothing. The setters take no lock themselves; the flags are
// atomics, which makes a single write sound but not a group of writes.
#define ZARN_SLOT_FLAG_SETTER(Name, member)               \
    void CSkinny::Name(bool value, int slot, bool post) { \
        slot = SlotOrCurrent(slot);                       \
        if (!InSlot(slot)) return;                        \
        member[slot] = value;                             \
        if (post) NotifyStateChanged();                   \
    }
ZARN_SLOT_FLAG_SETTER(SetOnHold, m_bOnHold)
ZARN_SLOT_FLAG_SETTER(SetConnected, m_bConnected)
ZARN_SLOT_FLAG_SETTER(SetOnHook, m_bOnHook)
ZARN_SLOT_FLAG_SETTER(SetRingIn, m_bRingIn)
ZARN_SLOT_FLAG_SETTER(SetRingOut, m_bRingOut)
#undef ZARN_SLOT_FLAG_SETTER

bool CSkinny::ResetIdleSlot() {
    std::lock_guard lock(m_lock);
    // Both tests are needed: a call that is merely ringing leaves m_nCalls at 0. The lock is held
    // from this check to the last setter, so a state message cannot bring in a call between them.
    if (m_nCalls != 0 || IsRingIn()) return false;
    SetConnected(false, -1, false);
    SetOnHold(false, -1, false);
    SetTransferMode(false, false);
    SetConferenceMode(false, false);
    SetOnHook(true, -1, false);
    return true;
}

// Number and name are replaced under one lock, so code that holds the lock never finds the number
// of one call beside the name of another.
void CSkinny::SetRemoteParty(int slot, const std::string& number, const std::string& name) {
    if (!InSlot(slot)) return;
    std::lock_guard lock(m_lock);
    m_sRemoteNumber[slot] = number;
    m_sRemoteName[slot] = name;
}

// A dialled number takes precedence over the remote number when WriteCallLog builds its record,
// and it stays until the slot is cleared.
void CSkinny::SetDialedNumber(int slot, const std::string& number) {
    if (!InSlot(slot)) return;
    std::lock_guard lock(m_lock);
    m_sDialedNumber[slot] = number;
}

// The options change together under the lock that OnCallState holds, so a state message is handled
// with either all the old values or all the new ones.
void CSkinny::SetAnswerOptions(bool autoAnswer, int ringsBeforeAutoAnswer, bool doNotDisturb) {
    std::lock_guard lock(m_lock);
    m_bAutoAnswer = autoAnswer;
    m_nRingsBeforeAutoAnswer = ringsBeforeAutoAnswer;
    m_bDoNotDisturb = doNotDisturb;
}

// ---- clock and duration texts ------------------------------------------------

void CSkinny::UpdateClockText() {
    time_t now = time(nullptr);
    std::tm tm{};
    // The _r form fills the local tm and not the shared buffer of localtime, which another thread
    // could overwrite.
    localtime_r(&now, &tm);
    char text[32];
    // Day first, unlike OnDefineTimeDate: 5 March 2024, 09:07 gives "09:07 05/03/24" (tm_year is
    // 124, and 124 % 100 is 24).
    snprintf(text, sizeof text, "%02d:%02d %02d/%02d/%02d", tm.tm_hour, tm.tm_min, tm.tm_mday,
             tm.tm_mon + 1, tm.tm_year % 100);
    SetDateText(text);
}

void CSkinny::OnDefineTimeDate(const skinny::Message& message) {
    theApp.Trace("<-- StationDefineTimeDateID message");
    // The CallManager's date is shown month first; every part two digits.
    auto part = [](uint32_t value) { return value % 100; };
    uint32_t year = message.U32(4);
    char text[40];
    // Hour is read at offset 20, minute at 24, month at 8, day at 16 and year at 4. 5 March 2024,
    // 09:07 gives " 09:07 03/05/24", with a leading blank. The modulo keeps each part to two
    // digits whatever the message holds, so the text fits the buffer.
    snprintf(text, sizeof text, " %02u:%02u %02u/%02u/%02u", part(message.U32(20)),
             part(message.U32(24)), part(message.U32(8)), part(message.U32(16)),
             part(year >= 2000 ? year - 2000 : year));
    SetDateText(text);
}

// The timer's tick: works out the text under the lock and posts it to the view after releasing it.
void CSkinny::CallDurationTimerProc() {
    std::string text;
    {
        std::lock_guard lock(m_lock);
        if (!m_bDurationTimerOn) return;  // stopped; the kill is on its way
        // From slot 0's start; from the current slot's while slot 0's call
        // has not started (a second call connected beside one ringing out).
        int slot = m_tCallStart[0] != NotSetTime() ? 0 : m_nCurrentSlot.load();
        // Stays 0 when the chosen slot has no start time either; m_callStartedAt means nothing
        // until SetCallStartTime has run for the call.
        long long elapsed = 0;
        if (m_tCallStart[slot] != NotSetTime())
            elapsed = std::chrono::duration_cast<std::chrono::seconds>(MonotonicNow() -
                                                                       m_callStartedAt[slot])
                          .count();
        if (elapsed < 0) elapsed = 0;
        // The text is padded on the left as it gets shorter: 7 seconds give "     07", 65 give "
        // 1:05" and 754 give "12:34". There is no hours part, so an hour shows as "60:00".
        long long minutes = elapsed / 60, seconds = elapsed % 60;
        char buffer[40];
        if (minutes == 0)
            snprintf(buffer, sizeof buffer, "     %.2lld", seconds);
        else if (minutes < 10)
            snprintf(buffer, sizeof buffer, "  %lld:%.2lld", minutes, seconds);
        else
            snprintf(buffer, sizeof buffer, "%lld:%.2lld", minutes, seconds);
        // Keeps the member for GetCallDurationText and a local copy for the post, which happens
        // outside the lock.
        m_sCallDuration = text = buffer;
    }
    SafePostMessage(m_hView, WM_SKINNY_CALL_DURATION, 0, 0, text);
}

// Lock held.
void CSkinny::StopDurationTimer() {
    KillStationTimer(kDurationTimerId);
    m_nDurationTimer = 0;
    // A tick that is already waiting for the lock sees this flag and returns, so it cannot put a
    // duration back after the text is cleared.
    m_bDurationTimerOn = false;
    m_sCallDuration.clear();
    // The text is empty by now, which blanks the duration in the view.
    SafePostMessage(m_hView, WM_SKINNY_CALL_DURATION, 0, 0, m_sCallDuration);
}

// ---- call log values ----------------------------------------------------------

void CSkinny::SetCallStartTime(int slot) {
    if (!InSlot(slot)) return;
    std::lock_guard lock(m_lock);
    // Two clocks are read: the wall time goes into the call log, the monotonic time serves to
    // measure the duration. They must be set together, since the wall time also tells whether the
    // monotonic one is valid.
    m_tCallStart[slot] = time(nullptr);
    m_callStartedAt[slot] = MonotonicNow();
}

// The end is the start plus the time measured on the monotonic clock, so
// that a wall clock that steps meanwhile does not change the duration.
void CSkinny::SetCallEndTime(int slot) {
    if (!InSlot(slot)) return;
    std::lock_guard lock(m_lock);
    // Without a start there is nothing to measure from, so the end is simply the present wall
    // time.
    if (m_tCallStart[slot] == NotSetTime()) {
        m_tCallEnd[slot] = time(nullptr);
        return;
    }
    auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(MonotonicNow() - m_callStartedAt[slot])
            .count();
    // A call started at 1000 that lasted 42 seconds ends at 1042, even if the wall clock was set
    // back an hour during the call.
    m_tCallEnd[slot] = m_tCallStart[slot] + std::max<long long>(elapsed, 0);
}

void CSkinny::SetCallLogResult(int slot, const std::string& text) {
    if (!InSlot(slot)) return;
    std::lock_guard lock(m_lock);
    m_sLogResult[slot] = text;
}

void CSkinny::SetCallLogDirection(int slot, const std::string& text) {
    if (!InSlot(slot)) return;
    std::lock_guard lock(m_lock);
    m_sLogDirection[slot] = text;
}

void CSkinny::SetCallLogPath(const std::string& path) {
    std::lock_guard lock(m_lock);
    m_sCallLogPath = path;
}

// Takes its values from the slot as it stands, so it must run after SetCallEndTime and before
// ClearSlot. The lock stays held while the record is appended.
void CSkinny::WriteCallLog(int slot) {
    if (!InSlot(slot)) return;
    std::lock_guard lock(m_lock);
    CallLogRecord record;
    record.callReference = m_nCallReference[slot];
    // What the user dialled is logged when there is any; an inbound call without it falls back to
    // the remote number.
    record.number = m_sDialedNumber[slot].empty() ? m_sRemoteNumber[slot] : m_sDialedNumber[slot];
    record.direction = m_sLogDirection[slot];
    record.start = m_tCallStart[slot];
    record.end = m_tCallEnd[slot];
    record.result = m_sLogResult[slot];
    CCallLog::Append(record, m_sCallLogPath.empty() ? CCallLog::DefaultPath() : m_sCallLogPath);
}

// ---- slots --------------------------------------------------------------------

// Frees a slot and everything its call left: parties, dialled number, times,
// call log values and flags. Lock held.
void CSkinny::ClearSlot(int slot) {
    // A reference of 0 marks the slot as free. Ring flags, line text and line instance are not
    // touched here; the callers deal with those they need to reset.
    m_nCallReference[slot] = 0;
    m_sRemoteNumber[slot].clear();
    m_sRemoteName[slot].clear();
    m_sDialedNumber[slot].clear();
    // The times must become NotSetTime, not 0: the next call in this slot gets its start time only
    // if this test value is found. It also makes the old m_callStartedAt unused.
    m_tCallStart[slot] = m_tCallEnd[slot] = NotSetTime();
    m_sLogResult[slot].clear();
    m_sLogDirection[slot].clear();
    m_nCallState[slot] = TsOnHook;
    m_bConnected[slot] = false;
    m_bOnHook[slot] = true;
    m_bOnHold[slot] = false;
}

// The slot-1 call takes slot 0 after the slot-0 call ended. Lock held.
void CSkinny::MoveSlot1To0() {
    // The explicit load is needed because one atomic cannot be assigned from another.
    m_nCallReference[0] = m_nCallReference[1].load();
    m_nLineInstance[0] = m_nLineInstance[1];
    m_sLineText[0] = m_sLineText[1];
    m_sRemoteNumber[0] = m_sRemoteNumber[1];
    m_sRemoteName[0] = m_sRemoteName[1];
    m_sDialedNumber[0] = m_sDialedNumber[1];
    m_bConnected[0] = m_bConnected[1].load();
    m_nCallState[0] = m_nCallState[1];
    m_bOnHook[0] = m_bOnHook[1].load();
    m_bOnHold[0] = m_bOnHold[1].load();
    m_bRingIn[0] = m_bRingIn[1].load();
    m_bRingOut[0] = m_bRingOut[1].load();
    m_tCallStart[0] = m_tCallStart[1];
    m_tCallEnd[0] = m_tCallEnd[1];
    // Moved along with m_tCallStart, so the duration goes on from the call's real start and does
    // not begin again in slot 0.
    m_callStartedAt[0] = m_callStartedAt[1];
    m_sLogResult[0] = m_sLogResult[1];
    m_sLogDirection[0] = m_sLogDirection[1];
    std::string line = m_sLineText[0];
    // Must come after the copies above, since it wipes what they read.
    ClearSlot(1);
    m_bRingIn[1] = m_bRingOut[1] = false;
    SetLineText(line, 0);
    SetLineText("", 1);
}

bool CSkinny::FinishTransfer() {
    std::lock_guard lock(m_lock);
    if (!m_bTransferMode) return false;
    // The order on the wire is off hook, on hook, then the transfer soft key. If the soft key
    // cannot be sent, the method returns false with transfer mode and hold still set and raises no
    // event.
    SendStationOffHookMsg();
    SendStationOnHookMsg();
    if (!SendStationSoftKeyEventMsg(kSoftKeyTransfer)) return false;
    m_bOnHold[0] = false;
    m_bTransferMode = false;
    RaiseEvent(Event(16, m_nCallReference[0]));
    return true;
}

// ---- the state machine -----------------------------------------------------------

void CSkinny::OnCallStateMessage(const skinny::Message& message) {
    // The state is at offset 4, the line instance at 8 and the call reference at 12.
    uint32_t state = message.U32(4);
    uint32_t lineInstance = message.U32(8);
    uint32_t callRef = message.U32(12);
    // OnCallState and several helpers take the same lock again on this thread, so m_lock has to be
    // recursive.
    std::lock_guard lock(m_lock);
    // The slot the state machine gives the call: its own, else the first
    // free one; a new call's first state belongs to the slot it will take.
    uint32_t ref0 = m_nCallReference[0], ref1 = m_nCallReference[1];
    // With slot 0 holding call 7 and slot 1 free, call 7 gives slot 0 and a new call 9 gives slot
    // 1. When both slots belong to other calls the result is slot 0.
    int slot = callRef == ref0 ? 0 : callRef == ref1 ? 1 : ref0 == 0 ? 0 : ref1 == 0 ? 1 : 0;
    // Recorded before the state machine runs, because its connected case reads the value back to
    // decide whether to raise the event.
    m_nCallState[slot] = static_cast<int>(state);
    // Remote-in-use is the state machine's to set, after its line text and
    // never while this phone holds the connected call.
    theApp.TraceF(
        "<-- StationCallStateMessageID: callState = %u [%s], lineInstance = %u, "
        "callRef = %u",
        state, state < std::size(kStateNames) ? kStateNames[state] : "", lineInstance, callRef);
    OnCallState(static_cast<int>(state), callRef, lineInstance);
    // The references are read afresh: OnCallState may have given the call a slot, moved it or
    // cleared it. A call that holds no slot, such as a first one still ringing, stores no line
    // instance yet.
    if (callRef == m_nCallReference[0])
        m_nLineInstance[0] = lineInstance;
    else if (callRef == m_nCallReference[1])
        m_nLineInstance[1] = lineInstance;
}

void CSkinny::OnCallState(int state, uint32_t callRef, uint32_t lineInstance) {
    std::lock_guard lock(m_lock);
    IStationHost& host = Host();
    // The references as they were on entry. The cases below compare against these copies even
    // after they have stored a new reference.
    uint32_t ref0 = m_nCallReference[0], ref1 = m_nCallReference[1];
    // A first guess that some cases refine: slot 1 for the call already there, or for an unknown
    // call when slot 0 is taken and slot 1 is free; slot 0 otherwise.
    int slot = (callRef == ref1 || (callRef != ref0 && ref0 != 0 && ref1 == 0)) ? 1 : 0;

    switch (state) {
        case TsOffHook: {
            // A known call only becomes current; a new one takes the first free slot and is
            // counted. A repeated off-hook state therefore does not raise m_nCalls again.
            if (callRef == ref0) {
                slot = 0;
                m_nCurrentSlot = 0;
            } else if (callRef == ref1) {
                slot = 1;
                m_nCurrentSlot = 1;
            } else if (ref0 == 0) {
                slot = 0;
                m_nCallReference[0] = callRef;
                m_nCurrentSlot = 0;
                ++m_nCalls;
            } else if (ref1 == 0) {
                slot = 1;
                m_nCallReference[1] = callRef;
                m_nCurrentSlot = 1;
                ++m_nCalls;
            } else {
                slot = 0;
            }
            m_nCalls = std::min(m_nCalls.load(), 2);
            m_bConferenceLegPending = false;
            SetOnHook(false, slot, true);
            // The event carries the connected and ringing flags as they were before this state, so
            // it has to be raised before the ring flag is cleared below.
            StationEvent event = Event(kEventOffHook, callRef);
            event.number2 = m_bConnected[slot];
            event.number3 = m_bRingIn[slot];
            RaiseEvent(event);
            // Off hook answers a ringing call: a later CallInfo is no new one.
            m_bRingIn[slot] = false;
            break;
        }
        case TsOnHook: {
            host.HideCallBalloon();
            host.StopBalloonTimer();
            // Recounted from the references, not decremented: if both slots were taken one call
            // remains, otherwise none. A call in neither slot was never counted and leaves the
            // number alone.
            if (callRef == ref0 || callRef == ref1) m_nCalls = (ref0 != 0 && ref1 != 0) ? 1 : 0;
            SetPromptText("");
            m_bConferenceLegPending = false;
            m_bRingOut[slot] = m_bRingIn[slot] = false;
            // A call that rang and was never answered holds no slot yet: it
            // ends in the slot it was shown in and is logged with its reference.
            if (m_nCallReference[slot] == 0) m_nCallReference[slot] = callRef;
            // A call that never connected gets its start here, right before its end, and so is
            // logged with a duration of zero. Start, end, log and ClearSlot must keep this order.
            if (m_tCallStart[slot] == NotSetTime()) SetCallStartTime(slot);
            SetCallEndTime(slot);
            WriteCallLog(slot);
            // The ended call's own slot: the current one may be a call that
            // rings in meanwhile (and is on hook).
            if (!m_bOnHook[slot]) RaiseEvent(Event(kEventCallEnded, callRef));
            // A call whose slot was off hook raises the call-ended event first and then this one;
            // a call that never left the hook raises this one alone.
            RaiseEvent(Event(kEventOnHook, callRef));

            // Compares with the current references, not the copies from entry, since an unanswered
            // call may have been given its slot a few lines above.
            if (callRef == m_nCallReference[1]) {
                ClearSlot(1);
                SetLineText("", 1);
                m_nCurrentSlot = 0;
            } else if (callRef == m_nCallReference[0]) {
                ClearSlot(0);
                m_nCurrentSlot = 0;
                SetLineText("", 0);
                // Keeps a single remaining call in slot 0, which the steps below rely on when they
                // look at index 0.
                if (m_nCallReference[1] != 0) MoveSlot1To0();
            }

            if (m_nCalls == 1) {
                if (m_bConferenceMode) {
                    m_bConferenceMode = false;
                    // The remaining call is off hook but neither ringing out nor connected, so it
                    // never got as far as the other party; it is hung up with the conference.
                    if (m_nCallReference[0] != 0 && !m_bOnHook[0] && !m_bRingOut[0] &&
                        !m_bConnected[0])
                        SendStationOnHookMsg();
                }
                if (m_bTransferMode) {
                    FinishTransfer();
                    // Cleared here as well, because FinishTransfer leaves the mode set when the
                    // soft key cannot be sent.
                    m_bTransferMode = false;
                    m_bOnHook[0] = false;
                }
            } else if (m_nCalls == 0) {
                // With no counted call IsRingIn looks at the current slot, now 0, so the ring flag
                // and line text of slot 1 have to move there or the ringing call would no longer
                // show.
                if (m_bRingIn[1]) {
                    m_nCurrentSlot = 0;
                    m_bRingIn[0] = true;
                    m_bRingIn[1] = false;
                    SetLineText(m_sLineText[1], 0);
                    SetLineText("", 1);
                } else {
                    SetLineText("", 0);
                }
                m_bConferenceMode = false;
                m_bRemoteInUse = false;
            }
            // Puts back the prompt cleared at the start of this case for a call that remains. The
            // hold prompt comes second, so it wins for a call that is both connected and held.
            if (m_bConnected[0]) SetPromptText(theApp.GetString("idPromptConnected"));
            if (m_bOnHold[0]) SetPromptText(theApp.GetString("idPromptHold"));
            NotifyStateChanged();
            if (m_bDurationTimerOn) StopDurationTimer();
            break;
        }
        case TsRingOut: {
            host.SetAudioRoute();
            OnSetRinger(4);  // the alerting tone
            SetRingOut(true, slot, true);
            m_sLogDirection[slot] = "Outbound";
            // Provisional: connecting turns it into "Completed" and a busy state into "Busy". It
            // is set only when empty, so a repeated ring-out keeps an earlier result.
            if (m_sLogResult[slot].empty()) m_sLogResult[slot] = "Incomplete";
            StationEvent event = Event(kEventRingOut, callRef);
            event.text2 = m_sRemoteNumber[slot];
            RaiseEvent(event);
            SafePostMessage(m_hView, WM_SKINNY_OUTGOING_NUMBER, 0, 0, m_sRemoteNumber[slot]);
            break;
        }
        case TsRingIn: {
            if (m_bDoNotDisturb) {
                SendStationOnHookMsgForCall(lineInstance, callRef);  // refused at once
            } else {
                SetRingIn(true, slot, true);
                host.SignalIncomingCall();
                // A second call takes slot 1 and its reference at once, while a first call gets no
                // reference until it goes off hook, connects or ends. m_nCalls does not change in
                // either case.
                if (ref0 != 0 && callRef != ref0) {
                    slot = 1;
                    m_nCallReference[1] = callRef;
                    m_nCurrentSlot = 1;
                }
            }
            m_sLogDirection[slot] = "Inbound";
            // Stands unless the call is connected, which makes it "Answered", or is taken on
            // another device, which clears it.
            m_sLogResult[slot] = "Missed";
            if (m_bAutoAnswer && m_nRingsBeforeAutoAnswer == 0)
                SafePostMessage(m_hView, WM_ACCEPT_CALL, 0, 0);
            break;
        }
        case TsConnected: {
            theApp.Trace("TsConnected");
            host.SetAudioRoute();
            host.HideCallBalloon();
            host.StopBalloonTimer();
            // Only the first connect sets the start. Coming back from hold arrives here again and
            // must not restart the duration.
            if (m_tCallStart[slot] == NotSetTime()) SetCallStartTime(slot);
            if (m_sLogDirection[slot] == "Inbound") m_sLogResult[slot] = "Answered";
            if (m_sLogDirection[slot] == "Outbound") m_sLogResult[slot] = "Completed";
            // The count is set from the occupied slots rather than incremented, because the call
            // was usually counted already when it went off hook.
            if (callRef == ref0) {
                slot = 0;
                m_nCurrentSlot = 0;
                m_nCalls = ref1 != 0 ? 2 : 1;
            } else if (callRef == ref1) {
                slot = 1;
                m_nCurrentSlot = 1;
                m_nCalls = ref0 != 0 ? 2 : 1;
            } else if (ref0 == 0) {
                slot = 0;
                m_nCallReference[0] = callRef;
                m_nCurrentSlot = 0;
                m_nCalls = 1;
            } else if (ref1 == 0) {
                slot = 1;
                m_nCallReference[1] = callRef;
                m_nCurrentSlot = 1;
                m_nCalls = 2;
            } else {
                m_nCalls = std::min(m_nCalls.load(), 2);
            }
            m_bRingOut[slot] = m_bRingIn[slot] = m_bOnHook[slot] = false;
            if (m_pSounds && m_pSounds->IsPlaying()) m_pSounds->Stop();
            if (!m_bDoNotDisturb) {
                m_nCurrentSlot = slot;
                std::string line = "Connected " + m_sRemoteNumber[slot];
                if (!m_sRemoteName[slot].empty()) line += "(" + m_sRemoteName[slot] + ")";
                SetLineText(line, slot);
                m_bConnected[slot] = true;
                m_nCallState[m_nCurrentSlot] = TsConnected;
                m_bOnHold[slot] = false;
                // A transfer needs two calls; with one left the mode would make FinishTransfer act
                // on a transfer that no longer exists.
                if (m_nCalls == 1) m_bTransferMode = false;
                NotifyStateChanged();
                // One timer serves both slots, so a second call that connects leaves the running
                // one alone.
                if (!m_bDurationTimerOn) {
                    StartStationTimer(kDurationTimerId, kDurationIntervalMs,
                                      &CSkinny::CallDurationTimerProc);
                    m_nDurationTimer = kDurationTimerId;
                    m_bDurationTimerOn = true;
                }
            }
            int current = m_nCurrentSlot;
            theApp.TraceF("m_nCallState[%d] = %d", current, m_nCallState[current]);
            if (m_nCallState[current] == TsConnected) {
                theApp.Trace("Raising Event: EVENT_CONNECTED");
                StationEvent event = Event(kEventConnected, callRef);
                event.text2 = m_sRemoteNumber[slot];
                event.text3 = m_sRemoteName[slot];
                RaiseEvent(event);
            }
            FlushMedia();
            break;
        }
        case TsBusy:
            // An inbound call keeps its own result; busy describes the outcome of a call made from
            // here.
            if (m_sLogDirection[slot] == "Outbound") m_sLogResult[slot] = "Busy";
            SetLineText("Line busy", slot);
            break;
        case TsCongestion:
            if (m_sLogDirection[slot] == "Outbound") m_sLogResult[slot] = "Busy";
            break;
        case TsHold:
            if (m_nCalls == 0) {
                // A held call the station did not know.
                m_nCurrentSlot = 0;
                m_nCalls = 1;
                m_nCallReference[0] = callRef;
                // The slot is filled in as if the call had been connected and then held: counted,
                // off hook, and both connected and on hold.
                m_bRingIn[0] = m_bRingOut[0] = m_bOnHook[0] = false;
                m_bConnected[0] = m_bOnHold[0] = true;
                m_nCallState[0] = TsHold;
                slot = 0;
            }
            // Must precede the line texts below, which this mark would freeze.
            m_bRemoteInUse = false;
            if (m_bTransferMode) {
                SetLineText(theApp.GetString("idPromptCallTransfer"), slot);
                SetPromptText(theApp.GetString("idPromptEnterNumberFinishTX"));
            } else {
                SetLineText(theApp.GetString("idPromptCallOnHold"), slot);
            }
            SetOnHold(true, slot, true);
            break;
        case TsCallWaiting:
            SetLineText(theApp.GetString("idPromptCallWaiting"), slot);
            break;
        case TsCallTransfer:
            SetLineText(theApp.GetString("idPromptCallTransfer"), slot);
            break;
        case TsCallPark:
            RaiseEvent(Event(kEventParked, callRef));
            break;
        case TsCallRemoteMultiline:
            // An active call on this phone, not on hold, takes precedence: the state then changes
            // neither the line text nor the slots.
            if (IsConnected() && !m_bOnHold[0]) break;
            // The text goes up before the mark that freezes the line texts.
            m_bRemoteInUse = false;
            SetLineText(theApp.GetString("idPromptRemoteInUse"), slot);
            m_bRemoteInUse = true;
            if (m_nCalls > 0) {
                // The call is now in use elsewhere, so slot 0 is released and the count returns to
                // 0. The log values stay, apart from a "Missed" result, which is removed below.
                m_nCallReference[0] = 0;
                m_bConnected[0] = m_bOnHold[0] = m_bRingIn[0] = m_bRingOut[0] = false;
                m_nCallState[0] = TsIdle;
                m_nCurrentSlot = 0;
                m_nCalls = 0;
                slot = 0;
            }
            NotifyStateChanged();
            // A call taken on another device is not missed.
            if (m_sLogResult[slot] == "Missed") m_sLogResult[slot].clear();
            break;
        case TsInvalidNumber:
            SetLineText("Invalid number", slot);
            break;
        // TsIdle, TsProceed and unknown numbers need no action here; OnCallStateMessage has
        // already recorded and traced them.
        default:
            break;
    }
}
