// The senders of every outbound SCCP message. Offsets count from the message
// id (the id at 0, the first payload field at 4); bytes no field sets are 0.
#include <cstring>

#include "Skinny.h"
#include "StationMessages.h"
#include "ZarnApp.h"

using skinny::Builder;

namespace {

constexpr int kApiEventUnregistered = 4;

// Capabilities announced in CapabilitiesRes: payload capability, frames per packet.
constexpr struct {
    uint32_t payload;
    uint32_t framesPerPacket;
} kCapabilities[] = {
    {4, 40},   // G.711 mu-law
    {2, 40},   // G.711 A-law
    {11, 40},  // G.729
};
constexpr size_t kCapabilityEntries = 18;
constexpr size_t kCapabilityEntrySize = 16;  // [bytes]

bool Send(CSkinny& station, const Builder& message) {
    return station.SendSkinnyMessage(message.Data(), message.Length());
}

// Sends and, once sent, writes the message's trace line.
bool SendTraced(CSkinny& station, const Builder& message, const char* line) {
    if (!Send(station, message)) return false;
    theApp.Trace(line);
    return true;
}
}  // namespace

bool CSkinny::SendStationKeepAliveMsg() {
    if (!Send(*this, Builder(skinny::KeepAliveMessage, 4))) return false;
    theApp.Trace("--> KeepAlive message.");
    m_bKeepAliveOutstanding = true;
    return true;
}

bool CSkinny::SendStationRegisterMsg() {
    theApp.Trace("SendStationRegisterMsg - started");
    if (!OpenConnection()) return false;
    std::lock_guard lock(m_lock);
    theApp.Trace("SendStationRegisterMsg - TCP socket opened.");
    TakeLocalAddress();
    // The view may refresh the NAT public port before the address is announced.
    // The station lock is set down meanwhile: the view's thread may be waiting
    // for it, and the refresh must not time out against that wait.
    {
        int depth = m_lock.ReleaseAll();
        zarn::platform::SendMessage(m_hView, WM_REFRESH_NAT_PORT, 0, 0, {}, 3000);
        m_lock.Reacquire(depth);
    }
    m_nLocalRtpPort = m_settings.nLocalRtpPort;
    ShowAddressLine(true);
    std::string mac12 = m_sMac.substr(0, 12);
    const uint32_t localAddress = m_nLocalAddress;
    Builder message(skinny::RegisterMessage, 48);
    message.Text(4, 16, "SEP" + mac12)
        .U32(20, 0)
        .U32(24, 1)
        .Raw4(28, &localAddress)
        .U32(32, static_cast<uint32_t>(m_nDeviceType))
        .U32(36, 2)
        .U32(40, 2)
        .U32(44, 2);
    theApp.TraceF("Registering with CallManager at %s:%d", m_sCallManagerAddress.c_str(),
                  m_nCallManagerPort);
    theApp.TraceF("  - MAC:%s ", mac12.c_str());
    theApp.TraceF("  - IP address: %s (%d)", m_sLocalIpAddress.c_str(),
                  static_cast<int>(localAddress));
    if (!Send(*this, message)) return false;
    theApp.Trace("--> Register message.");
    StartKeepAlive();
    return true;
}

bool CSkinny::SendStationKeypadButtonMsg(int button) {
    std::lock_guard lock(m_lock);
    if (!Send(*this, Builder(skinny::KeypadButtonMessage, 8).U32(4, static_cast<uint32_t>(button))))
        return false;
    // Digits keyed during a call may be voicemail or conference PINs: they
    // stay out of the trace.
    if (m_nCalls > 0)
        theApp.Trace("--> KeypadButtonMsg");
    else
        theApp.TraceF("--> KeypadButtonMsg: [%d]", button);
    ++m_nDigitsSent;
    return true;
}

bool CSkinny::SendStationEnblocCallMsg(const std::string& number) {
    std::lock_guard lock(m_lock);
    if (!Send(*this, Builder(skinny::EnblocCallMessage, 28).Text(4, 24, number))) return false;
    theApp.TraceF("--> StationEnblocCall: [%s]", number.substr(0, 23).c_str());
    m_bOnHook[m_nCurrentSlot] = false;
    return true;
}

bool CSkinny::SendStationStimulusMsg(uint32_t stimulus, uint32_t instance) {
    return SendTraced(*this, Builder(skinny::StimulusMessage, 12).U32(4, stimulus).U32(8, instance),
                      "--> StationStimulus message.");
}

// OffHook and OnHook name their call: 4 line instance; 8 call reference, 0
// when the station knows none. Plain OffHook starts a new call on the line
// of the call plane (line instance [0]).
bool CSkinny::SendStationOffHookMsg() {
    std::lock_guard lock(m_lock);
    return SendStationOffHookMsgForCall(m_nLineInstance[0], 0);
}

bool CSkinny::SendStationOffHookMsgForCall(uint32_t lineInstance, uint32_t callRef) {
    return SendTraced(*this,
                      Builder(skinny::OffHookMessage, 12).U32(4, lineInstance).U32(8, callRef),
                      "--> OffHookMsg");
}

bool CSkinny::SendStationOnHookMsg() {
    std::lock_guard lock(m_lock);
    int slot = m_nCurrentSlot;
    return SendStationOnHookMsgForCall(m_nLineInstance[slot], m_nCallReference[slot]);
}

