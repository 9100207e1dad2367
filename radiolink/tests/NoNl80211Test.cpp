// A machine without nl80211 (wired or virtual): no wireless adapter, no error.
#include <gtest/gtest.h>

#include "Nl80211.h"
#include "WifiSource.h"

TEST(WifiSystemSource, WithoutNl80211ThereIsNoWirelessAdapter) {
    radiolink::CNl80211 nl;
    if (nl.Open()) GTEST_SKIP() << "this machine has an nl80211 driver";
    auto source = radiolink::CreateSystemWifiSource("/sys");
    std::vector<radiolink::WifiAdapter> adapters{radiolink::WifiAdapter{}};
    EXPECT_TRUE(source->Enumerate(adapters, false));
    EXPECT_TRUE(adapters.empty());
    // Where every adapter counts, the wired ones are listed, not the loopback.
    ASSERT_TRUE(source->Enumerate(adapters, true));
    EXPECT_EQ(adapters.size(),
              radiolink::WirelessAdapters("/sys", radiolink::InterfaceNames("/sys"), true).size());
    for (const auto& a : adapters) EXPECT_NE(a.name, "lo");
    radiolink::WifiAdapter someone;
    someone.name = "wlan0";
    someone.ifindex = 1;
    radiolink::WifiLink link;
    EXPECT_FALSE(source->QueryLink(someone, link));
    std::vector<radiolink::WifiBss> scan;
    EXPECT_FALSE(source->ScanList(someone, scan));
}
