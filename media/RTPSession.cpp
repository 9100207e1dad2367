/*
 * Carries the voice of one call over RTP: one thread reads datagrams, filters them and feeds a
 * jitter buffer that drives playback, while captured audio is encoded and sent from either a send
 * thread or the audio device's callback. SetSessionParams applies the local port, the remote and
 * the codec in that order and then starts whichever threads are needed. The control lock
 * serialises reconfiguration and is taken before the send or receive lock; those two are not held
 * together. The holder lock covers just the socket pointer, and reference counts keep a replaced
 * socket alive while a thread still uses it.
 */
#include "RTPSession.h"

#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>

#include <cstring>
#include <random>

#include "AudioStreams.h"
#include "DebugOut.h"
#include "JitterBuffer.h"
#include "RegistryStore.h"
#include "RtpPacket.h"
#include "VoipSocket.h"

using zarn::platform::DebugOut;
using zarn::platform::Event;

namespace {

constexpr size_t kDiscardChunk = 1024;  // [bytes] per read when emptying the socket
// Datagrams taken per network event or discard: a flood must not keep the
// receive thread (or a flush) from its stop event and its other work.
constexpr int kMaxDatagramsPerPass = 256;

// Reasons a received datagram is not played (bit numbers for DropOnce).
enum : unsigned {
    kDropNoRemote,
    kDropSender,
    kDropSsrc,
    kDropMalformed,
    kDropOversize,
    kDropPayloadType,
};

// The class selects the codec when the capture stream is opened and the decoder in PutRtp; the
// variant selects the encoding within it.
struct CodecMapping {
    int variant;
    int codecClass;
};

// Encoding variant and codec class of a codec kind; class 0 for a kind that
// has no codec.
CodecMapping MapCodecKind(int32_t kind) {
    // A-law and mu-law share class 1 and differ by variant. Class 3 can be opened for sending, but
    // ReceiveOne plays classes 1 and 2 alone.
    switch (kind) {
        case kCodecKindALaw:
            return {1, 1};
        case kCodecKindMuLaw:
            return {2, 1};
        case kCodecKindG729:
            return {3, 2};
        case kCodecKindLowRate:
            return {3, 3};
        default:
            return {3, 0};
    }
}

zarn::platform::RegPath SplitRegistryPath(const std::string& path) {
    zarn::platform::RegPath pieces;
    std::string piece;
    for (char c : path) {
        if (c == '\\') {
            if (!piece.empty()) pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty()) pieces.push_back(piece);
    return pieces;
}

// The first draw fills the upper half and the second is mixed over all 32 bits: 0x1234 and 0xABCD
// give 0x1234ABCD. A random SSRC makes it unlikely that both ends of a call pick the same one.
uint32_t RandomSsrc() {
    std::random_device device;
    return (static_cast<uint32_t>(device()) << 16) ^ static_cast<uint32_t>(device());
}

}  // namespace

// Takes ownership of the socket, which is destroyed together with the holder; nobody else may
// delete it.
CSocketHolder::CSocketHolder(CUdpSocket* socket) : m_pSocket(socket) {}

CSocketHolder::~CSocketHolder() { delete m_pSocket; }

CRTPSession::Settings CRTPSession::ReadSettings(const std::string& registryPath) {
    Settings settings;
    auto store = zarn::platform::RegistryStore::Default();
    const auto root = zarn::platform::RegRoot::LocalMachine;
    const auto key = SplitRegistryPath(registryPath);
    if (!store || !store->IsOpen() || key.empty() || !store->CreateKey(root, key)) {
        DebugOut("CRTPSession: settings key %s cannot be opened; defaults used",
                 registryPath.c_str());
        return settings;
    }
    // A value that cannot be read is written back with its default.
    auto read = [&](const char* name, uint32_t fallback, bool* found = nullptr) {
        // found reports whether the value was present, not whether the write-back worked. The
        // constructor leaves the capture stream's own voice detection setting alone when EnableVAD
        // was missing.
        auto value = store->GetDword(root, key, name);
        if (found) *found = value.has_value();
        if (value) return *value;
        store->SetDword(root, key, name, fallback);
        return fallback;
    };
    settings.micGain = read("MicAttenuation", 100);
    settings.speakerGain = read("SpeakerAttenuation", 100);
    settings.mtu = read("MTU", kDefaultMtu);
    settings.vad = read("EnableVAD", 0, &settings.vadRead);
    // An out-of-range MTU is replaced in memory only; the stored value stays as it is. The check
    // must precede the constructor's buffer allocation, which uses this number as a size.
    if (settings.mtu < kMinMtu || settings.mtu > kMaxMtu) {
        DebugOut("CRTPSession: MTU %u out of range %u..%u; %u used", settings.mtu, kMinMtu, kMaxMtu,
                 kDefaultMtu);
        settings.mtu = kDefaultMtu;
    }
    return settings;
}

// Members are initialised in the order the class declares them, so m_backend has to stay declared
// ahead of m_clock, which is obtained from it.
CRTPSession::CRTPSession(const SessionParams* params, const char* registryPath,
                         std::shared_ptr<zarn::media::IAudioBackend> backend)
    : m_registryPath(registryPath ? registryPath : kDefaultRegistryPath),
      m_backend(backend ? std::move(backend) : zarn::media::DefaultAudioBackend()),
      m_nSsrc(RandomSsrc()),
      m_clock(m_backend->Clock()) {
    // One device thread serves both the playback and the capture of the call.
    auto driver = std::make_shared<CWaveDriver>();
    // The play stream must exist before the jitter buffer, which is handed the raw pointer; the
    // destructor takes them down in the reverse order.
    m_pPlay = new CAudioPlayStream(kJitterFrameMs, kSampleRate, 1, m_backend, driver);
    m_pJitter = std::make_unique<CJitterBuffer>(8, kJitterFrameMs, m_registryPath.c_str(), m_clock,
                                                m_pPlay);
    m_pRecord = new CAudioRecordStream(m_backend, driver);
    m_pRecord->SetCapturedHandler(&CRTPSession::OnCaptured, this);

    const Settings settings = ReadSettings(m_registryPath);
    m_nMtu = settings.mtu;
    // One spare byte makes oversize datagrams recognisable. With an MTU of 1500 the buffer holds
    // 1501 bytes, so a 1600-byte datagram is read as 1501 and dropped, while one of exactly 1500
    // passes.
    m_recvBuffer.assign(m_nMtu + 1, 0);
    m_sendBuffer.assign(m_nMtu, 0);
    m_pRecord->Gain(true, static_cast<int>(settings.micGain));
    m_pPlay->Gain(true, static_cast<int>(settings.speakerGain));
    if (settings.vadRead) m_pRecord->Vad(settings.vad != 0);

    m_pJitter->Start();
    m_pJitter->Play();

    // The result is not reported. If the socket cannot be created, the session still exists
    // without its threads, and a later SetSessionParams can try the same port again.
    if (params) {
        SessionParams first = *params;
        if (first.nPacketPeriod == 0) first.nPacketPeriod = kDefaultPacketPeriodMs;
        SetSessionParams(&first);
    }
}

CRTPSession::~CRTPSession() {
    std::lock_guard control(m_controlLock);
    m_stop.Set();
    // Both threads wake on the stop event at once; every wait they make is
    // bounded, so joining never hangs.
    if (m_outbound.joinable()) m_outbound.join();
    if (m_inbound.joinable()) m_inbound.join();
    {
        // The threads gave back their own references before they ended, so this gives back the one
        // the session itself holds.
        std::lock_guard guard(m_holderLock);
        if (m_pSocketHolder) m_pSocketHolder->Release();
        m_pSocketHolder = nullptr;
    }
    {
        std::lock_guard guard(m_sendLock);
        if (m_pRecord) {
            if (m_bCapturing) m_pRecord->StartCapture(false);
            m_pRecord->Release();
        }
        m_pRecord = nullptr;
    }
    std::lock_guard guard(m_recvLock);
    m_pJitter.reset();  // stops the playout thread before the stream goes
    m_pPlay->Release();
    m_pPlay = nullptr;
}

// The local port goes first because it is the one step that can fail: on an error the remote, the
// codec and the threads are left as they were. Threads come last, since ApplyCodec may have
// stopped the send thread and a new one looks up the capture device as it starts.
int CRTPSession::SetSessionParams(const SessionParams* params) {
    if (!params) return kMediaBadArgument;
    std::lock_guard control(m_controlLock);
    const int result = ApplyLocalPort(params->nLocalPort);
    if (result != 0) return result;
    ApplyRemote(*params);
    ApplyCodec(*params);
    StartThreads();
    return 0;
}

// An unchanged port returns at once and keeps the socket with whatever is queued in it. Port 0
// leaves holder null, which takes the current socket away without providing another.
int CRTPSession::ApplyLocalPort(uint16_t localPort) {
    if (localPort == m_params.nLocalPort) return 0;
    CSocketHolder* holder = nullptr;
    if (localPort != 0) {
        CUdpSocket* socket = nullptr;
        // The new socket is created before the old one is touched, so a failure leaves the call
        // running on its previous port.
        if (CreateUdpSocket(localPort, nullptr, &socket) != 0 || !socket) {
            DebugOut("CRTPSession::SetSessionParams failed socket create ");
            return kMediaNotOpen;
        }
        // ReceiveAll and DiscardPending read until nothing is left. On a blocking socket that last
        // read would hang with the receive lock held.
        uint32_t nonBlocking = 1;
        socket->Ioctl(FIONBIO, &nonBlocking);
        for (int option : {SO_RCVBUF, SO_SNDBUF}) {
            int size = 0;
            int length = sizeof size;
            // Buffers are only raised to the minimum; a larger system default is kept.
            if (socket->GetOption(SOL_SOCKET, option, &size, &length) == 0 &&
                size < kMinSocketBuffer) {
                size = kMinSocketBuffer;
                socket->SetOption(SOL_SOCKET, option, &size, sizeof size);
            }
        }
        holder = new CSocketHolder(socket);
    }
    {
        std::lock_guard guard(m_holderLock);
        if (m_pSocketHolder) m_pSocketHolder->Release();
        m_pSocketHolder = holder;
    }
    // Recorded after success, because the comparison at the top would otherwise skip a retry of a
    // port that failed.
    m_params.nLocalPort = localPort;
    // Each thread has its own event and resets it itself. With a shared one, the first thread to
    // reset it could hide the change from the other. Both are set after the swap, so a woken
    // thread finds the new holder.
    m_recvSocketChanged.Set();
    m_sendSocketChanged.Set();
    return 0;
}

void CRTPSession::ApplyRemote(const SessionParams& params) {
    sockaddr_in remote{};
    const RemoteCheck check =
        CheckRemoteEndpoint(params.szRemoteAddress, params.nRemotePort, &remote);
    // "0.0.0.0" (as OpenReceiveChannel passes it) means the peer is not known
    // yet: whatever remote the call already has stays, so an OpenReceiveChannel
    // after StartMediaTransmission does not silence the call.
    if (check == RemoteCheck::kUnknown) return;
    // A refused remote is still recorded and replaces the old one: the steps below mark it
    // incomplete, which stops capture and clears the filter's remote.
    if (check != RemoteCheck::kOk)
        DebugOut("CRTPSession::SetSessionParams remote %s:%u refused (%s)", params.szRemoteAddress,
                 params.nRemotePort, RemoteCheckText(check));
    std::memcpy(m_params.szRemoteAddress, params.szRemoteAddress, sizeof m_params.szRemoteAddress);
    m_params.nRemotePort = params.nRemotePort;
    const bool complete = check == RemoteCheck::kOk;
    {
        std::lock_guard guard(m_sendLock);
        m_remote = remote;
        m_bRemoteComplete = complete;
        UpdateCaptureLocked();
    }
    std::lock_guard guard(m_recvLock);
    m_filter.SetRemote(complete ? &remote : nullptr);
}

void CRTPSession::ApplyCodec(const SessionParams& params) {
    const int32_t kind = params.nCodecKind;
    if (kind == kCodecKindKeep) return;
    // Reopening interrupts capture, so a request that changes nothing is skipped. With the same
    // kind running at 20 ms, a period of 0 or 20 returns here and 30 goes on. A new kind with
    // period 0 gets the default period, not the current one.
    if (kind == m_params.nCodecKind &&
        (params.nPacketPeriod == 0 || params.nPacketPeriod == m_params.nPacketPeriod))
        return;
    const CodecMapping mapping = MapCodecKind(kind);
    if (mapping.codecClass == 0) {
        DebugOut("CRTPSession::SetSessionParams codec kind %d has no codec; kept %d", kind,
                 m_params.nCodecKind);
        return;
    }
    const uint16_t period = params.nPacketPeriod ? params.nPacketPeriod : kDefaultPacketPeriodMs;
    m_params.nCodecKind = kind;
    m_params.nPacketPeriod = period;

    // The send thread waits on an event belonging to the capture device, so it must be gone before
    // Open replaces that device. It has to be joined before the send lock is taken, because the
    // thread takes that lock on its way out and the join would deadlock.
    StopSendThread();
    std::lock_guard guard(m_sendLock);
    m_nCodecKind = kind;
    m_nEncodeVariant = mapping.variant;
    m_nCodecClass = mapping.codecClass;
    m_nPacketPeriod = period;
    // The RTP timestamp step for one packet; at 8000 Hz a 20 ms packet has 20 * 8 = 160 samples.
    m_nSamplesPerPacket = period * (kSampleRate / 1000);
    m_bCapturing = false;  // reopening closes the capture device
    const int opened = m_pRecord->Open(mapping.codecClass, period, kSampleRate, 1);
    if (opened != 0)
        DebugOut("CRTPSession::SetSessionParams capture open for kind %d failed %d", kind, opened);
    const uint32_t bytes = m_pRecord->BytesPerPacket();
    // The buffer grows but does not shrink, so it may be larger than one packet of the current
    // codec; the encoder reports the real length.
    if (bytes > m_encode.size()) m_encode.assign(bytes, 0);
    if (kRtpHeaderSize + bytes > m_sendBuffer.size())
        DebugOut("CRTPSession: %u-byte packets of %u ms exceed the MTU %u; nothing is sent",
                 static_cast<unsigned>(kRtpHeaderSize + bytes), period, m_nMtu);
    m_bSendTooBigLogged = false;
    // The tail remembered by SetEchoCancellation is applied again to the newly opened capture
    // stream.
    if (opened == 0 && m_nEchoTailMs > 0) m_pRecord->EchoCancellation(0, m_pPlay, m_nEchoTailMs);
}

// The caller must not hold the send lock. The event is reset after the join: earlier, the thread
// might miss it, and left set, it would end the next send thread at once.
void CRTPSession::StopSendThread() {
    if (!m_outbound.joinable()) return;
    m_sendThreadStop.Set();
    m_outbound.join();
    m_sendThreadStop.Reset();
}

// Each thread waits for its precondition: a local port for receiving, a codec for sending. The
// receive thread stays when the port later returns to 0 and then waits for events alone.
void CRTPSession::StartThreads() {
    if (!m_inbound.joinable() && m_params.nLocalPort != 0)
        m_inbound = std::thread(&CRTPSession::InboundSessionThread, this);
    if (!m_outbound.joinable() && m_params.nCodecKind != kCodecKindKeep)
        m_outbound = std::thread(&CRTPSession::OutboundSessionThread, this);
}

// Call with the send lock held. Capture runs only while the remote is complete, the call is not
// muted and the send thread is active, so a change to one of these must be followed by a call
// here.
void CRTPSession::UpdateCaptureLocked() {
    const bool want = m_bRemoteComplete && !m_bMuted.load() && m_bSendThreadActive;
    if (want == m_bCapturing || !m_pRecord) return;
    // A failed start leaves the flag false, so the next call tries again; a stop counts as done
    // whatever the stream answers.
    if (m_pRecord->StartCapture(want) == 0 || !want) m_bCapturing = want;
    if (m_bCapturing) m_bMarkNext = true;
}

// The cast keeps the low 32 bits, so the value wraps about every 49.7 days (2^32 ms); compare
// differences, not absolute times.
uint32_t CRTPSession::NowMs() const {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<zarn::platform::Millis>(m_clock.Now().time_since_epoch())
            .count());
}

