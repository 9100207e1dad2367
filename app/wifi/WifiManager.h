#pragma once
// WifiManager: polls the wireless adapters every 2 s on its own thread and
// reports changes of association, signal and adapter presence to a callback,
// on that thread. A report carries the associated access point's address
// (BSSID) and, separately, the adapter's own address (MAC). While there is
// no wireless adapter and the source can tell of adapters appearing, it
// waits for that instead of polling.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Clock.h"
#include "WifiAdapterSource.h"
#include "WorkerLoop.h"

struct WifiStatus {
    bool connected = false;
    int rssi = -100;    // [dBm]; -100 when not associated
    std::string ssid;   // UTF-8; empty when not associated
    std::string bssid;  // 12 upper-case hex digits; empty when not associated
    std::string mac;    // the wireless adapter's own address, 12 hex digits; empty without one
    bool adapterPresent = false;  // the machine has a wireless adapter
    bool operator==(const WifiStatus&) const = default;
};

// WIFISTATUSPROC: runs on the monitor thread; it must post, never wait for
// the user-interface thread.
class IWifiStatusCallback {
public:
    virtual ~IWifiStatusCallback() = default;
    virtual void OnWifiStatus(const WifiStatus& status) = 0;
};

class WifiManager {
public:
    static constexpr zarn::platform::Millis kPollInterval{2000};

    using SourceFactory = std::function<std::unique_ptr<IWifiAdapterSource>()>;
    // Without a factory: MakeDefaultAdapterSource().
    explicit WifiManager(SourceFactory factory = {},
                         zarn::platform::IClock& clock = zarn::platform::SystemClock::Instance());
    ~WifiManager();  // stops the thread
    WifiManager(const WifiManager&) = delete;
    WifiManager& operator=(const WifiManager&) = delete;

    void SetCallback(IWifiStatusCallback* callback);
    // Starts the monitor, except on a SYMBOL MC50 (`deviceModel` as the
    // device model reads it). Stops a running monitor first.
    void Start(const std::string& deviceModel);
    void Start();  // with this machine's device model
    // Stops and joins the monitor; the callback is not running when it returns
    // (unless called from the callback).
    void Stop();
    bool IsRunning() const;
    // The 2-s poll timer is armed (false while waiting for an adapter).
    bool PollingOnTimer() const;

    // The values of the last poll.
    WifiStatus Current() const;
    // Polls done since the start [count] (tests wait for them).
    uint64_t PollCount() const;
    bool WaitForPolls(uint64_t count, int timeoutMs) const;

    // 12 upper-case hex digits of a 6-byte address.
    static std::string FormatMac(const uint8_t mac[6]);

private:
    void Begin();
    void Tick();
    void Finish();
    void OnLinks(short revents);
    void PollOnTimer(bool on);
    void DropLinkWatch();
    WifiStatus Poll(uint32_t count);

    SourceFactory m_factory;
    zarn::platform::WorkerLoop m_loop;
    std::unique_ptr<IWifiAdapterSource> m_source;  // used on the monitor thread only
    std::unique_ptr<ILinkWatch> m_links;           // monitor thread; null: always poll
    bool m_finished = false;                       // monitor thread only

    mutable std::mutex m_lock;  // guards the values below
    mutable std::condition_variable m_polled;
    WifiStatus m_status;  // starts "connected, -10 dBm" so that the first poll reports
    IWifiStatusCallback* m_callback = nullptr;
    uint64_t m_polls = 0;
};
