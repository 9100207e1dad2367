// WifiManager over a fake adapter source and a virtual clock: association,
// loss, signal changes, adapters appearing and vanishing, waiting for a link
// while there is none, and failures; the kernel's link notifications.
#include <gtest/gtest.h>
#include <poll.h>

#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "FakeAdapters.h"
#include "NetNamespace.h"
#include "TempHome.h"
#include "WifiManager.h"

using zarn::platform::ManualClock;
using zarn::platform::Millis;

namespace {

constexpr int kWaitMs = 30000;  // a bound for a stuck thread, not a timing goal

struct Recorder final : IWifiStatusCallback {
    std::mutex lock;
    std::vector<WifiStatus> reports;
    void OnWifiStatus(const WifiStatus& s) override {
        std::lock_guard g(lock);
        reports.push_back(s);
    }
    std::vector<WifiStatus> Take() {
        std::lock_guard g(lock);
        return std::exchange(reports, {});
    }
};

struct WifiManagerFixture : ::testing::Test {
    zarn::testsupport::TempHome home;
    ManualClock clock;
    FakeAdapterState state;
    Recorder recorder;
    WifiManager manager{[this] { return std::make_unique<FakeAdapterSource>(&state); }, clock};

    void StartAndPoll() {
        manager.SetCallback(&recorder);
        manager.Start("Generic x86 PC");
        ASSERT_TRUE(manager.WaitForPolls(1, kWaitMs));
    }
    // One more poll: the period passes, or a link appears.
    void Poll(bool viaLink = false) {
        const uint64_t done = manager.PollCount();
        if (viaLink)
            state.NotifyLink();
        else
            clock.Advance(WifiManager::kPollInterval);
        ASSERT_TRUE(manager.WaitForPolls(done + 1, kWaitMs));
    }
};

WifiStatus Status(bool connected, int rssi, std::string ssid, std::string bssid, std::string mac,
                  bool present) {
    return WifiStatus{connected, rssi, std::move(ssid), std::move(bssid), std::move(mac), present};
}

}  // namespace

TEST_F(WifiManagerFixture, ReportsChangesOnly) {
    const std::string mac = "001B2C3D4E5F";
    const std::string ap = "A0B1C2D3E4F5";
    FakeAdapter idle;  // present, not associated
    FakeAdapter other = idle;
    other.name = "wlan1";
    other.mac[5] = 0x60;
    struct Step {
        const char* what;
        std::vector<FakeAdapter> adapters;
        std::optional<WifiStatus> report;
        bool viaLink = false;  // without an adapter, the next poll waits for a link
    };
    const Step steps[] = {
        {"no adapter", {}, Status(false, -100, "", "", "", false)},
        {"still none", {}, std::nullopt, true},
        {"adapter appears, not associated", {idle}, Status(false, -100, "", "", mac, true), true},
        {"associates", {Associated("office", -60)}, Status(true, -60, "office", ap, mac, true)},
        {"same signal", {Associated("office", -60)}, std::nullopt},
        {"signal falls", {Associated("office", -85)}, Status(true, -85, "office", ap, mac, true)},
        {"association lost", {idle}, Status(false, -100, "", "", mac, true)},
        {"second adapter associated: its own MAC, not the BSSID",
         {idle,
          [&] {
              FakeAdapter a = Associated("", -70);
              a.mac[5] = 0x60;
              return a;
          }()},
         Status(true, -70, "", ap, "001B2C3D4E60", true)},
        {"adapter vanishes", {}, Status(false, -100, "", "", "", false)},
    };
    bool first = true;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        state.Set(step.adapters);
        if (first) {
            StartAndPoll();
            first = false;
        } else {
            Poll(step.viaLink);
        }
        const auto reports = recorder.Take();
        if (step.report) {
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0], *step.report);
            EXPECT_EQ(manager.Current(), *step.report);
        } else {
            EXPECT_TRUE(reports.empty());
        }
    }
    manager.Stop();
    EXPECT_EQ(state.closes, 1);
}

TEST_F(WifiManagerFixture, WithoutAnAdapterWaitsForALinkInsteadOfPolling) {
    StartAndPoll();  // no adapter
    EXPECT_FALSE(manager.PollingOnTimer());
    clock.Advance(WifiManager::kPollInterval * 5);
    Poll(true);  // a link that is not a wireless adapter
    EXPECT_FALSE(manager.PollingOnTimer());
    EXPECT_EQ(state.Enumerates(), 2) << "polled without an adapter";

    // A wireless adapter appears: polling every period again.
    state.Set({Associated("office", -60)});
    Poll(true);
    EXPECT_TRUE(manager.PollingOnTimer());
    EXPECT_TRUE(manager.Current().connected);
    Poll();
    Poll();
    EXPECT_EQ(state.Enumerates(), 5);

    // It goes: waiting again.
    state.Set({});
    Poll();
    EXPECT_FALSE(manager.PollingOnTimer());
    EXPECT_FALSE(manager.Current().adapterPresent);

    // A watch that breaks: polling every period, whatever there is.
    {
        std::lock_guard g(state.lock);
        state.linksBroken = true;
    }
    Poll(true);
    EXPECT_TRUE(manager.PollingOnTimer());
    Poll();
    manager.Stop();
    EXPECT_EQ(state.Enumerates(), 8);
}