// The reference is added under the lock so that ApplyLocalPort cannot release the holder between
// reading the pointer and counting it. The caller must Release what it gets, which may be null.
CSocketHolder* CRTPSession::TakeSocket() {
    std::lock_guard guard(m_holderLock);
    if (m_pSocketHolder) m_pSocketHolder->AddRef();
    return m_pSocketHolder;
}

int CRTPSession::Mute(bool mute) {
    std::lock_guard control(m_controlLock);
    std::lock_guard guard(m_sendLock);
    if (mute == m_bMuted.load()) return 1;
    m_bMuted = mute;
    // The sequence number runs on across a mute: the peer sees a gap in time,
    // not a new stream; the marker bit flags the new talk spurt.
    UpdateCaptureLocked();
    return 1;
}

int CRTPSession::SetEchoCancellation(int tailMs) {
    std::lock_guard control(m_controlLock);
    std::lock_guard guard(m_sendLock);
    const int result = m_pRecord->EchoCancellation(0, m_pPlay, tailMs);
    // Only an accepted tail is remembered, so a refused value cannot return when the codec is
    // reopened.
    if (result == 0) m_nEchoTailMs = tailMs;
    return result;
}

int CRTPSession::SetMicGain(int percentage) {
    std::lock_guard guard(m_sendLock);
    if (!m_pRecord) return kMediaNoStream;
    return m_pRecord->Gain(true, percentage);
}

