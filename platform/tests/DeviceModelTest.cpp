/*
 * Checks how the device model text is read, trimmed, limited and matched. Files are written below
 * a temporary root that takes the place of the system's root directory, so the results don't
 * depend on the machine.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "DeviceModel.h"
#include "TempHome.h"

using zarn::testsupport::TempHome;
using zarn::testsupport::WriteFile;

TEST(DeviceModel, ReadsDmiThenDeviceTreeAndHonoursTheOverride) {
    TempHome root;
    std::filesystem::create_directories(root.File("sys/class/dmi/id"));
    std::filesystem::create_directories(root.File("proc/device-tree"));
    EXPECT_EQ(zarn::platform::ReadDeviceModel(root.Path()), "");

    // The explicit length 8 keeps the trailing NUL in the file; the result must come without it.
    ASSERT_TRUE(WriteFile(root.File("proc/device-tree/model"), std::string("Board X\0", 8)));
    EXPECT_EQ(zarn::platform::ReadDeviceModel(root.Path()), "Board X");

    // Both files exist now, and the DMI name wins.
    ASSERT_TRUE(WriteFile(root.File("sys/class/dmi/id/product_name"), "  POCKET LOOX 720 \n"));
    EXPECT_EQ(zarn::platform::ReadDeviceModel(root.Path()), "POCKET LOOX 720");

    // 1000 characters are cut to 256.
    ASSERT_TRUE(WriteFile(root.File("sys/class/dmi/id/product_name"), std::string(1000, 'M')));
    EXPECT_EQ(zarn::platform::ReadDeviceModel(root.Path()).size(), 256u);

    setenv("ZARN_DEVICE_MODEL", "SYMBOL MC70", 1);
    EXPECT_EQ(zarn::platform::DeviceModel(), "SYMBOL MC70");
    // Later tests in this process must not see the override.
    unsetenv("ZARN_DEVICE_MODEL");
}

TEST(DeviceModel, ContainsComparesTheUpperCasedText) {
    EXPECT_TRUE(zarn::platform::DeviceModelContainsUpper("a pocket loox n560", {"POCKET LOOX"}));
    // One matching entry is enough, here the second.
    EXPECT_TRUE(zarn::platform::DeviceModelContainsUpper("motorola mc50", {"X", "MOTOROLA MC50"}));
    EXPECT_FALSE(zarn::platform::DeviceModelContainsUpper("SYMBOL MC5", {"SYMBOL MC50"}));
}
