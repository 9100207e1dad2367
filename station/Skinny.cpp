#include "Skinny.h"

#include <arpa/inet.h>
#include <poll.h>
#include <strings.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "MessageBox.h"
#include "SkinnyFrameReader.h"
#include "StationMessages.h"
#include "ZarnApp.h"

using zarn::platform::HWND;

namespace {

constexpr int kApiEventUnregistered = 4;

std::atomic<CSkinny*> g_currentStation{nullptr};
// Held while a new station takes over from the current one and while a
// station leaves, so that the one taken over cannot be destroyed meanwhile.
std::mutex g_currentHandover;

// A local date at midnight, for the "not set" times.
time_t LocalDate(int year, int month, int day) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_isdst = -1;
    return mktime(&tm);
}

std::string Trim(const std::string& text, bool left, bool right) {
    size_t b = 0, e = text.size();
    if (left)
        while (b < e && text[b] == ' ') ++b;
    if (right)
        while (e > b && text[e - 1] == ' ') --e;
    return text.substr(b, e - b);
}

std::string WithLeadingBlank(const std::string& text) { return text.empty() ? text : " " + text; }

}  // namespace

// Framing state of one connection; lives on the receive thread.
class CSkinny::Receiver {
public:
    explicit Receiver(CTcpConnection* connection)
        : connection(connection), reader([](const std::string& line) { theApp.Trace(line); }) {}
    CTcpConnection* connection;
    skinny::FrameReader reader;
};

CSkinny::CSkinny(HWND view, int localRtpPort, int callManagerPort,
                 const std::string& callManagerAddress, const std::string& mac, int deviceType,
                 const CSkinnySettings& settings, zarn::platform::IClock& clock)
    : m_receiveLoop("skinny-recv", clock), m_settings(settings) {
    // The local RTP port is taken at Register time, not here.
    (void)localRtpPort;
    for (int i = 0; i < kSlots; ++i) {
        m_bOnHook[i] = true;
        m_tCallStart[i] = m_tCallEnd[i] = NotSetTime();
    }
    m_tRegistrationStarted = LocalDate(1900, 1, 1);
    m_hView = view;
    m_sCallManagerAddress = callManagerAddress;
    m_nCallManagerPort = callManagerPort;
    m_sMac = mac;
    m_nDeviceType = deviceType;
    m_sRegisteringText = BuildRegisteringText();
    // The station last made is the current one. An earlier station is not
    // freed here (its owner frees it), but it must no longer talk to the
    // CallManager, so its connection ends.
    {
        std::lock_guard handover(g_currentHandover);
        if (CSkinny* previous = g_currentStation.exchange(this); previous && previous != this)
            previous->CloseConnection();
    }
    TakeLocalAddress();
    m_bReady = true;
    SetPromptText(m_sRegisteringText);
}

CSkinny::~CSkinny() {
    // No timer callback may reach this object once destruction starts.
    {
        std::lock_guard handover(g_currentHandover);
        CSkinny* self = this;
        g_currentStation.compare_exchange_strong(self, nullptr);
    }
    SetPromptText("");
    SetLineText("", 0);
    SetLineText("", 1);
    SetStatusText("");
    SetDateText("");
    CloseConnection();  // joins the receive thread and cancels its timers
    TakeMediaChannel().reset();
}

CSkinny* CSkinny::Current() { return g_currentStation.load(); }

std::string CSkinny::BuildRegisteringText() const {
    std::string text = theApp.GetString("idPromptRegistering");
    if (strcasecmp(text.c_str(), "register") == 0) return "Registering...";
    return text + "...";
}

std::string CSkinny::GetRegisteringText() const {
    std::lock_guard lock(m_lock);
    return m_sRegisteringText;
}

std::string CSkinny::GetPromptText() const {
    std::lock_guard lock(m_lock);
    return m_sPromptText;
}

