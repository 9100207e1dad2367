// The exported functions on this machine, through the shared library.
#include <gtest/gtest.h>

#include "WifiMgr.h"

TEST(WifiMgrExports, OpenEnumerateClose) {
    EXPECT_EQ(WIFIMGROpen(nullptr), WIFIMGR_E_INVALIDARG);
    HWIFIMGR handle = nullptr;
    ASSERT_EQ(WIFIMGROpen(&handle), WIFIMGR_OK);
    uint32_t count = 99;
    // A machine without adapters passes as well: count is then 0, the loop does not run, and index
    // 0 is the one that must be refused below.
    ASSERT_EQ(WIFIMGREnumerateAdapaters(handle, &count), WIFIMGR_OK);
    WIFIMGR_ADAPTER_INFO info;
    for (uint32_t i = 0; i < count; ++i)
        EXPECT_EQ(WIFIMGRGetAdapaterInfo(handle, i, &info), WIFIMGR_OK);
    EXPECT_EQ(WIFIMGRGetAdapaterInfo(handle, count, &info), WIFIMGR_E_INDEX);
    EXPECT_EQ(WIFIMGRClose(handle), WIFIMGR_OK);
    // The second close gets the same value and must be refused.
    EXPECT_EQ(WIFIMGRClose(handle), WIFIMGR_E_INVALIDARG);
}
