// The WIFIMGR functions over a fake source and a fake sysfs, and the real
// path of a machine without nl80211.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "FakeWifiSource.h"
#include "Nl80211.h"
#include "TempHome.h"
#include "WifiAdapterManager.h"

using namespace radiolink;
using namespace radiolink::fakes;

namespace {

// Every test starts with its own fake state and an open manager. The factory captures this
// fixture, so it must not outlive the fixture; TearDown closes the manager first and then removes
// the factory.
struct ManagerFixture : ::testing::Test {
    FakeState state;
    HWIFIMGR handle = nullptr;
    void SetUp() override {
        // Sources get a pointer to state, not a copy, so a test can change state between two calls
        // and the next call sees the change. The factory is set before OpenManager so that the
        // manager works on the fake.
        SetWifiSourceFactory([this] { return std::make_unique<FakeSource>(&state); });
        ASSERT_EQ(OpenManager(&handle), WIFIMGR_OK);
    }
    void TearDown() override {
        // The result is ignored because a test may already have closed the manager and set handle
        // to null, which CloseManager refuses with an error code.
        CloseManager(handle);
        SetWifiSourceFactory(nullptr);
    }
};

}  // namespace

TEST_F(ManagerFixture, ArgumentsIndexesAndClosedHandles) {
    EXPECT_EQ(OpenManager(nullptr), WIFIMGR_E_INVALIDARG);
    uint32_t count = 99;
    WIFIMGR_ADAPTER_INFO info;
    WIFIMGR_AP_LIST* list = nullptr;
    EXPECT_EQ(EnumerateAdapters(nullptr, &count), WIFIMGR_E_INVALIDARG);
    EXPECT_EQ(EnumerateAdapters(handle, nullptr), WIFIMGR_E_INVALIDARG);
    EXPECT_EQ(GetAdapterInfo(handle, 0, &info), WIFIMGR_E_INDEX);  // before any enumeration
    // Index 0 is out of range here as well, so this also fixes the order of the checks: the null
    // pointer is reported before the index.
    EXPECT_EQ(GetAdapterInfo(handle, 0, nullptr), WIFIMGR_E_INVALIDARG);
    state.adapters = {Adapter("wlan0", 1)};
    ASSERT_EQ(EnumerateAdapters(handle, &count), WIFIMGR_OK);
    EXPECT_EQ(count, 1u);
    // With one adapter the only valid index is 0; an index equal to the count is the first one
    // refused.
    EXPECT_EQ(GetAdapterInfo(handle, 1, &info), WIFIMGR_E_INDEX);
    EXPECT_EQ(RequestAPList(handle, 1, &list), WIFIMGR_E_INDEX);
    EXPECT_EQ(RequestAPList(handle, 0, nullptr), WIFIMGR_E_INVALIDARG);
    // A device failure is a device failure, with a count of 0.
    state.enumerateOk = false;
    EXPECT_EQ(EnumerateAdapters(handle, &count), WIFIMGR_E_DEVICE);
    // count still held 1 from the enumeration above, so the 0 has to be written by the failing
    // call itself.
    EXPECT_EQ(count, 0u);
    // Index 0 was valid before the failure. A failed enumeration drops the earlier adapters, so an
    // old index cannot reach them.
    EXPECT_EQ(GetAdapterInfo(handle, 0, &info), WIFIMGR_E_INDEX);
    // A closed handle is refused, not used.
    HWIFIMGR other = nullptr;
    ASSERT_EQ(OpenManager(&other), WIFIMGR_OK);
    EXPECT_EQ(CloseManager(other), WIFIMGR_OK);
    // other keeps its old non-null value after the close, so a null check alone would not be
    // enough to refuse it.
    EXPECT_EQ(EnumerateAdapters(other, &count), WIFIMGR_E_INVALIDARG);
    EXPECT_EQ(CloseManager(other), WIFIMGR_E_INVALIDARG);
    EXPECT_EQ(CloseManager(nullptr), WIFIMGR_E_INVALIDARG);
}

