#pragma once
// Test helpers for the RTP session: a UDP peer on loopback, the session's
// audio backend over WAV files, and a search for sent audio in received audio.
#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AudioBackend.h"
#include "RtpPacket.h"

class CUdpSocket;

namespace zarn::rtptest {

// A UDP socket bound to 127.0.0.1 on a port of the system's choice.
class LoopbackPeer {
public:
    LoopbackPeer();
    ~LoopbackPeer();
    uint16_t Port() const { return m_port; }
    sockaddr_in Address() const;
    // Waits up to timeoutMs for one datagram; nullopt when none came.
    std::optional<std::vector<uint8_t>> Receive(int timeoutMs, sockaddr_in* from = nullptr);
    // Reads datagrams until none arrives for quietMs; returns their bytes.
    size_t Drain(int quietMs);
    bool SendTo(uint16_t port, const std::vector<uint8_t>& datagram);
    bool SendTo(const sockaddr_in& to, const std::vector<uint8_t>& datagram);

private:
    CUdpSocket* m_socket = nullptr;
    uint16_t m_port = 0;
};

// A port that was free a moment ago (bound and released).
uint16_t FreeUdpPort();

// One received RTP packet, parsed.
struct ReceivedPacket {
    RTPHeader header{};
    std::vector<uint8_t> payload;
    size_t size = 0;  // of the datagram [bytes]
};
std::optional<ReceivedPacket> ReceiveRtp(LoopbackPeer& peer, int timeoutMs);

// A plain RTP packet of one payload.
std::vector<uint8_t> MakeRtp(uint8_t payloadType, uint16_t sequence, uint32_t timestamp,
                             uint32_t ssrc, const std::vector<uint8_t>& payload,
                             bool marker = false);

// The "wav" backend: capture from captureFile, playback into playbackFile.
std::shared_ptr<zarn::media::IAudioBackend> WavBackend(const std::string& captureFile,
                                                       const std::string& playbackFile,
                                                       double speed = 1.0);

// A signal that never repeats: a gliding harmonic tone under a slow
// envelope, so that a window of it matches only its own place [samples].
std::vector<int16_t> GlidingTone(size_t samples, uint32_t seed = 1);

// How well `received` matches `sent`: the median, over the loud windows of
// `windowSamples` in `received`, of each window's best normalised correlation
// with `sent` (-1 when either is too short). `sentAt` and `receivedAt`, when
// given, get where the loudest received window and its match in `sent`
// start [samples].
double MatchReceived(const std::vector<int16_t>& sent, const std::vector<int16_t>& received,
                     size_t windowSamples, size_t* sentAt = nullptr, size_t* receivedAt = nullptr);

}  // namespace zarn::rtptest
