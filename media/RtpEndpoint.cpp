/*
 * Decides whether a remote address may be sent to and whether a received datagram belongs to the
 * call. The filter is first given the remote, then asked about each datagram; it remembers one
 * SSRC and the arrival time of its last accepted packet, and that pair decides whether another
 * SSRC may take over.
 */
#include "RtpEndpoint.h"

#include <arpa/inet.h>

#include "VoipSocket.h"

RemoteCheck CheckRemoteEndpoint(const char* text, uint32_t port, sockaddr_in* out) {
    sockaddr_in addr{};
    RemoteCheck result = RemoteCheck::kOk;
    in_addr parsed{};
    if (!text || !*text) {
        result = RemoteCheck::kUnknown;
    } else if (!ParseIPv4(text, &parsed)) {
        result = RemoteCheck::kMalformed;
    } else {
        const uint32_t host = ntohl(parsed.s_addr);
        if (host == 0)
            result = RemoteCheck::kUnknown;
        else if (host == INADDR_BROADCAST)
            result = RemoteCheck::kBroadcast;
        else if ((host >> 28) == 0xE)
            result = RemoteCheck::kMulticast;
        else if (port == 0 || port > 65535)
            result = RemoteCheck::kBadPort;
    }
    if (result == RemoteCheck::kOk) {
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr = parsed;
    }
    if (out) *out = addr;
    return result;
}

const char* RemoteCheckText(RemoteCheck check) {
    switch (check) {
        case RemoteCheck::kOk:
            return "ok";
        case RemoteCheck::kUnknown:
            return "not known";
        case RemoteCheck::kMalformed:
            return "not an IPv4 address";
        case RemoteCheck::kBadPort:
            return "bad port";
        case RemoteCheck::kBroadcast:
            return "broadcast";
        case RemoteCheck::kMulticast:
            return "multicast";
    }
    return "?";
}

bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_family == b.sin_family && a.sin_port == b.sin_port &&
           a.sin_addr.s_addr == b.sin_addr.s_addr;
}

void CRtpSourceFilter::SetRemote(const sockaddr_in* remote) {
    if (!remote) {
        m_hasRemote = false;
        m_hasSource = false;
        return;
    }
    // Announcing the same endpoint again keeps the established SSRC, so a repeated announcement
    // does not cause another kNewSource.
    if (!m_hasRemote || !SameEndpoint(m_remote, *remote)) m_hasSource = false;
    m_remote = *remote;
    m_hasRemote = true;
}

CRtpSourceFilter::Verdict CRtpSourceFilter::Check(const sockaddr_in& from, uint32_t ssrc,
                                                  uint32_t nowMs) {
    if (!m_hasRemote) return Verdict::kNoRemote;
    if (!SameEndpoint(from, m_remote)) return Verdict::kWrongSender;
    if (m_hasSource && ssrc == m_ssrc) {
        m_lastMs = nowMs;
        return Verdict::kAccept;
    }
    // The unsigned difference stays right when the millisecond counter wraps: last 0xFFFFFF00 and
    // now 0x100 give 512, still active. At exactly 1000 the new SSRC is accepted. Refused packets
    // leave m_lastMs alone, so a competing stream cannot prolong the wait.
    if (m_hasSource && nowMs - m_lastMs < kSourceIdleMs) return Verdict::kWrongSsrc;
    m_hasSource = true;
    m_ssrc = ssrc;
    m_lastMs = nowMs;
    return Verdict::kNewSource;
}
