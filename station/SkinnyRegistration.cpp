// Registration with the CallManager, the registration exchange, the
// keepalive, Unregister, Reset and ResetSkinny.
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>

#include "NetworkServices.h"
#include "RegistryKey.h"
#include "Settings.h"
#include "Skinny.h"
#include "StationMessages.h"
#include "ZarnApp.h"

using zarn::platform::WPARAM;

namespace {

constexpr uint32_t kKeepAliveTimerId = CSkinny::kKeepAliveTimerId;
constexpr uint32_t kDurationTimerId = CSkinny::kDurationTimerId;
constexpr uint32_t kDeferredResetTimerId = CSkinny::kDeferredResetTimerId;
constexpr int kTimerIntervalMs = 1000;           // the deferred reset's check
constexpr auto kTick = std::chrono::seconds(1);  // one count of the keepalive and clock counters
constexpr int kApiEventRegistered = 3;
constexpr uint8_t kButtonLine = CSkinny::kButtonLine;
constexpr uint8_t kButtonSpeedDial = CSkinny::kButtonSpeedDial;
constexpr size_t kMaxAdapterMacs = 8;
constexpr int kMaxLines = 8;  // lines 1..8 have a `Line<n>` value

// Settings and device state when no host is plugged in: default settings,
// the application's network services.
class DefaultHost final : public IStationHost {
public:
    std::shared_ptr<const CFrameSettings> Frame() override { return m_frame; }
    std::shared_ptr<const CAppSettings> App() override { return m_app; }
    void SetFrameMac(const std::string&) override {}
    int WifiSignal() override { return -100; }

private:
    std::shared_ptr<const CFrameSettings> m_frame = std::make_shared<CFrameSettings>();
    std::shared_ptr<const CAppSettings> m_app = std::make_shared<CAppSettings>();
};

CRegistryKey ProductKey() {
    return CRegistryKey(HKEY_CURRENT_USER, kKeySoftware, kKeyVendor, kKeyProduct);
}

std::string TrimLeft(const std::string& text) {
    size_t b = text.find_first_not_of(' ');
    return b == std::string::npos ? std::string() : text.substr(b);
}

}  // namespace

bool IStationHost::VpnConnected() { return IsSymbolVpnConnected(); }
bool IStationHost::NetworkConnectionExists() { return theApp.NetworkConnectionExists(); }
std::vector<std::string> IStationHost::AdapterMacs() { return theApp.Net().GetAdapterMacs(); }

IStationHost& CSkinny::Host() const {
    static DefaultHost defaultHost;
    return m_pHost ? *m_pHost : defaultHost;
}

void CSkinny::SetHost(IStationHost* host) {
    std::lock_guard lock(m_lock);
    m_pHost = host;
    m_pFrame = host ? static_cast<IStationFrame*>(host) : &NoStationFrame();
}

void CSkinny::SetEvents(IStationEvents* events) {
    std::lock_guard lock(m_lock);
    m_pEvents = events;
}

void CSkinny::SetSounds(IStationSounds* sounds) {
    std::lock_guard lock(m_lock);
    m_pSounds = sounds;
}

void CSkinny::RaiseEvent(const StationEvent& event) {
    std::lock_guard lock(m_lock);
    if (m_apiEvent) m_apiEvent(event.code, event.callRef);
    if (m_pEvents) m_pEvents->RaiseEvent(event);
}

// ---- timers on the receive thread -----------------------------------------

void CSkinny::StartStationTimer(uint32_t id, int intervalMs, void (CSkinny::*proc)()) {
    SetThreadTimer(id, intervalMs, [this, proc] { (this->*proc)(); });
}

// Safe from any thread and with the station lock held: a timer is killed on
// the receive thread that owns it. Until then its callback sees its flag down
// and does nothing; a timer armed again meanwhile is left running.
void CSkinny::KillStationTimer(uint32_t id) {
    if (m_receiveLoop.InLoopThread()) {
        m_receiveLoop.KillTimer(id);
        return;
    }
    m_receiveLoop.Post([this, id] {
        std::lock_guard lock(m_lock);
        if (!StationTimerWanted(id)) m_receiveLoop.KillTimer(id);
    });
}