void CSkinny::TakeLocalAddress() {
    std::lock_guard lock(m_lock);
    m_sLocalIpAddress = m_settings.sLocalIpAddress;
    in_addr address{};
    if (!m_sLocalIpAddress.empty() &&
        inet_pton(AF_INET, m_sLocalIpAddress.c_str(), &address) != 1) {
        theApp.TraceF("CSkinny - local address '%s' is not an IPv4 address",
                      m_sLocalIpAddress.c_str());
        address.s_addr = 0;
    }
    // The CallManager reaches the phone, and sends its media, where its own
    // connection ends here: an adapter's address may lie on another route.
    // The public address behind NAT keeps its own rule.
    in_addr connection{};
    {
        std::lock_guard send(m_sendLock);
        if (m_pConnection) connection.s_addr = m_pConnection->GetLocalAddress();
    }
    const bool publicAddress = m_settings.bNatTraversal && m_settings.bBehindNat;
    if (connection.s_addr != 0 && connection.s_addr != address.s_addr && !publicAddress) {
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &connection, text, sizeof text);
        if (m_settings.bAddressFromConnection) {
            theApp.TraceF(
                "CSkinny - announcing %s, the local address of the CallManager "
                "connection (adapter address %s)",
                text, m_sLocalIpAddress.c_str());
            m_sLocalIpAddress = text;
            address = connection;
        } else {
            theApp.TraceF(
                "CSkinny - the chosen local address %s is not the local address of "
                "the CallManager connection (%s); media may not reach the phone",
                m_sLocalIpAddress.c_str(), text);
        }
    }
    m_nLocalAddress = address.s_addr;
}

void CSkinny::SetSettings(const CSkinnySettings& settings) {
    std::lock_guard lock(m_lock);
    m_settings = settings;
}

void CSkinny::SetApiEventSink(SkinnyApiEventSink sink) {
    std::lock_guard lock(m_lock);
    m_apiEvent = std::move(sink);
}

void CSkinny::RaiseApiEvent(int code, uint32_t callRef) {
    StationEvent event;
    event.code = code;
    event.callRef = callRef;
    RaiseEvent(event);
}

void CSkinny::SetMessageObserver(std::function<void(const skinny::Message&)> observer) {
    std::lock_guard lock(m_lock);
    m_messageObserver = std::move(observer);
}

// ---- connection -----------------------------------------------------------

bool CSkinny::OpenConnection() {
    CloseConnection();
    // Lock order: open/close sequence, station lock, send lock. A caller's
    // station lock is set down first so that order holds.
    int held = m_lock.ReleaseAll();
    bool opened = OpenConnectionLocked();
    m_lock.Reacquire(held);
    return opened;
}

bool CSkinny::OpenConnectionLocked() {
    std::lock_guard sequence(m_openCloseLock);
    std::lock_guard lock(m_lock);
    auto connection = std::make_unique<CTcpConnection>();
    std::string address = m_sCallManagerAddress.substr(0, 255);
    bool portValid = m_nCallManagerPort > 0 && m_nCallManagerPort <= 65535;
    int rc = portValid ? connection->Connect(static_cast<uint16_t>(m_nCallManagerPort),
                                             address.c_str(), m_settings.nConnectTimeoutMs)
                       : -1;
    {
        // A failed connect leaves the connection object until the next close.
        std::lock_guard send(m_sendLock);
        m_pConnection = std::move(connection);
    }
    if (rc != 0) {
        theApp.TraceF("CSkinny::OpenConnection - connect to %s:%d failed (%d)", address.c_str(),
                      m_nCallManagerPort, rc);
        return false;
    }
    m_bResetRequested = m_bUnregistering = false;
    ReceiveThreadSetup();
    m_receiveLoop.Start();
    return m_receiveLoop.IsRunning();
}