int CRTPSession::SetSpeakerGain(int percentage) {
    std::lock_guard guard(m_recvLock);
    if (!m_pPlay) return kMediaNoStream;
    return m_pPlay->Gain(true, percentage);
}

int CRTPSession::Flush() {
    CSocketHolder* holder = TakeSocket();
    {
        // The receive lock spans both steps; otherwise the receive thread could move old datagrams
        // from the socket into the buffer that was just emptied.
        std::lock_guard guard(m_recvLock);
        m_pJitter->Flush();
        if (holder) DiscardPending(holder->Socket());
    }
    if (holder) holder->Release();
    return 0;
}

// Takes no lock: each counter is loaded atomically, but together they need not describe the same
// instant.
int CRTPSession::GetStatistics(RtpReceiveStatistics* out) const {
    if (!out) return 1;
    out->nReceived = m_pJitter->m_nReceived.load();
    out->nMissed = m_pJitter->m_nMissed.load();
    out->nDropped = m_pJitter->m_nDropped.load();
    out->nJitterMs = m_pJitter->m_nAverageJitter.load();
    out->nOutOfOrder = m_pJitter->m_nOutOfOrder.load();
    return 1;
}

uint16_t CRTPSession::LocalPort() const {
    std::lock_guard control(m_controlLock);
    return m_params.nLocalPort;
}

