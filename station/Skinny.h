#pragma once
// CSkinny: the phone's one SCCP station. This file holds the object, its
// connection to the CallManager, the receive thread, the framing in both
// directions and the senders of every outbound message. The dispatcher
// (OnMessage), registration and the call slots build on it.
//
// Threads: the user-interface thread calls the operations and senders; the
// receive thread (a WorkerLoop) reads the socket, runs OnMessage and the
// thread timers armed by handlers. Members below the station lock are guarded
// by it unless marked atomic; the atomics are the flags the view reads
// without the lock.
#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Clock.h"
#include "SkinnyMessage.h"
#include "StationHost.h"
#include "StationLock.h"
#include "StationServices.h"
#include "TcpConnection.h"
#include "Window.h"
#include "WorkerLoop.h"

class CMediaChannel;
namespace zarn::media {
class IAudioBackend;
}

// Values the station takes from the application: the application fills them
// from its network services and the NAT probe; tests set them directly.
struct CSkinnySettings {
    std::string sLocalIpAddress;  // the phone's IPv4 address as dotted text
    int nLocalRtpPort = 0;        // the application's current local RTP port
    bool bNatTraversal = false;   // bVpn "1" with a non-empty sVpnAddress
    bool bBehindNat = false;      // the last NAT probe found the phone behind NAT
    int nNatPublicPort = 0;       // public port announced when behind NAT
    int nConnectTimeoutMs = CTcpSocket::kDefaultConnectTimeoutMs;
    int nSendTimeoutMs = 2000;  // time to finish a frame the socket took in part [ms]
    // The user chose no local address: once connected, the station announces
    // the local address of its CallManager connection, not sLocalIpAddress.
    bool bAddressFromConnection = false;
};

// Control API events the station raises (code, call reference). The control
// API object plugs in here; without it events go nowhere.
using SkinnyApiEventSink = std::function<void(int code, uint32_t callRef)>;

class CSkinny {
public:
    static constexpr int kSlots = 2;
    static constexpr int kButtons = 9;
    // Button definitions of the button template.
    static constexpr uint8_t kButtonLine = 9, kButtonSpeedDial = 2;
    // Thread timers of the receive thread.
    static constexpr uint32_t kKeepAliveTimerId = 1, kDurationTimerId = 2,
                              kDeferredResetTimerId = 3;

    CSkinny(zarn::platform::HWND view, int localRtpPort, int callManagerPort,
            const std::string& callManagerAddress, const std::string& mac, int deviceType,
            const CSkinnySettings& settings = {},
            zarn::platform::IClock& clock = zarn::platform::SystemClock::Instance());
    virtual ~CSkinny();
    CSkinny(const CSkinny&) = delete;
    CSkinny& operator=(const CSkinny&) = delete;

    // The station last constructed and not yet destroyed; null otherwise.
    // Timer callbacks reach the station only through it.
    static CSkinny* Current();

    // Connection. Both join the old receive thread; a caller that holds the
    // station lock has it set down meanwhile, so that a handler waiting for
    // the lock can end. OpenConnection: true once connected with a receive
    // thread running.
    bool OpenConnection();
    void CloseConnection();
    bool HasReceiveThread() const { return m_receiveLoop.IsRunning(); }

    // Framing: id and payload in, header added; true when the whole frame went out.
    bool SendSkinnyMessage(const uint8_t* message, size_t length);

    // Senders, one per outbound message.
    bool SendStationKeepAliveMsg();
    bool SendStationRegisterMsg();
    bool SendStationKeypadButtonMsg(int button);
    bool SendStationEnblocCallMsg(const std::string& number);
    bool SendStationStimulusMsg(uint32_t stimulus, uint32_t instance);
    bool SendStationOffHookMsg();
    bool SendStationOnHookMsg();
    // OffHook and OnHook for a given call: one answered or refused as it rings.
    bool SendStationOffHookMsgForCall(uint32_t lineInstance, uint32_t callRef);
    bool SendStationOnHookMsgForCall(uint32_t lineInstance, uint32_t callRef);
    bool SendStationSpeedDialStatReqMsg(int position);
    bool SendStationLineStatReqMsg(int position);
    bool SendStationConfigStatReqMsg();
    bool SendStationTimeDateReqMsg();
    bool SendStationButtonTemplateReqMsg();
    bool SendStationCapabilitiesResMsg();
    bool SendStationOpenReceiveChannelAckMsg();
    bool SendStationSoftKeySetReqMsg();
    bool SendStationSoftKeyEventMsg(uint32_t event);
    bool SendStationSoftKeyEventMsgForCall(uint32_t event, uint32_t callRef);
    // Returns true when the send FAILED (Unregister relies on that sense).
    bool SendStationUnregisterMsg();
    bool SendStationSoftKeyTemplateReqMsg();
    bool SendStationRegisterAvailableLinesMsg();