TEST_F(ManagerFixture, AdapterInformation) {
    state.adapters = {Adapter("wlan0", 1), Adapter("wlan1", 2)};
    state.adapters[1].powerState = 4;
    std::string bad = "caf\xC3";  // cut UTF-8 sequence
    // Links pair with adapters by position: the first belongs to wlan0, the default one to wlan1.
    // 32 bytes is the longest SSID that 802.11 allows, so a text buffer without room for a
    // terminator would show here.
    state.links = {Associated(Text(std::string(32, 'L')), -61), WifiLink{}};
    uint32_t count = 0;
    ASSERT_EQ(EnumerateAdapters(handle, &count), WIFIMGR_OK);
    ASSERT_EQ(count, 2u);

    WIFIMGR_ADAPTER_INFO info;
    ASSERT_EQ(GetAdapterInfo(handle, 0, &info), WIFIMGR_OK);
    EXPECT_STREQ(info.pszName, "wlan0");
    ASSERT_NE(info.pszSsid, nullptr);
    EXPECT_EQ(std::string(info.pszSsid), std::string(32, 'L'));  // whole and terminated
    EXPECT_EQ(info.Bssid[0], 0xA0);
    EXPECT_EQ(info.Mac[5], 1);
    EXPECT_EQ(info.Rssi, -61);
    EXPECT_EQ(info.PowerState, 0u);

    // A shorter SSID after the long one: no remnant. Invalid bytes become '?'.
    state.links[0] = Associated(Text(bad + std::string(1, '\0') + "x"), -70);
    // There is no new enumeration in between: the link is queried on each GetAdapterInfo call, so
    // the changed state shows at once.
    ASSERT_EQ(GetAdapterInfo(handle, 0, &info), WIFIMGR_OK);
    // The lone 0xC3 gives the first '?' and the embedded zero byte the second. Were the zero kept,
    // the C string would end before the "x".
    EXPECT_STREQ(info.pszSsid, "caf??x");

    // Not associated: zero BSSID, no SSID, no signal.
    ASSERT_EQ(GetAdapterInfo(handle, 1, &info), WIFIMGR_OK);
    EXPECT_STREQ(info.pszName, "wlan1");
    // info still held the values of wlan0 from the call before, so the null and the zeros below
    // show that old fields do not carry over to another adapter.
    EXPECT_EQ(info.pszSsid, nullptr);
    EXPECT_EQ(std::memcmp(info.Bssid, "\0\0\0\0\0\0", 6), 0);
    EXPECT_EQ(info.Rssi, 0);
    EXPECT_EQ(info.PowerState, 4u);

    // An adapter that does not answer keeps its zero fields and the call succeeds.
    state.links.clear();
    ASSERT_EQ(GetAdapterInfo(handle, 0, &info), WIFIMGR_OK);
    EXPECT_EQ(info.pszSsid, nullptr);
    // The MAC address comes from the enumeration and not from the link query, so it is there even
    // when the query fails.
    EXPECT_EQ(info.Mac[5], 1);

    // An SSID of 0 bytes while associated: still no SSID text.
    state.links = {Associated({}, -50)};
    ASSERT_EQ(GetAdapterInfo(handle, 0, &info), WIFIMGR_OK);
    EXPECT_EQ(info.pszSsid, nullptr);
    EXPECT_EQ(info.Rssi, -50);
}

TEST_F(ManagerFixture, ScanList) {
    state.adapters = {Adapter("wlan0", 1)};
    uint32_t count = 0;
    ASSERT_EQ(EnumerateAdapters(handle, &count), WIFIMGR_OK);
    WIFIMGR_AP_LIST* list = nullptr;
    ASSERT_EQ(RequestAPList(handle, 0, &list), WIFIMGR_OK);  // nothing in view
    // An empty scan is a success with a real list of count 0, not a null pointer, so the caller
    // has something to free here too.
    EXPECT_EQ(list->Count, 0u);
    // The caller owns each returned list. Header and entries are one allocation, released by a
    // single free.
    std::free(list);

    WifiBss a;
    a.bssid[0] = 0x11;
    a.ssid = Text(std::string(32, 'S'));
    a.signalDbm = -48;
    WifiBss b;
    b.bssid[0] = 0x22;
    b.ssid = Text("ab");
    b.signalDbm = -90;
    state.scan = {a, b};
    ASSERT_EQ(RequestAPList(handle, 0, &list), WIFIMGR_OK);
    ASSERT_EQ(list->Count, 2u);
    EXPECT_EQ(sizeof(WIFIMGR_AP_ENTRY), 44u);
    EXPECT_EQ(list->Entries[0].Bssid[0], 0x11);
    // Read with an explicit length: an SSID of 32 bytes fills the field and leaves no terminator.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(list->Entries[0].Ssid), 32),
              std::string(32, 'S'));
    EXPECT_EQ(list->Entries[0].Rssi, -48);
    // "ab" takes 2 bytes and the other 30 must be zero, so no leftover memory reaches the caller.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(list->Entries[1].Ssid), 32),
              std::string("ab") + std::string(30, '\0'));
    EXPECT_EQ(list->Entries[1].Rssi, -90);
    std::free(list);

    // More entries than we hand back: bounded.
    state.scan.assign(kMaxScanEntries + 5, a);
    ASSERT_EQ(RequestAPList(handle, 0, &list), WIFIMGR_OK);
    // The five entries above the limit are dropped and the call still succeeds.
    EXPECT_EQ(list->Count, kMaxScanEntries);
    std::free(list);

    state.scanOk = false;
    // list still points at the block freed above; it is reset so that the null check after the
    // failing call means something.
    list = nullptr;
    EXPECT_EQ(RequestAPList(handle, 0, &list), WIFIMGR_E_DEVICE);
    EXPECT_EQ(list, nullptr);
}

