#pragma once
// The application's local address services: the local IPv4 addresses, the
// address and MAC the phone presents (and their NAT traversal variants), the
// network presence test, the broadcast address and the local RTP port choice.
// `theApp` holds one and forwards to it; tests build their own.
//
// Safe from any thread. Lists are rebuilt aside and swapped in under m_lock,
// so a reader sees either the old or the new list, never a half-filled one.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "NetworkAdapters.h"

// The local IPv4 addresses the phone may announce, at most kSlots.
struct LocalAddressList {
    static constexpr int kSlots = 6;
    std::array<std::string, kSlots> text;     // dotted; empty for an unused slot
    std::array<uint32_t, kSlots> value{};     // network byte order; 0 for an unused slot
    std::array<std::string, kSlots> adapter;  // the interface that holds the address
};

class CNetworkServices {
public:
    static constexpr int kFirstRtpPort = 16384;
    static constexpr int kLastRtpPort = 32766;
    static constexpr int kPortTries = 21;
    // Tests a local UDP port: address in network byte order.
    using PortCheck = std::function<bool(uint32_t address, int port)>;

    CNetworkServices();

    // Local addresses: every IPv4 address of an interface that is up, in
    // interface order, except 127.0.0.0/8 and the device-link addresses.
    void RetrieveLocalIpAddresses();
    LocalAddressList GetLocalIpAddresses() const;
    std::string GetAdapterIpAddress() const;  // the local address at the selected index
    std::string GetsLocalIpAddress() const;   // the address the phone announces
    uint32_t GetLocalIpValue() const;         // the same as a value, network byte order
    bool NetworkConnectionExists();
    std::string GetBroadcastAddress() const;

    // MACs: the adapter list's MAC column, and the MAC of the Wi-Fi adapter
    // or of the adapter that holds the selected address.
    void ReadAdapterMacs();
    std::vector<std::string> GetAdapterMacs() const;
    std::string GetLocalMacAddress();
    // The station MAC at start: the `MacAddress` setting when the exclusion
    // settings allow it, else the local MAC, else the last allowed adapter's.
    std::string ChooseStationMac(const std::string& macSetting);

    // RTP ports: even, kFirstRtpPort..kLastRtpPort; fixed in NAT traversal mode.
    int GetInitialPort();
    int GetNewSendReceivePort();  // 0 when no free port was found
    static bool IsPortAvailable(uint32_t address, int port);
    void SetPortCheck(PortCheck check);  // replaces IsPortAvailable (tests)

    // Values that settings, the NAT probe callers and the Wi-Fi monitor write.
    void SetSelectedIndex(int index);  // `iLocalIp`, 0..5
    int GetSelectedIndex() const { return m_selected; }
    // Whether the user chose the local address. Index 0, the default and what
    // an unusable choice falls back to, leaves it to the station: it announces
    // the local address of its CallManager connection.
    bool IsAddressChosen() const { return m_selected != 0; }
    void SetNatTraversal(bool on) { m_natTraversal = on; }
    bool IsNatTraversal() const { return m_natTraversal; }
    void SetBehindNat(bool behind) { m_behindNat = behind; }
    bool IsBehindNat() const { return m_behindNat; }
    void SetPublicPort(uint16_t port) { m_publicPort = port; }
    uint16_t GetPublicPort() const { return m_publicPort; }
    void SetPublicAddress(const std::string& address);
    std::string GetPublicAddress() const;
    void SetWifiMac(const std::string& mac);  // empty while not associated
    std::string GetWifiMac() const;
    void SetRtpPort(int port) { m_rtpPort = port; }
    int GetRtpPort() const { return m_rtpPort; }

private:
    struct AdapterRow {
        std::string name;
        std::string mac;
    };
    std::string SelectedAddressText() const;
    int InitialPortLocked();

    mutable std::mutex m_lock;  // guards the fields up to m_wifiMac
    LocalAddressList m_local;
    bool m_localRetrieved = false;
    std::vector<AdapterRow> m_adapters;  // from ReadAdapterMacs, in list order
    bool m_adaptersRead = false;
    std::string m_publicAddress;  // dotted
    std::string m_wifiMac;

    std::atomic<int> m_selected{0};
    std::atomic<bool> m_natTraversal{false};
    std::atomic<bool> m_behindNat{false};
    std::atomic<uint16_t> m_publicPort{0};
    std::atomic<int> m_rtpPort{0};  // last port handed out; 0 until the first

    CTraceListing m_listing;  // the local addresses as last written to the trace

    std::mutex m_portLock;      // one port search at a time, so no port is handed out twice
    PortCheck m_portCheck;      // guarded by m_portLock
    std::minstd_rand m_random;  // guarded by m_portLock
};

// The dotted address of a host name; a text of digits and dots is returned
// as it is (blanks removed); empty when the name cannot be resolved.
std::string ResolveHostAddress(const std::string& host);
// True when the VPN client reports itself connected ("Status" 2) or is not installed.
bool IsSymbolVpnConnected();
// The soft input panel: nothing to do on a desktop.
inline void ShowInputPanel() {}
inline void HideInputPanel() {}