    // Every complete received message, on the receive thread.
    void OnMessage(const skinny::Message& message);
    // Tests and tools see each message before it is dispatched.
    void SetMessageObserver(std::function<void(const skinny::Message&)> observer);

    // Thread timers on the receive thread (served only while it runs).
    void SetThreadTimer(uint32_t id, int intervalMs, std::function<void()> callback,
                        bool repeat = true);
    void KillThreadTimer(uint32_t id);

    // Text setters: each stores its text and posts it to the view.
    void SetPromptText(const std::string& text);
    void SetStatusText(const std::string& text);
    void SetLineText(const std::string& text, int slot);
    void SetDateText(const std::string& text);

    void SetApiEventSink(SkinnyApiEventSink sink);
    void SetSettings(const CSkinnySettings& settings);

    CStationLock& StationLock() { return m_lock; }
    zarn::platform::HWND ViewWindow() const { return m_hView; }

    // Accessors used by the view and by tests.
    bool IsReady() const { return m_bReady; }
    int GetnCalls() const { return m_nCalls; }
    uint32_t CallRef(int slot) const { return InSlot(slot) ? m_nCallReference[slot].load() : 0; }
    bool IsKeepAliveOutstanding() const { return m_bKeepAliveOutstanding; }
    std::string GetPromptText() const;
    std::string GetRegisteringText() const;
    // The address the station announces (Register, OpenReceiveChannelAck), 0
    // when none: once connected, normally the local address of the
    // CallManager connection; before, the application's. Read without the lock.
    uint32_t GetLocalAddress() const { return m_nLocalAddress; }
    // The CallManager in use and the current media endpoints (statistics).
    std::string GetCallManagerAddress() const { return Locked(m_sCallManagerAddress); }
    int GetCallManagerPort() const { return Locked(m_nCallManagerPort); }
    uint32_t GetRemoteAddress() const { return Locked(m_nRemoteAddress); }
    int GetRemoteRtpPort() const { return Locked(m_nRemoteRtpPort); }
    int GetLocalRtpPort() const { return Locked(m_nLocalRtpPort); }

    // Test seams for state that later parts own.
    void SetCallState(int calls, int currentSlot);
    void SetSlot(int slot, uint32_t callRef, uint32_t lineInstance, bool connected);
    void SetButton(int position, uint8_t instance, uint8_t definition);
    void SetNumberOfLines(int lines) { m_nNumberOfLines = lines; }
    void SetPassThruPartyId(uint32_t id) { m_nPassThruPartyId = id; }
    void SetLocalRtpPort(int port) { m_nLocalRtpPort = port; }

    // ---- Registration, keepalive and reset (SkinnyRegistration.cpp) ----
    // Where the station reads settings and device state, raises control API
    // events and plays sounds. Not owned; each outlives the station. Null
    // restores the default: default settings, no events, no sounds.
    void SetHost(IStationHost* host);
    void SetEvents(IStationEvents* events);
    void SetSounds(IStationSounds* sounds);

    // User-interface thread, from the view's registration timer.
    bool Register();
    bool Unregister();
    // The view's registration worker, before every attempt after the first.
    void ResetSkinny(int localRtpPort, int callManagerPort, const std::string& callManagerAddress,
                     const std::string& mac, int deviceType);
    // The keepalive and clock counters count one tick per second of the
    // station's clock while the keepalive timer is on. The timer runs on the
    // receive thread and is armed only for the next tick on which something
    // is due (a KeepAlive or its reset, the clock line's minute); then it
    // counts the ticks that elapsed. KeepAliveTimerProc counts one tick (tests
    // drive it directly). The 1-s deferred reset runs on the receive thread.
    void KeepAliveTimerProc();
    void DeferredResetTimerProc();
    // Ticks from the counters' state to the next tick on which something is
    // due; without keepAliveWanted (the reset has been asked for) only the
    // clock line's minute.
    static int TicksUntilKeepAliveDue(int keepAliveTicks, int keepAliveIntervalMs, int clockTicks,
                                      bool keepAliveWanted);

