// The CallManager's media messages and the call-media channel they open and
// close: OpenReceiveChannel picks the local RTP port and answers with it,
// StartMediaTransmission gives the peer, StopMediaTransmission and
// CloseReceiveChannel end the media. All handlers run on the receive thread.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

#include "AudioBackend.h"
#include "MediaChannel.h"
#include "RtpEndpoint.h"
#include "SessionParams.h"
#include "Skinny.h"
#include "ZarnApp.h"

namespace {

// What OpenReceiveChannel gives the channel: the peer is not known yet.
constexpr const char* kNoPeerAddress = "0.0.0.0";
constexpr uint32_t kNoPeerPort = 0xFFFF;
constexpr uint32_t kDefaultPacketPeriodMs = 20;  // the station's packet time when none is given
constexpr uint32_t kMaxPacketPeriodMs = 0xFFFF;  // the session's period is 16-bit [ms]

// Codec kind of an SCCP compression type; both directions use it.
int CodecKindOf(uint32_t compressionType) {
    switch (compressionType) {
        case 2:
            return kCodecKindALaw;
        case 11:
            return kCodecKindG729;
        case 4:
        default:
            return kCodecKindMuLaw;
    }
}

// The trace lines print the message's numbers as the signed values they were.
int Signed(uint32_t value) { return static_cast<int>(value); }

uint8_t Percentage(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 100)); }

// An address as held in memory (the octets in order) as dotted text.
std::string DottedText(uint32_t address) {
    uint8_t octets[4];
    std::memcpy(octets, &address, 4);
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", octets[0], octets[1], octets[2], octets[3]);
    return text;
}

}  // namespace

void CSkinny::OnOpenReceiveChannel(const skinny::Message& message) {
    const uint32_t passThruPartyId = message.U32(8);
    const int kind = CodecKindOf(message.U32(16));
    {
        std::lock_guard lock(m_lock);
        m_nPassThruPartyId = passThruPartyId;
    }
    theApp.TraceF(
        "<-- StationOpenReceiveChannelID: conferenceID = %d, passThruPartyID = %d, "
        "millisecondPacketSize = %d, compressionType = %d, qualifierIn.ecValue = %d, "
        "qualifierIn.g723BitRate = %d",
        Signed(message.U32(4)), Signed(passThruPartyId), Signed(message.U32(12)),
        Signed(message.U32(16)), Signed(message.U32(20)), Signed(message.U32(24)));

    const int localPort = theApp.GetNewSendReceivePort();
    {
        std::lock_guard lock(m_lock);
        m_nLocalRtpPort = localPort;
    }
    if (!SendStationOpenReceiveChannelAckMsg())
        theApp.Trace("Failed to SendStationOpenReceiveChannelAckMsg - WILL NOT RECEIVE AUDIO!!!");

    std::shared_ptr<CMediaChannel> channel;
    bool transmitting;
    {
        std::lock_guard lock(m_lock);
        channel = m_pMediaChannel;
        transmitting = m_bMediaTransmitting;
        // Set before a channel is made, so that a new channel gets this call's
        // codec rather than the last call's.
        if (!transmitting) m_nCodec = kind;
    }
    // After StartMediaTransmission the send side keeps its peer (the session
    // keeps it for the "0.0.0.0" peer), its codec and its period: the call
    // stays audible while the receive port moves.
    const int channelKind = transmitting ? int(kCodecKindKeep) : kind;
    if (channel) {
        const int result = channel->SetSessionParams(
            kNoPeerAddress, kNoPeerPort, static_cast<uint32_t>(localPort), 0, channelKind);
        if (result != 0)
            theApp.TraceF("CSkinny::OnOpenReceiveChannel - the media channel refused port %d (%d)",
                          localPort, result);
    } else {
        channel = CreateMediaChannel(kNoPeerAddress, kNoPeerPort, static_cast<uint32_t>(localPort),
                                     0, kind);
        std::lock_guard lock(m_lock);
        m_pMediaChannel = channel;
        // The voice route lasts as long as the channel.
        if (channel) Host().EnableSymbolAudio(true);
    }
    if (channel) ApplyMediaSettings(*channel, transmitting);

    {
        std::lock_guard lock(m_lock);
        theApp.TraceF("    UpdateSocket: LocalPort = %d:%d, Remote = %d:%d",
                      Signed(m_nLocalAddress), m_nLocalRtpPort, Signed(m_nRemoteAddress),
                      m_nRemoteRtpPort);
    }
    theApp.Trace("Posted message to start receiving");
}