uint16_t CRTPSession::PacketPeriod() const {
    std::lock_guard guard(m_sendLock);
    return m_nPacketPeriod;
}

int32_t CRTPSession::CodecKind() const {
    std::lock_guard guard(m_sendLock);
    return m_nCodecKind;
}

bool CRTPSession::IsCapturing() const {
    std::lock_guard guard(m_sendLock);
    return m_bCapturing;
}

void CRTPSession::DiscardPending(CUdpSocket* socket) {
    uint8_t scratch[kDiscardChunk];
    // A null socket ends the loop before the first read.
    for (int i = 0; socket && i < kMaxDatagramsPerPass; ++i)
        if (socket->RecvFrom(scratch, sizeof scratch, 0, nullptr, nullptr) <= 0) return;
}

void CRTPSession::InboundSessionThread() {
    pthread_setname_np(pthread_self(), "rtp-in");
    CSocketHolder* holder = TakeSocket();
    // Runs at thread start and after each socket change. Datagrams that queued up before the
    // thread was listening are thrown away, so playback starts with current audio instead of a
    // backlog.
    auto attach = [&] {
        std::lock_guard guard(m_recvLock);
        m_pJitter->Reset();
        if (holder) DiscardPending(holder->Socket());
    };
    attach();
    for (;;) {
        const int fd = holder ? holder->Socket()->GetEvent() : -1;
        // The result is the position in the event list, with the descriptor after the events. Stop
        // comes first and ends the loop; 2 can arise only when there was a descriptor, which is
        // why holder is used there without a test.
        const int which = fd >= 0 ? zarn::platform::WaitFdOrEvents(
                                        fd, POLLIN, {&m_stop, &m_recvSocketChanged}, -1)
                                  : zarn::platform::WaitAny({&m_stop, &m_recvSocketChanged}, -1);
        if (which == 0) break;
        if (which == 1) {
            if (holder) holder->Release();
            // Reset before taking the socket: a port change that arrives after the take then sets
            // the event again. The other way round, a change between the two steps would be wiped
            // out and the old socket kept.
            m_recvSocketChanged.Reset();
            holder = TakeSocket();
            attach();
        } else if (which == 2) {
            ReceiveAll(holder->Socket());
        } else {
            DebugOut("CRTPVoiceCallSession::InboundSessionThread Exit Assert %d ", errno);
            break;
        }
    }
    if (holder) holder->Release();
}