    bool IsRegistered() const { return m_bRegistered; }
    // Whether the last Register or ResetSkinny stopped at the device checks
    // (no VPN, low signal, no network) rather than at the CallManager.
    bool RegisterBlocked() const { return m_bRegisterBlocked; }
    // The view's watchdog: whether an attempt has started, and whether it is
    // still unfinished `limit` after it started (monotonic clock).
    bool RegistrationStarted() const;
    bool RegistrationOverdue(zarn::platform::Millis limit) const;
    // How long the unfinished attempt has been running; nullopt when none has
    // started or the station is registered.
    std::optional<zarn::platform::Millis> RegistrationAge() const;
    int GetKeepAliveInterval() const;  // [ms]
    bool IsKeepAliveTimerOn() const { return m_bKeepAliveTimerOn; }
    // When the keepalive timer fires next; nullopt when it is not armed.
    std::optional<zarn::platform::TimePoint> KeepAliveTimerDue() const {
        return m_receiveLoop.TimerDue(kKeepAliveTimerId);
    }
    bool IsCME() const { return m_bIsCME; }
    std::string GetLineLabel(int line) const;   // lines 0..8
    std::string GetLineNumber(int line) const;  // lines 0..8
    std::string GetVersion() const;
    std::string GetRejectText() const;
    std::string GetMac() const;
    int GetNumberOfLines() const;

    // Handlers of the registration exchange (receive thread).
    void OnRegisterAck(const skinny::Message& message);
    void OnCapabilitiesReq(const skinny::Message& message);
    void OnButtonTemplate(const skinny::Message& message);
    void OnSoftKeyTemplateRes(const skinny::Message& message);
    void OnSoftKeySetRes(const skinny::Message& message);
    void OnConfigStat(const skinny::Message& message);
    void OnLineStat(const skinny::Message& message);
    void OnVersion(const skinny::Message& message);
    void OnKeepAliveAck(const skinny::Message& message);
    void OnUnregisterAck(const skinny::Message& message);
    void OnRegisterReject(const skinny::Message& message);
    void OnReset(const skinny::Message& message);

    // ---- Call slots and call state (SkinnyCallState.cpp) ----
    // SCCP call states of CallState (0x111).
    enum CallStateValue : int {
        TsIdle = 0,
        TsOffHook = 1,
        TsOnHook = 2,
        TsRingOut = 3,
        TsRingIn = 4,
        TsConnected = 5,
        TsBusy = 6,
        TsCongestion = 7,
        TsHold = 8,
        TsCallWaiting = 9,
        TsCallTransfer = 10,
        TsCallPark = 11,
        TsProceed = 12,
        TsCallRemoteMultiline = 13,
        TsInvalidNumber = 14,
    };

    // Queries read single flags without the lock.
    bool IsConnected() const;
    bool IsCallManagerExpress() const { return m_bIsCME; }
    bool IsOnHold() const;
    bool IsInTransfer() const { return m_bTransferMode; }
    bool IsInConference() const { return m_bConferenceMode; }
    bool IsOnHook() const { return m_bOnHook[0]; }
    bool IsRingIn() const;
    bool IsRingOut() const { return m_bRingOut[m_nCurrentSlot]; }
    int GetCurrentSlot() const { return m_nCurrentSlot; }
    bool IsVoiceMailWaiting() const { return m_bVoiceMailWaiting; }
    bool IsForwardAllActive() const { return m_nForwardAllActive != 0; }
    bool IsGroupPickupPending() const { return m_bGroupPickupPending; }
    bool IsRemoteInUse() const { return m_bRemoteInUse; }
    bool IsDurationTimerOn() const { return m_bDurationTimerOn; }
    // Texts and per-slot values, read under the lock.
    int GetCallState(int slot) const;
    std::string GetRemoteNumber(int slot) const;
    std::string GetRemoteName(int slot) const;
    std::string GetLineText(int slot) const;
    std::string GetStatusText() const;
    std::string GetDateText() const;
    std::string GetCallDurationText() const;
    std::string GetCallLogResult(int slot) const;
    std::string GetCallLogDirection(int slot) const;

