// Handlers of the call-plane messages: tones, ringer, lamps, call
// information, forwarding, display texts, prompts, notifications and dialled
// numbers. All run on the receive thread; field offsets count from the
// message id, and every read is bounded by the message (Message accessors).
#include <strings.h>

#include <algorithm>
#include <cctype>

#include "Skinny.h"
#include "SkinnyLabels.h"
#include "StationMessages.h"
#include "ZarnApp.h"

namespace {

constexpr int kToneDial = 33;
constexpr uint32_t kStimulusVoiceMail = 15;
constexpr uint32_t kSoftKeyGroupPickup = 18;
constexpr uint32_t kCallTypeInbound = 1;
constexpr uint32_t kCallTypeOutbound = 2;
constexpr int kDeviceTypeShowsParty = 6;
constexpr int kEventIncomingCall = 7;

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// A display text as shown: label codes become the language file's texts;
// unknown ones are dropped with a trace line.
std::string Shown(const std::string& raw) {
    return skinny::ExpandLabels(
        raw, [](const std::string& key) { return theApp.GetString(key); },
        [](int label) {
            if (label < 0)
                theApp.Trace("CSkinny - display text ends inside a label code; dropped");
            else
                theApp.TraceF("CSkinny - unknown label code 0x%02X dropped", label);
        });
}

// The text of a display message: it runs to the first NUL or the message end.
std::string TextToEnd(const skinny::Message& message, size_t offset) {
    return Shown(message.Text(offset, message.Length()));
}

}  // namespace

// 0x82: 4 tone.
void CSkinny::OnStartTone(const skinny::Message& message) {
    int tone = static_cast<int>(message.U32(4));
    {
        std::lock_guard lock(m_lock);
        m_nTone = tone;
    }
    theApp.TraceF("<-- StationStartToneMessageID, m_nTone = %d", tone);
    PlayTone(tone);
    std::lock_guard lock(m_lock);
    if (m_bGroupPickupPending && tone == kToneDial) {
        // The pickup waits for the dial tone of the OffHook that PickupCall sent.
        theApp.Trace("Group Pickiup is pending, sending SkGrpCallPickUp softkey");
        SendStationSoftKeyEventMsg(kSoftKeyGroupPickup);
        m_bGroupPickupPending = false;
        NotifyStateChanged();
    }
}

// 0x83.
void CSkinny::OnStopTone(const skinny::Message&) {
    std::lock_guard lock(m_lock);
    if (m_pSounds && m_pSounds->IsPlaying()) m_pSounds->Stop();
}

// 0x85: 4 ring mode.
void CSkinny::OnSetRingerMessage(const skinny::Message& message) {
    std::lock_guard lock(m_lock);
    OnSetRinger(static_cast<int>(message.U32(4)));
}

// 0x86: 4 stimulus; 8 stimulus instance; 12 lamp mode.
void CSkinny::OnSetLamp(const skinny::Message& message) {
    std::lock_guard lock(m_lock);
    uint32_t stimulus = message.U32(4);
    uint32_t lampMode = message.U32(12);
    theApp.TraceF("<-- StationSetLampMessageID: lampMode = %d, stimulusInstance = %d",
                  static_cast<int>(lampMode), static_cast<int>(message.U32(8)));
    if (stimulus != kStimulusVoiceMail) return;
    if (lampMode == 1) {
        m_bVoiceMailWaiting = false;
        theApp.Trace("SsVoiceMail: off");
    } else if (lampMode == 2) {
        m_bVoiceMailWaiting = true;
        theApp.Trace("SsVoiceMail: on");
    }
    NotifyStateChanged();
}