TEST_F(WifiManagerFixture, SourceThatCannotTellOfLinksIsPolled) {
    state.watchLinks = false;
    StartAndPoll();  // no adapter
    EXPECT_TRUE(manager.PollingOnTimer());
    Poll();
    Poll();
    EXPECT_EQ(state.Enumerates(), 3);
    EXPECT_TRUE(manager.PollingOnTimer());
}

TEST(KernelLinkWatch, TellsOfANewLink) {
    zarn::testsupport::NetNamespace ns;
    if (!ns.Ok()) GTEST_SKIP() << "no network namespace: " << ns.Error();
    std::unique_ptr<ILinkWatch> watch;
    ASSERT_TRUE(ns.Run([&] { watch = CreateKernelLinkWatch(); }));
    ASSERT_NE(watch, nullptr);
    EXPECT_EQ(watch->Drain(), LinkNews::None);
    ASSERT_TRUE(ns.AddLink("wlx0", "02:00:00:00:00:01", {}, false));
    pollfd p{watch->Fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, kWaitMs), 1);
    EXPECT_EQ(watch->Drain(), LinkNews::Changed);
    EXPECT_EQ(watch->Drain(), LinkNews::None);
}

TEST_F(WifiManagerFixture, FailuresEndTheMonitor) {
    struct Case {
        const char* what;
        uint32_t openError, enumerateError;
    };
    for (const Case& c : {Case{"open", WIFIMGR_E_OUTOFMEMORY, WIFIMGR_OK},
                          Case{"enumeration", WIFIMGR_OK, WIFIMGR_E_DEVICE}}) {
        SCOPED_TRACE(c.what);
        state.openError = c.openError;
        state.enumerateError = c.enumerateError;
        state.Set({Associated("x", -50)});
        state.opens = state.enumerates = 0;
        manager.SetCallback(&recorder);
        manager.Start("Generic x86 PC");
        auto tried = [&] {
            std::lock_guard g(state.lock);
            return state.enumerates + (c.openError != WIFIMGR_OK ? state.opens : 0) >= 1;
        };
        for (int i = 0; i < kWaitMs / 10 && !tried(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Nothing polls any more: later periods enumerate nothing and report nothing.
        clock.Advance(WifiManager::kPollInterval * 3);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        manager.Stop();
        EXPECT_EQ(state.enumerates, c.openError != WIFIMGR_OK ? 0 : 1);
        EXPECT_EQ(manager.PollCount(), 0u);
        EXPECT_TRUE(recorder.Take().empty());
    }
}

TEST_F(WifiManagerFixture, NeverStartsOnTheMc50AndStopsWhenIdle) {
    manager.Start("Symbol MC50 handheld");
    EXPECT_FALSE(manager.IsRunning());
    EXPECT_EQ(state.opens, 0);
    StartAndPoll();
    manager.Stop();
    EXPECT_FALSE(manager.IsRunning());
    manager.Stop();  // twice is harmless
}

TEST(WifiMac, FormatsTwelveUpperCaseDigits) {
    const uint8_t mac[6] = {0x00, 0x0a, 0xBC, 0xde, 0xF0, 0x01};
    EXPECT_EQ(WifiManager::FormatMac(mac), "000ABCDEF001");
}

TEST(FileAdapterSource, ReadsTheFileAtEveryEnumeration) {
    zarn::testsupport::TempHome home;
    const std::string path = home.File("radio.txt");
    CFileAdapterSource source(path);
    ASSERT_EQ(source.Open(), WIFIMGR_OK);
    uint32_t count = 9;
    ASSERT_EQ(source.Enumerate(&count), WIFIMGR_OK);  // no file: no adapter
    EXPECT_EQ(count, 0u);
    zarn::testsupport::WriteFile(path,
                                 "# name mac bssid rssi ssid\n"
                                 "wlan0 001B2C3D4E5F A0B1C2D3E4F5 -67 Office Net\n"
                                 "\n"
                                 "wlan1 001B2C3D4E60 000000000000 0\n"
                                 "bad 00112233 A0B1C2D3E4F5 -50 x\n"
                                 "bad2 001B2C3D4E5F A0B1C2D3E4F5 strong\n"
                                 "wlan2 0011223344ZZ A0B1C2D3E4F5 -50 y\n"
                                 "wlan3 001122334455 A0B1C2D3E4F5 -40 " +
                                     std::string(40, 'S') + "\n");
    ASSERT_EQ(source.Enumerate(&count), WIFIMGR_OK);
    ASSERT_EQ(count, 3u);
    WIFIMGR_ADAPTER_INFO info;
    ASSERT_EQ(source.GetInfo(0, &info), WIFIMGR_OK);
    EXPECT_STREQ(info.pszName, "wlan0");
    EXPECT_STREQ(info.pszSsid, "Office Net");
    EXPECT_EQ(WifiManager::FormatMac(info.Mac), "001B2C3D4E5F");
    EXPECT_EQ(WifiManager::FormatMac(info.Bssid), "A0B1C2D3E4F5");
    EXPECT_EQ(info.Rssi, -67);
    ASSERT_EQ(source.GetInfo(1, &info), WIFIMGR_OK);
    EXPECT_EQ(info.pszSsid, nullptr);
    EXPECT_EQ(WifiManager::FormatMac(info.Bssid), "000000000000");
    ASSERT_EQ(source.GetInfo(2, &info), WIFIMGR_OK);
    EXPECT_EQ(std::string(info.pszSsid), std::string(32, 'S'));
    EXPECT_EQ(source.GetInfo(3, &info), WIFIMGR_E_INDEX);
}
