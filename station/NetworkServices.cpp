/*
 * Tracks which local address, MAC and RTP port the phone uses. Address and adapter lists are built
 * outside the lock and then swapped in whole under m_lock, so readers get one complete list or the
 * other. A selected index picks the address from the list, and the public address takes its place
 * when NAT traversal is on and the phone is behind a NAT. Port choice has its own lock,
 * m_portLock, which is held while m_lock is taken for the address; code holding m_lock must
 * therefore not call the port methods. Host lookup and the VPN check stand apart and share none of
 * this state.
 */
#include "NetworkServices.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "RegistryStore.h"
#include "ZarnApp.h"

using zarn::platform::FormatIpv4;
using zarn::platform::ParseIpv4;

namespace {

// An address the phone may announce: not 0.0.0.0, not loopback (127.0.0.0/8,
// which also holds the 127.0.1.1 that Debian maps its host name to), and none
// of the device-link addresses 192.168.55.100..102 that a docking cradle gives.
bool IsAnnounceable(uint32_t value) {
    uint32_t h = ntohl(value);
    if (h == 0 || (h >> 24) == 127) return false;
    return h < 0xC0A83764 || h > 0xC0A83766;  // 192.168.55.100..102
}

// Text that does not parse as an IPv4 address counts as not announceable.
bool IsAnnounceable(const std::string& text) {
    auto v = ParseIpv4(text);
    return v && IsAnnounceable(*v);
}

constexpr bool InRtpRange(int port) {
    return port >= CNetworkServices::kFirstRtpPort && port <= CNetworkServices::kLastRtpPort;
}

}  // namespace

CNetworkServices::CNetworkServices() : m_random(std::random_device{}()) {
    // Gives readers a printable address before the first retrieval.
    m_local.text.fill("0.0.0.0");
}

void CNetworkServices::RetrieveLocalIpAddresses() {
    std::vector<std::string> listing{"Retrieving local IP addresses:"};
    LocalAddressList fresh;
    int error = 0;
    auto interfaces = zarn::platform::ListNetInterfaces(&error);
    if (!interfaces) {
        // After a failed read the list built here, with no addresses filled in, still replaces the
        // old one and counts as retrieved.
        listing.push_back("RetrieveLocalIpAddresses - cannot read the interface table (Error=" +
                          std::to_string(error) + ")");
    } else {
        int slot = 0;
        for (const auto& itf : *interfaces) {
            if (!itf.up || itf.loopback) continue;
            for (const auto& a : itf.ipv4) {
                // Leaves only the inner loop; later adapters stop here in the same way. One
                // adapter can fill several slots, since each of its announceable addresses takes
                // one.
                if (slot >= LocalAddressList::kSlots) break;
                if (!IsAnnounceable(a.address)) continue;
                fresh.text[slot] = FormatIpv4(a.address);
                fresh.value[slot] = a.address;
                fresh.adapter[slot] = itf.name;
                char line[64];
                std::snprintf(line, sizeof line, "   [%d]: %s (%d)", slot, fresh.text[slot].c_str(),
                              static_cast<int32_t>(a.address));
                listing.push_back(line);
                ++slot;
            }
        }
    }
    m_listing.Write(listing);
    std::lock_guard lock(m_lock);
    m_local = std::move(fresh);
    m_localRetrieved = true;
}

LocalAddressList CNetworkServices::GetLocalIpAddresses() const {
    std::lock_guard lock(m_lock);
    return m_local;
}

void CNetworkServices::SetSelectedIndex(int index) {
    if (index < 0 || index >= LocalAddressList::kSlots) {
        theApp.TraceF("SetSelectedIndex - local address index %d out of range, using 0", index);
        // Readers index the slots without a check of their own, so an invalid index must not be
        // stored.
        index = 0;
    }
    m_selected = index;
}

// The caller must hold m_lock, because the list can be replaced at any moment.
std::string CNetworkServices::SelectedAddressText() const {
    return m_local.text[static_cast<size_t>(m_selected.load())];
}

// Gives the address of the device itself even behind a NAT; the fixed NAT port and the broadcast
// lookup depend on that.
std::string CNetworkServices::GetAdapterIpAddress() const {
    std::lock_guard lock(m_lock);
    return SelectedAddressText();
}