void CSkinny::OnStartMediaTransmission(const skinny::Message& message) {
    const uint32_t passThruPartyId = message.U32(8);
    uint32_t remoteAddress;  // the octets in order, as the message holds them
    std::memcpy(&remoteAddress, message.Data() + 12, 4);
    const uint32_t remotePort = message.U32(16);
    const uint32_t packetSize = message.U32(20);
    const uint32_t compressionType = message.U32(24);
    const std::string remoteText = DottedText(remoteAddress);
    theApp.TraceF(
        "<-- StationStartMediaTransmissionID: RemoteIpAddress: (%d) %s, RemotePortNumber: %d, "
        "PacketSize: %d, MediaPayloadType: %d",
        Signed(remoteAddress), remoteText.c_str(), Signed(remotePort), Signed(packetSize),
        Signed(compressionType));

    // Nothing is ever sent to a zero, broadcast or multicast address or to a
    // port that is not one; the call keeps what it had.
    const RemoteCheck check = CheckRemoteEndpoint(remoteText.c_str(), remotePort, nullptr);
    if (check != RemoteCheck::kOk) {
        theApp.TraceF("CSkinny::OnStartMediaTransmission - remote %s:%u refused (%s); ignored",
                      remoteText.c_str(), remotePort, RemoteCheckText(check));
        return;
    }

    uint32_t period = packetSize;  // [ms]
    std::shared_ptr<const CAppSettings> app;
    {
        std::lock_guard lock(m_lock);
        app = Host().App();
    }
    if (app->m_nPacketSize > 0) {
        period = static_cast<uint32_t>(app->m_nPacketSize);
        theApp.TraceF("  Will use packet size %d (from registry)", app->m_nPacketSize);
    }
    if (period == 0 || period > kMaxPacketPeriodMs) {
        theApp.TraceF("CSkinny::OnStartMediaTransmission - packet size %u unusable; %u ms used",
                      period, kDefaultPacketPeriodMs);
        period = kDefaultPacketPeriodMs;
    }
    const int kind = CodecKindOf(compressionType);

    std::shared_ptr<CMediaChannel> channel;
    uint32_t localPort;
    {
        std::lock_guard lock(m_lock);
        m_nPassThruPartyId = passThruPartyId;
        m_nRemoteAddress = remoteAddress;
        m_nRemoteRtpPort = static_cast<int>(remotePort);
        uint8_t r[4], l[4];
        std::memcpy(r, &m_nRemoteAddress, 4);
        const uint32_t localAddress = m_nLocalAddress;
        std::memcpy(l, &localAddress, 4);
        theApp.TraceF("  Remote: (%d) %d.%d.%d.%d:%d", Signed(m_nRemoteAddress), r[0], r[1], r[2],
                      r[3], m_nRemoteRtpPort);
        theApp.TraceF("  Local: (%d) %d.%d.%d.%d:%d", Signed(m_nLocalAddress), l[0], l[1], l[2],
                      l[3], m_nLocalRtpPort);
        channel = m_pMediaChannel;
        localPort = static_cast<uint32_t>(std::max(m_nLocalRtpPort, 0));
    }

    const bool created = !channel;
    if (channel) {
        const int result =
            channel->SetSessionParams(remoteText.c_str(), remotePort, localPort, period, kind);
        if (result != 0)
            theApp.TraceF(
                "CSkinny::OnStartMediaTransmission - the media channel refused the peer (%d)",
                result);
    } else {
        channel = CreateMediaChannel(remoteText.c_str(), remotePort, localPort, period, kind);
    }
    {
        std::lock_guard lock(m_lock);
        if (created) m_pMediaChannel = channel;
        m_nCodec = kind;
        m_nPacketPeriod = static_cast<int>(period);
        m_bMediaTransmitting = channel != nullptr;
    }
    if (created && channel) {
        std::lock_guard lock(m_lock);
        Host().EnableSymbolAudio(true);  // the voice route lasts as long as the channel
    }
    if (channel) ApplyMediaSettings(*channel, true);

    std::lock_guard lock(m_lock);
    theApp.TraceF("  UpdateSocket (1): %d, %d, %d, %d", m_nLocalRtpPort, m_nRemoteRtpPort,
                  Signed(m_nLocalAddress), Signed(m_nRemoteAddress));
}