bool CSkinny::StationTimerWanted(uint32_t id) const {
    switch (id) {
        case kKeepAliveTimerId:
            return m_bKeepAliveTimerOn;
        case kDurationTimerId:
            return m_bDurationTimerOn;
        case kDeferredResetTimerId:
            return m_nDeferredResetTimer != 0;
        default:
            return false;
    }
}

void CSkinny::KillKeepAliveTimer() {
    m_nKeepAliveTimer = 0;
    m_bKeepAliveTimerOn = false;
    KillStationTimer(kKeepAliveTimerId);
}

// ---- queries --------------------------------------------------------------

bool CSkinny::RegistrationStarted() const { return Locked(m_bRegistrationStarted); }

bool CSkinny::RegistrationOverdue(zarn::platform::Millis limit) const {
    std::lock_guard lock(m_lock);
    if (!m_bRegistrationStarted || m_bRegistered) return false;
    return const_cast<CSkinny*>(this)->MonotonicNow() - m_registrationStartedAt >= limit;
}

std::optional<zarn::platform::Millis> CSkinny::RegistrationAge() const {
    std::lock_guard lock(m_lock);
    if (!m_bRegistrationStarted || m_bRegistered) return std::nullopt;
    return std::chrono::duration_cast<zarn::platform::Millis>(
        const_cast<CSkinny*>(this)->MonotonicNow() - m_registrationStartedAt);
}

int CSkinny::GetKeepAliveInterval() const { return Locked(m_nKeepAliveInterval); }

std::string CSkinny::GetLineLabel(int line) const { return LockedAt(m_sLineLabel, line); }

std::string CSkinny::GetLineNumber(int line) const { return LockedAt(m_sLineNumber, line); }

std::string CSkinny::GetVersion() const { return Locked(m_sVersion); }

std::string CSkinny::GetRejectText() const { return Locked(m_sRejectText); }

std::string CSkinny::GetMac() const { return Locked(m_sMac); }

int CSkinny::GetNumberOfLines() const { return Locked(m_nNumberOfLines); }

// ---- Register, Unregister, ResetSkinny -------------------------------------

// The checks before an attempt. True when the attempt may go on; otherwise
// the texts say why and the station stays unregistered. Register tests the
// signal before the network, ResetSkinny after it, each with its own line.
bool CSkinny::CheckCanRegister(bool signalFirst, const char* lowSignalFormat) {
    IStationHost& host = Host();
    m_bRegisterBlocked = false;
    auto blocked = [this](const char* prompt) {
        m_bRegisterBlocked = true;
        SetLineText("", 0);
        SetLineText("", 1);
        SetStatusText("");
        SetPromptText(prompt);
        m_bRegistered = false;
        return false;
    };
    auto app = host.App();
    int signal = host.WifiSignal();
    bool lowSignal =
        app->m_bWifiAware && app->m_nWifiUnregisterRSSI != 0 && signal < app->m_nWifiUnregisterRSSI;
    auto signalCheck = [&] {
        if (!lowSignal) return true;
        theApp.TraceF(lowSignalFormat, signal, app->m_nWifiUnregisterRSSI);
        return blocked("Low WiFi signal...");
    };
    if (!host.VpnConnected()) {
        theApp.Trace("CSkinny::ResetSkinny - waiting for Symbol VPN connection; exiting... ");
        return blocked("Waiting for VPN...");
    }
    if (signalFirst && !signalCheck()) return false;
    if (!host.NetworkConnectionExists()) {
        theApp.Trace("CSkinny::ResetSkinny - waiting for network connection; exiting... ");
        return blocked("No network found...");
    }
    return signalFirst || signalCheck();
}

bool CSkinny::Register() {
    {
        std::lock_guard lock(m_lock);
        if (!CheckCanRegister(true,
                              "CSkinny::ResetSkinny - low WiFi signal; current %d, min "
                              "required %d, exiting..."))
            return false;
        theApp.Trace("CSkinny::Register() - started");
        m_tRegistrationStarted = time(nullptr);
        m_bRegistrationStarted = true;
        m_registrationStartedAt = MonotonicNow();
        m_bKeepAliveResetPosted = false;
        SetLineText("Registering...", 0);
        m_nResetAttempts = 0;
        UpdateClockText();
        ShowAddressLine(false);
    }
    // Opening the connection joins the previous receive thread: not under the lock.
    return SendStationRegisterMsg();
}

