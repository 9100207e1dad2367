/*
 * Holds the editing rules over one copy of the configuration form: list positions become stored
 * values and back, the stages of a NAT probe are written in, and the MAC is checked before the
 * form is handed back. The constructor prepares the MAC and address lists once. Choosing a device
 * type, keep-alive or threshold with an index outside its list changes nothing. BeginProbe has to
 * run before FinishProbe, which relies on the port stored there.
 */
#include "OptionsModel.h"

#include <algorithm>
#include <cctype>

#include "WifiAwareness.h"
#include "ZarnApp.h"

const std::array<const char*, 9> COptionsModel::kDeviceTypes = {
    "7905", "7910", "7912", "7920", "7940", "7960", "7961", "7970", "IPC"};

COptionsModel::COptionsModel(CConfigurationForm form, const std::vector<std::string>& macs,
                             const LocalAddressList& local, std::string notNated)
    : m_form(std::move(form)), m_local(LocalAddressItems(local)), m_notNated(std::move(notNated)) {
    for (const std::string& mac : macs) {
        if (!mac.empty()) m_macs.push_back(mac);
    }
    std::sort(m_macs.begin(), m_macs.end());
}

std::vector<std::string> COptionsModel::LocalAddressItems(const LocalAddressList& local) {
    std::vector<std::string> items;
    for (int i = 0; i < LocalAddressList::kSlots; ++i) {
        if (local.value[static_cast<size_t>(i)] != 0)
            items.push_back(local.text[static_cast<size_t>(i)]);
    }
    if (items.empty()) items.emplace_back("0.0.0.0");
    return items;
}

int COptionsModel::DeviceTypeIndex() const {
    for (size_t i = 0; i < kDeviceTypes.size(); ++i) {
        if (m_form.m_sDeviceType == kDeviceTypes[i]) return static_cast<int>(i);
    }
    return -1;
}

void COptionsModel::ChooseDeviceType(int index) {
    if (index >= 0 && index < static_cast<int>(kDeviceTypes.size()))
        m_form.m_sDeviceType = kDeviceTypes[static_cast<size_t>(index)];
}

void COptionsModel::ClearNatTraversal() {
    m_form.m_bVpn = 0;
    m_form.m_sPublicAddress = m_notNated;
}

// Stores the state that an unanswered probe leaves behind: the local port as the public one, and
// not behind NAT. FinishProbe also keeps this port when the answer is that there is no NAT.
void COptionsModel::BeginProbe(int localPort) {
    m_form.m_bVpn = 1;
    m_form.m_nPublicPort = localPort;
    m_form.m_bBehindNAT = false;
}

void COptionsModel::FinishProbe(const ProbeAnswer& answer) {
    if (!answer.answered) {
        // The field keeps its text; the application's flag is left to OK.
        theApp.Trace("CPropertyCallingOptions::OnCheckvpn - Failed to detect NAT");
        return;
    }
    m_form.m_bBehindNAT = answer.behindNat;
    if (answer.behindNat) {
        m_form.m_sPublicAddress = answer.publicAddress;
        m_form.m_nPublicPort = answer.publicPort;
        theApp.Trace("CPropertyCallingOptions::OnCheckvpn - We are behind NAT device");
    } else {
        m_form.m_sPublicAddress = m_notNated;
        theApp.Trace("CPropertyCallingOptions::OnCheckvpn - We are not NATed");
    }
    theApp.TraceF("CPropertyCallingOptions::OnCheckvpn - Public IP address [%s], public port [%d]",
                  answer.publicAddress.c_str(), answer.publicPort);
}

// The search starts at 1 because 0 is also the result for an unlisted value: 20 gives index 2,
// while 15 gives 0 and stays 15 in the form until a choice is made.
int COptionsModel::KeepAliveIndex() const {
    for (size_t i = 1; i < kKeepAlives.size(); ++i) {
        if (m_form.m_nKeepAlive == kKeepAlives[i]) return static_cast<int>(i);
    }
    return 0;
}

void COptionsModel::ChooseKeepAlive(int index) {
    if (index >= 0 && index < static_cast<int>(kKeepAlives.size()))
        m_form.m_nKeepAlive = kKeepAlives[static_cast<size_t>(index)];
}

// Zero stands for "Ignore" and is caught before the level conversion; ThresholdOf makes the same
// exception on the way back.
int COptionsModel::ThresholdIndex(int rssi) { return rssi == 0 ? 0 : RssiToSignalLevel(rssi); }

namespace {
int ThresholdOf(int index) { return index <= 0 ? 0 : SignalLevelToRssi(index); }
}  // namespace

void COptionsModel::ChooseUnregisterThreshold(int index) {
    if (index >= 0 && index < kThresholdItems) m_form.m_nWifiUnregisterRSSI = ThresholdOf(index);
}

void COptionsModel::ChooseEndCallThreshold(int index) {
    if (index >= 0 && index < kThresholdItems) m_form.m_nWifiEndCallRSSI = ThresholdOf(index);
}

// Blanks may stand anywhere, so "00 1A 2B 3C 4D 5E" passes, but colons and dashes are refused. The
// unsigned char keeps isxdigit within the range it accepts.
bool COptionsModel::IsValidMac(const std::string& mac) {
    size_t digits = 0;
    for (unsigned char c : mac) {
        if (c == ' ') continue;
        if (!std::isxdigit(c)) return false;
        ++digits;
    }
    return digits == 12;
}

std::string COptionsModel::Validate() const {
    if (!IsValidMac(m_form.m_szMac))
        return "The MAC address must be 12 hexadecimal digits (0-9, A-F).";
    return {};
}
