#pragma once
// A snapshot of the device's network adapters that the phone may use: each
// user builds a fresh list, reads it and drops it. The filter refuses the
// MACs and adapter names of the exclusion settings and the dummy MACs that
// some drivers report. Loopback links are no adapters.
#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "LocalNet.h"

// The `ExcludeMAC` and `ExcludeAdapter` settings: comma-separated lists.
struct AdapterExclusions {
    std::string excludeMac;
    std::string excludeAdapter;

    // Read from the settings key (missing values are empty).
    static AdapterExclusions FromSettings();
};

// Trace lines that describe the network (an adapter list, an address list),
// written only when they differ from the lines written last: every network
// check builds the lists anew, and the trace log starts afresh every few
// thousand entries. They are written again once the log has started afresh.
// Safe from any thread.
class CTraceListing {
public:
    void Write(const std::vector<std::string>& lines);

private:
    std::mutex m_lock;  // guards the fields below
    std::vector<std::string> m_last;
    int64_t m_logFile = -1;  // which file of the trace log holds m_last; -1 none
};

class CNetworkAdapters {
public:
    static constexpr int kMaxAdapters = 8;

    // Fills the list at once, with the exclusions of the settings key.
    CNetworkAdapters();
    explicit CNetworkAdapters(AdapterExclusions exclusions);
    virtual ~CNetworkAdapters();

    // Re-reads the system's interface table: 1 when it was read, 0 otherwise
    // (the list is then empty).
    int EnumerateAdapters();

    // True when the adapter may be used. An empty name skips the name test.
    bool IsAllowedMAC(const std::string& mac, const std::string& adapterName = {}) const;

    // 12 upper-case hex digits without separators; empty for fewer than 6 bytes.
    static std::string FormatMac(const std::vector<uint8_t>& hardwareAddress);

    int m_nCount = 0;  // rows filled, 0..kMaxAdapters
    std::array<std::string, kMaxAdapters> m_szAdapterName;
    std::array<std::string, kMaxAdapters> m_szIpAddress;  // first IPv4 address, "0.0.0.0" for none
    std::array<std::string, kMaxAdapters> m_szIpMask;
    std::array<std::string, kMaxAdapters> m_szMac;
    std::array<std::string, kMaxAdapters> m_szNetwork;    // address AND mask
    std::array<std::string, kMaxAdapters> m_szBroadcast;  // address OR NOT mask
    std::array<std::array<uint8_t, 6>, kMaxAdapters> m_abHardwareAddress{};

private:
    void Clear();
    void Fill(const std::vector<zarn::platform::NetInterface>& interfaces);
    // IsAllowedMAC without the trace: the reason for a refusal goes to *why.
    bool Allowed(const std::string& mac, const std::string& adapterName, std::string* why) const;

    AdapterExclusions m_exclusions;
};