void CSkinny::ShowAddressLine(bool connected) {
    char port[16];
    snprintf(port, sizeof port, " : %d", m_settings.nLocalRtpPort);
    const std::string line = " IP: " + m_sLocalIpAddress + port;
    // Once connected the address may be the connection's: the line Register
    // put up follows it while it is still shown.
    if (connected &&
        (m_sAddressLine.empty() || m_sAddressLine == line || m_sLineText[0] != m_sAddressLine))
        return;
    m_sAddressLine = line;
    SetLineText(m_sAddressLine, 0);
}

// Called by SendStationRegisterMsg once Register went out.
void CSkinny::StartKeepAlive() {
    std::lock_guard lock(m_lock);
    m_nKeepAliveTicks = 0;
    m_bKeepAliveOutstanding = false;
    m_bKeepAliveResetPosted = false;
    m_keepAliveTickAt = MonotonicNow();
    m_nKeepAliveTimer = kKeepAliveTimerId;
    m_bKeepAliveTimerOn = true;
    ArmKeepAliveTimer();
}

bool CSkinny::Unregister() {
    std::lock_guard lock(m_lock);
    m_bRegistered = false;
    m_bUnregistering = true;  // the CallManager's close that follows is no failure
    if (!SendStationUnregisterMsg()) return true;
    if (m_nUnregisterStatus == 2) {
        theApp.Trace("Unregister request rejected.");
        return false;
    }
    if (m_nUnregisterStatus == 1) theApp.Trace("Error in unregistration.");
    return true;
}

void CSkinny::ResetSkinny(int localRtpPort, int callManagerPort,
                          const std::string& callManagerAddress, const std::string& mac,
                          int deviceType) {
    theApp.TraceF("CSkinny::ResetSkinny started, CallManager %s:%d", callManagerAddress.c_str(),
                  callManagerPort);
    {
        std::lock_guard lock(m_lock);
        m_bRegistered = false;
        m_tRegistrationStarted = time(nullptr);
        m_bRegistrationStarted = true;
        m_registrationStartedAt = MonotonicNow();
        if (m_pSounds) m_pSounds->Stop();
    }
    // Joins the receive thread, which ends every thread timer with it.
    CloseConnection();
    TakeMediaChannel().reset();  // outside the lock: the session joins its threads

    std::lock_guard lock(m_lock);
    if (m_bDurationTimerOn) StopDurationTimer();
    if (m_bKeepAliveTimerOn) KillKeepAliveTimer();

    m_nLocalRtpPort = localRtpPort;
    m_nCallManagerPort = callManagerPort;
    m_sCallManagerAddress = callManagerAddress;
    m_sMac = mac;
    m_nDeviceType = deviceType;
    m_sDateText = " ";
    m_sVersion = "0000";
    m_nKeepAliveInterval = 30000;
    m_nUnregisterStatus = 2;
    for (int slot = 0; slot < kSlots; ++slot) {
        ClearSlot(slot);
        m_nCallState[slot] = 0;
        m_nLineInstance[slot] = 0;
        m_bRingIn[slot] = m_bRingOut[slot] = false;
    }
    m_nCalls = 0;
    m_nCurrentSlot = 0;
    m_bAutoAnswer = false;
    m_nRingsBeforeAutoAnswer = 0;
    m_bDoNotDisturb = false;
    m_bConferenceMode = false;
    m_bTransferMode = false;
    m_bConferenceLegPending = false;
    m_nKeepAliveTicks = m_nClockTicks = m_nDigitsSent = 0;
    m_bKeepAliveOutstanding = false;
    m_bKeepAliveResetPosted = false;
    m_nTone = 0;
    m_nNumberOfLines = m_nNumberOfSPDButtons = 0;
    m_nTotalButtons = m_nButtonOffset = 0;
    m_nLastLineRequested = 0;
    m_nDeferredResetTimer = 0;
    m_bRemoteInUse = false;
    m_bVoiceMailWaiting = false;
    m_bGroupPickupPending = false;
    m_bParkedTextPending = false;
    m_sAddressLine.clear();
    m_szDateTemplate.clear();
    m_sParkedText.clear();
    m_sPriNotifyPrompt.clear();
    m_bStatusShown = false;
    NotifyStateChanged();

    if (!CheckCanRegister(false,
                          "CSkinny::ResetSkinny - low WiFi signal (current %d, min "
                          "required %d), exiting..."))
        return;

    SetLineText("", 0);
    SetLineText("", 1);
    SetStatusText("");
    SetDateText("");
    m_sRegisteringText = BuildRegisteringText();
    SetPromptText(m_sRegisteringText);
    char text[300];
    snprintf(text, sizeof text, "Server: %s:%d", m_sCallManagerAddress.c_str(), m_nCallManagerPort);
    SetLineText(text, 0);
    snprintf(text, sizeof text, "Device: SEP%s", m_sMac.c_str());
    SetLineText(text, 1);
    for (int line = 0; line < kButtons; ++line) {
        m_sLineLabel[line].clear();
        m_sLineNumber[line].clear();
    }
    if (++m_nResetAttempts % 5 == 0) {
        if (Host().IsMainWindowForeground()) {
            SetLineText(theApp.GetString("idPromptCallManagerNotAvailable"), 0);
            SetLineText(theApp.GetString("idPromptCheckNetworkSettings"), 1);
        }
        m_nResetAttempts = 0;
    }
    TakeLocalAddress();
    m_bReady = true;
}

