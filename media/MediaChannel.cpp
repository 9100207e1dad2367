/*
 * Narrows the station's 32-bit call values to the 16-bit fields of a session record and forwards
 * each operation to the one CRTPSession the channel owns. Construction and later changes both pass
 * through MakeChannelParams, but they treat a refusal differently: the constructor falls back to
 * zeros, while SetSessionParams reports it and leaves the running call alone. The session pointer
 * may be null for the channel's whole life, so the forwarding methods test it before each use.
 */
#include "MediaChannel.h"

#include <new>

#include "AudioCodec.h"
#include "DebugOut.h"

using zarn::platform::DebugOut;

namespace {
constexpr uint32_t kMaxPort = 65535;
constexpr int kNoSession = -1;
}  // namespace

// The range tests come before the casts because a cast would silently wrap: 65537 would turn into
// port 1. On a false return *out has not been written, so the caller must not use it.
bool MakeChannelParams(const char* remoteAddress, uint32_t remotePort, uint32_t localPort,
                       uint32_t packetPeriodMs, int32_t codecKind, SessionParams* out) {
    if (localPort > kMaxPort || packetPeriodMs > kMaxPort) {
        DebugOut("CMediaChannel: local port %u or packet period %u out of range", localPort,
                 packetPeriodMs);
        return false;
    }
    if (remotePort > kMaxPort) {
        // Port 0 makes the session refuse the remote rather than use a truncated port.
        DebugOut("CMediaChannel: remote port %u out of range", remotePort);
        remotePort = 0;
    }
    *out = MakeSessionParams(remoteAddress, static_cast<uint16_t>(remotePort),
                             static_cast<uint16_t>(localPort), codecKind,
                             static_cast<uint16_t>(packetPeriodMs));
    return true;
}

CMediaChannel::CMediaChannel(const char* remoteAddress, uint32_t remotePort, uint32_t localPort,
                             uint32_t packetPeriodMs, int32_t codecKind,
                             std::shared_ptr<zarn::media::IAudioBackend> backend) {
    SessionParams params{};
    // The second call cannot fail, since zeros pass the range test and a bad remote port is
    // handled inside. A local port of 70000 thus yields a session without a socket that can be
    // given a port later.
    if (!MakeChannelParams(remoteAddress, remotePort, localPort, packetPeriodMs, codecKind,
                           &params))
        MakeChannelParams(remoteAddress, remotePort, 0, 0, codecKind, &params);
    // With nothrow, a failed allocation of the session object leaves the pointer null instead of
    // throwing.
    m_pSession.reset(new (std::nothrow) CRTPSession(&params, CRTPSession::kDefaultRegistryPath,
                                                    std::move(backend)));
}

CMediaChannel::CMediaChannel(std::unique_ptr<CRTPSession> session)
    : m_pSession(std::move(session)) {}

CMediaChannel::~CMediaChannel() = default;

int CMediaChannel::SetMute(bool mute) { return m_pSession ? m_pSession->Mute(mute) : 0; }

int CMediaChannel::IsMuted() const { return m_pSession ? m_pSession->IsMuted() : 0; }

int CMediaChannel::SetEchoCancellation(int tailMs) {
    return m_pSession ? m_pSession->SetEchoCancellation(tailMs) : kNoSession;
}

int CMediaChannel::SetSessionParams(const char* remoteAddress, uint32_t remotePort,
                                    uint32_t localPort, uint32_t packetPeriodMs,
                                    int32_t codecKind) {
    if (!m_pSession) return kNoSession;
    SessionParams params{};
    if (!MakeChannelParams(remoteAddress, remotePort, localPort, packetPeriodMs, codecKind,
                           &params))
        return kMediaBadArgument;
    return m_pSession->SetSessionParams(&params);
}

int CMediaChannel::SetMicAttenuation(uint8_t percentage) {
    return m_pSession ? m_pSession->SetMicGain(percentage) : kNoSession;
}

int CMediaChannel::SetSpeakerAttenuation(uint8_t percentage) {
    return m_pSession ? m_pSession->SetSpeakerGain(percentage) : kNoSession;
}

int CMediaChannel::Flush() { return m_pSession ? m_pSession->Flush() : 0; }

int CMediaChannel::GetBytesReceived(uint32_t* bytes) const {
    // Without a session or a pointer the caller's variable stays untouched although the result is
    // still 0, so callers should initialise it.
    if (m_pSession && bytes) *bytes = m_pSession->BytesReceived();
    return 0;
}

int CMediaChannel::GetBytesSent(uint32_t* bytes) const {
    if (m_pSession && bytes) *bytes = m_pSession->BytesSent();
    return 0;
}

int CMediaChannel::GetStatistics(uint32_t* received, uint32_t* missed, uint32_t* dropped,
                                 uint32_t* jitterMs, uint32_t* outOfOrder) const {
    if (!m_pSession) return 0;
    // The counters go through a local record so that a null out pointer skips just its own value.
    RtpReceiveStatistics stats;
    m_pSession->GetStatistics(&stats);
    if (received) *received = stats.nReceived;
    if (missed) *missed = stats.nMissed;
    if (dropped) *dropped = stats.nDropped;
    if (jitterMs) *jitterMs = stats.nJitterMs;
    if (outOfOrder) *outOfOrder = stats.nOutOfOrder;
    return 1;
}