// 0x8F: 4 char[40] calling party name; 44 char[24] calling party; 68
// char[40] called party name; 108 char[24] called party; 132 line instance;
// 136 call reference; 140 call type; 144 char[40] first-called party name;
// 184 char[24] first-called party.
void CSkinny::OnCallInfo(const skinny::Message& message) {
    std::string callingName = message.Text(4, 40), calling = message.Text(44, 24);
    std::string calledName = message.Text(68, 40), called = message.Text(108, 24);
    uint32_t callRef = message.U32(136), callType = message.U32(140);
    std::string firstCalledName = message.Text(144, 40), firstCalled = message.Text(184, 24);

    std::lock_guard lock(m_lock);
    int slot;
    if (m_nCallReference[1] == callRef)
        slot = 1;
    else if (m_nCallReference[0] == callRef)
        slot = 0;
    else if (m_nCallReference[0] == 0)
        slot = 0;
    else if (m_nCallReference[1] == 0)
        slot = 1;
    else
        slot = 0;

    if (callType == kCallTypeInbound) {
        m_sRemoteName[slot] = callingName.empty() ? calling : callingName;
        m_sRemoteNumber[slot] = calling;
    } else if (callType == kCallTypeOutbound) {
        m_sRemoteName[slot] = calledName;
        m_sRemoteNumber[slot] = called;
        m_sLogDirection[slot] = "Outbound";
        if (m_sLogResult[slot].empty()) m_sLogResult[slot] = "Incomplete";
        std::string line = "Calling " + called;
        if (!calledName.empty()) line += "(" + calledName + ")";
        SetLineText(line, slot);
    } else {
        // A forwarded call: the party dialled before forwarding.
        m_sRemoteName[slot] = firstCalledName;
        m_sRemoteNumber[slot] = firstCalled;
    }
    if (m_sRemoteName[slot] == "Conference" && Contains(m_sLineText[0], "Connected"))
        SetLineText("Connected (Conference)", 0);
    if (Contains(m_sPromptText, "From")) SetLineText("From ", slot);
    if (callType == kCallTypeInbound && m_bRingIn[slot]) {
        StationEvent event;
        event.code = kEventIncomingCall;
        event.callRef = callRef;
        event.text2 = m_sRemoteNumber[slot];
        event.text3 = m_sRemoteName[slot];
        RaiseEvent(event);
    }
    theApp.TraceF(
        "<-- StationCallInfoMessageID: \n    Calling Party Name: %s\n    Calling Party: %s\n    "
        "Called Party Name: %s\n    Called Party: %s",
        callingName.c_str(), calling.c_str(), calledName.c_str(), called.c_str());
    if (m_nDeviceType == kDeviceTypeShowsParty) {
        const std::string& party =
            m_sRemoteName[slot].empty() ? m_sRemoteNumber[slot] : m_sRemoteName[slot];
        if (IsConnected())
            SetLineText("Connected " + party, slot);
        else if (callType == kCallTypeInbound)
            SetLineText("From " + party, slot);
    }
}

// 0x90: 12 forward-all active; 16 char[24] forward-all number.
void CSkinny::OnForwardStat(const skinny::Message& message) {
    theApp.Trace("<-- StationForwardStatMessageID message");
    std::lock_guard lock(m_lock);
    m_nForwardAllActive = message.U32(12);
    std::string number = message.Text(16, 23);
    std::memset(m_szForwardAllNumber, 0, sizeof m_szForwardAllNumber);
    std::memcpy(m_szForwardAllNumber, number.data(), number.size());
    m_pFrame->SetForwardAllFlag(m_nForwardAllActive != 0);
    if (m_nForwardAllActive != 0) m_pFrame->SetForwardAllTarget(number);
    NotifyStateChanged();
}

// 0x99: 4 text.
void CSkinny::OnDisplayText(const skinny::Message& message) {
    std::string text = TextToEnd(message, 4);
    if (text.rfind("Parked at", 0) == 0) {
        // Shown once as the prompt by the next DisplayPromptStatus.
        std::lock_guard lock(m_lock);
        m_bParkedTextPending = true;
        m_sParkedText = text;
    } else {
        SetStatusText(text);
    }
    theApp.TraceF("<-- StationDisplayTextMessageID: [%s]", text.c_str());
}