// ---- keepalive and deferred reset -------------------------------------------

int CSkinny::TicksUntilKeepAliveDue(int keepAliveTicks, int keepAliveIntervalMs, int clockTicks,
                                    bool keepAliveWanted) {
    // The clock line: the tick after which the clock ticks are 59 modulo 60.
    int due = (59 - clockTicks % 60 + 60) % 60;
    if (due == 0) due = 60;
    if (keepAliveWanted) {
        // The KeepAlive (or its reset): the first tick whose count reaches the interval.
        int64_t ticks = (int64_t{keepAliveIntervalMs} + 999) / 1000 - keepAliveTicks;
        due = static_cast<int>(std::clamp<int64_t>(ticks, 1, due));
    }
    return due;
}

void CSkinny::KeepAliveTimerProc() {
    std::lock_guard lock(m_lock);
    if (!m_bKeepAliveTimerOn) return;
    m_keepAliveTickAt += kTick;
    KeepAliveTick();
    ArmKeepAliveTimer();
}

// The armed timer: the ticks that elapsed since the last one, then the next due.
void CSkinny::OnKeepAliveTimer() {
    std::lock_guard lock(m_lock);
    if (!m_bKeepAliveTimerOn) return;  // killed; the kill is on its way
    CatchUpKeepAliveTicks();
    ArmKeepAliveTimer();
}

// The ticks elapsed since the last one counted, at most those the armed timer
// planned: a timer that fell further behind (a stalled thread) goes on from
// now, as a periodic timer fires once to catch up.
void CSkinny::CatchUpKeepAliveTicks() {
    const zarn::platform::TimePoint now = MonotonicNow();
    const int64_t elapsed = (now - m_keepAliveTickAt) / kTick;
    const bool late = elapsed > m_nKeepAlivePlannedTicks;
    for (int64_t i = late ? m_nKeepAlivePlannedTicks : elapsed; i > 0 && m_bKeepAliveTimerOn; --i) {
        m_keepAliveTickAt += kTick;
        KeepAliveTick();
    }
    if (late) m_keepAliveTickAt = now;
}

// One shot at the tick on which something is due; nothing wakes in between.
void CSkinny::ArmKeepAliveTimer() {
    if (!m_bKeepAliveTimerOn) return;
    m_nKeepAlivePlannedTicks = TicksUntilKeepAliveDue(m_nKeepAliveTicks, m_nKeepAliveInterval,
                                                      m_nClockTicks, !m_bKeepAliveResetPosted);
    const auto wait = std::chrono::ceil<zarn::platform::Millis>(
        m_keepAliveTickAt + m_nKeepAlivePlannedTicks * kTick - MonotonicNow());
    SetThreadTimer(
        kKeepAliveTimerId, static_cast<int>(std::max<int64_t>(wait.count(), 0)),
        [this] { OnKeepAliveTimer(); }, false);
}