    // Setters: the caller holds the station lock. Slot -1 is the current
    // slot; with `post` the view is told (WM_SKINNY_STATE_CHANGED).
    void SetTransferMode(bool value, bool post);
    void SetConferenceMode(bool value, bool post);
    void SetOnHold(bool value, int slot, bool post);
    void SetConnected(bool value, int slot, bool post);
    void SetOnHook(bool value, int slot, bool post);
    // The idle display's reset of the current slot (not connected, held,
    // transferring or conferencing; on hook), under the station lock and only
    // while no call is up and none rings in; false when the state moved on.
    bool ResetIdleSlot();
    void SetRingIn(bool value, int slot, bool post);
    void SetRingOut(bool value, int slot, bool post);
    void NotifyStateChanged();
    // The parties of a slot's call (CallInfo) and the number dialled for it
    // (DialedNumber); both take the lock.
    void SetRemoteParty(int slot, const std::string& number, const std::string& name);
    void SetDialedNumber(int slot, const std::string& number);
    void SetAnswerOptions(bool autoAnswer, int ringsBeforeAutoAnswer, bool doNotDisturb);

    void UpdateClockText();
    void OnDefineTimeDate(const skinny::Message& message);
    // CallState (0x111) and the state machine it drives; OnCallState runs
    // with the station lock held.
    void OnCallStateMessage(const skinny::Message& message);
    void OnCallState(int state, uint32_t callRef, uint32_t lineInstance);
    void CallDurationTimerProc();
    // Ends a transfer once the consulted call is up (OffHook, OnHook, Transfer key).
    bool FinishTransfer();

    // Call log values of a slot; WriteCallLog appends the slot's line.
    void WriteCallLog(int slot);
    void SetCallStartTime(int slot);
    void SetCallEndTime(int slot);
    void SetCallLogResult(int slot, const std::string& text);
    void SetCallLogDirection(int slot, const std::string& text);
    void SetCallLogPath(const std::string& path);  // default: CCallLog::DefaultPath()

    // ---- Inbound handlers and call control (SkinnyDispatch.cpp,
    // SkinnyHandlers.cpp, SkinnyCallControl.cpp, SkinnySounds.cpp) ----

    // The frame's call operations and the sound file player; not owned, each
    // outlives the station. Null puts back the do-nothing base.
    void SetStationFrame(IStationFrame* frame);

    // Call control, from the user-interface thread (and the control API on
    // it). Each takes the station lock; false when a needed send failed.
    bool MakeCall2(const std::string& number);
    bool AcceptCall();
    bool RejectCall();
    bool EndCall();
    bool HoldResumeCall();
    bool TransferCallTo(const std::string& number);
    bool OnTransferButton();
    bool ConferenceCall();
    bool ParkCall();
    bool PickupCall();
    bool CallVoiceMail();
    // Digits, "*" and "#" as KeypadButton messages; stops at any other
    // character. Takes the station lock.
    bool SendDialDigits(const std::string& digits);
    // A dialled character as it goes into EnblocCall: digits, "*" and "#" as
    // they are, letters (ASCII, either case) as their keypad digit; 0 for
    // anything else.
    static char KeypadChar(char c);
    // key = character - '0': 0..9, -6 for "*", -13 for "#".
    void PlayKeySound(int key);
    void PlayTone(int tone);
    void OnSetRinger(int mode);
    void SetForwardAll(bool on, const std::string& target);
    bool IsMuted();
    int SetMute(bool on);
    bool FlushMedia();
    int GetBytesReceived(uint32_t& counter);
    int GetBytesSent(uint32_t& counter);
    // The audio devices later channels use (a test gives each station its
    // own files); null: the process's audio backend.
    void SetAudioBackend(std::shared_ptr<zarn::media::IAudioBackend> backend);
    // The current channel, for tests and the statistics dialog; null when none.
    std::shared_ptr<CMediaChannel> GetMediaChannel() const;

    // Handler state for the view and tests.
    bool IsForwardAllPending() const { return m_bForwardAllPending; }
    bool IsParkedNotifyHeld() const { return m_bParkedHold; }
    std::string GetForwardAllNumber() const;
    std::string GetDialedNumber(int slot) const;
    uint32_t GetLineInstance(int slot) const;
    int GetTone() const;