std::string CNetworkServices::GetsLocalIpAddress() const {
    std::lock_guard lock(m_lock);
    // Both conditions are needed. Once they hold, the public address is returned even if it is
    // still empty.
    if (m_natTraversal && m_behindNat) return m_publicAddress;
    return SelectedAddressText();
}

uint32_t CNetworkServices::GetLocalIpValue() const {
    std::lock_guard lock(m_lock);
    // A public address that is empty or does not parse gives 0.
    if (m_natTraversal && m_behindNat) return ParseIpv4(m_publicAddress).value_or(0);
    return m_local.value[static_cast<size_t>(m_selected.load())];
}

void CNetworkServices::SetPublicAddress(const std::string& address) {
    std::lock_guard lock(m_lock);
    m_publicAddress = address;
}

std::string CNetworkServices::GetPublicAddress() const {
    std::lock_guard lock(m_lock);
    return m_publicAddress;
}

void CNetworkServices::SetWifiMac(const std::string& mac) {
    std::lock_guard lock(m_lock);
    m_wifiMac = mac;
}

std::string CNetworkServices::GetWifiMac() const {
    std::lock_guard lock(m_lock);
    return m_wifiMac;
}

bool CNetworkServices::NetworkConnectionExists() {
    RetrieveLocalIpAddresses();
    std::string ip = GetAdapterIpAddress();
    if (ip.empty()) {
        theApp.Trace("CZARNApp::NetworkConnectionExists - local IP address is empty");
        return false;
    }
    // The decision rests on this fresh, filtered list, so an address on an excluded adapter does
    // not count as a connection. A row holds only the first IPv4 address of its adapter.
    CNetworkAdapters adapters;
    int count = 0;
    for (int i = 0; i < adapters.m_nCount; ++i)
        if (IsAnnounceable(adapters.m_szIpAddress[i])) ++count;
    theApp.TraceF("CZARNApp::NetworkConnectionExists: IP = [%s], adapters = %d", ip.c_str(), count);
    return count > 0;
}

std::string CNetworkServices::GetBroadcastAddress() const {
    const std::string ip = GetAdapterIpAddress();
    CNetworkAdapters adapters;
    for (int i = 0; i < adapters.m_nCount; ++i)
        if (adapters.m_szIpAddress[i] == ip && adapters.m_szBroadcast[i] != "255.255.255.255")
            return adapters.m_szBroadcast[i];
    for (int i = 0; i < adapters.m_nCount; ++i)
        if (adapters.m_szBroadcast[i] != "255.255.255.255") return adapters.m_szBroadcast[i];
    return {};
}

void CNetworkServices::ReadAdapterMacs() {
    CNetworkAdapters adapters;
    std::vector<AdapterRow> rows;
    for (int i = 0; i < adapters.m_nCount; ++i)
        rows.push_back({adapters.m_szAdapterName[i], adapters.m_szMac[i]});
    std::lock_guard lock(m_lock);
    m_adapters = std::move(rows);
    m_adaptersRead = true;
}

std::vector<std::string> CNetworkServices::GetAdapterMacs() const {
    std::lock_guard lock(m_lock);
    std::vector<std::string> macs;
    for (const auto& row : m_adapters) macs.push_back(row.mac);
    return macs;
}

std::string CNetworkServices::GetLocalMacAddress() {
    std::string wifi = GetWifiMac();
    // A known Wi-Fi MAC wins over the selected address; twelve zeros count as unknown.
    if (!wifi.empty() && wifi != "000000000000") return wifi;
    // The address list and the adapter list are in different orders and hold
    // different adapters, so the MAC is that of the adapter holding the
    // selected address, not the adapter row at the same position.
    bool retrieved, read;
    {
        // The flags are copied out and the lock released, because both refresh methods below take
        // m_lock themselves.
        std::lock_guard lock(m_lock);
        retrieved = m_localRetrieved;
        read = m_adaptersRead;
    }
    // Each list is fetched here only if it has not been read before; afterwards the stored one is
    // used until its own method is called again.
    if (!retrieved) RetrieveLocalIpAddresses();
    if (!read) ReadAdapterMacs();
    std::lock_guard lock(m_lock);
    const std::string& adapter = m_local.adapter[static_cast<size_t>(m_selected.load())];
    // The selected slot holds no address, so there is no adapter to look for.
    if (adapter.empty()) return {};
    for (const auto& row : m_adapters)
        if (row.name == adapter) return row.mac;
    // Reached when the adapter was filtered out of the list, for example by its name.
    return {};
}