void CSkinny::KeepAliveTick() {
    ++m_nKeepAliveTicks;
    ++m_nClockTicks;
    // Due once the ticks reach the interval, also when the interval shrank
    // below them (RegisterAck after some ticks).
    if (!m_bKeepAliveResetPosted && int64_t{m_nKeepAliveTicks} * 1000 >= m_nKeepAliveInterval) {
        if (m_bKeepAliveOutstanding) {
            theApp.Trace(
                "Time to send KeepAlive to server, but we did not get response yet for our prev. "
                "KeepAlive msg; Resettings Skinny...");
            m_bKeepAliveOutstanding = false;
            m_bKeepAliveResetPosted = true;
            RequestReset();
        } else {
            SendStationKeepAliveMsg();  // a failed send is retried one interval later
            m_nKeepAliveTicks = 0;
        }
    }
    // The clock line changes at 59 s after the counter started and every 60 s after.
    int64_t ms = int64_t{m_nClockTicks} * 1000;
    if (ms / 60000 != (ms + 1000) / 60000) UpdateClockText();
}

void CSkinny::DeferredResetTimerProc() {
    {
        std::lock_guard lock(m_lock);
        if (m_nCalls > 0) return;
    }
    Unregister();
    {
        std::lock_guard lock(m_lock);
        KillStationTimer(kDeferredResetTimerId);
        m_nDeferredResetTimer = 0;
        RequestReset();
    }
}

void CSkinny::RequestReset() {
    if (m_bResetRequested) return;
    m_bResetRequested = true;
    SafePostMessage(m_hView, WM_RESET_SKINNY, 0, 0);
}

// ---- the registration exchange ------------------------------------------------

void CSkinny::OnRegisterAck(const skinny::Message& message) {
    SetPromptText("");
    {
        std::lock_guard lock(m_lock);
        m_nResetAttempts = 0;
        if (m_bKeepAliveTimerOn) CatchUpKeepAliveTicks();  // counted with the old interval
        int64_t interval = int64_t{message.U32(4)} * 1000;
        m_nKeepAliveInterval = static_cast<int>(std::min<int64_t>(interval, INT_MAX));
        m_szDateTemplate = message.Text(8, 6);
        theApp.TraceF("<-- RegisterAckMessage:  m_nKeepAliveInterval = %d,  m_szDateTemplate = %s",
                      m_nKeepAliveInterval, m_szDateTemplate.c_str());
        int setting = Host().App()->m_nKeepAlive;
        if (setting == 10 || setting == 20 || setting == 30) {
            m_nKeepAliveInterval = setting * 1000;
            theApp.TraceF("Will use user-defined keepalive interval: %d sec", setting);
        }
        ArmKeepAliveTimer();
    }
    SetLineText("", 0);
    NotifyStateChanged();
}

void CSkinny::OnCapabilitiesReq(const skinny::Message&) {
    theApp.Trace("<-- StationCapabilitiesReqMessageID");
    SendStationCapabilitiesResMsg();
    SendStationButtonTemplateReqMsg();
}

void CSkinny::OnButtonTemplate(const skinny::Message& message) {
    uint32_t offset = message.U32(4);
    uint32_t count = message.U32(8);
    uint32_t total = message.U32(12);
    theApp.TraceF("<-- StationButtonTemplateMessageID: buttonCount = %u, totalButtonCount = %u",
                  count, total);
    std::lock_guard lock(m_lock);
    m_nTotalButtons = static_cast<int>(std::min<uint32_t>(total, kButtons - 1));
    // The CallManager's offset and count are bounded by the table and by the
    // pairs the message really holds.
    m_nButtonOffset = static_cast<int>(std::min<uint32_t>(offset, kButtons));
    size_t pairsInMessage = message.Length() > 16 ? (message.Length() - 16) / 2 : 0;
    size_t pairs = std::min<size_t>(count, pairsInMessage);
    if (offset != static_cast<uint32_t>(m_nButtonOffset) || pairs < count)
        theApp.TraceF("CSkinny - ButtonTemplate offset %u, count %u bounded to %d, %zu", offset,
                      count, m_nButtonOffset, pairs);
    SendStationSoftKeyTemplateReqMsg();
    const uint8_t* data = message.Data();
    for (size_t i = 1; i <= pairs && m_nButtonOffset + static_cast<int>(i) <= m_nTotalButtons;
         ++i) {
        size_t at = 16 + 2 * (i - 1);
        m_buttons[m_nButtonOffset + i] = {data[at], data[at + 1]};
    }
}

