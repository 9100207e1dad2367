#pragma once
// The view's Wi-Fi awareness: the Wi-Fi monitor's reports keep the
// application's Wi-Fi values and the signal icon; a signal below
// `WifiUnregisterRSSI` arms the view's 10-s low-signal timer (posted to the
// user-interface thread), whose expiry ends a call and registers again.
#include "WifiAwareness.h"
#include "WifiManager.h"

class CSettings;

namespace zarn::app {

class CZARNView;

class CViewWifi final : public CLowSignalTimer::IHost {
public:
    // `arm`/`kill` start and stop the view's timer of an id (user-interface thread).
    CViewWifi(CZARNView& view, CSettings& settings, std::function<void(int, int)> arm,
              std::function<void(int)> kill);
    ~CViewWifi() override;

    void Start() { m_manager.Start(); }
    void Stop() { m_manager.Stop(); }
    // The signal the registration and provisioning checks use (any thread).
    int SignalForChecks() const { return m_values.SignalForChecks(); }
    // The view's timer 167 expired.
    void OnLowSignalTimer() { m_lowSignal.OnTimer(); }

    // CLowSignalTimer::IHost (user-interface thread)
    void StartTimer(uint32_t id, int periodMs) override { m_arm(static_cast<int>(id), periodMs); }
    void StopTimer(uint32_t id) override { m_kill(static_cast<int>(id)); }
    bool StationRegistered() override;
    bool CallConnected() override;
    void PlayLowSignalSound() override;
    void EndCall() override;
    void SetPromptText(const std::string& text) override;
    void PostResetSkinny() override;

private:
    CZARNView& m_view;
    std::function<void(int, int)> m_arm;
    std::function<void(int)> m_kill;
    CWifiValues m_values;
    CWifiAwareness m_awareness;
    CLowSignalTimer m_lowSignal{*this};
    WifiManager m_manager;  // last: its thread stops before the rest goes
};

}  // namespace zarn::app
