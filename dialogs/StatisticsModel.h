#pragma once
// The Statistics dialog's logic: the device's network identity and, during a
// connected call, the media counters, as the texts the dialog shows; and the
// NAT test's local port and result text. No Qt.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "NatProbe.h"

struct CStationFacts {
    std::string mac;
    std::string callManagerHost;
    int callManagerPort = 0;
};

struct CCallFacts {
    std::string remoteAddress;  // dotted
    int remotePort = 0;
    int localRtpPort = 0;
    uint64_t bytesReceived = 0;
    uint64_t bytesSent = 0;
    uint32_t packetsReceived = 0;
    uint32_t jitterMs = 0;
    uint32_t dropped = 0;
    uint32_t outOfOrder = 0;
    uint32_t missed = 0;
};

struct CWifiFacts {
    std::string ssid;
    int signalDbm = 0;
};

// Where the figures come from; the frame reads the station and the network.
class IStatisticsSource {
public:
    virtual ~IStatisticsSource() = default;
    virtual std::string LocalIpAddress() = 0;
    virtual std::optional<CWifiFacts> Wifi() = 0;
    // Nothing before the first registration.
    virtual std::optional<CStationFacts> Station() = 0;
    // Nothing unless the current call is connected.
    virtual std::optional<CCallFacts> Call() = 0;
};

struct CStatisticsFields {
    std::string ipAddress;
    std::string network;
    std::string mac;
    std::string callManager;
    std::string phoneType;
    std::string callStats;
};

class CStatisticsModel {
public:
    // Runs the NAT probe for a local port: true with `result` filled when it
    // answered. Blocks; never called on the user-interface thread.
    using ProbeRunner = std::function<bool(int localPort, NatProbeResult& result)>;

    // `frameMac` is the MAC the frame holds; `deviceType` sDeviceType as
    // stored (nothing when missing).
    CStatisticsModel(IStatisticsSource& source, std::string frameMac,
                     std::optional<std::string> deviceType);

    // The fields at start-up, refreshed once.
    CStatisticsFields Start();
    // The once-a-second refresh of the network and call fields.
    void Refresh(CStatisticsFields& fields);

    static std::string CallText(const std::optional<CCallFacts>& call);
    // A free local UDP port for the probe, 0 when none could be had.
    static int FreeUdpPort();
    // What the NAT test shows: the result, or the failure.
    static std::string ProbeText(bool answered, const NatProbeResult& result);

private:
    IStatisticsSource& m_source;
    std::string m_frameMac;
    std::string m_deviceType;
};