TEST_F(ManagerFixture, CloseDuringACallDeletesAfterIt) {
    state.adapters = {Adapter("wlan0", 1)};
    state.links = {Associated(Text("net"), -60)};
    uint32_t count = 0;
    ASSERT_EQ(EnumerateAdapters(handle, &count), WIFIMGR_OK);
    std::promise<void> entered;
    std::promise<void> release;
    // The fake signals entered once the link query is under way and then waits on release, which
    // holds the call inside the manager for as long as the test needs.
    state.queryEntered = &entered;
    state.release = release.get_future().share();
    WIFIMGR_ADAPTER_INFO info;
    // The async policy forces a second thread. A deferred call would start only at call.get(), and
    // the wait on entered would never end.
    auto call = std::async(std::launch::async, [&] { return GetAdapterInfo(handle, 0, &info); });
    entered.get_future().wait();
    // The close must return while the query is still blocked: release is set only further down, so
    // a close that waited for the call would hang the test.
    EXPECT_EQ(CloseManager(handle), WIFIMGR_OK);
    // New calls no longer reach it; the one under way finishes on a live manager.
    EXPECT_EQ(EnumerateAdapters(handle, &count), WIFIMGR_E_INVALIDARG);
    release.set_value();
    EXPECT_EQ(call.get(), WIFIMGR_OK);
    EXPECT_NE(info.pszSsid, nullptr);  // filled by a live manager; the texts die with it
    // TearDown closes handle again; null turns that into a plainly refused call instead of a
    // second close of this manager.
    handle = nullptr;
}

TEST(WifiDiscovery, FakeSysfs) {
    zarn::testsupport::TempHome home;
    const std::string net = home.Path() + "/class/net";
    // Creates the parent folders as well, since entries such as phy80211/name lie one level deeper
    // than the others.
    auto put = [&](const std::string& file, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(net + "/" + file).parent_path());
        zarn::testsupport::WriteFile(net + "/" + file, text);
    };
    // wlan0 is known as wireless only by DEVTYPE=wlan, wlp2s0 below only by its phy80211 folder,
    // so each mark is tested alone.
    put("wlan0/uevent", "DEVTYPE=wlan\nINTERFACE=wlan0\nIFINDEX=5\n");
    put("wlan0/type", "1\n");
    put("wlan0/address", "00:1b:2c:3d:4e:5f\n");
    put("wlan0/ifindex", "5\n");
    put("wlan0/operstate", "up\n");
    put("wlp2s0/phy80211/name", "phy0\n");
    put("wlp2s0/type", "1\n");
    // An address that cannot be parsed must not drop the adapter; its MAC stays zero, as checked
    // below.
    put("wlp2s0/address", "garbage\n");
    put("wlp2s0/ifindex", "7\n");
    put("wlp2s0/operstate", "down\n");
    put("wlan9/uevent", "DEVTYPE=wlan\n");  // no link type: the media query fails
    put("wlan8/phy80211/name", "phy1\n");
    // The link type is not a number, so wlan8 is left out although it has a phy80211 folder.
    put("wlan8/type", "ether\n");
    put("eth0/uevent", "INTERFACE=eth0\nIFINDEX=2\n");
    put("eth0/type", "1\n");
    put("eth0/address", "00:00:00:00:00:01\n");
    put("br0/uevent", "DEVTYPE=bridge\n");
    put("lo/type", "772\n");

    const auto names = InterfaceNames(home.Path());
    for (const char* n : {"wlan0", "wlp2s0", "eth0", "br0"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
    }
    // Sorting by name keeps the checks independent of the order in which adapters are returned.
    auto sorted = [](std::vector<WifiAdapter> list) {
        std::sort(list.begin(), list.end(),
                  [](const WifiAdapter& a, const WifiAdapter& b) { return a.name < b.name; });
        return list;
    };
    // "../wlan0" and "gone0" name no interface folder and must yield nothing; wlan0 is asked for
    // twice and must come back once.
    const std::vector<std::string> asked = {"eth0",  "wlan0", "br0",   "wlp2s0", "../wlan0",
                                            "gone0", "wlan9", "wlan8", "lo",     "wlan0"};
    auto adapters = sorted(WirelessAdapters(home.Path(), asked));
    ASSERT_EQ(adapters.size(), 2u);
    EXPECT_EQ(adapters[0].name, "wlan0");
    EXPECT_EQ(adapters[0].ifindex, 5u);
    EXPECT_EQ(adapters[0].mac[0], 0x00);
    EXPECT_EQ(adapters[0].mac[5], 0x5f);
    EXPECT_EQ(adapters[0].powerState, 0u);
    EXPECT_EQ(adapters[1].name, "wlp2s0");
    EXPECT_EQ(adapters[1].ifindex, 7u);
    EXPECT_EQ(std::memcmp(adapters[1].mac, "\0\0\0\0\0\0", 6), 0);
    EXPECT_EQ(adapters[1].powerState, 4u);

    // Every adapter that answers counts, once; not the loopback, not one
    // without a link type.
    std::vector<std::string> every;
    // The last argument widens the query from wireless adapters to all with a usable link type,
    // which adds eth0. br0 and wlan9 have no type file and stay out.
    for (const WifiAdapter& a : sorted(WirelessAdapters(home.Path(), asked, true)))
        every.push_back(a.name);
    EXPECT_EQ(every, (std::vector<std::string>{"eth0", "wlan0", "wlp2s0"}));
}
