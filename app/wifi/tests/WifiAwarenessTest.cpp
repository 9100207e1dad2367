// Signal icon and level tables, the application's Wi-Fi values and the
// low-signal rule, driven by reports as the monitor makes them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TempHome.h"
#include "WifiAwareness.h"
#include "ZarnApp.h"

TEST(WifiSignal, IconImagesAndLevels) {
    struct Case {
        bool connected;
        int rssi;
        int image;
        int level;
    };
    const Case cases[] = {
        {true, -1, 245, 4},  {true, -54, 245, 4}, {true, -55, 246, 4}, {true, -56, 246, 3},
        {true, -74, 246, 3}, {true, -75, 247, 3}, {true, -76, 247, 2}, {true, -81, 247, 2},
        {true, -82, 248, 2}, {true, -83, 248, 1}, {true, -89, 248, 1}, {true, -90, 249, 1},
        {true, -91, 249, 0}, {true, 0, 249, 4},   {true, 5, 249, 4},   {false, -60, 249, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rssi);
        EXPECT_EQ(SignalIconImage(c.connected, c.rssi), c.image);
        EXPECT_EQ(RssiToSignalLevel(c.rssi), c.level);
    }
    const int thresholds[] = {0, -90, -82, -75, -55, 0};  // levels 0..5
    for (int level = 0; level <= 5; ++level) EXPECT_EQ(SignalLevelToRssi(level), thresholds[level]);
    EXPECT_EQ(SignalLevelToRssi(-1), 0);
}

namespace {

struct FakeHost final : CLowSignalTimer::IHost {
    std::vector<std::string> calls;
    bool registered = true;
    bool connected = true;
    void StartTimer(uint32_t id, int ms) override {
        calls.push_back("start " + std::to_string(id) + " " + std::to_string(ms));
    }
    void StopTimer(uint32_t id) override { calls.push_back("stop " + std::to_string(id)); }
    bool StationRegistered() override { return registered; }
    bool CallConnected() override { return connected; }
    void PlayLowSignalSound() override { calls.push_back("sound"); }
    void EndCall() override { calls.push_back("end call"); }
    void SetPromptText(const std::string& t) override { calls.push_back("prompt" + t); }
    void PostResetSkinny() override { calls.push_back("reset"); }
};

WifiStatus Connected(int rssi) {
    return WifiStatus{true, rssi, "office", "A0B1C2D3E4F5", "001B2C3D4E5F", true};
}
WifiStatus Lost() { return WifiStatus{false, -100, "", "", "001B2C3D4E5F", true}; }
WifiStatus NoAdapter() { return WifiStatus{}; }

}  // namespace

TEST(WifiAwareness, LowSignalTimerFollowsTheReports) {
    zarn::testsupport::TempHome home;
    CWifiValues values;
    WifiAwareSettings settings{true, -80};
    FakeHost host;
    CLowSignalTimer timer(host);
    std::vector<int> images;
    // The view posts the request to its own thread; here it is applied at once.
    CWifiAwareness awareness(
        values, [&] { return settings; },
        {[&](int image) { images.push_back(image); }, [&](LowSignalRequest r) { timer.Apply(r); }});
    struct Step {
        const char* what;
        WifiStatus status;
        int threshold;
        std::vector<std::string> calls;
    };
    const Step steps[] = {
        {"good signal", Connected(-60), -80, {}},
        {"falls below", Connected(-85), -80, {"start 167 10000"}},
        {"stays below: armed once", Connected(-88), -80, {}},
        {"recovers", Connected(-70), -80, {"stop 167"}},
        {"association lost counts as low", Lost(), -80, {"start 167 10000"}},
        {"no wireless adapter: no Wi-Fi rule", NoAdapter(), -80, {"stop 167"}},
        {"no threshold", Connected(-95), 0, {}},
        {"exactly at the threshold is not below", Connected(-80), -80, {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        settings.unregisterRssi = s.threshold;
        host.calls.clear();
        awareness.OnWifiStatus(s.status);
        EXPECT_EQ(host.calls, s.calls);
    }
    EXPECT_EQ(images, (std::vector<int>{246, 248, 248, 246, 249, 249, 249, 247}));

    // WifiAware off: the timer is left alone.
    settings = {false, -80};
    awareness.OnWifiStatus(Connected(-60));
    awareness.OnWifiStatus(Connected(-95));
    host.calls.clear();
    EXPECT_FALSE(timer.Armed());
}

TEST(WifiAwareness, ValuesAndTheStationMac) {
    zarn::testsupport::TempHome home;
    CWifiValues values;
    CWifiAwareness awareness(values, [] { return WifiAwareSettings{}; }, {});
    awareness.OnWifiStatus(Connected(-61));
    EXPECT_EQ(values.Bssid(), "A0B1C2D3E4F5");
    EXPECT_EQ(values.Ssid(), "office");
    EXPECT_EQ(values.Mac(), "001B2C3D4E5F");
    EXPECT_EQ(values.Rssi(), -61);
    EXPECT_EQ(values.SignalForChecks(), -61);
    EXPECT_EQ(theApp.Net().GetWifiMac(), "001B2C3D4E5F");  // the adapter, never the access point
    awareness.OnWifiStatus(Lost());
    EXPECT_EQ(values.Bssid(), "");
    EXPECT_EQ(values.Ssid(), "");
    EXPECT_EQ(values.Rssi(), -100);
    EXPECT_EQ(values.SignalForChecks(), -100);
    EXPECT_EQ(theApp.Net().GetWifiMac(), "");
    awareness.OnWifiStatus(NoAdapter());
    EXPECT_EQ(values.Rssi(), -100);
    EXPECT_EQ(values.SignalForChecks(), 0);  // a wired machine never counts as low
}

TEST(WifiAwareness, TimerExpiry) {
    zarn::testsupport::TempHome home;
    struct Case {
        bool registered, connected;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {true,
         true,
         {"start 167 10000", "stop 167", "sound", "end call", "prompt Low WiFi Signal...",
          "reset"}},
        {true,
         false,
         {"start 167 10000", "stop 167", "sound", "prompt Low WiFi Signal...", "reset"}},
        {false, true, {"start 167 10000", "stop 167"}},
    };
    for (const Case& c : cases) {
        FakeHost host;
        host.registered = c.registered;
        host.connected = c.connected;
        CLowSignalTimer timer(host);
        timer.Apply(LowSignalRequest::Arm);
        timer.OnTimer();
        EXPECT_EQ(host.calls, c.calls);
        EXPECT_FALSE(timer.Armed());
        // Once expired, a new low report arms it again.
        host.calls.clear();
        timer.Apply(LowSignalRequest::Arm);
        EXPECT_EQ(host.calls, (std::vector<std::string>{"start 167 10000"}));
    }
}