void CSkinny::OnSoftKeyTemplateRes(const skinny::Message&) {
    theApp.Trace("<-- StationSoftKeyTemplateResMessageID");
    SendStationConfigStatReqMsg();
    SendStationSoftKeySetReqMsg();
}

void CSkinny::OnSoftKeySetRes(const skinny::Message&) {
    theApp.Trace("<-- StationSoftKeySetResMessageID");
    std::lock_guard lock(m_lock);
    m_nLastLineRequested = 0;
    bool anyLine = false;
    // Each request, and the last line's instance, come from the position
    // whose definition was read.
    for (int i = 1; m_nButtonOffset + i <= m_nTotalButtons; ++i) {
        int position = m_nButtonOffset + i;
        uint8_t definition = m_buttons[position].definition;
        if (definition == kButtonLine) {
            SendStationLineStatReqMsg(position);
            m_nLastLineRequested = m_buttons[position].instance;
            anyLine = true;
        } else if (definition == kButtonSpeedDial) {
            SendStationSpeedDialStatReqMsg(position);
        }
    }
    // No line button: no LineStat will come to end the exchange.
    if (!anyLine && !m_bRegistered) {
        theApp.Trace("CSkinny - the button template holds no line; registration ends here");
        EndOfRegistration();
    }
}

void CSkinny::OnConfigStat(const skinny::Message& message) {
    std::lock_guard lock(m_lock);
    m_nNumberOfLines = static_cast<int>(std::min<uint32_t>(message.U32(108), INT_MAX));
    m_nNumberOfSPDButtons = static_cast<int>(std::min<uint32_t>(message.U32(112), INT_MAX));
    theApp.TraceF("<-- StationConfigStatMessageID: numberOfLines = %d, m_nNumberOfSPDButtons = %d",
                  m_nNumberOfLines, m_nNumberOfSPDButtons);
}

void CSkinny::OnLineStat(const skinny::Message& message) {
    uint32_t line = message.U32(4);
    std::string number = message.Text(8, 24);
    std::string name = message.Text(32, 40);
    std::string label = message.Text(72, 40);
    theApp.Trace("<-- StationLineStatMessageID message");
    theApp.TraceF("Line Status (%u):  DisplayName = %s,  lineDirNumber = %s", line, name.c_str(),
                  number.c_str());
    if (line >= static_cast<uint32_t>(kButtons)) {
        theApp.TraceF("CSkinny - LineStat for line %u ignored", line);
        return;
    }
    {
        std::lock_guard lock(m_lock);
        m_sLineNumber[line] = TrimLeft(number);
        m_sLineLabel[line] = label.empty() ? m_sLineNumber[line] : label;
        if (line == 1) SetStatusText(name.empty() ? number : name);
        // The exchange ends at the last line: the number ConfigStat gave, or,
        // when that is 0, above 8 or not in yet, the last line requested.
        bool lastByConfig = m_nNumberOfLines >= 1 && m_nNumberOfLines <= kMaxLines &&
                            line == static_cast<uint32_t>(m_nNumberOfLines);
        bool lastRequested = m_nLastLineRequested != 0 && line == m_nLastLineRequested;
        if (!m_bRegistered && (lastByConfig || lastRequested)) EndOfRegistration();
    }
    if (line >= 1 && line <= static_cast<uint32_t>(kMaxLines)) {
        char valueName[16];
        snprintf(valueName, sizeof valueName, "Line%u", line);
        ProductKey().SetString(valueName, number);
    }
}