void CSkinny::ReceiveThreadSetup() {
    std::lock_guard lock(m_lock);
    int fd = m_pConnection->GetEvent();
    m_pConnection->SelectEvents(FD_READ | FD_CLOSE);
    int on = 1;
    m_pConnection->SetOption(SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    m_receiver = std::make_unique<Receiver>(m_pConnection.get());
    m_receiveLoop.WatchFd(fd, POLLIN | POLLRDHUP,
                          [this](short revents) { OnSocketReady(revents); });
}

void CSkinny::CloseConnection() {
    if (m_receiveLoop.InLoopThread()) {
        // From a handler: the thread cannot join itself. End the stream and
        // let the loop stop; the next close from another thread deletes it.
        std::lock_guard lock(m_lock);
        if (m_pConnection) m_pConnection->Shutdown();
        m_receiveLoop.Stop();
        return;
    }
    // The receive thread is joined without the station lock, so that a
    // handler waiting for the lock can finish and the thread can end.
    int held = m_lock.ReleaseAll();
    {
        std::lock_guard sequence(m_openCloseLock);
        m_receiveLoop.Stop();
        std::lock_guard lock(m_lock);
        std::lock_guard send(m_sendLock);
        if (m_pConnection) {
            m_receiveLoop.UnwatchFd(m_pConnection->GetEvent());
            m_pConnection->Shutdown();
        }
        m_receiver.reset();
        m_pConnection.reset();
    }
    m_lock.Reacquire(held);
}

void CSkinny::SetThreadTimer(uint32_t id, int intervalMs, std::function<void()> callback,
                             bool repeat) {
    // A timer armed while no receive thread runs would fire on the next one.
    if (!m_receiveLoop.IsRunning()) return;
    m_receiveLoop.SetTimer(id, zarn::platform::Millis(intervalMs), std::move(callback), repeat);
}

void CSkinny::KillThreadTimer(uint32_t id) { m_receiveLoop.KillTimer(id); }

void CSkinny::OnSocketReady(short revents) {
    Receiver* receiver = m_receiver.get();
    if (!receiver) return;
    CTcpConnection* connection = receiver->connection;
    auto read = [connection](uint8_t* buffer, size_t size) -> long {
        int n = connection->Recv(buffer, static_cast<int>(size), 0);
        if (n >= 0) return n;
        return connection->LastError() == WSAEWOULDBLOCK ? -1 : -2;
    };
    auto deliver = [this](const skinny::Message& message) { OnMessage(message); };
    auto keepGoing = [this] { return !m_receiveLoop.StopEvent().IsSet(); };
    // Whole messages that came with the close are delivered before it is handled.
    switch (receiver->reader.Pump(read, deliver, keepGoing)) {
        case skinny::FrameReader::Status::Drained:
            if (revents & (POLLHUP | POLLERR)) OnConnectionClosed("connection lost");
            break;
        case skinny::FrameReader::Status::Closed:
            OnConnectionClosed("connection closed by the CallManager");
            break;
        case skinny::FrameReader::Status::Failed:
            OnConnectionClosed("connection lost");
            break;
        case skinny::FrameReader::Status::Oversize:
            OnConnectionClosed("closing the connection after a malformed frame");
            break;
        case skinny::FrameReader::Status::Stopped:
            break;
    }
}

void CSkinny::OnConnectionClosed(const char* why) {
    theApp.TraceF("CSkinny::ReceiveThreadProc - %s", why);
    int calls;
    bool wasRegistered;
    {
        std::lock_guard lock(m_lock);
        if (m_pConnection) {
            m_receiveLoop.UnwatchFd(m_pConnection->GetEvent());
            m_pConnection->Shutdown();
        }
        calls = m_nCalls;
        wasRegistered = m_bRegistered.exchange(false);
        // The reset goes out first: the box must not hold up a new
        // registration. A close after Unregister or after a reset already
        // asked for is expected and asks for nothing more.
        if (!m_bUnregistering) RequestReset();
    }
    if (wasRegistered) RaiseApiEvent(kApiEventUnregistered, 0);
    if (calls > 0) {
        zarn::platform::MessageBoxAsync({m_hView, theApp.GetString("idCommunicationErrorMessage"),
                                         theApp.GetString("idCommunicationErrorTitle"),
                                         zarn::platform::MB_OK |
                                             zarn::platform::MB_ICONEXCLAMATION |
                                             zarn::platform::MB_SETFOREGROUND});
    }
    m_receiveLoop.Stop();  // from its own thread: asks; CloseConnection joins
}

// ---- framing --------------------------------------------------------------

bool CSkinny::SendSkinnyMessage(const uint8_t* message, size_t length) {
    if (!message || length < 4 || length > skinny::kMaxSendMessage) {
        theApp.TraceF("CSkinny::SendSkinnyMessage - refused a message of %zu bytes", length);
        return false;
    }
    uint8_t frame[skinny::kHeaderSize + skinny::kMaxSendMessage];
    skinny::PutU32(frame, static_cast<uint32_t>(length));
    skinny::PutU32(frame + 4, 0);
    std::memcpy(frame + skinny::kHeaderSize, message, length);
    return SendFrame(frame, length + skinny::kHeaderSize);
}

bool CSkinny::SendFrame(const uint8_t* frame, size_t length) {
    int timeoutMs;
    {
        std::lock_guard lock(m_lock);
        timeoutMs = m_settings.nSendTimeoutMs;
    }
    // One frame at a time on the stream, whichever thread sends.
    std::lock_guard send(m_sendLock);
    if (!m_pConnection) return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t sent = 0;
    while (sent < length) {
        int n = m_pConnection->Send(frame + sent, static_cast<int>(length - sent), 0);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && m_pConnection->LastError() != WSAEWOULDBLOCK) break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) break;
        pollfd p{m_pConnection->GetEvent(), POLLOUT, 0};
        if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) break;
    }
    if (sent == length) return true;
    if (sent > 0) {
        // Half a frame is on the wire: the stream has lost its framing, so it
        // ends here and the close leads to a new registration.
        theApp.TraceF("CSkinny::SendSkinnyMessage - frame cut after %zu of %zu bytes; closing",
                      sent, length);
        m_pConnection->Shutdown();
    }
    return false;
}

