#pragma once
// The Options sheet's logic: a copy of the Configuration command's form that
// the Network, Directory, Presence and Advanced pages edit. Every page edits
// the same copy, so OK hands back every value whether its page was opened or
// not; Cancel drops the copy. No Qt.
#include <array>
#include <string>
#include <vector>

#include "NetworkServices.h"
#include "Settings.h"

class COptionsModel {
public:
    static const std::array<const char*, 9> kDeviceTypes;  // sorted, as listed
    static constexpr std::array<int, 4> kKeepAlives{0, 10, 20, 30};
    static constexpr int kThresholdItems = 5;  // "Ignore" and levels 1..4

    // What the NAT probe gave: not answered, or its result.
    struct ProbeAnswer {
        bool answered = false;
        bool behindNat = false;
        std::string publicAddress;
        int publicPort = 0;
    };

    // `macs`: the adapters' MAC list (empty entries are skipped);
    // `notNated`: the text the public address field shows when not behind NAT.
    COptionsModel(CConfigurationForm form, const std::vector<std::string>& macs,
                  const LocalAddressList& local, std::string notNated);

    const CConfigurationForm& Form() const { return m_form; }
    // Free-text fields (servers, MAC, directory values) are edited here.
    CConfigurationForm& Edit() { return m_form; }

    // Network page.
    int TftpSourceIndex() const { return m_form.m_bTftpUseDHCP ? 0 : 1; }
    void ChooseTftpSource(int index) { m_form.m_bTftpUseDHCP = index == 0; }
    bool TftpServersEnabled() const { return !m_form.m_bTftpUseDHCP; }
    int DeviceTypeIndex() const;  // -1 when the type is not listed
    void ChooseDeviceType(int index);
    const std::vector<std::string>& Macs() const { return m_macs; }
    // The set local addresses (at most six), or the single "0.0.0.0".
    const std::vector<std::string>& LocalAddresses() const { return m_local; }
    // What the public address field shows: the form's public address text.
    const std::string& PublicAddressText() const { return m_form.m_sPublicAddress; }
    const std::string& NotNatedText() const { return m_notNated; }

    // NAT traversal box. Cleared: the field shows the not-NATed text and no
    // probe runs. Set: BeginProbe with the current local RTP port,
    // run the probe (off the user-interface thread), then FinishProbe. Only
    // the copy changes: the application's NAT state changes on OK alone.
    void ClearNatTraversal();
    void BeginProbe(int localPort);
    void FinishProbe(const ProbeAnswer& answer);

    // Advanced page.
    int KeepAliveIndex() const;
    void ChooseKeepAlive(int index);
    static int ThresholdIndex(int rssi);
    int UnregisterThresholdIndex() const { return ThresholdIndex(m_form.m_nWifiUnregisterRSSI); }
    int EndCallThresholdIndex() const { return ThresholdIndex(m_form.m_nWifiEndCallRSSI); }
    void ChooseUnregisterThreshold(int index);
    void ChooseEndCallThreshold(int index);
    bool ThresholdsEnabled() const { return m_form.m_bWifiAware; }

    // OK: empty when the form may be handed back, else the message to show.
    std::string Validate() const;
    // 12 hexadecimal digits once blanks are removed.
    static bool IsValidMac(const std::string& mac);
    static std::vector<std::string> LocalAddressItems(const LocalAddressList& local);

private:
    CConfigurationForm m_form;
    std::vector<std::string> m_macs;
    std::vector<std::string> m_local;
    std::string m_notNated;
};