void CSkinny::OnStopMediaTransmission(const skinny::Message&) {
    theApp.Trace("<-- StationStopMediaTransmissionID");
    TakeMediaChannel().reset();  // stops the session's threads and closes its devices
}

void CSkinny::OnCloseReceiveChannel(const skinny::Message&) {
    theApp.Trace("<-- StationCloseReceiveChannelID");
    {
        std::lock_guard lock(m_lock);
        if (m_pSounds && m_pSounds->IsPlaying()) m_pSounds->Stop();
    }
    TakeMediaChannel().reset();
}

void CSkinny::OnStartMulticastMediaReception(const skinny::Message& message) {
    theApp.Trace("<-- StationStartMulticastMediaReceptionID");
    const uint8_t* group = message.Data() + 12;
    char text[16];
    std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", static_cast<unsigned long>(group[0]),
                  static_cast<unsigned long>(group[1]), static_cast<unsigned long>(group[2]),
                  static_cast<unsigned long>(group[3]));
    theApp.SetMulticastAddress(text);
}

void CSkinny::OnStopMulticastMediaReception(const skinny::Message&) {
    theApp.Trace("<-- StationStopMulticastMediaReceptionID");
}

std::shared_ptr<CMediaChannel> CSkinny::CreateMediaChannel(const char* remoteAddress,
                                                           uint32_t remotePort, uint32_t localPort,
                                                           uint32_t packetPeriodMs, int codecKind) {
    std::shared_ptr<zarn::media::IAudioBackend> backend;
    {
        std::lock_guard lock(m_lock);
        backend = m_pAudioBackend;
    }
    try {
        return std::make_shared<CMediaChannel>(remoteAddress, remotePort, localPort, packetPeriodMs,
                                               codecKind, std::move(backend));
    } catch (const std::exception& e) {
        theApp.TraceF("CSkinny - the media channel could not be created (%s)", e.what());
        return nullptr;
    }
}

void CSkinny::ApplyMediaSettings(CMediaChannel& channel, bool echoCancellation) {
    std::shared_ptr<const CFrameSettings> frame;
    {
        std::lock_guard lock(m_lock);
        frame = Host().Frame();
    }
    const CProfileValues& profile = frame->m_profile;
    channel.SetMicAttenuation(Percentage(profile.m_nVolumeMicrophone));
    channel.SetSpeakerAttenuation(Percentage(profile.m_nVolumeSpeaker));
    channel.SetEchoCancellation(echoCancellation ? std::max(profile.m_nSoftAECTail, 0) : 0);
    channel.Flush();
}

std::shared_ptr<CMediaChannel> CSkinny::TakeMediaChannel() {
    std::lock_guard lock(m_lock);
    m_bMediaTransmitting = false;
    // Whichever message or reset ends the channel ends its voice route.
    if (m_pMediaChannel) Host().EnableSymbolAudio(false);
    return std::move(m_pMediaChannel);
}

void CSkinny::SetAudioBackend(std::shared_ptr<zarn::media::IAudioBackend> backend) {
    std::lock_guard lock(m_lock);
    m_pAudioBackend = std::move(backend);
}

std::shared_ptr<CMediaChannel> CSkinny::GetMediaChannel() const {
    std::lock_guard lock(m_lock);
    return m_pMediaChannel;
}

// The channel's controls for the user interface; without a channel they
// answer as a station without media does.
bool CSkinny::IsMuted() {
    std::lock_guard lock(m_lock);
    return m_pMediaChannel && m_pMediaChannel->IsMuted();
}

int CSkinny::SetMute(bool on) {
    std::lock_guard lock(m_lock);
    return m_pMediaChannel ? m_pMediaChannel->SetMute(on) : 0;
}

bool CSkinny::FlushMedia() {
    std::lock_guard lock(m_lock);
    if (m_pMediaChannel) m_pMediaChannel->Flush();
    return true;
}

int CSkinny::GetBytesReceived(uint32_t& counter) {
    std::lock_guard lock(m_lock);
    return m_pMediaChannel ? m_pMediaChannel->GetBytesReceived(&counter) : 0;
}

int CSkinny::GetBytesSent(uint32_t& counter) {
    std::lock_guard lock(m_lock);
    return m_pMediaChannel ? m_pMediaChannel->GetBytesSent(&counter) : 0;
}
