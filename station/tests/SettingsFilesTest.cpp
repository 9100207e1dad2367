/*
 * Checks how settings enter and leave the registry store through files. An import file is a run of
 * key and value tokens; it is first moved aside, then applied and deleted, so that it takes effect
 * once. An export turns the product's keys into a registry script, placed by device model and
 * swapped in only when complete. Both directions keep passwords protected. Each test works on its
 * own store in a temporary home, and the import and export functions share that store with the
 * checks.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "RegistryKey.h"
#include "SecretBox.h"
#include "Settings.h"
#include "SettingsFiles.h"
#include "TempHome.h"

using zarn::platform::RegistryStore;
using zarn::platform::RegRoot;
using zarn::testsupport::ReadFile;
using zarn::testsupport::TempHome;
using zarn::testsupport::WriteFile;

namespace {

const zarn::platform::RegPath kProduct{"Software", "Quorel", "ZARN"};

class SettingsFilesTest : public ::testing::Test {
protected:
    // The product key must exist first: Store writes into it, and an export from a store without
    // it is refused.
    void SetUp() override {
        ASSERT_TRUE(store->IsOpen());
        ASSERT_TRUE(store->CreateKey(RegRoot::CurrentUser, kProduct));
    }
    void Store(const std::string& name, const std::string& value) {
        ASSERT_TRUE(store->SetString(RegRoot::CurrentUser, kProduct, name, value));
    }
    // The marker tells a value that is absent from one stored as an empty string.
    std::string Stored(const std::string& name) {
        return store->GetString(RegRoot::CurrentUser, kProduct, name).value_or("<missing>");
    }
    // Writes the file and applies it at once, as a start of the program with a waiting import file
    // would.
    CImportReport Import(const std::string& text) {
        EXPECT_TRUE(WriteFile(importPath, text));
        return ImportSettingsFile(importPath, store);
    }

    TempHome home;
    // Initialized from home, so home must stay declared above it. It is shared because the import
    // and export functions take a shared pointer.
    std::shared_ptr<RegistryStore> store = std::make_shared<RegistryStore>(home.File("s.db"));
    std::string importPath = home.File(kImportFileName);
};

TEST_F(SettingsFilesTest, ImportAppliesAcceptedPairsAndRefusesTheRest) {
    // One character over the limit, while fullValue is exactly at it; together they pin the
    // boundary.
    const std::string longValue(kMaxImportValueChars + 1, '7');
    const std::string fullValue(kMaxImportValueChars, '7');
    const std::string longKey(kMaxImportKeyChars + 1, 'K');
    struct Case {
        const char* what;
        std::string file;
        std::string ipAddress;  // stored afterwards
        std::string port;
        int refused;
    };
    // One quote of either kind is stripped from each end without having to match, so '2003" gives
    // 2003, and a value left empty is refused. A last token without a partner is ignored and not
    // counted. An over-long key still uses up its value 9; otherwise 9 would pair with Port and
    // 2006 would be lost.
    const Case cases[] = {
        {"two lines, quoted value", "IpAddress \"10.0.0.2\"\nPort 2000\n", "10.0.0.2", "2000", 0},
        {"CRLF lines and tabs", "IpAddress\t10.0.0.3\r\nPort\t2001\r\n", "10.0.0.3", "2001", 0},
        {"key compared with case", "ipaddress 10.0.0.9", "1.1.1.1", "1111", 0},
        {"unknown key ignored", "Trace 1 Port 2002", "1.1.1.1", "2002", 0},
        {"two double quotes", "Port \"\"", "1.1.1.1", "1111", 1},
        {"two single quotes", "Port ''", "1.1.1.1", "1111", 1},
        {"one double quote", "Port \"", "1.1.1.1", "1111", 1},
        {"one single quote", "Port '", "1.1.1.1", "1111", 1},
        {"mixed quotes", "Port '2003\"", "1.1.1.1", "2003", 0},
        {"quote inside kept", "IpAddress a\"b", "a\"b", "1111", 0},
        {"odd token ignored", "Port 2004 IpAddress", "1.1.1.1", "2004", 0},
        {"longest value", "IpAddress " + fullValue, fullValue, "1111", 0},
        {"over-long value", "IpAddress " + longValue + " Port 2005", "1.1.1.1", "2005", 1},
        {"over-long key keeps pairing", longKey + " 9 Port 2006", "1.1.1.1", "2006", 1},
        {"control character", "IpAddress 10.0.0.4\x01 Port 2007", "1.1.1.1", "2007", 1},
        {"empty file", "", "1.1.1.1", "1111", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Store("IpAddress", "1.1.1.1");
        Store("Port", "1111");
        CImportReport report = Import(c.file);
        EXPECT_TRUE(report.found);
        // The file counts as consumed even when pairs were refused, and neither it nor its aside
        // copy remains.
        EXPECT_TRUE(report.consumed);
        EXPECT_EQ(report.refused, c.refused);
        EXPECT_EQ(Stored("IpAddress"), c.ipAddress);
        EXPECT_EQ(Stored("Port"), c.port);
        EXPECT_FALSE(std::filesystem::exists(importPath));
        EXPECT_FALSE(std::filesystem::exists(importPath + ".applying"));
    }
}

TEST_F(SettingsFilesTest, ImportWritesEveryAcceptedKeyAndProtectsThePassword) {
    CImportReport report =
        Import("IpAddress2 10.0.0.5 Port2 2010 sProxyUid proxy sProxyPwd 'pr0xy-pw'");
    // The password counts as written like the other three values; only its stored form differs.
    EXPECT_EQ(report.written, 4);
    EXPECT_EQ(Stored("IpAddress2"), "10.0.0.5");
    EXPECT_EQ(Stored("Port2"), "2010");
    EXPECT_EQ(Stored("sProxyUid"), "proxy");
    std::string stored = Stored("sProxyPwd");
    // The stored text must be in protected form, and opening it must give back the password
    // without the quotes of the file.
    EXPECT_TRUE(zarn::platform::IsProtectedSecret(stored)) << stored;
    EXPECT_EQ(zarn::platform::OpenSecret(stored).value, "pr0xy-pw");
}

TEST_F(SettingsFilesTest, ImportRunsOnceAndNotWhenTheFileCannotBeTakenAway) {
    EXPECT_FALSE(ImportSettingsFile(importPath, store).found);  // no file: nothing

    // A file left aside by a start that ended while applying it is deleted, not applied.
    ASSERT_TRUE(WriteFile(importPath + ".applying", "sProxyPwd left-in-clear"));
    EXPECT_FALSE(ImportSettingsFile(importPath, store).found);
    EXPECT_FALSE(std::filesystem::exists(importPath + ".applying"));
    EXPECT_EQ(Stored("sProxyPwd"), "<missing>");

    Import("Port 2020");
    // Changed after the import, so that a second application of the file would show as 2020.
    Store("Port", "1111");
    // The second start finds nothing to apply again.
    EXPECT_FALSE(ImportSettingsFile(importPath, store).found);
    EXPECT_EQ(Stored("Port"), "1111");

    // A file that cannot be moved aside is not applied (and so never applied
    // at every start): here its aside name is taken by a folder.
    std::filesystem::create_directories(importPath + ".applying/busy");
    CImportReport report = Import("Port 2021");
    EXPECT_TRUE(report.found);
    EXPECT_FALSE(report.consumed);
    EXPECT_EQ(report.written, 0);
    EXPECT_EQ(Stored("Port"), "1111");

    // Not a plain file: left alone.
    std::filesystem::remove(importPath);
    std::filesystem::create_directory(importPath);
    EXPECT_FALSE(ImportSettingsFile(importPath, store).consumed);
    EXPECT_EQ(Stored("Port"), "1111");
}

TEST_F(SettingsFilesTest, ExportPlaceByDeviceModel) {
    const struct {
        const char* model;
        const char* folder;  // below the data folder; empty: no export
    } cases[] = {
        {"HP iPAQ h6340", "iPAQ File Store"},
        {"Symbol MC50", "Application"},
        {"FUJITSU SIEMENS Pocket LOOX 720", "LOOXstore"},
        {"Pocket LOOX by hp ipaq", "LOOXstore"},  // the last matching row wins
        {"Standard PC (Q35 + ICH9, 2009)", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        // An empty folder column expects an empty path, which means that this model has no export
        // place.
        std::string expected = *c.folder ? home.Path() + "/" + c.folder + "/ZarnRegistry.reg" : "";
        EXPECT_EQ(ExportFilePath(c.model), expected) << c.model;
    }
}

TEST_F(SettingsFilesTest, ExportScriptEscapesAndKeepsEveryValueOnItsLine) {
    Store("ExePath", "C:\\Program Files\\ZARN\\");
    Store("Line1", "say \"hi\"");
    // Written plainly, this value would end its line and start a key section of its own when the
    // script is read.
    Store("sLanguage", "x\r\n[HKEY_CURRENT_USER\\Evil]\r\n\"a\"=\"b\"");
    // Only string values are exported: Number is absent from the expected script.
    ASSERT_TRUE(store->SetDword(RegRoot::CurrentUser, kProduct, "Number", 5));
    // A copy, because insert extends the path in place.
    auto profile = kProduct;
    profile.insert(profile.end(), {"Profiles", "Car"});
    ASSERT_TRUE(store->CreateKey(RegRoot::CurrentUser, profile));
    ASSERT_TRUE(store->SetString(RegRoot::CurrentUser, profile, "nVolumeRinger", "80"));
    auto evilProfile = kProduct;
    // The line break is in a key name here, where no hex form is available, so the whole key is
    // left out of the script.
    evilProfile.insert(evilProfile.end(), {"Profiles", "a]\r\n[b"});
    ASSERT_TRUE(store->CreateKey(RegRoot::CurrentUser, evilProfile));

    // Backslashes and quotes are escaped with a backslash. The value with line breaks is written
    // as its bytes instead, x and the first break becoming 78,0d,0a, with a closing 00. Keys
    // without string values still get their header, and no line break follows the last value.
    EXPECT_EQ(FormatRegistryScript(*store),
              "REGEDIT4\r\n\r\n"
              "[HKEY_CURRENT_USER\\Software\\Quorel]\r\n\r\n"
              "[HKEY_CURRENT_USER\\Software\\Quorel\\ZARN]\r\n"
              "\"ExePath\"=\"C:\\\\Program Files\\\\ZARN\\\\\"\r\n"
              "\"Line1\"=\"say \\\"hi\\\"\"\r\n"
              "\"sLanguage\"=hex(1):78,0d,0a,5b,48,4b,45,59,5f,43,55,52,52,45,4e,54,5f,55,53,45,"
              "52,5c,45,76,69,6c,5d,0d,0a,22,61,22,3d,22,62,22,00\r\n\r\n"
              "[HKEY_CURRENT_USER\\Software\\Quorel\\ZARN\\Profiles]\r\n\r\n"
              "[HKEY_CURRENT_USER\\Software\\Quorel\\ZARN\\Profiles\\Car]\r\n"
              "\"nVolumeRinger\"=\"80\"");
}

TEST_F(SettingsFilesTest, ExportCarriesPasswordsProtectedOnly) {
    Store("sPassword", "clear-user-pw");  // as an earlier installation left it
    Store("sLdapPasswd", zarn::platform::ProtectSecret("ldap-pw"));
    std::string script = FormatRegistryScript(*store);
    EXPECT_EQ(script.find("clear-user-pw"), std::string::npos);
    EXPECT_EQ(script.find("ldap-pw"), std::string::npos);
    // The clear password is protected while the script is built. Only the prefix is compared,
    // since the rest is not known to the test.
    EXPECT_NE(script.find("\"sPassword\"=\"zp1:"), std::string::npos) << script;
    // A password that is already protected is copied exactly as stored, not protected a second
    // time.
    EXPECT_NE(script.find("\"sLdapPasswd\"=\"" + Stored("sLdapPasswd") + "\""), std::string::npos);
}

TEST_F(SettingsFilesTest, ExportReplacesTheFileOnlyWhenTheNewOneIsWhole) {
    std::string path = home.File("store/ZarnRegistry.reg");
    Store("Port", "2000");
    // The folder named store does not exist yet; the export creates it.
    ASSERT_TRUE(ExportSettingsTo(path, store));
    EXPECT_EQ(ReadFile(path), FormatRegistryScript(*store));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Only the owner may read or write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.File("store")),
                            std::filesystem::directory_iterator{}),
              1);  // no temporary file left

    // A store without the product key writes nothing and keeps the last export.
    auto empty = std::make_shared<RegistryStore>(home.File("empty.db"));
    std::string before = ReadFile(path);
    // The refusal comes before the existing file is touched.
    EXPECT_FALSE(ExportSettingsTo(path, empty));
    EXPECT_EQ(ReadFile(path), before);

    // A place that cannot hold the file (its folder is a plain file): false.
    ASSERT_TRUE(WriteFile(home.File("plain"), "x"));
    EXPECT_FALSE(ExportSettingsTo(home.File("plain/ZarnRegistry.reg"), store));
}

TEST_F(SettingsFilesTest, ExportFollowsTheDeviceModel) {
    // The variable supplies the device model. Desktop matches no export place, so ExportSettings
    // returns false.
    setenv("ZARN_DEVICE_MODEL", "Desktop", 1);
    EXPECT_FALSE(ExportSettings(store));
    // Here hp is in lower case, while the placement test has HP; both lead to the same folder.
    setenv("ZARN_DEVICE_MODEL", "hp iPAQ h6340", 1);
    EXPECT_TRUE(ExportSettings(store));
    // The environment belongs to the process and would otherwise carry this model into later
    // tests.
    unsetenv("ZARN_DEVICE_MODEL");
    EXPECT_TRUE(std::filesystem::exists(home.File("iPAQ File Store/ZarnRegistry.reg")));
}

}  // namespace
