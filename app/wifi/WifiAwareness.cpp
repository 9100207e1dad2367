/*
 * Turns each Wi-Fi report into stored values, a signal icon and a decision about the low-signal
 * timer. OnWifiStatus runs on the monitor thread: it updates CWifiValues first, then passes the
 * icon and any Arm or Kill request to the view. On the view's thread, CLowSignalTimer applies the
 * request and acts if no Kill comes before the timer expires.
 */
#include "WifiAwareness.h"

#include "ZarnApp.h"

int SignalIconImage(bool connected, int rssi) {
    if (!connected || rssi >= 0 || rssi <= -90) return kSignalImageNone;
    if (rssi >= -54) return kSignalImageExcellent;
    if (rssi >= -74) return kSignalImageGood;
    if (rssi >= -81) return kSignalImageFair;
    return kSignalImagePoor;
}

// Each step starts 1 dB below the icon's, so -55 is level 4 here but shows the Good image.
int RssiToSignalLevel(int rssi) {
    if (rssi >= -55) return 4;
    if (rssi >= -75) return 3;
    if (rssi >= -82) return 2;
    if (rssi >= -90) return 1;
    return 0;
}

// Gives the weakest signal of a level, so levels 1 to 4 survive a round trip through
// RssiToSignalLevel; level 0 gives 0, which DecideLowSignal takes as no threshold.
int SignalLevelToRssi(int level) {
    switch (level) {
        case 4:
            return -55;
        case 3:
            return -75;
        case 2:
            return -82;
        case 1:
            return -90;
        default:
            return 0;
    }
}

void CWifiValues::Update(const WifiStatus& status) {
    {
        std::lock_guard guard(m_lock);
        m_bssid = status.connected ? status.bssid : "";
        m_ssid = status.connected ? status.ssid : "";
        m_mac = status.mac;
    }
    m_rssi = status.connected ? status.rssi : -100;
    m_adapterPresent = status.adapterPresent;
}

std::string CWifiValues::Bssid() const {
    std::lock_guard guard(m_lock);
    return m_bssid;
}

std::string CWifiValues::Ssid() const {
    std::lock_guard guard(m_lock);
    return m_ssid;
}

std::string CWifiValues::Mac() const {
    std::lock_guard guard(m_lock);
    return m_mac;
}

LowSignalRequest DecideLowSignal(const WifiStatus& status, const WifiAwareSettings& settings) {
    if (!settings.wifiAware) return LowSignalRequest::None;
    // A lost association counts as -100, so with a threshold of -82 it arms the timer. A measured
    // -82 is not yet low, -83 is.
    const int rssi = status.connected ? status.rssi : -100;
    const bool low =
        status.adapterPresent && settings.unregisterRssi != 0 && rssi < settings.unregisterRssi;
    return low ? LowSignalRequest::Arm : LowSignalRequest::Kill;
}

CWifiAwareness::CWifiAwareness(CWifiValues& values, std::function<WifiAwareSettings()> settings,
                               ViewRequests view)
    : m_values(values), m_settings(std::move(settings)), m_view(std::move(view)) {}

void CWifiAwareness::OnWifiStatus(const WifiStatus& status) {
    m_values.Update(status);
    theApp.Net().SetWifiMac(status.connected ? status.mac
                                             : "");  // the station's MAC while associated
    if (m_view.setSignalImage)
        m_view.setSignalImage(SignalIconImage(status.connected, status.rssi));
    const LowSignalRequest request =
        DecideLowSignal(status, m_settings ? m_settings() : WifiAwareSettings{});
    if (request != LowSignalRequest::None && m_view.postTimerRequest)
        m_view.postTimerRequest(request);
}

void CLowSignalTimer::Apply(LowSignalRequest request) {
    // Repeated Arm requests leave a running timer alone, so the 10 s count from the first low
    // report; a Kill in between makes the next Arm start afresh.
    if (request == LowSignalRequest::Arm && !m_armed) {
        m_host.StartTimer(kTimerId, kPeriodMs);
        m_armed = true;
    } else if (request == LowSignalRequest::Kill && m_armed) {
        m_host.StopTimer(kTimerId);
        m_armed = false;
    }
}

void CLowSignalTimer::OnTimer() {
    theApp.Trace("ResetDelayTimerProc - started");
    // Stopped at its first expiry so that it fires once; clearing m_armed lets a later low report
    // arm it again.
    m_host.StopTimer(kTimerId);
    m_armed = false;
    if (!m_host.StationRegistered()) return;
    m_host.PlayLowSignalSound();
    if (m_host.CallConnected()) m_host.EndCall();
    m_host.SetPromptText(" Low WiFi Signal...");
    m_host.PostResetSkinny();
}
