#pragma once
// What the phone does with the Wi-Fi reports: the application's Wi-Fi values,
// the signal icon's image, the settings page's signal levels, and the
// low-signal rule: a signal that stays below `WifiUnregisterRSSI` for 10 s
// ends a connected call and registers again.
//
// A machine without a wireless adapter (a wired desktop) is outside the
// Wi-Fi rules: its signal never counts as low, for the timer or for the
// registration and provisioning checks.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "WifiManager.h"

// Images of the signal icon.
enum : int {
    kSignalImageExcellent = 245,  // -54 .. -1 dBm
    kSignalImageGood = 246,       // -74 .. -55
    kSignalImageFair = 247,       // -81 .. -75
    kSignalImagePoor = 248,       // -89 .. -82
    kSignalImageNone = 249,       // -90 or lower, 0 or higher, not associated
};

int SignalIconImage(bool connected, int rssi);
// Settings-page level 0..4 of a signal [dBm], and the threshold of a level.
int RssiToSignalLevel(int rssi);
int SignalLevelToRssi(int level);

// The application's Wi-Fi values: written by the Wi-Fi callback on the
// monitor thread, read by the registration and provisioning checks and the
// views on other threads.
class CWifiValues {
public:
    void Update(const WifiStatus& status);
    std::string Bssid() const;
    std::string Ssid() const;
    std::string Mac() const;             // the wireless adapter's own address
    int Rssi() const { return m_rssi; }  // [dBm]; -100 when not associated
    bool AdapterPresent() const { return m_adapterPresent; }
    // The signal that the Wi-Fi checks compare with `WifiUnregisterRSSI`:
    // the RSSI, or 0 (never below a threshold) when there is no wireless adapter.
    int SignalForChecks() const { return m_adapterPresent ? m_rssi.load() : 0; }

private:
    mutable std::mutex m_lock;  // guards the texts
    std::string m_bssid, m_ssid, m_mac;
    std::atomic<int> m_rssi{-100};
    std::atomic<bool> m_adapterPresent{false};
};

struct WifiAwareSettings {
    bool wifiAware = false;
    int unregisterRssi = 0;  // [dBm]; 0 = no threshold
};

enum class LowSignalRequest { None, Arm, Kill };

// The decision of one report: arm the low-signal timer while the signal is
// below the threshold, kill it otherwise; nothing when WifiAware is off.
LowSignalRequest DecideLowSignal(const WifiStatus& status, const WifiAwareSettings& settings);

// The view's Wi-Fi callback: keeps the values, hands the icon image and the
// timer request to the view (which posts them to its own thread).
class CWifiAwareness final : public IWifiStatusCallback {
public:
    struct ViewRequests {
        std::function<void(int image)> setSignalImage;           // may be called on this thread
        std::function<void(LowSignalRequest)> postTimerRequest;  // must post
    };
    CWifiAwareness(CWifiValues& values, std::function<WifiAwareSettings()> settings,
                   ViewRequests view);
    void OnWifiStatus(const WifiStatus& status) override;

private:
    CWifiValues& m_values;
    std::function<WifiAwareSettings()> m_settings;
    ViewRequests m_view;
};

// The view's timer 167 and what its expiry does; user-interface thread only.
class CLowSignalTimer {
public:
    static constexpr uint32_t kTimerId = 167;
    static constexpr int kPeriodMs = 10000;

    class IHost {
    public:
        virtual ~IHost() = default;
        virtual void StartTimer(uint32_t id, int periodMs) = 0;
        virtual void StopTimer(uint32_t id) = 0;
        virtual bool StationRegistered() = 0;
        virtual bool CallConnected() = 0;
        virtual void PlayLowSignalSound() = 0;  // "low_signal.wav", stopping what plays
        virtual void EndCall() = 0;
        virtual void SetPromptText(const std::string& text) = 0;
        virtual void PostResetSkinny() = 0;  // WM_RESET_SKINNY with lParam 0
    };

    explicit CLowSignalTimer(IHost& host) : m_host(host) {}
    // A request posted by the Wi-Fi callback: arm unless armed, kill when armed.
    void Apply(LowSignalRequest request);
    // The timer expired.
    void OnTimer();
    bool Armed() const { return m_armed; }

private:
    IHost& m_host;
    bool m_armed = false;
};
