/*
 * Turns the facts from an IStatisticsSource into display texts. Start fills every field once, and
 * Refresh then rewrites the changing ones in the same struct, so it must also clear what no longer
 * applies. The static functions keep no state and serve the dialog's call text and NAT test.
 */
#include "StatisticsModel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A missing device type becomes "7960"; one stored as an empty string stays empty.
CStatisticsModel::CStatisticsModel(IStatisticsSource& source, std::string frameMac,
                                   std::optional<std::string> deviceType)
    : m_source(source),
      m_frameMac(std::move(frameMac)),
      m_deviceType(deviceType.value_or("7960")) {}

// The station's MAC, once there is a station, replaces the frame's. Host "cm1" with port 2000
// gives "cm1:2000"; without a station callManager stays empty.
CStatisticsFields CStatisticsModel::Start() {
    CStatisticsFields fields;
    fields.ipAddress = m_source.LocalIpAddress();
    fields.mac = m_frameMac;
    fields.phoneType = m_deviceType;
    if (auto station = m_source.Station()) {
        fields.mac = station->mac;
        fields.callManager =
            station->callManagerHost + ":" + std::to_string(station->callManagerPort);
    }
    Refresh(fields);
    return fields;
}

void CStatisticsModel::Refresh(CStatisticsFields& fields) {
    // A wired machine has no network name but keeps its address.
    if (auto wifi = m_source.Wifi()) {
        // For example "Office" at -60 gives "Office  (-60 dBm)".
        fields.network = wifi->ssid + "  (" + std::to_string(wifi->signalDbm) + " dBm)";
    } else {
        // The struct still holds the last tick's text, so a lost network would otherwise remain on
        // show.
        fields.network.clear();
    }
    fields.ipAddress = m_source.LocalIpAddress();
    fields.callStats = CallText(m_source.Call());
}

std::string CStatisticsModel::CallText(const std::optional<CCallFacts>& call) {
    if (!call) return "Not Connected";
    const CCallFacts& c = *call;
    return "Sending To " + c.remoteAddress + " : " + std::to_string(c.remotePort) +
           "\nRX From: " + c.remoteAddress + " : " + std::to_string(c.localRtpPort) +
           "\nBytes Received: " + std::to_string(c.bytesReceived) +
           "\nBytes Sent: " + std::to_string(c.bytesSent) +
           "\nPackets RX: " + std::to_string(c.packetsReceived) +
           "\tAverage Jitter: " + std::to_string(c.jitterMs) +
           "\nDropped: " + std::to_string(c.dropped) +
           "\tOut of Order: " + std::to_string(c.outOfOrder) + "\nMissed " +
           std::to_string(c.missed);
}

// Binding with port 0, left by the zeroed address, makes the system pick a free port, which
// getsockname then reads back. The socket is closed before returning, so that the probe can bind
// the number itself.
int CStatisticsModel::FreeUdpPort() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

// The failure is tested first because `result` is filled only when the probe answered.
std::string CStatisticsModel::ProbeText(bool answered, const NatProbeResult& result) {
    if (!answered) return "NAT test failed: the probe servers did not answer.";
    if (!result.behindNat) return "Not behind NAT.";
    return "Behind NAT.\nPublic address: " + result.publicAddress + " : " +
           std::to_string(result.publicPort);
}