void CRTPSession::ReceiveAll(CUdpSocket* socket) {
    std::lock_guard guard(m_recvLock);
    // Whatever remains beyond the limit stays queued and makes the next wait return immediately,
    // after the stop event has had its turn and the lock was free.
    for (int i = 0; i < kMaxDatagramsPerPass; ++i) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const int n = socket->RecvFrom(m_recvBuffer.data(), static_cast<int>(m_recvBuffer.size()),
                                       0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n <= 0) return;
        // Counted ahead of the checks, so dropped datagrams are included; an oversize one counts
        // as MTU + 1 bytes.
        m_nBytesReceived.fetch_add(static_cast<uint32_t>(n));
        if (static_cast<size_t>(n) > m_nMtu) {
            DropOnce(kDropOversize, "datagram larger than the MTU");
            continue;
        }
        ReceiveOne(m_recvBuffer.data(), static_cast<size_t>(n), from);
    }
}

// Call with the receive lock held, which guards the filter, the jitter buffer and the datagram's
// storage.
void CRTPSession::ReceiveOne(const uint8_t* datagram, size_t length, const sockaddr_in& from) {
    RTPBlock blocks[2];
    size_t count = 0;
    RTPHeader header{};
    if (!ParseRTPPacket(datagram, length, blocks, 2, &count, nullptr, nullptr, &header)) {
        DropOnce(kDropMalformed, "not an RTP packet");
        return;
    }
    // The filter needs the SSRC, so parsing has to come first. A new source empties the jitter
    // buffer because its timestamps have no relation to those already queued.
    switch (m_filter.Check(from, header.nSsrc, NowMs())) {
        case CRtpSourceFilter::Verdict::kAccept:
            break;
        case CRtpSourceFilter::Verdict::kNewSource:
            m_pJitter->Reset();
            break;
        case CRtpSourceFilter::Verdict::kNoRemote:
            DropOnce(kDropNoRemote, "packet before the remote is known");
            return;
        case CRtpSourceFilter::Verdict::kWrongSender:
            DropOnce(kDropSender, "packet from another address or port");
            return;
        case CRtpSourceFilter::Verdict::kWrongSsrc:
            DropOnce(kDropSsrc, "packet of another SSRC");
            return;
    }
    for (size_t i = 0; i < count; ++i) {
        const RTPBlock& block = blocks[i];
        if (!block.bPrimary) continue;
        const CodecMapping mapping = MapCodecKind(block.nCodecKind);
        // Comfort noise, telephone events and every payload without a decoder
        // are not audio we can play.
        if (mapping.codecClass != 1 && mapping.codecClass != 2) {
            DropOnce(kDropPayloadType, "payload type without a decoder");
            continue;
        }
        // The reset must precede PutRtp, so that this packet becomes the first of the restarted
        // buffer instead of being cleared with the old ones.
        if (header.bMarker || header.nSequence == 0 || header.nTimestamp == 0) m_pJitter->Reset();
        m_pJitter->PutRtp(mapping.codecClass, mapping.variant, block.pData, block.nLength,
                          block.nTimestamp, kSampleRate);
    }
}