    // Runs what the receive thread has read or queued so far, then returns;
    // false when it did not finish within `timeoutMs` (or no thread runs).
    bool WaitReceiveIdle(int timeoutMs);
    // Test seams for the modes and flags that call states set.
    void SetSlotFlags(int slot, bool onHook, bool onHold, bool ringIn, bool ringOut);
    void SetModes(bool transfer, bool conference);

protected:
    static bool InSlot(int slot) { return slot >= 0 && slot < kSlots; }

private:
    class Receiver;
    bool OpenConnectionLocked();
    void ReceiveThreadSetup();
    void OnSocketReady(short revents);
    void OnConnectionClosed(const char* why);
    void RaiseApiEvent(int code, uint32_t callRef);
    std::string BuildRegisteringText() const;
    void TakeLocalAddress();
    // Line 0 := " IP: <address> : <local RTP port>"; m_lock held. With
    // `connected`, only a change of the line Register showed.
    void ShowAddressLine(bool connected);
    bool SendFrame(const uint8_t* frame, size_t length);
    void KillKeepAliveTimer();
    // The keepalive timer's parts; m_lock held.
    void OnKeepAliveTimer();
    void CatchUpKeepAliveTicks();
    void ArmKeepAliveTimer();
    void KeepAliveTick();
    bool SendButtonStatReq(uint32_t id, int position, const char* traceFormat)
        __attribute__((format(printf, 4, 0)));

    // Media channel (owned; created and deleted by the media messages).
    std::shared_ptr<CMediaChannel> m_pMediaChannel;

    // The station lock: recursive, because senders and setters are called
    // with it held.
    mutable CStationLock m_lock;
    // Serialises frames on the stream and guards the connection against
    // deletion while a send runs. Taken after the station lock, never before.
    std::mutex m_sendLock;
    // Serialises OpenConnection and CloseConnection (starting and joining the
    // receive thread); the receive thread never takes it.
    std::mutex m_openCloseLock;

    std::unique_ptr<CTcpConnection> m_pConnection;
    zarn::platform::WorkerLoop m_receiveLoop;  // receive thread, its queue, timers and stop event
    std::unique_ptr<Receiver> m_receiver;      // framing state of the current connection

    std::atomic<bool> m_bReady{false};
    std::atomic<bool> m_bIsCME{false};  // CallManager Express mark
    std::string m_sLocalIpAddress;
    int m_nDeviceType = 0;
    int m_nKeepAliveInterval = 30000;  // [ms]
    std::string m_szDateTemplate;
    int m_nKeepAliveTicks = 0;                      // [s] since the last KeepAlive
    int m_nClockTicks = 0;                          // [s]
    zarn::platform::TimePoint m_keepAliveTickAt{};  // when the last tick was counted
    int m_nKeepAlivePlannedTicks = 0;               // [s] from that tick to the armed timer
    int m_nUnregisterStatus = 2;
    std::atomic<bool> m_bKeepAliveTimerOn{false};
    std::atomic<bool> m_bRegisterBlocked{false};
    std::array<std::atomic<bool>, kSlots> m_bOnHook{};
    std::array<std::atomic<bool>, kSlots> m_bOnHold{};
    std::atomic<bool> m_bTransferMode{false};
    std::array<std::atomic<bool>, kSlots> m_bRingIn{};
    std::array<std::atomic<bool>, kSlots> m_bRingOut{};
    std::string m_sDateText = " ";
    std::string m_sCallDuration;
    zarn::platform::HWND m_hView = 0;
    char m_szDialBuffer[20] = {};
    std::array<int, kSlots> m_nCallState{};
    std::array<uint32_t, kSlots> m_nLineInstance{};
    int m_nTone = 0;
    std::array<std::string, kSlots> m_sRemoteName, m_sRemoteNumber, m_sDialedNumber;
    std::string m_sPromptText;
    std::array<std::string, kSlots> m_sLineText;
    std::string m_sStatusText;
    std::atomic<bool> m_bStatusShown{false};
    uint32_t m_nPassThruPartyId = 0;
    std::array<std::atomic<bool>, kSlots> m_bConnected{};
    bool m_bAutoAnswer = false;
    int m_nRingsBeforeAutoAnswer = 0;
    bool m_bDoNotDisturb = false;
    std::atomic<bool> m_bForwardAllPending{false};
    char m_szForwardAllTarget[62] = {};
    std::atomic<uint32_t> m_nForwardAllActive{0};
    char m_szForwardAllNumber[24] = {};
    int m_nDigitsSent = 0;
    std::array<std::atomic<uint32_t>, kSlots> m_nCallReference{};
    std::atomic<int> m_nCurrentSlot{0};
    std::atomic<int> m_nCalls{0};
    std::atomic<bool> m_bConferenceMode{false};
    std::atomic<bool> m_bDurationTimerOn{false};
    uint32_t m_nKeepAliveTimer = 0, m_nDurationTimer = 0, m_nDeferredResetTimer = 0,
             m_nVoiceMailTimer = 0;  // timer ids, 0 = not running
    bool m_bConferenceLegPending = false;
    std::atomic<bool> m_bRemoteInUse{false};
    std::atomic<bool> m_bVoiceMailWaiting{false};
    std::string m_sAddressLine;
    std::atomic<bool> m_bKeepAliveOutstanding{false};
    std::atomic<bool> m_bRegistered{false};
    std::atomic<time_t> m_tRegistrationStarted{0};
    std::string m_sRegisteringText;
    int m_nResetAttempts = 0;
    std::atomic<bool> m_bGroupPickupPending{false};
    bool m_bParkedTextPending = false;
    std::string m_sParkedText;
    std::array<time_t, kSlots> m_tCallStart{}, m_tCallEnd{};
    std::array<std::string, kSlots> m_sLogResult, m_sLogDirection;
    std::array<std::string, kButtons> m_sLineLabel, m_sLineNumber;
    std::string m_sCallManagerAddress;
    int m_nCallManagerPort = 0;
    std::string m_sVersion = "0000";
    std::string m_sMac;
    int m_nLocalRtpPort = 0;
    int m_nRemoteRtpPort = 0;
    // Bytes in memory are the octets in order. Written under the lock; the
    // view reads it without.
    std::atomic<uint32_t> m_nLocalAddress{0};
    uint32_t m_nRemoteAddress = 0;  // bytes in memory are the octets in order
    int m_nCodec = 0;
    int m_nPacketPeriod = 20;  // [ms]
    std::string m_sRejectText;
    std::string m_sIdlePrompt;
    std::string m_sPriNotifyPrompt;  // the prompt a priority notice put up; empty: none
    int m_nTotalButtons = 0;
    int m_nButtonOffset = 0;
    int m_nNumberOfLines = 0;
    int m_nNumberOfSPDButtons = 0;
    struct Button {
        uint8_t instance = 0;
        uint8_t definition = 0;
    };
    std::array<Button, kButtons> m_buttons{};

