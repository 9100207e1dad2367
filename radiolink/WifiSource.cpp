/*
 * Reads the machine's wireless adapters from sysfs, and their link and scan results from nl80211.
 * Interface names from getifaddrs and class/net are filtered into adapter records. The ifindex in
 * such a record then selects the adapter in later link and scan requests, so a record with index 0
 * gets no answer. A mutex guards the replaceable factory that decides which source a new handle
 * gets.
 */
#include "WifiSource.h"

#include <ifaddrs.h>
#include <linux/nl80211.h>
#include <net/if.h>
#include <net/if_arp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "Nl80211.h"

namespace radiolink {

namespace {

// Reads at most 4096 bytes and cuts the buffer to what arrived. A file that cannot be opened gives
// an empty text, which callers treat as "no value".
std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text(4096, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Writes mac only after six numbers were read, so a refused text leaves the caller's bytes alone.
// The trailing %c takes the newline: "00:11:22:33:44:55\n" gives 7 conversions and passes, five
// groups give 5 and fail.
bool ParseMac(const std::string& text, uint8_t mac[6]) {
    unsigned b[6];
    char tail = 0;
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4],
                    &b[5], &tail) < 6) {
        return false;
    }
    for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(b[i]);
    return true;
}

// A name that is safe as one folder below class/net.
bool PlainName(const std::string& name) {
    // IFNAMSIZ (16) counts the terminator, so the longest accepted name has 15 characters.
    return !name.empty() && name.size() < IFNAMSIZ && name != "." && name != ".." &&
           name.find('/') == std::string::npos;
}

// One nl80211 socket for the source's life, made again after a failure.
class SystemWifiSource final : public IWifiSource {
public:
    explicit SystemWifiSource(std::string sysRoot) : m_sysRoot(std::move(sysRoot)) {}

    bool Enumerate(std::vector<WifiAdapter>& adapters, bool everyAdapter) override {
        adapters.clear();
        // Without a wireless driver there is no wireless adapter, unless every
        // adapter counts.
        if (!m_nl.Open() && !everyAdapter) return true;
        adapters = WirelessAdapters(m_sysRoot, InterfaceNames(m_sysRoot), everyAdapter);
        return true;
    }

    // Combines three requests: the interface for its SSID, the scan list for the associated access
    // point, and the station list for the current signal. Only the first decides whether the
    // adapter answered; without a marked scan entry the link stays unassociated and the result is
    // still true.
    bool QueryLink(const WifiAdapter& adapter, WifiLink& link) override {
        link = WifiLink{};
        if (adapter.ifindex == 0 || !m_nl.Open()) return false;
        std::vector<uint8_t> ssid;
        bool answered = m_nl.Request(NL80211_CMD_GET_INTERFACE, adapter.ifindex, false,
                                     [&](nlmsghdr* m) { ParseInterfaceMessage(m, ssid); });
        if (!answered) return false;
        // The associated access point is the scan entry marked so.
        std::vector<WifiBss> bsses;
        m_nl.Request(NL80211_CMD_GET_SCAN, adapter.ifindex, true, [&](nlmsghdr* m) {
            WifiBss bss;
            if (ParseBssMessage(m, bss) && bss.associated) bsses.push_back(bss);
        });
        if (bsses.empty()) return true;
        const WifiBss& ap = bsses.front();
        link.associated = true;
        std::memcpy(link.bssid, ap.bssid, 6);
        // The interface's own SSID wins; the scan entry's fills in when the interface reported
        // none.
        link.ssid = ssid.empty() ? ap.ssid : ssid;
        // The station's own signal is the current one; the scan's is older.
        std::optional<int32_t> stationSignal;
        m_nl.Request(NL80211_CMD_GET_STATION, adapter.ifindex, true, [&](nlmsghdr* m) {
            uint8_t mac[6];
            std::optional<int32_t> signal;
            // A station record counts only when its address is the access point's and it carries a
            // signal; records of other peers are passed over.
            if (ParseStationMessage(m, mac, signal) && std::memcmp(mac, ap.bssid, 6) == 0 &&
                signal) {
                stationSignal = signal;
            }
        });
        if (stationSignal) {
            link.hasSignal = true;
            link.signalDbm = *stationSignal;
        } else if (ap.signalDbm != 0) {
            link.hasSignal = true;
            link.signalDbm = ap.signalDbm;
        }
        return true;
    }