// Tries three sources in turn: the setting, the local MAC, then the rows of the filtered adapter
// list. The result is empty if none of them gives an allowed MAC.
std::string CNetworkServices::ChooseStationMac(const std::string& macSetting) {
    const AdapterExclusions exclusions = AdapterExclusions::FromSettings();
    std::string mac = macSetting;
    theApp.TraceF("MAC: %s", mac.c_str());
    theApp.TraceF("ExcludeMAC: %s", exclusions.excludeMac.c_str());
    theApp.TraceF("ExcludeAdapter: %s", exclusions.excludeAdapter.c_str());
    if (mac.empty()) {
        mac = GetLocalMacAddress();
        theApp.TraceF("MAC empty, will use local MAC [%s]", mac.c_str());
    }
    theApp.Trace("Enumerating network adapters:");
    CNetworkAdapters adapters(exclusions);
    theApp.TraceF("Testing MAC [%s]...", mac.c_str());
    // No adapter name is passed, so only the MAC exclusions are tested. A MAC that is still empty
    // fails the length test and moves on to the next source.
    if (!adapters.IsAllowedMAC(mac)) {
        theApp.TraceF("Specified MAC [%s] is in exclusion list, will try another MAC", mac.c_str());
        mac = GetLocalMacAddress();
        theApp.TraceF("Testing local MAC [%s].. ", mac.c_str());
        if (adapters.IsAllowedMAC(mac)) {
            theApp.TraceF("MAC [%s] is not excluded, will use it", mac.c_str());
        } else {
            theApp.TraceF("MAC [%s] is in exclusion list, will enumerate adapters", mac.c_str());
            mac.clear();
            // Every allowed row replaces the choice: the last one wins.
            for (int i = 0; i < adapters.m_nCount; ++i) {
                theApp.TraceF("Testing adapter %d [%s], MAC [%s].. ", i,
                              adapters.m_szAdapterName[i].c_str(), adapters.m_szMac[i].c_str());
                // The rows passed this same test, with the same exclusions, when the list was
                // built, so the choice ends at the last row.
                if (adapters.IsAllowedMAC(adapters.m_szMac[i])) {
                    mac = adapters.m_szMac[i];
                    theApp.TraceF("MAC [%s] is not excluded, will use it", mac.c_str());
                }
            }
        }
    }
    theApp.TraceF("Will use MAC [%s]...", mac.c_str());
    return mac;
}

int CNetworkServices::GetInitialPort() {
    std::lock_guard lock(m_portLock);
    return InitialPortLocked();
}

// The caller must hold m_portLock. A stored port of 0 means that none has been chosen yet;
// otherwise the stored one is returned unchanged.
int CNetworkServices::InitialPortLocked() {
    int port = m_rtpPort;
    if (port != 0) return port;
    if (m_natTraversal) {
        // The fixed port that NAT mappings are set up for: 2 x (9000 + last
        // octet of the adapter's own address, not the public one).
        auto value = ParseIpv4(GetAdapterIpAddress());
        // Last octet 20 gives port 18040. An address that does not parse counts as octet 0 and
        // gives 18000.
        int lastOctet = value ? static_cast<int>(ntohl(*value) & 0xFF) : 0;
        port = 2 * (9000 + lastOctet);
    } else {
        int r = std::uniform_int_distribution<int>(0, 32767)(m_random);
        // Scales the draw to an offset of 0 to 16382; r = 10000 gives 4999. An odd sum is then
        // raised by one, since RTP by custom uses an even port and leaves the next odd one to
        // RTCP.
        port = kFirstRtpPort + static_cast<int>(r / 32767.0 * 16382);
        if (port % 2) ++port;
    }
    if (!InRtpRange(port)) port = kFirstRtpPort;
    // Stored so that later calls start from the same port.
    m_rtpPort = port;
    return port;
}

