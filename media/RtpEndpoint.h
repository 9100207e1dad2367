#pragma once
// Who a call's media may go to and come from. The remote endpoint announced
// by the CallManager is checked before anything is sent to it, and received
// datagrams are played only when they come from that endpoint and carry the
// synchronisation source (SSRC) the call has settled on.
#include <netinet/in.h>

#include <cstdint>

enum class RemoteCheck {
    kOk,
    kUnknown,    // empty text or 0.0.0.0: the peer is not known yet
    kMalformed,  // not dotted IPv4 text
    kBadPort,    // 0 or above 65535
    kBroadcast,  // 255.255.255.255
    kMulticast,  // 224.0.0.0/4
};

// Checks a remote address text and port and, for kOk, fills `out` (port and
// address in network order). `out` is cleared for every other result.
RemoteCheck CheckRemoteEndpoint(const char* text, uint32_t port, sockaddr_in* out);
const char* RemoteCheckText(RemoteCheck check);

bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b);

// The receive side's sender check. Owned by the session's receive path (its
// receive lock); the remote is published to it by the control path.
class CRtpSourceFilter {
public:
    // An established source that has sent nothing for this long may be
    // replaced by another SSRC from the same endpoint (a peer that restarted
    // its stream) [ms].
    static constexpr uint32_t kSourceIdleMs = 1000;

    enum class Verdict {
        kAccept,       // the established source
        kNewSource,    // accepted; a new SSRC took over (the caller resets its timeline)
        kNoRemote,     // no remote endpoint announced yet
        kWrongSender,  // another address or port
        kWrongSsrc,    // another SSRC while the established one is active
    };

    // Null: no remote. A different endpoint forgets the established SSRC.
    void SetRemote(const sockaddr_in* remote);
    // nowMs: a monotonic time [ms].
    Verdict Check(const sockaddr_in& from, uint32_t ssrc, uint32_t nowMs);
    bool HasSource() const { return m_hasSource; }
    uint32_t Ssrc() const { return m_ssrc; }

private:
    bool m_hasRemote = false;
    sockaddr_in m_remote{};
    bool m_hasSource = false;
    uint32_t m_ssrc = 0;
    uint32_t m_lastMs = 0;  // arrival of the source's last packet [ms]
};