bool CSkinny::SendStationOnHookMsgForCall(uint32_t lineInstance, uint32_t callRef) {
    std::lock_guard lock(m_lock);
    if (!Send(*this, Builder(skinny::OnHookMessage, 12).U32(4, lineInstance).U32(8, callRef)))
        return false;
    theApp.Trace("--> StationOnHookMsg");
    // Another call than the current slot's (one refused as it rings) leaves
    // the current call as it is.
    int slot = m_nCurrentSlot;
    if (callRef == 0 || callRef == m_nCallReference[slot]) m_bOnHook[slot] = true;
    return true;
}

bool CSkinny::SendStationSpeedDialStatReqMsg(int position) {
    return SendButtonStatReq(skinny::SpeedDialStatReqMessage, position,
                             "--> SpeedDial Status Request message, nLineNumber=%d.");
}

bool CSkinny::SendStationLineStatReqMsg(int position) {
    return SendButtonStatReq(skinny::LineStatReqMessage, position,
                             "--> LineStatus Request message, line %d");
}

// A status request for the button at a table position; the message carries
// that button's instance number.
bool CSkinny::SendButtonStatReq(uint32_t id, int position, const char* traceFormat) {
    std::lock_guard lock(m_lock);
    if (position < 0 || position >= kButtons) {
        theApp.TraceF("CSkinny - status request for button position %d refused", position);
        return false;
    }
    if (!Send(*this, Builder(id, 8).U32(4, m_buttons[position].instance))) return false;
    theApp.TraceF(traceFormat, position);
    return true;
}

bool CSkinny::SendStationConfigStatReqMsg() {
    return SendTraced(*this, Builder(skinny::ConfigStatReqMessage, 4), "--> ConfigStatReqMessage");
}

bool CSkinny::SendStationTimeDateReqMsg() {
    return SendTraced(*this, Builder(skinny::TimeDateReqMessage, 4), "--> StationTimeDateReqMsg");
}

bool CSkinny::SendStationButtonTemplateReqMsg() {
    return SendTraced(*this, Builder(skinny::ButtonTemplateReqMessage, 4),
                      "--> ButtonTemplateReqMsg");
}

bool CSkinny::SendStationCapabilitiesResMsg() {
    static_assert(8 + kCapabilityEntries * kCapabilityEntrySize == 296);
    Builder message(skinny::CapabilitiesResMessage, 296);
    message.U32(4, std::size(kCapabilities));
    size_t offset = 8;
    for (const auto& capability : kCapabilities) {
        message.U32(offset, capability.payload).U32(offset + 4, capability.framesPerPacket);
        offset += kCapabilityEntrySize;
    }
    return SendTraced(*this, message, "--> CapabilitiesResMsg");
}

bool CSkinny::SendStationOpenReceiveChannelAckMsg() {
    std::lock_guard lock(m_lock);
    bool nated = m_settings.bNatTraversal && m_settings.bBehindNat;
    int port = nated ? m_settings.nNatPublicPort : m_nLocalRtpPort;
    const uint32_t localAddress = m_nLocalAddress;
    Builder message(skinny::OpenReceiveChannelAckMessage, 20);
    message.U32(4, 0)
        .Raw4(8, &localAddress)
        .U32(12, static_cast<uint32_t>(port))
        .U32(16, m_nPassThruPartyId);
    if (!Send(*this, message)) {
        theApp.Trace("Failed to send out SendStationOpenReceiveChannelAckMsg message");
        return false;
    }
    uint8_t octets[4];
    std::memcpy(octets, &localAddress, 4);
    theApp.TraceF("--> OpenChannel Ack - IP Address %d.%d.%d.%d, port %d (%s)", octets[0],
                  octets[1], octets[2], octets[3], port, nated ? "NATed" : "local");
    return true;
}

bool CSkinny::SendStationSoftKeySetReqMsg() {
    return SendTraced(*this, Builder(skinny::SoftKeySetReqMessage, 4),
                      "--> SoftKeySetReq message.");
}

bool CSkinny::SendStationSoftKeyEventMsg(uint32_t event) {
    std::lock_guard lock(m_lock);
    return SendStationSoftKeyEventMsgForCall(event, m_nCallReference[m_nCurrentSlot]);
}

bool CSkinny::SendStationSoftKeyEventMsgForCall(uint32_t event, uint32_t callRef) {
    std::lock_guard lock(m_lock);
    Builder message(skinny::SoftKeyEventMessage, 16);
    message.U32(4, event).U32(8, m_nLineInstance[m_nCurrentSlot]).U32(12, callRef);
    return SendTraced(*this, message, "--> SoftKeyEventMsg");
}

bool CSkinny::SendStationUnregisterMsg() {
    bool sent = Send(*this, Builder(skinny::UnregisterMessage, 4));
    {
        std::lock_guard lock(m_lock);
        KillKeepAliveTimer();
    }
    theApp.Trace("--> UnregisterMsg");
    RaiseApiEvent(kApiEventUnregistered, 0);
    return !sent;
}

bool CSkinny::SendStationSoftKeyTemplateReqMsg() {
    return SendTraced(*this, Builder(skinny::SoftKeyTemplateReqMessage, 4),
                      "--> SoftKeyTemplateReq message.");
}

bool CSkinny::SendStationRegisterAvailableLinesMsg() {
    std::lock_guard lock(m_lock);
    // A CallManager may leave ConfigStatReq unanswered: then the line
    // buttons of the template are the lines.
    uint32_t lines = static_cast<uint32_t>(std::max(m_nNumberOfLines, 0));
    if (lines == 0)
        for (int position = 1; position <= m_nTotalButtons && position < kButtons; ++position)
            lines += m_buttons[position].definition == kButtonLine;
    if (!Send(*this, Builder(skinny::RegisterAvailableLinesMessage, 8).U32(4, lines))) return false;
    theApp.Trace("--> StationRegisterAvailableLinesMsg");
    return true;
}
