#pragma once
// The media of one call: one UDP socket on the local RTP port, a receive
// thread that feeds the jitter buffer (which plays through its own playout
// thread), and a send thread that turns every captured buffer into one RTP
// packet. Audio is 8000 Hz, mono, 16-bit PCM at the device.
//
// Received datagrams are played only when they come from the announced
// remote address and port, carry the call's SSRC and a payload type we can
// decode (CRtpSourceFilter); nothing is sent to a remote that CheckRemoteEndpoint
// refuses. A remote of "0.0.0.0" means "not known yet" and keeps the current one.
//
// Threads and locks:
//   control   - the caller (the station's receive thread, the user interface):
//               SetSessionParams, Mute and echo are serialised by m_controlLock,
//               which the session's threads never take; the gains and Flush
//               take only the side lock they touch.
//   inbound   - InboundSessionThread: socket -> jitter buffer (m_recvLock).
//   outbound  - capture -> socket (m_sendLock): the device thread sends each
//               captured buffer itself when the send lock is free at once;
//               OutboundSessionThread sends the others and follows the socket.
// No code path holds m_sendLock and m_recvLock together. The destructor sets
// the stop event, which every wait of both threads includes, and joins them;
// it must not run on a session thread.
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AudioBackend.h"
#include "Clock.h"
#include "Event.h"
#include "RefCounted.h"
#include "RtpEndpoint.h"
#include "SessionParams.h"

class CUdpSocket;
class CJitterBuffer;
class CAudioPlayStream;
class CAudioRecordStream;

// Owns one UDP socket (or none, for local port 0). Each session thread holds
// its own reference while it uses the socket, so a port change never closes
// a socket under a thread that still reads or writes it.
class CSocketHolder : public CRefCounted {
public:
    explicit CSocketHolder(CUdpSocket* socket);  // takes ownership
    CUdpSocket* Socket() const { return m_pSocket; }

private:
    ~CSocketHolder() override;
    CUdpSocket* const m_pSocket;
};

// Jitter-buffer statistics as the statistics dialog shows them.
struct RtpReceiveStatistics {
    uint32_t nReceived = 0;    // [packets]
    uint32_t nMissed = 0;      // [packets]
    uint32_t nDropped = 0;     // [packets]
    uint32_t nJitterMs = 0;    // average jitter [ms]
    uint32_t nOutOfOrder = 0;  // [packets]
};

class CRTPSession {
public:
    static constexpr uint32_t kSampleRate = 8000;           // [samples/s]
    static constexpr uint16_t kDefaultPacketPeriodMs = 60;  // for a period of 0
    static constexpr uint32_t kJitterFrameMs = 20;          // jitter-buffer frame [ms]
    static constexpr uint32_t kDefaultMtu = 2304;           // [bytes]
    static constexpr uint32_t kMinMtu = 256;                // [bytes]
    static constexpr uint32_t kMaxMtu = 65507;              // largest UDP payload [bytes]
    static constexpr int kMinSocketBuffer = 16384;          // SO_RCVBUF / SO_SNDBUF [bytes]
    static constexpr const char* kDefaultRegistryPath = "SOFTWARE\\Quorel\\Voip\\Params\\Phone";

    // params may be null. registryPath is a key under HKEY_LOCAL_MACHINE with
    // backslashes between its pieces. backend null: the process's audio backend.
    CRTPSession(const SessionParams* params, const char* registryPath,
                std::shared_ptr<zarn::media::IAudioBackend> backend = nullptr);
    virtual ~CRTPSession();
    CRTPSession(const CRTPSession&) = delete;
    CRTPSession& operator=(const CRTPSession&) = delete;

    // 87 for null, 110 when the socket for a new local port cannot be made
    // (nothing else of the record is applied then), else 0.
    int SetSessionParams(const SessionParams* params);
    int Mute(bool mute);  // 1
    bool IsMuted() const { return m_bMuted.load(); }
    int SetEchoCancellation(int tailMs);
    int SetMicGain(int percentage);
    int SetSpeakerGain(int percentage);
    int Flush();                                         // 0
    int GetStatistics(RtpReceiveStatistics* out) const;  // 1

    uint32_t BytesReceived() const { return m_nBytesReceived.load(); }
    uint32_t BytesSent() const { return m_nBytesSent.load(); }