    bool ScanList(const WifiAdapter& adapter, std::vector<WifiBss>& list) override {
        list.clear();
        if (adapter.ifindex == 0 || !m_nl.Open()) return false;
        return m_nl.Request(NL80211_CMD_GET_SCAN, adapter.ifindex, true, [&](nlmsghdr* m) {
            WifiBss bss;
            if (ParseBssMessage(m, bss)) list.push_back(std::move(bss));
        });
    }

private:
    std::string m_sysRoot;
    CNl80211 m_nl;
};

std::mutex g_factoryLock;
std::function<std::unique_ptr<IWifiSource>()> g_factory;  // guarded by g_factoryLock

}  // namespace

std::vector<std::string> InterfaceNames(const std::string& sysRoot) {
    std::vector<std::string> names;
    // getifaddrs lists an interface once per address and class/net lists it again, so a name is
    // added only when new. First-seen order is kept.
    auto add = [&](const std::string& name) {
        if (PlainName(name) && std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(name);
        }
    };
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* a = list; a; a = a->ifa_next) {
            if (a->ifa_name) add(a->ifa_name);
        }
        freeifaddrs(list);
    }
    std::error_code ec;
    // With the error code, a folder that cannot be opened yields no entries instead of an
    // exception, and the getifaddrs names remain.
    for (const auto& entry : std::filesystem::directory_iterator(sysRoot + "/class/net", ec)) {
        add(entry.path().filename().string());
    }
    return names;
}

// Only three states count as off. Other texts, such as "up", "dormant" or an empty one from an
// unreadable file, give 0.
uint32_t PowerStateFromOperstate(const std::string& operstate) {
    const std::string state = FirstLine(operstate);
    if (state == "down" || state == "notpresent" || state == "lowerlayerdown") return 4;
    return 0;
}

std::vector<WifiAdapter> WirelessAdapters(const std::string& sysRoot,
                                          const std::vector<std::string>& names,
                                          bool everyAdapter) {
    std::vector<WifiAdapter> adapters;
    for (const std::string& name : names) {
        if (!PlainName(name)) continue;
        if (std::any_of(adapters.begin(), adapters.end(),
                        [&](const WifiAdapter& a) { return a.name == name; })) {
            continue;  // listed once
        }
        const std::string dir = sysRoot + "/class/net/" + name;
        // The link type is the media query: an adapter without one is skipped.
        const std::string type = FirstLine(ReadSmallFile(dir + "/type"));
        char* end = nullptr;
        const unsigned long linkType = std::strtoul(type.c_str(), &end, 10);
        // The whole line must be a number: "1" passes, while an empty or missing file or "1x"
        // drops the adapter, even with everyAdapter.
        if (type.empty() || *end != '\0') continue;
        if (linkType == ARPHRD_LOOPBACK) continue;
        std::error_code ec;
        bool wireless = everyAdapter || std::filesystem::exists(dir + "/phy80211", ec);
        if (!wireless) {
            std::istringstream uevent(ReadSmallFile(dir + "/uevent"));
            for (std::string line; std::getline(uevent, line);) {
                if (line == "DEVTYPE=wlan") wireless = true;
            }
        }
        if (!wireless) continue;
        WifiAdapter a;
        a.name = name;
        const std::string index = FirstLine(ReadSmallFile(dir + "/ifindex"));
        // Without an ifindex file the kernel is asked by name; if_nametoindex gives 0 for an
        // unknown interface.
        a.ifindex = index.empty() ? if_nametoindex(name.c_str())
                                  : static_cast<unsigned>(std::strtoul(index.c_str(), nullptr, 10));
        // The result can be ignored because a failed parse leaves the zeros that stand for an
        // unknown address.
        ParseMac(ReadSmallFile(dir + "/address"), a.mac);
        a.powerState = PowerStateFromOperstate(ReadSmallFile(dir + "/operstate"));
        adapters.push_back(std::move(a));
    }
    return adapters;
}

std::unique_ptr<IWifiSource> CreateSystemWifiSource(std::string sysRoot) {
    return std::make_unique<SystemWifiSource>(std::move(sysRoot));
}

// A set factory comes first, then the folder named by the environment variable, then "/sys"; an
// empty variable counts as unset. The factory runs under g_factoryLock, so it must not call this
// function or SetWifiSourceFactory itself.
std::unique_ptr<IWifiSource> MakeWifiSource() {
    std::lock_guard guard(g_factoryLock);
    if (g_factory) return g_factory();
    const char* root = std::getenv("ZARN_SYSFS_ROOT");
    return CreateSystemWifiSource(root && *root ? root : "/sys");
}

// An empty function brings the system's source back. Sources already made are not affected.
void SetWifiSourceFactory(std::function<std::unique_ptr<IWifiSource>()> factory) {
    std::lock_guard guard(g_factoryLock);
    g_factory = std::move(factory);
}

}  // namespace radiolink
