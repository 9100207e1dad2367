#pragma once
// What the wireless adapter manager reads: the wireless adapters of the
// machine and, per adapter, its link and its cached scan results. The
// system's source reads sysfs and nl80211; tests put a fake in its place.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace radiolink {

struct WifiAdapter {
    std::string name;
    unsigned ifindex = 0;
    uint8_t mac[6] = {};
    uint32_t powerState = 0;  // D0..D4 as 0..4
};

struct WifiLink {
    bool associated = false;
    uint8_t bssid[6] = {};
    std::vector<uint8_t> ssid;  // at most 32 bytes
    bool hasSignal = false;
    int32_t signalDbm = 0;  // [dBm]
};

struct WifiBss {
    uint8_t bssid[6] = {};
    std::vector<uint8_t> ssid;  // at most 32 bytes
    int32_t signalDbm = 0;      // [dBm]; 0 when the driver gives none
    bool associated = false;
};

class IWifiSource {
public:
    virtual ~IWifiSource() = default;
    // False when the adapters cannot be read at all; no wireless adapter is
    // an empty list and true. With `everyAdapter` each adapter that answers
    // counts as wireless.
    virtual bool Enumerate(std::vector<WifiAdapter>& adapters, bool everyAdapter) = 0;
    // False when the adapter does not answer (the record keeps zero fields).
    virtual bool QueryLink(const WifiAdapter& adapter, WifiLink& link) = 0;
    // False when the scan list cannot be read.
    virtual bool ScanList(const WifiAdapter& adapter, std::vector<WifiBss>& list) = 0;
};

// sysfs under `sysRoot` ("/sys" on the machine) and nl80211.
std::unique_ptr<IWifiSource> CreateSystemWifiSource(std::string sysRoot = "/sys");

// The source that new handles get: the system's, unless tests set another.
std::unique_ptr<IWifiSource> MakeWifiSource();
void SetWifiSourceFactory(std::function<std::unique_ptr<IWifiSource>()> factory);

// Interface names of the machine: getifaddrs and <sysRoot>/class/net, each once.
std::vector<std::string> InterfaceNames(const std::string& sysRoot);
// Those of `names` that are wireless: <sysRoot>/class/net/<if>/phy80211
// exists or its uevent says DEVTYPE=wlan. MAC, index and power state from the
// same folder. With `everyAdapter`, each adapter whose link type reads
// (<if>/type), except the loopback, counts as wireless; one whose type does
// not read is never listed.
std::vector<WifiAdapter> WirelessAdapters(const std::string& sysRoot,
                                          const std::vector<std::string>& names,
                                          bool everyAdapter = false);
// Device power state from an operstate text: 0 (on) or 4 (off).
uint32_t PowerStateFromOperstate(const std::string& operstate);

}  // namespace radiolink