// 0x112: 4 time-out; 8 char[32] prompt; 40 line instance; 44 call reference.
void CSkinny::OnDisplayPromptStatus(const skinny::Message& message) {
    theApp.Trace("<-- StationDisplayPromptStatusMessageID");
    std::lock_guard lock(m_lock);
    if (m_bRemoteInUse) return;
    std::string prompt = Shown(message.Text(8, 32));
    if (!m_bStatusShown) SetStatusText(m_sStatusText);
    if (Contains(prompt, "ITS")) {
        m_bIsCME = true;
        m_sIdlePrompt = "ITS";
    }
    std::string lower = Lower(prompt);
    if (Contains(lower, "enter number")) {
        if (m_bTransferMode)
            SetPromptText(theApp.GetString("idPromptEnterNumberFinishTX"));
        else if (m_bConferenceMode)
            SetPromptText(theApp.GetString("idPromptStartConference"));
        else
            SetPromptText(m_sIdlePrompt);
        if (m_bForwardAllPending) {
            // The CallManager asks for the forward target that SetForwardAll keeps.
            m_bForwardAllPending = false;
            SendDialDigits(m_szForwardAllTarget);
            theApp.Trace("*****Dialed number here");
        }
    } else if (Contains(lower, "forwarded")) {
        m_nForwardAllActive = 1;
        m_pFrame->SetForwardAllFlag(true);
        SetPromptText(prompt);
        NotifyStateChanged();
    } else if (m_bParkedTextPending) {
        SetPromptText(m_sParkedText);
        m_bParkedTextPending = false;
        m_sParkedText.clear();
    } else if (Contains(lower, "your current options")) {
        SetPromptText(theApp.GetString("idPromptYourCurrentOptions"));
    } else {
        std::string shown = prompt;
        if (strcasecmp(prompt.c_str(), "Connected") == 0 && IsMuted()) shown += " (Muted)";
        SetPromptText(shown);
        if (Contains(lower, "in use remotely")) m_bRemoteInUse = true;
        NotifyStateChanged();
    }
    theApp.TraceF("<-- DisplayPromptStatus message: %s", prompt.c_str());
}

// 0x113.
void CSkinny::OnClearPromptStatus(const skinny::Message&) {
    std::string idle;
    {
        std::lock_guard lock(m_lock);
        idle = m_sIdlePrompt;
    }
    SetPromptText(m_bRemoteInUse ? theApp.GetString("idPromptRemoteInUse") : idle);
    theApp.Trace("<-- StationClearPromptStatusMessageID");
}

// 0x114: 4 time-out; 8 char[32] text.
void CSkinny::OnDisplayNotify(const skinny::Message& message) {
    std::string text = Shown(message.Text(8, 32));
    {
        std::lock_guard lock(m_lock);
        if (text.rfind("From ", 0) == 0 && m_nCalls == 1)
            SetLineText(text, 1);
        else
            SetLineText(text, m_nCurrentSlot);
        if (Contains(text, "Parked At") && !m_bParkedHold) {
            // Shown first, then held against other prompts for 10 s.
            SetPromptText(text);
            m_bParkedHold = true;
            SetThreadTimer(
                kParkedNotifyTimer, kParkedNotifyMs, [this] { ParkedNotifyTimerProc(); }, false);
        }
    }
    theApp.TraceF("<-- StationDisplayNotifyMessageID: [%s]", text.c_str());
}

void CSkinny::ParkedNotifyTimerProc() {
    {
        std::lock_guard lock(m_lock);
        m_bParkedHold = false;
    }
    KillThreadTimer(kParkedNotifyTimer);
    SetPromptText("");
}

// 0x115.
void CSkinny::OnClearNotify(const skinny::Message&) {
    {
        std::lock_guard lock(m_lock);
        if (!(m_nCalls == 1 && IsRingIn())) SetLineText("", m_nCurrentSlot);
    }
    theApp.Trace("<-- StationClearNotifyMessageID");
}