void CRTPSession::DropOnce(unsigned reason, const char* text) {
    // One line per reason and session: a flood of bad packets must not flood the output.
    if (m_dropLogged & (1u << reason)) return;
    // Each reason owns one bit: kDropPayloadType is 5, so its first drop sets 32 and later ones
    // return above.
    m_dropLogged |= 1u << reason;
    DebugOut("CRTPSession: dropped %s", text);
}

void CRTPSession::OutboundSessionThread() {
    pthread_setname_np(pthread_self(), "rtp-out");
    CSocketHolder* holder = TakeSocket();
    Event* captured = nullptr;
    {
        std::lock_guard guard(m_sendLock);
        // The event is borrowed from the device, so the pointer holds only as long as that device
        // stays open.
        if (CWaveInDevice* device = m_pRecord->Device()) captured = &device->GetEvent();
        // Set under the send lock and before the update, since capture does not start and
        // OnCaptured declines packets while this is false.
        m_bSendThreadActive = true;
        UpdateCaptureLocked();
    }
    for (;;) {
        // Without a capture device the thread only waits to be stopped.
        const int which =
            captured
                ? zarn::platform::WaitAny(
                      {&m_stop, &m_sendThreadStop, &m_sendSocketChanged, captured}, -1)
                : zarn::platform::WaitAny({&m_stop, &m_sendThreadStop, &m_sendSocketChanged}, -1);
        if (which == 0 || which == 1) break;
        if (which == 2) {
            if (holder) holder->Release();
            m_sendSocketChanged.Reset();
            holder = TakeSocket();
        } else if (which == 3) {
            SendOnePacket(holder);
        } else {
            DebugOut("CRTPVoiceCallSession::OutboundSessionThread Exit Assert %d ", errno);
            break;
        }
    }
    {
        // Clearing both flags makes OnCaptured decline further packets and lets the next send
        // thread start capture afresh.
        std::lock_guard guard(m_sendLock);
        if (m_bCapturing) m_pRecord->StartCapture(false);
        m_bCapturing = false;
        m_bSendThreadActive = false;
    }
    if (holder) holder->Release();
}

