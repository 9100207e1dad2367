/*
 * Opens registry keys from path pieces in a temporary home and checks what reads and writes
 * return. A failed read leaves the caller's variable alone, which is how defaults survive.
 */
#include <gtest/gtest.h>

#include "RegistryKey.h"
#include "TempHome.h"

using zarn::testsupport::TempHome;

TEST(RegistryKey, CreatesTheProductKeyAndKeepsDefaultsForMissingValues) {
    TempHome home;
    CRegistryKey key(HKEY_CURRENT_USER, "Software", "Quorel", "ZARN");
    ASSERT_TRUE(key.IsOpen());
    std::string value = "default";
    EXPECT_FALSE(key.GetString("sDeviceType", value));
    EXPECT_EQ(value, "default");
    EXPECT_TRUE(key.SetString("sDeviceType", ""));
    EXPECT_TRUE(key.GetString("sDeviceType", value));
    // A stored empty string counts as present and replaces the default.
    EXPECT_EQ(value, "");
}

TEST(RegistryKey, DeeperPiecesAreCreatedAndEmptyOnesStopThePath) {
    TempHome home;
    {
        CRegistryKey profile(HKEY_CURRENT_USER, "Software", "Quorel", "ZARN", "Profiles", "Car");
        ASSERT_TRUE(profile.SetString("nVolume", "5"));
        EXPECT_EQ(profile.Path().size(), 5u);
    }
    // The empty piece ends the path, so this opens the ZARN key itself, which has no nVolume.
    CRegistryKey base(HKEY_CURRENT_USER, "Software", "Quorel", "ZARN", "", "ignored");
    std::string v;
    EXPECT_FALSE(base.GetString("nVolume", v));
    // Key and value names match without regard to case.
    CRegistryKey again(HKEY_CURRENT_USER, "Software", "Quorel", "ZARN", "Profiles", "car");
    EXPECT_TRUE(again.GetString("NVOLUME", v));
    EXPECT_EQ(v, "5");
}

TEST(RegistryKey, ClosedKeyRefusesEverythingAndLongValuesAreRefused) {
    TempHome home;
    // The product piece is required; without it the key stays closed.
    CRegistryKey shortPath(HKEY_CURRENT_USER, "Software", "Quorel", "");
    EXPECT_FALSE(shortPath.IsOpen());
    EXPECT_FALSE(shortPath.SetString("a", "b"));

    CRegistryKey key(HKEY_LOCAL_MACHINE, "SOFTWARE", "Quorel", "Voip");
    // 1023 characters is the longest value accepted.
    EXPECT_TRUE(key.SetString("long", std::string(1023, 'x')));
    EXPECT_FALSE(key.SetString("tooLong", std::string(1024, 'x')));
    key.Close();
    std::string v = "keep";
    EXPECT_FALSE(key.GetString("long", v));
    EXPECT_EQ(v, "keep");
}
