// A machine without nl80211 (wired or virtual): no wireless adapter, no error.
#include <gtest/gtest.h>

#include "Nl80211.h"
#include "WifiSource.h"

TEST(WifiSystemSource, WithoutNl80211ThereIsNoWirelessAdapter) {
    radiolink::CNl80211 nl;
    if (nl.Open()) GTEST_SKIP() << "this machine has an nl80211 driver";
    auto source = radiolink::CreateSystemWifiSource("/sys");
    std::vector<radiolink::WifiAdapter> adapters{radiolink::WifiAdapter{}};
    EXPECT_TRUE(source->Enumerate(adapters));
    EXPECT_TRUE(adapters.empty());
    radiolink::WifiAdapter someone;
    someone.name = "wlan0";
    someone.ifindex = 1;
    radiolink::WifiLink link;
    EXPECT_FALSE(source->QueryLink(someone, link));
    std::vector<radiolink::WifiBss> scan;
    EXPECT_FALSE(source->ScanList(someone, scan));
}
