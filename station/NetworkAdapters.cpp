/*
 * Copies the system's interface table into parallel arrays in which one index describes one
 * adapter. Construction reads the exclusion settings unless they are passed in, then fetches the
 * table and filters it row by row. The same filter serves callers who test a single MAC later, but
 * there the reason for a refusal is traced at once, while a list build collects its reasons into
 * one listing. That listing is shared by the objects of the class, so rebuilding an unchanged list
 * adds nothing to the log.
 */
#include "NetworkAdapters.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "RegistryKey.h"
#include "ZarnApp.h"

using zarn::platform::FormatIpv4;
using zarn::platform::NetInterface;

namespace {

std::string Upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// MACs that some drivers report in place of a real one.
constexpr const char* kDummyMacs = ",000000000000,111111111111,112233445566,0A0A0A0A0A0A";

// The format must take an int and then a string; text beyond 511 characters is cut off.
std::string Format(const char* format, int row, const std::string& value) {
    char line[512];
    std::snprintf(line, sizeof line, format, row, value.c_str());
    return line;
}

// Every list is built afresh; its trace lines are written when they change.
CTraceListing& AdapterListing() {
    static CTraceListing listing;
    return listing;
}

}  // namespace

void CTraceListing::Write(const std::vector<std::string>& lines) {
    CTraceLog& log = theApp.TraceLog();
    if (!log.IsEnabled()) return;  // unwritten lines are written once tracing is on
    std::lock_guard lock(m_lock);
    // Integer division numbers the log files: with N lines per file, counts 0 to N-1 are file 0
    // and count N starts file 1.
    const int64_t logFile = log.LineCount() / CTraceLog::kRestartEvery;
    if (lines == m_last && logFile == m_logFile) return;
    for (const std::string& line : lines) log.Trace(line);
    m_last = lines;
    // The file the last of the lines went to.
    m_logFile = log.LineCount() / CTraceLog::kRestartEvery;
}

AdapterExclusions AdapterExclusions::FromSettings() {
    AdapterExclusions e;
    CRegistryKey key(HKEY_CURRENT_USER, "Software", "Quorel", "ZARN");
    key.GetString("ExcludeMAC", e.excludeMac);
    key.GetString("ExcludeAdapter", e.excludeAdapter);
    return e;
}

CNetworkAdapters::CNetworkAdapters() : CNetworkAdapters(AdapterExclusions::FromSettings()) {}

CNetworkAdapters::CNetworkAdapters(AdapterExclusions exclusions)
    : m_exclusions(std::move(exclusions)) {
    EnumerateAdapters();
}

CNetworkAdapters::~CNetworkAdapters() = default;

void CNetworkAdapters::Clear() {
    m_nCount = 0;
    // The arrays are public, so unused rows are emptied too and show nothing from an earlier,
    // longer list.
    for (int i = 0; i < kMaxAdapters; ++i) {
        m_szAdapterName[i].clear();
        m_szIpAddress[i].clear();
        m_szIpMask[i].clear();
        m_szMac[i].clear();
        m_szNetwork[i].clear();
        m_szBroadcast[i].clear();
        m_abHardwareAddress[i].fill(0);
    }
}

std::string CNetworkAdapters::FormatMac(const std::vector<uint8_t>& hw) {
    // Longer addresses are cut to their first six bytes; the buffer holds 12 digits and the
    // terminator.
    if (hw.size() < 6) return {};
    char buf[13];
    std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X%02X%02X", hw[0], hw[1], hw[2], hw[3], hw[4],
                  hw[5]);
    return buf;
}

int CNetworkAdapters::EnumerateAdapters() {
    Clear();
    int error = 0;
    auto interfaces = zarn::platform::ListNetInterfaces(&error);
    if (!interfaces) {
        theApp.TraceF(
            "CNetworkAdapters::EnumerateAdapters - cannot read the adapter table (Error=%d)",
            error);
        return 0;
    }
    Fill(*interfaces);
    return 1;
}

void CNetworkAdapters::Fill(const std::vector<NetInterface>& interfaces) {
    Clear();
    std::vector<std::string> listing;
    for (const NetInterface& itf : interfaces) {
        if (itf.loopback) continue;
        std::string mac = FormatMac(itf.hardwareAddress);
        std::string why;
        const bool allowed = Allowed(mac, itf.name, &why);
        // Reasons are still collected once the table is full, so the listing also covers excluded
        // adapters that come after the eighth row.
        if (!why.empty()) listing.push_back(why);
        if (!allowed || m_nCount >= kMaxAdapters) continue;
        int row = m_nCount++;
        // An adapter without an IPv4 address shows 0.0.0.0 with mask 0.0.0.0.
        zarn::platform::Ipv4Address a =
            itf.ipv4.empty() ? zarn::platform::Ipv4Address{} : itf.ipv4[0];
        m_szAdapterName[row] = itf.name;
        m_szIpAddress[row] = FormatIpv4(a.address);
        m_szIpMask[row] = FormatIpv4(a.mask);
        m_szMac[row] = mac;
        m_szNetwork[row] = FormatIpv4(a.address & a.mask);
        m_szBroadcast[row] = FormatIpv4(a.address | ~a.mask);
        // Six bytes are certain to be there: with fewer, FormatMac returns an empty text and
        // Allowed refuses it.
        std::copy_n(itf.hardwareAddress.begin(), 6, m_abHardwareAddress[row].begin());
        listing.push_back(Format("m_szAdapterName[%d] = %s", row, m_szAdapterName[row]));
        listing.push_back(Format("m_szMac[%d] = %s", row, m_szMac[row]));
        listing.push_back(Format("m_szIpAddress[%d] = %s", row, m_szIpAddress[row]));
    }
    AdapterListing().Write(listing);
}

bool CNetworkAdapters::IsAllowedMAC(const std::string& mac, const std::string& adapterName) const {
    std::string why;
    const bool allowed = Allowed(mac, adapterName, &why);
    if (!why.empty()) theApp.Trace(why);
    return allowed;
}

bool CNetworkAdapters::Allowed(const std::string& mac, const std::string& adapterName,
                               std::string* why) const {
    // Links without a usable hardware address end here with no reason given, so they leave no
    // trace line.
    if (mac.size() != 12) return false;
    const std::string upperMac = Upper(mac);
    // The leading commas let one search for "," plus the MAC find an entry anywhere in the joined
    // list. An entry must follow its comma directly; a space between them prevents the match.
    const std::string macExclusions = "," + Upper(m_exclusions.excludeMac) + kDummyMacs;
    if (macExclusions.find("," + upperMac) != std::string::npos) {
        *why = "IsAllowedMAC - MAC [" + mac + "] excluded";
        return false;
    }
    // A substring test: an entry also excludes every name that is a leading part of it.
    const std::string adapterExclusions = "," + Upper(m_exclusions.excludeAdapter);
    // With the setting "wlan0,eth1", the names "eth1" and "eth" are refused but "eth10" is not. An
    // empty name has to be skipped, as its search text would be a bare comma, which is present in
    // the list.
    if (!adapterName.empty() &&
        adapterExclusions.find("," + Upper(adapterName)) != std::string::npos) {
        *why = "IsAllowedMAC - Adapted [" + adapterName + "] excluded";
        return false;
    }
    return true;
}