    // ---- registration and call-slot state (SkinnyRegistration.cpp, SkinnyCallState.cpp) ----
    IStationHost& Host() const;
    void RaiseEvent(const StationEvent& event);
    bool CheckCanRegister(bool signalFirst, const char* lowSignalFormat);
    void StartKeepAlive();
    static time_t NotSetTime();  // call start and end not set: 1 February 1970 00:00
    void EndOfRegistration();
    bool IsUnconfiguredLine() const;
    void StartStationTimer(uint32_t id, int intervalMs, void (CSkinny::*proc)());
    void KillStationTimer(uint32_t id);
    bool StationTimerWanted(uint32_t id) const;
    void StopDurationTimer();
    void ClearSlot(int slot);
    void MoveSlot1To0();
    int SlotOrCurrent(int slot) const { return slot < 0 ? m_nCurrentSlot.load() : slot; }
    // Copies of members read under the lock; an index outside the array gives
    // the empty value.
    template <typename T>
    T Locked(const T& member) const {
        std::lock_guard lock(m_lock);
        return member;
    }
    template <typename T, size_t N>
    T LockedAt(const std::array<T, N>& member, int index) const {
        std::lock_guard lock(m_lock);
        return index >= 0 && static_cast<size_t>(index) < N ? member[index] : T{};
    }
    zarn::platform::TimePoint MonotonicNow() { return m_receiveLoop.GetClock().Now(); }

    IStationHost* m_pHost = nullptr;
    IStationEvents* m_pEvents = nullptr;
    IStationSounds* m_pSounds = nullptr;
    // A missed KeepAliveAck asked for a new registration; no further check
    // until the next attempt, so that one miss gives one reset.
    bool m_bKeepAliveResetPosted = false;
    // Per connection, cleared when one opens: a new registration was asked
    // for (WM_RESET_SKINNY lParam 0), and the station unregistered itself.
    // The CallManager's close after either asks for no second one.
    bool m_bResetRequested = false;
    bool m_bUnregistering = false;
    void RequestReset();  // lock held; posts WM_RESET_SKINNY lParam 0 once per connection
    bool m_bRegistrationStarted = false;
    zarn::platform::TimePoint m_registrationStartedAt{};  // monotonic
    std::array<bool, 8> m_bAdapterMacTried{};             // per entry of the adapter MAC list
    uint32_t m_nLastLineRequested = 0;  // instance of the last LineStatReq of the exchange
    std::array<zarn::platform::TimePoint, kSlots>
        m_callStartedAt{};  // monotonic, with m_tCallStart
    std::string m_sCallLogPath;

