/*
 * Helpers that let RTP tests talk to a session over loopback and judge the audio that comes back.
 * A peer wraps one UDP socket, and packets are built by hand for sending and parsed on receipt.
 * For audio, a generated tone that does not repeat is the reference, and a correlation search
 * finds where received windows lie in it. The search first fixes one overall offset from the
 * loudest window, then scores the other loud windows close to it.
 */
#include "RtpTestPeer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "VoipSocket.h"

namespace zarn::rtptest {

LoopbackPeer::LoopbackPeer() {
    // If this fails the port stays 0, and with no socket Receive gives nullopt and SendTo false,
    // so a test sees a failed peer through those results.
    if (CreateUdpSocket(0, "127.0.0.1", &m_socket) != 0 || !m_socket) return;
    sockaddr_storage self{};
    socklen_t length = sizeof self;
    // The port was requested as 0, so the number the system chose has to be read back from the
    // socket.
    if (getsockname(m_socket->GetEvent(), reinterpret_cast<sockaddr*>(&self), &length) == 0 &&
        self.ss_family == AF_INET) {
        sockaddr_in bound{};
        std::memcpy(&bound, &self, sizeof bound);
        m_port = ntohs(bound.sin_port);
    }
    // Receive waits in poll, not in the read. Non-blocking mode keeps RecvFrom from hanging when
    // poll reported a datagram that can no longer be read.
    uint32_t nonBlocking = 1;
    m_socket->Ioctl(FIONBIO, &nonBlocking);
}

LoopbackPeer::~LoopbackPeer() { delete m_socket; }

sockaddr_in LoopbackPeer::Address() const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(m_port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A timeout, a socket error and an empty datagram all give nullopt. `from` is written only on
// success.
std::optional<std::vector<uint8_t>> LoopbackPeer::Receive(int timeoutMs, sockaddr_in* from) {
    if (!m_socket) return std::nullopt;
    pollfd p{m_socket->GetEvent(), POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
    // Larger than the biggest UDP payload over IPv4, 65507 bytes, so no datagram is cut.
    std::vector<uint8_t> data(65536);
    sockaddr_in sender{};
    socklen_t length = sizeof sender;
    const int n = m_socket->RecvFrom(data.data(), int(data.size()), 0,
                                     reinterpret_cast<sockaddr*>(&sender), &length);
    if (n <= 0) return std::nullopt;
    data.resize(size_t(n));
    if (from) *from = sender;
    return data;
}

// The quiet time starts again after each datagram, so this does not return while a sender keeps a
// shorter interval than `quietMs`.
size_t LoopbackPeer::Drain(int quietMs) {
    size_t bytes = 0;
    while (auto d = Receive(quietMs)) bytes += d->size();
    return bytes;
}

bool LoopbackPeer::SendTo(uint16_t port, const std::vector<uint8_t>& datagram) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return SendTo(to, datagram);
}

bool LoopbackPeer::SendTo(const sockaddr_in& to, const std::vector<uint8_t>& datagram) {
    // True only when the socket took the whole datagram.
    return m_socket && m_socket->SendTo(datagram.data(), int(datagram.size()), 0,
                                        reinterpret_cast<const sockaddr*>(&to),
                                        sizeof to) == int(datagram.size());
}

// The probe closes its socket on return, so another process can take the port before the caller
// binds it. The result is 0 when no socket could be made.
uint16_t FreeUdpPort() {
    LoopbackPeer probe;
    return probe.Port();
}

// Takes one datagram from the queue. One that the parser refuses is used up and gives nullopt,
// just like a timeout.
std::optional<ReceivedPacket> ReceiveRtp(LoopbackPeer& peer, int timeoutMs) {
    auto datagram = peer.Receive(timeoutMs);
    if (!datagram) return std::nullopt;
    ReceivedPacket packet;
    RTPBlock blocks[2];
    size_t count = 0;
    if (!ParseRTPPacket(datagram->data(), datagram->size(), blocks, 2, &count, nullptr, nullptr,
                        &packet.header))
        return std::nullopt;
    // The last block is the primary one in a complete redundant packet. Its bytes are copied
    // because the block points into `datagram`, which ends with this function. A bare header
    // leaves the payload empty.
    if (count > 0)
        packet.payload.assign(blocks[count - 1].pData,
                              blocks[count - 1].pData + blocks[count - 1].nLength);
    packet.size = datagram->size();
    return packet;
}

std::vector<uint8_t> MakeRtp(uint8_t payloadType, uint16_t sequence, uint32_t timestamp,
                             uint32_t ssrc, const std::vector<uint8_t>& payload, bool marker) {
    std::vector<uint8_t> p(kRtpHeaderSize + payload.size());
    p[0] = 0x80;
    // `payloadType` must stay below 128, or its top bit would set the marker.
    p[1] = uint8_t((marker ? 0x80 : 0) | payloadType);
    // Writes the high byte first: 0x1234 is shifted by 8 for 0x12, then by 0 for 0x34.
    for (int i = 0; i < 2; ++i) p[2 + i] = uint8_t(sequence >> (8 - 8 * i));
    for (int i = 0; i < 4; ++i) {
        p[4 + i] = uint8_t(timestamp >> (24 - 8 * i));
        p[8 + i] = uint8_t(ssrc >> (24 - 8 * i));
    }
    std::copy(payload.begin(), payload.end(), p.begin() + kRtpHeaderSize);
    return p;
}

std::shared_ptr<zarn::media::IAudioBackend> WavBackend(const std::string& captureFile,
                                                       const std::string& playbackFile,
                                                       double speed) {
    zarn::media::BackendConfig config;
    config.name = "wav";
    config.captureFile = captureFile;
    config.playbackFile = playbackFile;
    config.speed = speed;
    return zarn::media::CreateAudioBackend(config);
}

// The pitch swings between 80 and 260 Hz, so the sixth harmonic stays under 1560 Hz, well within
// the 4000 Hz limit of 8000 Hz audio. The seed shifts the phase, the glide and the envelope, so
// different seeds give different signals.
std::vector<int16_t> GlidingTone(size_t samples, uint32_t seed) {
    std::vector<int16_t> out(samples);
    const double pi = std::acos(-1.0);
    double phase = seed * 0.7;
    for (size_t i = 0; i < samples; ++i) {
        const double t = double(i) / 8000.0;
        const double f0 = 170.0 + 90.0 * std::sin(2 * pi * 0.37 * t + seed);
        // The phase is summed step by step, so a changing pitch does not make it jump.
        phase += 2 * pi * f0 / 8000.0;
        double v = 0;
        for (int h = 1; h <= 6; ++h) v += std::sin(h * phase) / h;
        const double envelope = 0.55 + 0.45 * std::sin(2 * pi * 1.3 * t + 0.5 * seed);
        // The harmonics sum to at most 1 + 1/2 + ... + 1/6 = 2.45 and the envelope to 1, so the
        // peak is below 14700 and fits 16 bits.
        out[i] = int16_t(std::lround(6000.0 * envelope * v));
    }
    return out;
}

namespace {

// The caller must keep at + n within `x`; there is no check here.
double Energy(const std::vector<int16_t>& x, size_t at, size_t n) {
    double e = 0;
    for (size_t i = 0; i < n; ++i) e += double(x[at + i]) * x[at + i];
    return e;
}

// The best normalised correlation of received[at, at + n) with sent[from, to + n).
double BestMatch(const std::vector<int16_t>& sent, size_t from, size_t to,
                 const std::vector<int16_t>& received, size_t at, size_t n, size_t* where) {
    // Dividing by both energies removes loudness, so a copy at half volume still scores about 1.
    // `to` is the last start tried, and `where` is set only if at least one start fits.
    const double energy = Energy(received, at, n);
    double best = -1;
    for (size_t s = from; s <= to && s + n <= sent.size(); ++s) {
        double ab = 0, aa = 0;
        for (size_t i = 0; i < n; ++i) {
            ab += double(sent[s + i]) * received[at + i];
            aa += double(sent[s + i]) * sent[s + i];
        }
        // The small term avoids a division by zero in silence, which then scores 0.
        const double r = ab / std::sqrt(aa * energy + 1e-9);
        if (r > best) {
            best = r;
            *where = s;
        }
    }
    return best;
}

}  // namespace

double MatchReceived(const std::vector<int16_t>& sent, const std::vector<int16_t>& received,
                     size_t windowSamples, size_t* sentAt, size_t* receivedAt) {
    const size_t n = windowSamples;
    if (n == 0 || sent.size() < n || received.size() < n) return -1;
    // What arrived is a stretch of what was sent (the sender may have started
    // earlier). The loudest window of it finds the offset; every other loud
    // window is then looked for near that offset, since a jitter buffer moves
    // it a little. A glitch spoils one window, not the median.
    size_t loudest = 0;
    // Starting below zero makes the first window count even if all of `received` is silent.
    double loudestEnergy = -1;
    // Windows do not overlap, and a tail shorter than `n` is ignored.
    for (size_t at = 0; at + n <= received.size(); at += n) {
        const double e = Energy(received, at, n);
        if (e > loudestEnergy) {
            loudestEnergy = e;
            loudest = at;
        }
    }
    size_t where = 0;
    // This search covers all of `sent` and is the slow part; the later ones try at most 3201
    // starts each.
    BestMatch(sent, 0, sent.size() - n, received, loudest, n, &where);
    if (sentAt) *sentAt = where;
    if (receivedAt) *receivedAt = loudest;
    // Signed, because the match can lie earlier in `sent` than in `received`. A match at 4000 for
    // a window at 2400 gives 1600, and the window at 800 is then sought around 2400, from 800 to
    // 4000.
    const long offset = long(where) - long(loudest);
    constexpr long kSlack = 1600;  // [samples] 200 ms either way
    std::vector<double> matches;
    for (size_t at = 0; at + n <= received.size(); at += n) {
        // Windows below a tenth of the loudest energy are mostly pause or noise and would pull the
        // median down.
        if (Energy(received, at, n) < loudestEnergy / 10) continue;
        const long centre = long(at) + offset;
        const long from = std::max(0L, centre - kSlack);
        const long to = std::min(long(sent.size() - n), centre + kSlack);
        // The window would lie wholly outside `sent`, so there is nothing to compare it with.
        if (from > to) continue;
        size_t ignored = 0;
        matches.push_back(BestMatch(sent, size_t(from), size_t(to), received, at, n, &ignored));
    }
    std::sort(matches.begin(), matches.end());
    // With an even count this is the upper of the two middle values: of 4 matches, the third
    // smallest.
    return matches.empty() ? -1 : matches[matches.size() / 2];
}

}  // namespace zarn::rtptest
