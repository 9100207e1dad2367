/*
 * Checks how settings travel between the per-user store, the snapshots held in memory and the
 * Configuration sheet. A case puts raw text in the store, calls Load to turn it into the Frame and
 * App snapshots, then runs a save path and reads the text back. Values must be stored before Load,
 * since that is the step that picks them up. The fixture gives each test its own home and
 * CSettings, but the trace log and HotKeyFunctionTable belong to the process and carry state from
 * one test to the next.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "HotKeys.h"
#include "Paths.h"
#include "SecretBox.h"
#include "Settings.h"
#include "TempHome.h"
#include "ZarnApp.h"

using zarn::testsupport::ReadFile;
using zarn::testsupport::TempHome;

namespace {

// Two local addresses (index 0 and 1); language files are not needed here.
class TestHost : public ISettingsHost {
public:
    CNetworkServices& Net() override { return net; }
    std::string ChooseMac(const std::string& stored) override { return stored; }
    // A non-empty name comes back untouched, so the blanks that vanish from " German_Germany " in
    // the round trip are removed by the settings code and not here.
    std::string ReloadLanguage(const std::string& language) override {
        return language.empty() ? kDefaultLanguageName : language;
    }
    // Records the name and leaves the frame settings alone. The profile values in memory therefore
    // stay at their defaults even when sProfile is "Car", which the profile rows of the round trip
    // rely on.
    void LoadProfile(const std::string& name, CFrameSettings&) override { profileLoaded = name; }
    uint32_t LocalAddress(int index) override { return index < 2 ? 0x0a000001u + index : 0; }
    std::string LocalAddressText(int index) override {
        return index < 2 ? "10.0.0." + std::to_string(index + 1) : "";
    }
    std::string NotNatedText() override { return "Not NATed"; }
    void ExportSettings() override { ++exports; }

    CNetworkServices net;
    std::string profileLoaded;
    int exports = 0;
};

class SettingsTest : public ::testing::Test {
protected:
    // The stored Trace value switches on a log owned by the process, so it would stay on for the
    // next test. TearDown runs before the members are destroyed, while the temporary home still
    // exists.
    void TearDown() override { theApp.TraceLog().SetEnabled(false); }
    // What the frame's constructor runs: the start-up values, then LoadAppSettings.
    void Load() { settings.LoadAtStart("test"); }
    CRegistryKey Key() { return settings.OpenKey(); }
    // A failed ASSERT in this helper returns from the helper alone: the test is marked as failed
    // but its body carries on.
    void Store(const std::string& name, const std::string& value) {
        CRegistryKey key = Key();
        ASSERT_TRUE(key.SetString(name, value));
    }
    // Keeps a missing value apart from one stored as empty text. Saved hot keys depend on the
    // difference, because a key without a code is stored as "".
    std::optional<std::string> Stored(const std::string& name) {
        std::string v;
        if (!Key().GetString(name, v)) return std::nullopt;
        return v;
    }
    // Pairs the two snapshots in the one argument that the catalogue's get functions take.
    CSettingsData Data() const { return {*settings.Frame(), *settings.App()}; }
    // The Configuration command closed with OK and nothing edited.
    bool ConfigureUnchanged() {
        // The same form serves as shown and edited, so whatever changes in the store comes from
        // the save itself and not from an edit. The result is EndConfiguration's answer on whether
        // a reset is needed.
        auto form = settings.BeginConfiguration();
        return settings.EndConfiguration(form, form);
    }

    // Members are built in this order and destroyed in reverse: the home has to exist before the
    // settings use the store, and CSettings is bound to the host declared above it.
    TempHome home;
    TestHost host;
    CSettings settings{host};
};

TEST_F(SettingsTest, EmptyStoreGivesEveryCatalogueDefault) {
    Load();
    CSettingsData data = Data();
    for (const auto& row : SettingsCatalogue()) {
        // A row may have no get function, and calling an empty one would fail before anything was
        // compared.
        if (!row.get) continue;
        EXPECT_EQ(row.get(data), row.defaultText) << row.name;
    }
    // The loop compares the catalogue with the loaded values and would still pass if both changed
    // together, so a few defaults are pinned here as literals.
    EXPECT_FALSE(data.frame.m_bTftpUseDHCP);
    EXPECT_EQ(data.app.m_sSkin, "Skin5");
    EXPECT_EQ(data.app.m_nPacketSize, 20);
    EXPECT_EQ(data.app.m_sLanguage, kDefaultLanguageName);
    EXPECT_EQ(host.profileLoaded, "Normal");
}

// Every value held in memory: stored text -> load -> memory -> the save paths
// (close, then Configuration with the sheet unchanged) -> stored text.
TEST_F(SettingsTest, CatalogueRoundTripsThroughTheStore) {
    // Three columns are needed because the texts can differ. "yes" loads as "1" and is saved as
    // "1"; "sip server" loads as "SIP Server" but stays as typed in the store; an empty sInetPort2
    // loads as "4301" and stays empty.
    struct Case {
        const char* name;
        const char* stored;
        const char* memory;  // the row's text after the load
        const char* saved;   // what the store holds after both save paths
    };
    const Case cases[] = {
        {"Trace", "1", "1", "1"},
        {"WifiAware", "1", "1", "1"},
        {"WifiUnregisterRSSI", "-75", "-75", "-75"},
        {"WifiEndCallRSSI", "-80", "-80", "-80"},
        {"KeepAlive", "20", "20", "20"},
        {"MacAddress", "00AABBCCDDEE", "00AABBCCDDEE", "00AABBCCDDEE"},
        {"ExcludeMAC", "001122334455", "001122334455", "001122334455"},
        {"ExcludeAdapter", "eth9", "eth9", "eth9"},
        {"TftpUseDHCP", "yes", "1", "1"},
        {"TftpServer", "tftp.example.org", "tftp.example.org", "tftp.example.org"},
        {"TftpServer2", "10.1.1.2", "10.1.1.2", "10.1.1.2"},
        {"iLocalIp", "1", "1", "1"},
        {"bVpn", "1", "1", "1"},
        {"sVpnAddress", "198.51.100.7", "198.51.100.7", "198.51.100.7"},
        {"sInetAddress", "nat.example.org", "nat.example.org", "nat.example.org"},
        {"sInetPort", "5000", "5000", "5000"},
        {"sInetAddress2", "", "probe2.example.net", ""},
        {"sInetPort2", "", "4301", ""},
        {"sLanguage", " German_Germany ", "German_Germany", kDefaultLanguageName},
        {"sSkin", "Skin2", "Skin2", "Skin2"},
        {"sFnColor", "Black", "Black", "Black"},
        {"sDpColor", "Red", "Red", "Red"},
        {"KeySwitchMode", "1", "1", "1"},
        {"sSipMode", "sip server", "SIP Server", "sip server"},
        {"PresenceDisplayName", "Desk 4", "Desk 4", "Desk 4"},
        {"PacketSize", "30", "30", "30"},
        {"sProfile", "Car", "Car", "Car"},
        {"HotKey_MappingUserDefined", "custom", "custom", "custom"},
        {"HootTitle0", "Ops", "Ops", "Ops"},
        {"HootAddress0", "239.1.1.1", "239.1.1.1", "239.1.1.1"},
        {"HootPort0", "5004", "5004", "5004"},
        {"HootTitle1", "A", "A", "A"},
        {"HootAddress1", "239.1.1.2", "239.1.1.2", "239.1.1.2"},
        {"HootPort1", "5006", "5006", "5006"},
        {"HootTitle2", "B", "B", "B"},
        {"HootAddress2", "239.1.1.3", "239.1.1.3", "239.1.1.3"},
        {"HootPort2", "x", "0", "0"},
        {"HootTitle3", "C", "C", "C"},
        {"HootAddress3", "239.1.1.4", "239.1.1.4", "239.1.1.4"},
        {"HootPort3", "5010", "5010", "5010"},
        {"sLdapName", "Corp", "Corp", kLdapNameCallManager},
        {"sLdapIpAddress", "ldap.example.org:389", "ldap.example.org:389", "ldap.example.org:389"},
        {"sLdapBaseDN", "ou=people,o=x", "ou=people,o=x", "ou=people,o=x"},
        {"sLdapUserDN", "cn=me,o=x", "cn=me,o=x", "cn=me,o=x"},
        {"sLdapPasswd", "ldap-secret", "ldap-secret", "ldap-secret"},
        {"sLdapFilter", "(ou=sales)", "(ou=sales)", "(ou=sales)"},
        {"bLNFirst", "1", "1", "1"},
        {"sUserID", "jdoe", "jdoe", "jdoe"},
        {"sPassword", "user-secret", "user-secret", "user-secret"},
        // Profile copies: the close handler writes the current profile's values.
        {"sRingTone", "Bells", "Default", "Default"},
        {"sForwardAll", "555", "", ""},
        {"nGain", "70", "50", "50"},
        {"nVol", "70", "100", "100"},
        {"bAutoAnswer", "1", "0", "0"},
        {"bForwardAll", "1", "0", "0"},
        {"bNotificationBalloon", "1", "0", "0"},
        {"bVibration", "1", "0", "0"},
        {"bNoDisturb", "1", "0", "0"},
        {"nNUmberOfRings", "3", "0", "0"},
    };
    // Gathers the names that have a case, so that a catalogue row with a get function but no line
    // in the table fails by name. Adding such a setting means adding a case above.
    std::set<std::string> covered;
    for (const auto& c : cases) {
        Store(c.name, c.stored);
        covered.insert(c.name);
    }
    for (const auto& row : SettingsCatalogue()) {
        if (!row.get) continue;
        EXPECT_TRUE(covered.count(row.name)) << row.name << " has no case";
    }

    Load();
    // Taken between the load and the saves, so the memory column describes what loading alone
    // produced.
    CSettingsData data = Data();
    settings.SaveOnClose();
    ConfigureUnchanged();
    for (const auto& c : cases) {
        const CSettingDef* row = FindSetting(c.name);
        ASSERT_NE(row, nullptr) << c.name;
        EXPECT_EQ(row->get(data), c.memory) << c.name;
        std::string stored = Stored(c.name).value_or("<missing>");
        // A password is stored in protected form and cannot equal the plain text in the table. It
        // has to be recognised as protected first, then opened and compared.
        if (row->form == SettingForm::Password) {
            EXPECT_TRUE(zarn::platform::IsProtectedSecret(stored)) << c.name;
            EXPECT_EQ(zarn::platform::OpenSecret(stored).value, c.saved) << c.name;
        } else {
            EXPECT_EQ(stored, c.saved) << c.name;
        }
    }
}

TEST_F(SettingsTest, ValuesOutOfTheirFormFallBack) {
    // Each setting has its own idea of a valid text. For TftpUseDHCP, blanks around "0" are
    // ignored and blank text counts as off, while Trace takes "1" but not "1 ". PacketSize accepts
    // 100 and falls back to 20 for 150, 0 or "abc".
    struct Case {
        const char* name;
        const char* stored;
        const char* memory;
    } cases[] = {
        {"TftpUseDHCP", "0", ""},
        {"TftpUseDHCP", " 0 ", ""},
        {"TftpUseDHCP", "  ", ""},
        {"TftpUseDHCP", "1", "1"},
        {"KeepAlive", "15", "0"},
        {"KeepAlive", "30", "30"},
        {"PacketSize", "150", "20"},
        {"PacketSize", "0", "20"},
        {"PacketSize", "abc", "20"},
        {"PacketSize", "100", "100"},
        {"Trace", "1 ", ""},
        {"WifiAware", "yes", ""},
        {"sSipMode", "Foo", "Peer to Peer"},
        {"iLocalIp", "-1", "0"},
        {"iLocalIp", "7", "0"},
        {"sProfile", "", "Normal"},
    };
    // Store and settings object are shared by the whole table, so each Load must also replace what
    // the row before left in memory: KeepAlive "15" gives "0", then "30" gives "30".
    for (const auto& c : cases) {
        Store(c.name, c.stored);
        Load();
        EXPECT_EQ(FindSetting(c.name)->get(Data()), c.memory) << c.name << "='" << c.stored << "'";
    }
}

TEST_F(SettingsTest, LdapHostIsKeptAsTypedForResolutionAtConnect) {
    Store("sLdapIpAddress", "localhost:389");
    Load();
    // The name has to survive both in memory and in the store. Had the load swapped it for an
    // address, the next OK in the sheet would write that address over the typed text.
    EXPECT_EQ(settings.Frame()->m_sLdapIpAddress, "localhost:389");
    ConfigureUnchanged();
    EXPECT_EQ(Stored("sLdapIpAddress"), "localhost:389");
}

TEST_F(SettingsTest, LocalIpNamingAnAbsentAddressSurvivesTheSaves) {
    Store("iLocalIp", "3");
    Load();
    // The host knows indexes 0 and 1, so a stored 3 works as 0 in memory and raises the invalid
    // flag. Both saves must then leave the 3 alone, or an address that is absent for a while would
    // cost the user the choice.
    EXPECT_EQ(settings.App()->m_iLocalIp, 0);
    EXPECT_TRUE(settings.Frame()->m_bLocalIpInvalid);
    settings.SaveOnClose();
    ConfigureUnchanged();
    EXPECT_EQ(Stored("iLocalIp"), "3");

    // Choosing an address in the sheet stores it.
    auto form = settings.BeginConfiguration();
    auto edited = form;
    edited.m_sLocalAddress = "10.0.0.2";
    EXPECT_TRUE(settings.EndConfiguration(form, edited));
    EXPECT_EQ(Stored("iLocalIp"), "1");
    EXPECT_EQ(host.net.GetSelectedIndex(), 1);
}

TEST_F(SettingsTest, PlainPasswordsAreProtectedAtLoadAndNeverTraced) {
    Store("Trace", "1");
    for (const char* name : {"sPassword", "sLdapPasswd", "sAdminPassword", "sProxyPwd"})
        Store(name, std::string("clear-") + name);
    // Must follow the loop, because it replaces the clear text just stored under the same name.
    Store("sLdapPasswd", "zp1:AAAAdamaged");  // cannot be opened: empty, traced by name only
    Load();
    EXPECT_EQ(settings.Frame()->m_sPassword, "clear-sPassword");
    EXPECT_EQ(settings.Frame()->m_sLdapPasswd, "");
    for (const char* name : {"sPassword", "sAdminPassword", "sProxyPwd"}) {
        std::string stored = Stored(name).value_or("");
        EXPECT_TRUE(zarn::platform::IsProtectedSecret(stored)) << name;
        CRegistryKey key = Key();
        EXPECT_EQ(ReadPassword(key, name), std::string("clear-") + name);
    }
    settings.SaveOnClose();
    ConfigureUnchanged();
    auto store = zarn::platform::RegistryStore::Default();
    const zarn::platform::RegPath product{kKeySoftware, kKeyVendor, kKeyProduct};
    // Walks the values actually present under the product key instead of a list of names, so clear
    // text left under an unexpected name is found too. It runs after both save paths because
    // either could write a password back.
    for (const auto& name : store->EnumValues(zarn::platform::RegRoot::CurrentUser, product)) {
        auto value = store->GetString(zarn::platform::RegRoot::CurrentUser, product, name);
        EXPECT_EQ(value.value_or("").find("clear-"), std::string::npos) << name;
    }
    std::string trace = ReadFile(theApp.TraceLog().Path());
    theApp.TraceLog().SetEnabled(false);
    EXPECT_EQ(trace.find("clear-"), std::string::npos);
    EXPECT_EQ(trace.find("AAAAdamaged"), std::string::npos);
    // Proves that the trace was really written. Without it, the two searches above would also
    // succeed on an empty file.
    EXPECT_NE(trace.find("sLdapPasswd cannot be opened"), std::string::npos);
}

// The start-up load applies the import file once, between the language and
// the values that follow it, and never traces the imported password.
TEST_F(SettingsTest, LoadAppliesTheImportFileOnce) {
    Store("Trace", "1");
    Store("Port", "2000");
    // The file must be in place before Load. Its three lines use three forms: a quoted value, an
    // empty quoted one that leaves the stored Port at "2000", and a bare password that has to end
    // up protected.
    ASSERT_TRUE(zarn::testsupport::WriteFile(
        home.File("ZARNPPC.cfg"), "IpAddress \"10.0.0.2\"\nPort ''\nsProxyPwd imp0rted-pw\n"));
    Load();
    theApp.TraceLog().SetEnabled(false);
    EXPECT_EQ(Stored("IpAddress"), "10.0.0.2");
    EXPECT_EQ(Stored("Port"), "2000");
    EXPECT_TRUE(zarn::platform::IsProtectedSecret(Stored("sProxyPwd").value_or("")));
    // The file is gone after the load, which is what keeps a later start from applying it again.
    EXPECT_FALSE(zarn::platform::FileExists(home.File("ZARNPPC.cfg")));
    EXPECT_EQ(ReadFile(theApp.TraceLog().Path()).find("imp0rted-pw"), std::string::npos);
}

TEST_F(SettingsTest, ConfigurationResetsOnlyForRegistrationValues) {
    Load();
    auto form = settings.BeginConfiguration();
    EXPECT_EQ(form.m_sDeviceType, "7960");
    EXPECT_EQ(form.m_sPublicAddress, "Not NATed");

    auto cosmetic = form;
    cosmetic.m_sLdapBaseDN = "ou=other";
    cosmetic.m_nWifiEndCallRSSI = -90;
    // False means that no reset is needed, not that nothing was saved: the new base DN is in the
    // store right afterwards.
    EXPECT_FALSE(settings.EndConfiguration(form, cosmetic));
    EXPECT_EQ(Stored("sLdapBaseDN"), "ou=other");

    struct Case {
        const char* what;
        void (*edit)(CConfigurationForm&);
    } cases[] = {
        {"MAC", [](CConfigurationForm& f) { f.m_szMac = "00 11 22 33 44 55"; }},
        {"TFTP switch", [](CConfigurationForm& f) { f.m_bTftpUseDHCP = !f.m_bTftpUseDHCP; }},
        {"TFTP server", [](CConfigurationForm& f) { f.m_sTftpServer = "t1"; }},
        {"TFTP server 2", [](CConfigurationForm& f) { f.m_sTftpServer2 = "t2"; }},
        {"device type", [](CConfigurationForm& f) { f.m_sDeviceType = "7970"; }},
        {"NAT switch", [](CConfigurationForm& f) { f.m_bVpn = !f.m_bVpn; }},
    };
    for (const auto& c : cases) {
        // Each edit starts from a newly opened form because the previous one has been saved.
        // Against the first form, earlier edits would count as differences too and hide a field
        // that does not cause a reset.
        auto shown = settings.BeginConfiguration();
        auto edited = shown;
        c.edit(edited);
        EXPECT_TRUE(settings.EndConfiguration(shown, edited)) << c.what;
    }
    // Read after the whole loop, so it also shows that later saves kept the earlier edits. The MAC
    // typed with blanks is stored without them.
    EXPECT_EQ(Stored("MacAddress"), "001122334455");
    EXPECT_EQ(Stored("sDeviceType"), "7970");
}

TEST_F(SettingsTest, NotNatedLabelIsNeverStoredAsThePublicAddress) {
    Store("sVpnAddress", "198.51.100.7");
    Store("bVpn", "1");
    Load();
    EXPECT_TRUE(host.net.IsNatTraversal());
    EXPECT_EQ(host.net.GetPublicAddress(), "198.51.100.7");
    auto form = settings.BeginConfiguration();
    // With NAT traversal on but the station not behind NAT, the sheet shows a label in the address
    // field. The label comes back in the form on OK and must not replace the stored address.
    ASSERT_EQ(form.m_sPublicAddress, "Not NATed");
    EXPECT_FALSE(settings.EndConfiguration(form, form));
    EXPECT_EQ(Stored("sVpnAddress"), "198.51.100.7");

    // Behind NAT, the sheet's address (blanks removed) is taken.
    host.net.SetBehindNat(true);
    // A form is filled when it is opened, so a new one is needed after the NAT state changes.
    form = settings.BeginConfiguration();
    EXPECT_EQ(form.m_sPublicAddress, "198.51.100.7");
    auto edited = form;
    edited.m_sPublicAddress = " 203.0.113.9 ";
    EXPECT_TRUE(settings.EndConfiguration(form, edited));
    EXPECT_EQ(Stored("sVpnAddress"), "203.0.113.9");
}

TEST_F(SettingsTest, ReadersKeepAWholeSnapshotAcrossAChange) {
    Load();
    // The held snapshot keeps its old values while UpdateApp puts a new one in place. Code that
    // needs several values to agree should call App() once and keep the result, since two calls
    // can straddle a change.
    auto before = settings.App();
    settings.UpdateApp([](CAppSettings& a) {
        a.m_nWifiUnregisterRSSI = -70;
        a.m_nPacketSize = 40;
    });
    EXPECT_EQ(before->m_nWifiUnregisterRSSI, 0);
    EXPECT_EQ(before->m_nPacketSize, 20);
    EXPECT_EQ(settings.App()->m_nPacketSize, 40);
}

TEST_F(SettingsTest, HotKeysLoadAndSave) {
    Store("HotKey_Hold", "3");
    Store("HotKey_Flash", "91");
    Store("HotKey_MappingUserDefined", "map");
    Load();
    EXPECT_EQ(settings.Frame()->m_sHotKeyMappingUserDefined, "map");
    std::map<std::string, int> codes;
    for (const HotKeyFunction* row = HotKeyFunctionTable; row->m_nFunctionId; ++row)
        codes[row->m_szName] = row->m_nKeyCode;
    // The table ends at the row whose function id is 0. Rows are collected by name, so a duplicate
    // name would also make this count too small.
    EXPECT_EQ(codes.size(), kHotKeyFunctions);
    EXPECT_EQ(codes["Hold"], 3);
    EXPECT_EQ(codes["Hangup"], 0);
    EXPECT_EQ(codes["Flash"], 91);
    // The display name is padded with blanks to a fixed width: "Hold/Unhold" has 11 characters and
    // the rest is filled up. Reading through data() also needs a terminator directly after the
    // padding.
    EXPECT_EQ(std::string(HotKeyFunctionTable[0].m_szDisplayName.data()),
              "Hold/Unhold" + std::string(kHotKeyDisplayChars - 11, ' '));

    // Both -1 and 0 mean no key and are saved as empty text, as Hold and the untouched Send show;
    // 73 is saved as "73".
    HotKeyFunctionTable[0].m_nKeyCode = -1;
    HotKeyFunctionTable[1].m_nKeyCode = 73;
    settings.UpdateFrame([](CFrameSettings& f) { f.m_sHotKeyMappingUserDefined = "map2"; });
    settings.SaveHotKeys();
    EXPECT_EQ(Stored("HotKey_Hold"), "");
    EXPECT_EQ(Stored("HotKey_Hangup"), "73");
    EXPECT_EQ(Stored("HotKey_Send"), "");
    EXPECT_EQ(Stored("HotKey_MappingUserDefined"), "map2");

    // A new installation: no values, every key code 0.
    TempHome fresh;
    // Opened after the second TempHome, so that it refers to the new, empty store. The leftover 73
    // in the table and the "stale" mapping show that loading clears old values instead of skipping
    // missing ones.
    CRegistryKey empty(HKEY_CURRENT_USER, kKeySoftware, kKeyVendor, kKeyProduct);
    std::string mapping = "stale";
    LoadHotKeys(empty, mapping);
    for (const HotKeyFunction* row = HotKeyFunctionTable; row->m_nFunctionId; ++row)
        EXPECT_EQ(row->m_nKeyCode, 0) << row->m_szName;
    EXPECT_EQ(mapping, "");
}

}  // namespace
