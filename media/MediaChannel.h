#pragma once
// The call-media handle the station owns: one RTP session and the operations
// the station and the dialogs use on it. Every operation answers a fixed
// value of its own when the session could not be made.
//
// Threads: the station's receive thread (create, SetSessionParams, the
// gains, echo, flush, delete) and the user-interface thread (mute, gains,
// flush, counters). The channel takes no lock of its own; the session guards
// its state. Deleting a channel stops the session's threads and closes both
// audio devices in well under a second; the station should take the pointer
// out under its lock and delete it after releasing the lock.
#include <cstdint>
#include <memory>

#include "AudioBackend.h"
#include "RTPSession.h"

class CMediaChannel {
public:
    // Ports and packet period are checked here: a remote port above 65535 is
    // refused like port 0; a local port or period above 65535 gives no socket
    // and the default period. remoteAddress may be null (not known yet).
    CMediaChannel(const char* remoteAddress, uint32_t remotePort, uint32_t localPort,
                  uint32_t packetPeriodMs, int32_t codecKind,
                  std::shared_ptr<zarn::media::IAudioBackend> backend = nullptr);
    // Adopts a session (null: a channel without one).
    explicit CMediaChannel(std::unique_ptr<CRTPSession> session);
    virtual ~CMediaChannel();
    CMediaChannel(const CMediaChannel&) = delete;
    CMediaChannel& operator=(const CMediaChannel&) = delete;

    int SetMute(bool mute);  // 1; 0 without a session
    int IsMuted() const;     // the flag; 0 without a session
    // Tail [ms], 0 = off. The session's result; -1 without a session.
    int SetEchoCancellation(int tailMs);
    // As the constructor; 87 for a local port or period above 65535 (nothing
    // applied). The session's result; -1 without a session.
    int SetSessionParams(const char* remoteAddress, uint32_t remotePort, uint32_t localPort,
                         uint32_t packetPeriodMs, int32_t codecKind);
    // Percentage 0..100: 0, 87 or 55; -1 without a session.
    int SetMicAttenuation(uint8_t percentage);
    int SetSpeakerAttenuation(uint8_t percentage);
    int Flush();  // 0
    // Store the session's counters [bytes] when both exist; always 0.
    int GetBytesReceived(uint32_t* bytes) const;
    int GetBytesSent(uint32_t* bytes) const;
    // Each out value may be null. 1; 0 without a session.
    int GetStatistics(uint32_t* received, uint32_t* missed, uint32_t* dropped, uint32_t* jitterMs,
                      uint32_t* outOfOrder) const;

    CRTPSession* Session() const { return m_pSession.get(); }

private:
    std::unique_ptr<CRTPSession> m_pSession;  // null when it could not be made
};

// Builds the session parameter record from the station's values, refusing
// what does not fit. False (and nothing built) for a local port or period
// above 65535.
bool MakeChannelParams(const char* remoteAddress, uint32_t remotePort, uint32_t localPort,
                       uint32_t packetPeriodMs, int32_t codecKind, SessionParams* out);