// The LineStat of the last line: the station is registered. Lock held.
void CSkinny::EndOfRegistration() {
    SendStationRegisterAvailableLinesMsg();
    SendStationTimeDateReqMsg();
    m_bRegistered = true;
    SafePostMessage(m_hView, WM_SKINNY_REGISTERED, static_cast<WPARAM>(m_nCallManagerPort), 0,
                    m_sCallManagerAddress);
    StationEvent event;
    event.code = kApiEventRegistered;
    event.text2 = m_sCallManagerAddress;
    event.text3 = m_sMac;
    RaiseEvent(event);
    if (IsUnconfiguredLine()) SetLineText("Press Send to configure", 0);
}

bool CSkinny::IsUnconfiguredLine() const {
    for (int line = 0; line < kButtons; ++line) {
        const std::string& label = m_sLineLabel[line];
        bool labelUnset = strcasecmp(label.c_str(), "Not assigned") == 0 ||
                          strcasecmp(label.c_str(), "????") == 0;
        if (labelUnset && strcasecmp(m_sLineNumber[line].c_str(), "????") == 0) return true;
    }
    return false;
}

void CSkinny::OnVersion(const skinny::Message& message) {
    std::string version = message.Text(4, skinny::kMaxReceiveMessage);
    std::lock_guard lock(m_lock);
    m_sVersion = version;
    m_bIsCME = false;
    m_sIdlePrompt.clear();
    theApp.TraceF("<-- StationVersionMessageID, version= %s", version.c_str());
}

void CSkinny::OnKeepAliveAck(const skinny::Message&) {
    theApp.Trace("<-- StationKeepAliveAckMessageID");
    std::lock_guard lock(m_lock);
    m_bKeepAliveOutstanding = false;
}

void CSkinny::OnUnregisterAck(const skinny::Message& message) {
    theApp.Trace("<-- StationUnregisterAckMessageID");
    std::lock_guard lock(m_lock);
    m_nUnregisterStatus = static_cast<int>(message.U32(4));
    m_sDateText = " ";
    if (m_bKeepAliveTimerOn) CatchUpKeepAliveTicks();
    m_nKeepAliveInterval = 30000;
    ArmKeepAliveTimer();
    m_bOnHook[m_nCurrentSlot] = true;
    m_sVersion = "0000";
}

void CSkinny::OnRegisterReject(const skinny::Message& message) {
    std::string text = message.Text(4, skinny::kMaxReceiveMessage);
    theApp.Trace("<-- StationRegisterReject message");
    theApp.Trace(text);
    std::lock_guard lock(m_lock);
    m_sRejectText = text;
    if (text.find("DB Config") != std::string::npos) {
        // The CallManager does not know this MAC: try the next allowed adapter's.
        IStationHost& host = Host();
        std::vector<std::string> macs = host.AdapterMacs();
        std::string frameMac = host.Frame()->m_szMac;
        size_t count = std::min(macs.size(), kMaxAdapterMacs);
        for (size_t i = 0; i < count; ++i) {
            if (strcasecmp(macs[i].c_str(), frameMac.c_str()) == 0) {
                m_bAdapterMacTried[i] = true;
                continue;
            }
            if (m_bAdapterMacTried[i] || macs[i].empty()) continue;
            m_bAdapterMacTried[i] = true;
            theApp.TraceF("CSkinny - retrying with adapter MAC %s", macs[i].c_str());
            host.SetFrameMac(macs[i]);
            ProductKey().SetString("MacAddress", macs[i]);
            m_bResetRequested = true;  // the close that may follow asks for no second attempt
            SafePostMessage(m_hView, WM_RESET_SKINNY, 0, 1);
            return;
        }
        m_sRejectText = "Error: Invalid MAC";
    }
    SetLineText(m_sRejectText, 1);
}

void CSkinny::OnReset(const skinny::Message&) {
    theApp.Trace("<-- StationReset message");
    std::lock_guard lock(m_lock);
    if (m_nCalls > 0) {
        // The reset waits for the last call to end.
        StartStationTimer(kDeferredResetTimerId, kTimerIntervalMs,
                          &CSkinny::DeferredResetTimerProc);
        m_nDeferredResetTimer = kDeferredResetTimerId;
        return;
    }
    Unregister();
    RequestReset();
}