int CNetworkServices::GetNewSendReceivePort() {
    std::lock_guard lock(m_portLock);
    int port = InitialPortLocked();
    // NAT mappings exist for this one port, so it is returned without looking for another or
    // testing whether it is free.
    if (m_natTraversal) return port;
    const uint32_t address = GetLocalIpValue();
    // The search moves on before its first test, so it starts past the port handed out last. From
    // port p, ten tries cover p+2 to p+20 and the eleventh jumps to p+10022, unless the range end
    // sends it back to the first port. Steps of 2 keep the port even or odd as it was.
    for (int attempt = 0; attempt < kPortTries; ++attempt) {
        if (attempt == 10) port += 10000;  // leave a crowded stretch of ports
        port += 2;
        if (!InRtpRange(port)) port = kFirstRtpPort;
        // A check that was set replaces the real bind test. It runs with m_portLock held, so it
        // must not call the port methods of this object.
        bool free = m_portCheck ? m_portCheck(address, port) : IsPortAvailable(address, port);
        if (free) {
            m_rtpPort = port;
            return port;
        }
        theApp.TraceF("GetNewSendReceivePort - port %d is not available", port);
    }
    theApp.Trace("GetNewSendReceivePort - Failed to find available local port, exiting..");
    // Forgetting the port makes the next call choose a new starting point.
    m_rtpPort = 0;
    return 0;
}

void CNetworkServices::SetPortCheck(PortCheck check) {
    std::lock_guard lock(m_portLock);
    m_portCheck = std::move(check);
}

bool CNetworkServices::IsPortAvailable(uint32_t address, int port) {
    // Tested before the cast to 16 bits, which would turn 65536 into 0.
    if (port < 0 || port > 65535) {
        theApp.TraceF("CZARNApp::IsPortAvailable - port %d in not available", port);
        return false;
    }
    int error = 0;
    switch (zarn::platform::TryBindUdp(address, static_cast<uint16_t>(port), &error)) {
        case zarn::platform::BindResult::Bound:
            return true;
        case zarn::platform::BindResult::NoSocket:
            theApp.TraceF("CZARNApp::IsPortAvailable - UDP socket creation error. Error=%d", error);
            return false;
        case zarn::platform::BindResult::NotBound:
            break;
    }
    theApp.TraceF("CZARNApp::IsPortAvailable - UDP socket binding error (Error=%d)", error);
    theApp.TraceF("CZARNApp::IsPortAvailable - port %d in not available", port);
    return false;
}

std::string ResolveHostAddress(const std::string& host) {
    std::string name;
    // Spaces are dropped anywhere in the name, not only at its ends.
    for (char c : host)
        if (c != ' ') name += c;
    if (std::all_of(name.begin(), name.end(),
                    [](unsigned char c) { return std::isdigit(c) || c == '.'; }))
        return name;
    if (name.size() > 127) {
        theApp.TraceF("ResolveHostAddress - host name of %zu characters refused", name.size());
        return {};
    }
    auto value = zarn::platform::ResolveIpv4(name);
    return value ? FormatIpv4(*value) : std::string{};
}

bool IsSymbolVpnConnected() {
    std::string status = "2";  // no VPN client installed counts as connected
    auto store = zarn::platform::RegistryStore::Default();
    const zarn::platform::RegPath key{"Software", "Columbitech", "WVPN"};
    // Read without opening a key, which would create it.
    if (auto v = store->GetValue(zarn::platform::RegRoot::LocalMachine, key, "Status")) {
        if (v->type == zarn::platform::RegType::Dword && v->data.size() == 4) {
            // Assembles the little-endian bytes: 02 00 00 00 becomes 2 and then the text "2". The
            // top byte is cast first because shifting a value of 128 or more by 24 would not fit
            // an int.
            uint32_t n = v->data[0] | v->data[1] << 8 | v->data[2] << 16 |
                         static_cast<uint32_t>(v->data[3]) << 24;
            status = std::to_string(n);
        } else {
            // Values of another type are taken as text, at most 256 bytes of it.
            status.assign(v->data.begin(), v->data.begin() + std::min<size_t>(v->data.size(), 256));
        }
    }
    auto first = status.find_first_not_of(' ');
    auto last = status.find_last_not_of(' ');
    // Surrounding spaces are ignored, so " 2 " counts as connected; a blank status becomes empty
    // and does not.
    status = first == std::string::npos ? "" : status.substr(first, last - first + 1);
    return status == "2";
}