    CSkinnySettings m_settings;
    SkinnyApiEventSink m_apiEvent;
    std::function<void(const skinny::Message&)> m_messageObserver;

    // ---- Inbound handlers and call control ----
    // Thread timer ids on the receive loop.
    static constexpr uint32_t kParkedNotifyTimer = 0x5A01;
    static constexpr uint32_t kVoiceMailTimer = 0x5A02;
    static constexpr uint32_t kIdleBarrierTimer = 0xFFFFFFFF;  // WaitReceiveIdle
    static constexpr int kParkedNotifyMs = 10000;              // [ms] a "Parked At" prompt stays
    static constexpr int kVoiceMailRepeatMs = 400;  // [ms] to the second voicemail request

    IStationFrame* m_pFrame = &NoStationFrame();
    // A "Parked At" notification holds the prompt (guarded by the lock;
    // atomic for the view's query).
    std::atomic<bool> m_bParkedHold{false};
    int m_nDigitsAtTransfer = 0;  // digits sent at the first Transfer press

    // Handlers, on the receive thread; each reads its fields through the
    // bounded Message accessors.
    void OnStartTone(const skinny::Message& message);
    void OnStopTone(const skinny::Message& message);
    void OnSetRingerMessage(const skinny::Message& message);
    void OnSetLamp(const skinny::Message& message);
    void OnCallInfo(const skinny::Message& message);
    void OnForwardStat(const skinny::Message& message);
    void OnDisplayText(const skinny::Message& message);
    void OnDisplayPromptStatus(const skinny::Message& message);
    void OnClearPromptStatus(const skinny::Message& message);
    void OnDisplayNotify(const skinny::Message& message);
    void OnClearNotify(const skinny::Message& message);
    void OnDisplayPriNotify(const skinny::Message& message);
    void OnClearPriNotify(const skinny::Message& message);
    void OnActivateCallPlane(const skinny::Message& message);
    void OnDialedNumber(const skinny::Message& message);
    void ParkedNotifyTimerProc();
    void RaiseCallEvent(int code, uint32_t callRef);
    void VoiceMailTimerProc();
    // ---- Media messages and the call-media channel (SkinnyMedia.cpp) ----
    // Only the receive thread creates, reconfigures and deletes the channel.
    // It builds and tears channels down outside the station lock (a session
    // opens and closes audio devices and joins its threads) and publishes or
    // takes out the pointer under it, so that the user-interface calls see a
    // whole channel or none.
    void OnOpenReceiveChannel(const skinny::Message& message);
    void OnCloseReceiveChannel(const skinny::Message& message);
    void OnStartMediaTransmission(const skinny::Message& message);
    void OnStopMediaTransmission(const skinny::Message& message);
    void OnStartMulticastMediaReception(const skinny::Message& message);
    void OnStopMulticastMediaReception(const skinny::Message& message);
    // A new channel, or none when it cannot be built.
    std::shared_ptr<CMediaChannel> CreateMediaChannel(const char* remoteAddress,
                                                      uint32_t remotePort, uint32_t localPort,
                                                      uint32_t packetPeriodMs, int codecKind);
    // The profile's gains, the echo tail (0 = off) and a flush.
    void ApplyMediaSettings(CMediaChannel& channel, bool echoCancellation);
    // Takes the channel out under the lock; the caller lets go of it after
    // releasing the lock, which stops the session.
    std::shared_ptr<CMediaChannel> TakeMediaChannel();

    // The channel's send side has a peer from StartMediaTransmission; until
    // the channel goes, an OpenReceiveChannel leaves the peer, codec and
    // period alone.
    bool m_bMediaTransmitting = false;
    // Audio devices of the channels; null: the process's audio backend.
    std::shared_ptr<zarn::media::IAudioBackend> m_pAudioBackend;
    // Sound files.
    std::string LanguageSoundPath(const std::string& file) const;
    std::string RingFilePath() const;
    void PlayFile(const std::string& path, bool loop, int volumePercent);
};