// 0x120: 4 time-out; 8 priority; 12 char[32] text. The notice is shown as
// the prompt until ClearPriNotify or the next prompt.
void CSkinny::OnDisplayPriNotify(const skinny::Message& message) {
    std::string text = Shown(message.Text(12, 32));
    theApp.TraceF("<-- StationDisplayPriNotifyMessageID: [%s], priority %u", text.c_str(),
                  message.U32(8));
    std::lock_guard lock(m_lock);
    SetPromptText(text);
    m_sPriNotifyPrompt = m_sPromptText;
}

// 0x121: 4 priority. Takes down the notice, unless another prompt replaced it.
void CSkinny::OnClearPriNotify(const skinny::Message& message) {
    theApp.TraceF("<-- StationClearPriNotifyMessageID, priority %u", message.U32(4));
    std::lock_guard lock(m_lock);
    bool shown = !m_sPriNotifyPrompt.empty() && m_sPromptText == m_sPriNotifyPrompt;
    m_sPriNotifyPrompt.clear();
    if (shown) SetPromptText(m_sIdlePrompt);
}

// 0x116: 4 line instance.
void CSkinny::OnActivateCallPlane(const skinny::Message& message) {
    std::lock_guard lock(m_lock);
    m_nLineInstance[0] = message.U32(4);
}

// 0x11D: 4 char[24] number; 28 line instance; 32 call reference.
void CSkinny::OnDialedNumber(const skinny::Message& message) {
    theApp.Trace("<-- StationDialedNumberMessageID");
    theApp.Trace("StationDialedNumberMessage: ");
    std::string number = message.Text(4, 24);
    uint32_t callRef = message.U32(32);
    std::lock_guard lock(m_lock);
    if (m_nCallReference[0] == callRef)
        m_sDialedNumber[0] = number;
    else if (m_nCallReference[1] == callRef)
        m_sDialedNumber[1] = number;
}

// ---- services, queries and seams ----

void CSkinny::SetStationFrame(IStationFrame* frame) {
    std::lock_guard lock(m_lock);
    m_pFrame = frame ? frame : &NoStationFrame();
}

std::string CSkinny::GetForwardAllNumber() const {
    std::lock_guard lock(m_lock);
    return m_szForwardAllNumber;
}

std::string CSkinny::GetDialedNumber(int slot) const {
    std::lock_guard lock(m_lock);
    return InSlot(slot) ? m_sDialedNumber[slot] : std::string();
}

uint32_t CSkinny::GetLineInstance(int slot) const {
    std::lock_guard lock(m_lock);
    return InSlot(slot) ? m_nLineInstance[slot] : 0;
}

int CSkinny::GetTone() const {
    std::lock_guard lock(m_lock);
    return m_nTone;
}

bool CSkinny::WaitReceiveIdle(int timeoutMs) {
    auto done = std::make_shared<zarn::platform::Event>(zarn::platform::Event::Mode::Manual);
    // The task reads what already arrived; the barrier is a timer due now
    // with the highest id, so that every timer already due runs before it.
    bool posted = m_receiveLoop.Post([this, done] {
        OnSocketReady(0);
        m_receiveLoop.SetTimer(
            kIdleBarrierTimer, zarn::platform::Millis(0), [done] { done->Set(); }, false);
    });
    return posted && done->Wait(timeoutMs);
}

void CSkinny::SetSlotFlags(int slot, bool onHook, bool onHold, bool ringIn, bool ringOut) {
    if (!InSlot(slot)) return;
    std::lock_guard lock(m_lock);
    m_bOnHook[slot] = onHook;
    m_bOnHold[slot] = onHold;
    m_bRingIn[slot] = ringIn;
    m_bRingOut[slot] = ringOut;
}

void CSkinny::SetModes(bool transfer, bool conference) {
    std::lock_guard lock(m_lock);
    m_bTransferMode = transfer;
    m_bConferenceMode = conference;
}
