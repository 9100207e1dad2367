/*
 * Exercises the registry-like settings store on database files in a temporary folder: typed
 * values, key trees, failed opens, and writes from two processes or connections. Keys are
 * addressed by a root and a path of names, and a key must exist before values can be set in it.
 * Reads return an optional, so a missing value differs from an empty one.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "RegistryStore.h"
#include "TempHome.h"

using namespace zarn::platform;
using zarn::testsupport::TempHome;

namespace {
const RegPath kZarn{"Software", "Quorel", "ZARN"};
}

TEST(RegistryStore, ValuesOfEveryTypeRoundTripAndNamesIgnoreCase) {
    TempHome home;
    RegistryStore store(home.File("s.db"));
    ASSERT_TRUE(store.IsOpen());
    EXPECT_FALSE(store.SetString(RegRoot::CurrentUser, kZarn, "x", "y"));  // key missing
    ASSERT_TRUE(store.CreateKey(RegRoot::CurrentUser, kZarn));
    // Key names match in any case, but the same path under another root is a different key.
    EXPECT_TRUE(store.KeyExists(RegRoot::CurrentUser, {"software", "QUOREL", "zarn"}));
    EXPECT_FALSE(store.KeyExists(RegRoot::LocalMachine, kZarn));

    EXPECT_TRUE(store.SetString(RegRoot::CurrentUser, kZarn, "sDeviceType", "7970"));
    EXPECT_EQ(store.GetString(RegRoot::CurrentUser, kZarn, "SDEVICETYPE"), "7970");
    // Writing under another spelling replaces the value instead of adding a second, which the
    // count of 1 below confirms. The empty string is a stored value, not a deletion.
    EXPECT_TRUE(store.SetString(RegRoot::CurrentUser, kZarn, "sdevicetype", ""));
    EXPECT_EQ(store.GetString(RegRoot::CurrentUser, kZarn, "sDeviceType"), "");
    EXPECT_EQ(store.EnumValues(RegRoot::CurrentUser, kZarn).size(), 1u);

    // The top bit is set, so the number must come back unsigned.
    EXPECT_TRUE(store.SetDword(RegRoot::CurrentUser, kZarn, "n", 0xdeadbeef));
    EXPECT_EQ(store.GetDword(RegRoot::CurrentUser, kZarn, "n"), 0xdeadbeefu);
    // A number stored with another type is no DWORD, whatever its size.
    EXPECT_TRUE(store.SetString(RegRoot::CurrentUser, kZarn, "MaxBufferTime", "1000"));
    EXPECT_FALSE(store.GetDword(RegRoot::CurrentUser, kZarn, "MaxBufferTime"));
    EXPECT_TRUE(
        store.SetValue(RegRoot::CurrentUser, kZarn, "four", {RegType::Binary, {0xE8, 3, 0, 0}}));
    // Four bytes are the size of a DWORD, yet the stored type decides.
    EXPECT_FALSE(store.GetDword(RegRoot::CurrentUser, kZarn, "four"));
    std::vector<std::string> multi{"a", "bc", "def"};
    EXPECT_TRUE(store.SetMultiString(RegRoot::CurrentUser, kZarn, "m", multi));
    EXPECT_EQ(store.GetMultiString(RegRoot::CurrentUser, kZarn, "m"), multi);
    // Zero bytes at the start and in the middle show that the length is kept and the data is not
    // cut at a NUL.
    RegValue bin{RegType::Binary, {0, 1, 2, 0, 255}};
    EXPECT_TRUE(store.SetValue(RegRoot::CurrentUser, kZarn, "b", bin));
    auto back = store.GetValue(RegRoot::CurrentUser, kZarn, "b");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->data, bin.data);
    EXPECT_EQ(back->type, RegType::Binary);
    EXPECT_FALSE(store.GetString(RegRoot::CurrentUser, kZarn, "missing"));
    EXPECT_TRUE(store.DeleteValue(RegRoot::CurrentUser, kZarn, "B"));
    EXPECT_FALSE(store.GetValue(RegRoot::CurrentUser, kZarn, "b"));
}

TEST(RegistryStore, SubkeysEnumerateInNameOrderAndDeleteRecursively) {
    TempHome home;
    RegistryStore store(home.File("s.db"));
    for (const char* p : {"zeta", "Alpha", "mid"}) {
        RegPath path = kZarn;
        path.push_back("Profiles");
        path.push_back(p);
        // One call creates the missing parents too; the store starts out empty.
        ASSERT_TRUE(store.CreateKey(RegRoot::CurrentUser, path));
        ASSERT_TRUE(store.SetString(RegRoot::CurrentUser, path, "v", p));
    }
    RegPath profiles = kZarn;
    profiles.push_back("Profiles");
    // The keys were created as zeta, Alpha, mid, so the order can't come from insertion.
    EXPECT_EQ(store.EnumSubkeys(RegRoot::CurrentUser, profiles),
              (std::vector<std::string>{"Alpha", "mid", "zeta"}));
    // Removes the three subkeys with their values, while the parent key stays.
    EXPECT_TRUE(store.DeleteKey(RegRoot::CurrentUser, profiles));
    EXPECT_FALSE(store.KeyExists(RegRoot::CurrentUser, profiles));
    EXPECT_TRUE(store.KeyExists(RegRoot::CurrentUser, kZarn));
}

TEST(RegistryStore, CorruptOrUnwritableDatabaseIsReportedNotFatal) {
    TempHome home;
    std::string path = home.File("bad.db");
    ASSERT_TRUE(zarn::testsupport::WriteFile(path, std::string(4096, 'x')));
    RegistryStore bad(path);
    EXPECT_FALSE(bad.IsOpen());
    EXPECT_FALSE(bad.LastError().empty());
    // Calls on a store that failed to open report failure and don't crash.
    EXPECT_FALSE(bad.CreateKey(RegRoot::CurrentUser, kZarn));
    EXPECT_FALSE(bad.GetString(RegRoot::CurrentUser, kZarn, "x"));

    // Missing folders are not created by opening a store.
    RegistryStore missingDir(home.File("no/such/dir/s.db"));
    EXPECT_FALSE(missingDir.IsOpen());
}

TEST(RegistryStore, TwoProcessesWritingAtOnceLoseNothing) {
    TempHome home;
    std::string path = home.File("shared.db");
    {
        // The inner scope closes this store before the fork, so no open connection is carried into
        // the child; each writer opens its own.
        RegistryStore store(path);
        ASSERT_TRUE(store.CreateKey(RegRoot::CurrentUser, kZarn));
    }
    constexpr int kWrites = 150;
    auto writer = [&](const std::string& prefix) {
        RegistryStore store(path);
        bool ok = store.IsOpen();
        for (int i = 0; i < kWrites && ok; ++i) {
            // Each value is read back at once, and the first failure ends the loop.
            ok = store.SetString(RegRoot::CurrentUser, kZarn, prefix + std::to_string(i),
                                 std::to_string(i)) &&
                 store.GetString(RegRoot::CurrentUser, kZarn, prefix + std::to_string(i)) ==
                     std::to_string(i);
        }
        return ok;
    };
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // _exit skips destructors and exit handlers, so the child neither destroys its copy of home
    // nor carries on as a second test runner.
    if (child == 0) _exit(writer("child") ? 0 : 1);
    // The parent writes before it waits for the child, so that the two can overlap.
    bool parentOk = writer("parent");
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(parentOk);
    // The exit status means something only if the child ended normally and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    RegistryStore reader(path);
    // The prefixes keep the names apart, so 150 writes from each process must leave 300 values.
    EXPECT_EQ(reader.EnumValues(RegRoot::CurrentUser, kZarn).size(), 2u * kWrites);
    EXPECT_EQ(reader.GetString(RegRoot::CurrentUser, kZarn, "child149"), "149");
}

TEST(RegistryStore, SeveralStringsGoInOneWriteOrNotAtAll) {
    TempHome home;
    RegistryStore store(home.File("s.db"));
    const std::vector<std::pair<std::string, std::string>> results = {
        {"NAT_BehindNAT", "1"}, {"NAT_PublicPort", "40000"}, {"NAT_Result", "Success: x"}};
    EXPECT_FALSE(store.SetStrings(RegRoot::CurrentUser, kZarn, results));  // key missing
    ASSERT_TRUE(store.CreateKey(RegRoot::CurrentUser, kZarn));
    // The refused write left nothing behind that creating the key would bring to light.
    EXPECT_TRUE(store.EnumValues(RegRoot::CurrentUser, kZarn).empty());

    // One of the three names exists already, so the write both replaces and adds.
    ASSERT_TRUE(store.SetString(RegRoot::CurrentUser, kZarn, "NAT_PublicPort", "old"));
    ASSERT_TRUE(store.SetStrings(RegRoot::CurrentUser, kZarn, results));
    RegistryStore other(home.File("s.db"));  // another connection, as another process has
    for (const auto& [name, value] : results)
        EXPECT_EQ(other.GetString(RegRoot::CurrentUser, kZarn, name), value) << name;
    // The store stays usable for single writes afterwards.
    EXPECT_TRUE(store.SetString(RegRoot::CurrentUser, kZarn, "NAT_Result", ""));
    // The second connection was open before this write and must still see the new value.
    EXPECT_EQ(other.GetString(RegRoot::CurrentUser, kZarn, "NAT_Result"), "");
}