// ---- texts ----------------------------------------------------------------

void CSkinny::SetPromptText(const std::string& text) {
    std::string shown;
    {
        std::lock_guard lock(m_lock);
        std::string trimmed = Trim(text, true, true);
        if (m_bParkedHold) {
            // A "Parked At" notice keeps the prompt; the next real text ends
            // the hold without being shown.
            if (!trimmed.empty() && trimmed != "Ready") m_bParkedHold = false;
        } else {
            m_sPromptText = WithLeadingBlank(trimmed);
        }
        shown = m_sPromptText;
    }
    SafePostMessage(m_hView, WM_SKINNY_PROMPT_TEXT, 0, 0, shown);
}

void CSkinny::SetStatusText(const std::string& text) {
    std::string shown;
    {
        std::lock_guard lock(m_lock);
        m_sStatusText = WithLeadingBlank(Trim(text, true, false));
        shown = m_sStatusText;
    }
    SafePostMessage(m_hView, WM_SKINNY_STATUS_TEXT, 0, 0, shown);
    m_bStatusShown = true;
}

void CSkinny::SetLineText(const std::string& text, int slot) {
    if (!InSlot(slot) || m_bRemoteInUse) return;
    std::string shown;
    {
        std::lock_guard lock(m_lock);
        std::string t = text;
        if (t.rfind("From ", 0) == 0 && !m_sRemoteName[slot].empty())
            t = "From " + m_sRemoteName[slot];
        t = Trim(t, true, true);
        if (strcasecmp(t.c_str(), "From") == 0) t = "From (Unknown Caller)";
        if (strcasecmp(t.c_str(), "Connected") == 0) t = "Connected (Unknown Caller)";
        m_sLineText[slot] = WithLeadingBlank(t);
        shown = m_sLineText[slot];
    }
    SafePostMessage(m_hView, WM_SKINNY_LINE_TEXT, static_cast<zarn::platform::WPARAM>(slot), 0,
                    shown);
}

void CSkinny::SetDateText(const std::string& text) {
    {
        std::lock_guard lock(m_lock);
        m_sDateText = text;
    }
    SafePostMessage(m_hView, WM_SKINNY_DATE_TEXT, 0, 0, text);
}

// ---- test seams -----------------------------------------------------------

void CSkinny::SetCallState(int calls, int currentSlot) {
    std::lock_guard lock(m_lock);
    m_nCalls = calls;
    if (InSlot(currentSlot)) m_nCurrentSlot = currentSlot;
}

void CSkinny::SetSlot(int slot, uint32_t callRef, uint32_t lineInstance, bool connected) {
    if (!InSlot(slot)) return;
    std::lock_guard lock(m_lock);
    m_nCallReference[slot] = callRef;
    m_nLineInstance[slot] = lineInstance;
    m_bConnected[slot] = connected;
}

void CSkinny::SetButton(int position, uint8_t instance, uint8_t definition) {
    if (position < 0 || position >= kButtons) return;
    std::lock_guard lock(m_lock);
    m_buttons[position] = {instance, definition};
}