    // Introspection for the channel and the tests.
    uint16_t LocalPort() const;
    uint16_t PacketPeriod() const;
    int32_t CodecKind() const;
    bool IsCapturing() const;
    uint32_t Mtu() const { return m_nMtu; }
    uint32_t Ssrc() const { return m_nSsrc; }

private:
    struct Settings {
        uint32_t micGain = 100;      // [%]
        uint32_t speakerGain = 100;  // [%]
        uint32_t mtu = kDefaultMtu;  // [bytes]
        bool vadRead = false;
        uint32_t vad = 0;
    };
    static Settings ReadSettings(const std::string& registryPath);

    int ApplyLocalPort(uint16_t localPort);
    void ApplyRemote(const SessionParams& params);
    void ApplyCodec(const SessionParams& params);
    void StopSendThread();
    void StartThreads();
    // Starts or stops capture to match the remote and the mute flag. m_sendLock held.
    void UpdateCaptureLocked();
    CSocketHolder* TakeSocket();  // a new reference, or null
    uint32_t NowMs() const;       // the backend's clock [ms]

    void InboundSessionThread();
    // Reads what waits, at most a bounded number of datagrams per call; the
    // wait comes back at once while more are queued.
    void ReceiveAll(CUdpSocket* socket);
    void ReceiveOne(const uint8_t* datagram, size_t length, const sockaddr_in& from);
    void DiscardPending(CUdpSocket* socket);
    void OutboundSessionThread();
    // On the device thread when a captured buffer waits: sends it when the
    // send lock is free at once, else leaves it to the send thread (false).
    static bool OnCaptured(void* context);
    void SendOnePacket(CSocketHolder* holder);
    void SendOnePacketLocked(CSocketHolder* holder);  // m_sendLock held
    void DropOnce(unsigned reason, const char* text);

    // Constant after construction.
    const std::string m_registryPath;
    const std::shared_ptr<zarn::media::IAudioBackend> m_backend;
    uint32_t m_nMtu = kDefaultMtu;  // [bytes]
    uint32_t m_nSsrc = 0;
    const zarn::platform::IClock& m_clock;  // the backend's time base

    // Signalled by the control path, waited on by the threads (manual-reset).
    zarn::platform::Event m_stop{zarn::platform::Event::Mode::Manual};
    zarn::platform::Event m_recvSocketChanged{zarn::platform::Event::Mode::Manual};
    zarn::platform::Event m_sendSocketChanged{zarn::platform::Event::Mode::Manual};
    zarn::platform::Event m_sendThreadStop{zarn::platform::Event::Mode::Manual};

    // Control path (m_controlLock).
    mutable std::mutex m_controlLock;
    SessionParams m_params{};
    std::thread m_inbound;
    std::thread m_outbound;
    int m_nEchoTailMs = 0;  // [ms] re-applied after a codec switch

    // The current socket; the pointer is exchanged and referenced under m_holderLock.
    mutable std::mutex m_holderLock;
    CSocketHolder* m_pSocketHolder = nullptr;

    // Send side (m_sendLock).
    mutable std::mutex m_sendLock;
    CAudioRecordStream* m_pRecord = nullptr;  // reference held
    sockaddr_in m_remote{};
    bool m_bRemoteComplete = false;
    bool m_bCapturing = false;
    bool m_bSendThreadActive = false;  // set by the send thread while it serves capture
    bool m_bMarkNext = true;           // marker bit on the first packet of a talk spurt
    int32_t m_nCodecKind = 0;
    int m_nEncodeVariant = 3;
    int m_nCodecClass = 0;
    uint16_t m_nPacketPeriod = 0;  // [ms]
    uint32_t m_nSamplesPerPacket = 0;
    std::vector<uint8_t> m_encode;      // one packet's payload
    std::vector<uint8_t> m_sendBuffer;  // MTU bytes
    uint16_t m_nSequence = 0;
    uint32_t m_nTimestamp = 0;  // [samples]
    bool m_bSendTooBigLogged = false;
    std::atomic<bool> m_bMuted{false};  // written under m_sendLock

    // Receive side (m_recvLock).
    mutable std::mutex m_recvLock;
    std::unique_ptr<CJitterBuffer> m_pJitter;  // built, started and destroyed by the control path
    CAudioPlayStream* m_pPlay = nullptr;       // reference held; gain set under m_recvLock
    CRtpSourceFilter m_filter;
    std::vector<uint8_t> m_recvBuffer;  // MTU + 1 bytes, so an oversize datagram shows
    unsigned m_dropLogged = 0;          // reasons already written to the debug output

    std::atomic<uint32_t> m_nBytesReceived{0};  // [bytes] every datagram read
    std::atomic<uint32_t> m_nBytesSent{0};      // [bytes] datagrams the socket took
};