// Runs on the audio device's thread. True means the packet was handled here; false means it was
// left alone because the lock was busy or the send thread is not active.
bool CRTPSession::OnCaptured(void* context) {
    auto* self = static_cast<CRTPSession*>(context);
    // Never waits: the control path holds the send lock while it waits for
    // the device thread (closing or restarting capture).
    std::unique_lock guard(self->m_sendLock, std::try_to_lock);
    if (!guard.owns_lock() || !self->m_bSendThreadActive) return false;
    CSocketHolder* holder = self->TakeSocket();
    self->SendOnePacketLocked(holder);
    if (holder) holder->Release();
    return true;
}

void CRTPSession::SendOnePacket(CSocketHolder* holder) {
    std::lock_guard guard(m_sendLock);
    SendOnePacketLocked(holder);
}

// Call with the send lock held; it guards the encoder, both buffers and the RTP counters. The
// encode buffer is empty until a codec has been applied, and then there is nothing to do.
void CRTPSession::SendOnePacketLocked(CSocketHolder* holder) {
    if (m_encode.empty()) return;
    uint32_t encoded = 0;
    if (m_pRecord->EncodePacket(m_nEncodeVariant, m_encode.data(),
                                static_cast<uint32_t>(m_encode.size()), &encoded, 0) != 0)
        return;
    // Time advances for silent packets too, while the sequence number does not. With 160 samples
    // per packet and a timestamp of 1600, a suppressed packet moves it to 1760 and the next one
    // goes out with 1920 and the following sequence number, so the peer sees a pause and not a
    // loss.
    m_nTimestamp += m_nSamplesPerPacket;
    if (encoded == 0) {
        // Silence suppressed by the detector: the next packet opens a talk spurt.
        m_bMarkNext = true;
        return;
    }
    const RTPBlock block{m_nCodecKind, 1, m_encode.data(), encoded, m_nTimestamp};
    const size_t built = BuildRTPPacket(m_sendBuffer.data(), m_sendBuffer.size(), m_nSequence,
                                        m_nSsrc, m_bMarkNext, &block, 1);
    if (built != kRtpHeaderSize + encoded) {
        if (!m_bSendTooBigLogged)
            DebugOut("CRTPSession: a %u-byte payload does not fit the MTU %u", encoded, m_nMtu);
        m_bSendTooBigLogged = true;
        return;
    }
    // Advances before the test below, so a packet built but held back by a mute or a missing
    // socket still uses up a number.
    ++m_nSequence;
    if (!holder || m_bMuted.load() || !m_bRemoteComplete) return;
    const int sent =
        holder->Socket()->SendTo(m_sendBuffer.data(), static_cast<int>(built), 0,
                                 reinterpret_cast<const sockaddr*>(&m_remote), sizeof m_remote);
    // The marker is cleared only after a successful send; if sending fails, the next packet
    // carries it.
    if (sent > 0) {
        m_nBytesSent.fetch_add(static_cast<uint32_t>(sent));
        m_bMarkNext = false;
    }
}
