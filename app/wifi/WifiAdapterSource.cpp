/*
 * Supplies wireless adapter records from a text file or from the WIFIMGR library behind one
 * interface, and picks between them by an environment variable. The file source parses everything
 * in Enumerate and lets GetInfo serve records from that list. The library source passes each call
 * on with the handle that Open obtained.
 */
#include "WifiAdapterSource.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "ZarnApp.h"

namespace {

bool ParseHexMac(const std::string& text, uint8_t mac[6]) {
    if (text.size() != 12) return false;
    for (size_t i = 0; i < 6; ++i) {
        char* end = nullptr;
        const std::string pair = text.substr(i * 2, 2);
        const unsigned long v = std::strtoul(pair.c_str(), &end, 16);
        // strtoul must have used both characters: "1A" gives 26, while "1G" stops after the 1 and
        // is refused.
        if (end != pair.c_str() + 2) return false;
        mac[i] = static_cast<uint8_t>(v);
    }
    return true;
}

}  // namespace

uint32_t CFileAdapterSource::Enumerate(uint32_t* count) {
    m_adapters.clear();
    std::ifstream in(m_path);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Adapter a;
        std::string mac, bssid;
        if (!(fields >> a.name >> mac >> bssid >> a.rssi) || !ParseHexMac(mac, a.mac) ||
            !ParseHexMac(bssid, a.bssid)) {
            theApp.TraceF("WifiManager - %s line %d is not an adapter", m_path.c_str(), number);
            continue;
        }
        // Skipping blanks first keeps the separator out of the SSID, whose inner spaces survive; a
        // line that ends after the RSSI leaves it empty.
        std::getline(fields >> std::ws, a.ssid);
        if (a.ssid.size() > WIFIMGR_SSID_MAX) a.ssid.resize(WIFIMGR_SSID_MAX);
        m_adapters.push_back(std::move(a));
    }
    *count = static_cast<uint32_t>(m_adapters.size());
    return WIFIMGR_OK;
}

uint32_t CFileAdapterSource::GetInfo(uint32_t index, WIFIMGR_ADAPTER_INFO* info) {
    if (index >= m_adapters.size()) return WIFIMGR_E_INDEX;
    const Adapter& a = m_adapters[index];
    std::memset(info, 0, sizeof *info);
    // The texts point into m_adapters, so the next Enumerate, which clears the list, makes them
    // invalid.
    info->pszName = a.name.c_str();
    info->pszSsid = a.ssid.empty() ? nullptr : a.ssid.c_str();
    std::memcpy(info->Mac, a.mac, 6);
    std::memcpy(info->Bssid, a.bssid, 6);
    info->Rssi = a.rssi;
    return WIFIMGR_OK;
}

std::unique_ptr<IWifiAdapterSource> MakeDefaultAdapterSource() {
    if (const char* path = std::getenv("ZARN_WIFI_FAKE_FILE"); path && *path) {
        theApp.TraceF("WifiManager - adapters from %s", path);
        return std::make_unique<CFileAdapterSource>(path);
    }
    return std::make_unique<CRadiolinkAdapterSource>();
}

uint32_t CRadiolinkAdapterSource::Open() {
    // A handle left from an earlier Open would otherwise be overwritten and leaked.
    Close();
    return WIFIMGROpen(&m_handle);
}

uint32_t CRadiolinkAdapterSource::Enumerate(uint32_t* count) {
    return WIFIMGREnumerateAdapaters(m_handle, count);
}

uint32_t CRadiolinkAdapterSource::GetInfo(uint32_t index, WIFIMGR_ADAPTER_INFO* info) {
    return WIFIMGRGetAdapaterInfo(m_handle, index, info);
}

void CRadiolinkAdapterSource::Close() {
    if (m_handle) WIFIMGRClose(m_handle);
    // Cleared so that a second Close, such as the destructor's, does not close the handle again.
    m_handle = nullptr;
}
