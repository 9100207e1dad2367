/*
 * Checks the rules of COptionsModel without opening a dialog. Each test fills a
 * CConfigurationForm, has Model() build the model from it, makes choices by list index as the
 * dialog's lists would, and reads the outcome from Form() and the index getters. The tests are
 * mostly tables of cases in which -1 stands for a list nobody touched. The only state outside the
 * model is theApp.Net(), which the NAT test sets to show that a probe leaves it alone.
 */
#include <gtest/gtest.h>

#include "OptionsModel.h"
#include "ZarnApp.h"

namespace {

const char* const kNotNated = "Not behind NAT";

LocalAddressList Addresses(std::initializer_list<const char*> texts) {
    LocalAddressList list;
    size_t i = 0;
    for (const char* text : texts) {
        list.text[i] = text;
        list.value[i] = text[0] ? 0x0a000001u + static_cast<uint32_t>(i) : 0;
        ++i;
    }
    return list;
}

// Takes the form by value, so the caller's stays as it was. An empty public address becomes
// kNotNated. The MAC list is unsorted and has an empty entry on purpose, which the adapter test
// below depends on.
COptionsModel Model(CConfigurationForm form = {}) {
    if (form.m_sPublicAddress.empty()) form.m_sPublicAddress = kNotNated;
    return COptionsModel(form, {"00155D0A0B0C", "", "001122334455"}, Addresses({}), kNotNated);
}

// Index 0 is DHCP and index 1 is manual entry, and the server fields are open only when the flag
// is off. In the third case a stored true with choice 1 ends as index 1, flag false and fields
// enabled.
TEST(OptionsModelTest, TftpSourceDecidesTheFlagAndTheServerFields) {
    const struct {
        bool stored;
        int chosen;  // -1: nothing chosen
        int index;
        bool flag;
        bool serversEnabled;
    } cases[] = {
        {true, -1, 0, true, false},
        {false, -1, 1, false, true},
        {true, 1, 1, false, true},   // "Configure manually"
        {false, 0, 0, true, false},  // "Use DHCP"
    };
    for (const auto& c : cases) {
        CConfigurationForm form;
        form.m_bTftpUseDHCP = c.stored;
        COptionsModel model = Model(form);
        if (c.chosen >= 0) model.ChooseTftpSource(c.chosen);
        EXPECT_EQ(model.TftpSourceIndex(), c.index) << c.stored << c.chosen;
        EXPECT_EQ(model.Form().m_bTftpUseDHCP, c.flag) << c.stored << c.chosen;
        EXPECT_EQ(model.TftpServersEnabled(), c.serversEnabled) << c.stored << c.chosen;
    }
}

// A list shows the nearest fitting entry but writes only when chosen. Keep-alive 15 is none of 10,
// 20 and 30, so it shows index 0 and stays 15 until a choice replaces it. A threshold shows the
// highest level not above it: -80 lies over -82 and gives index 2, while -95 lies under the
// lowest, -90, and gives 0, as does a stored 0. An unknown device type gives -1.
TEST(OptionsModelTest, ListsSelectByStoredValueAndStoreOnlyWhatIsChosen) {
    const struct {
        int keepAlive, keepAliveIndex, chooseKeepAlive, keepAliveAfter;
        int rssi, thresholdIndex, chooseThreshold, rssiAfter;
        const char* type;
        int typeIndex;
    } cases[] = {
        // Untouched lists leave the stored values as they were.
        {15, 0, -1, 15, -80, 2, -1, -80, "7960", 5}, {0, 0, 2, 20, 0, 0, 2, -82, "9999", -1},
        {30, 3, 0, 0, -50, 4, 0, 0, "IPC", 8},       {10, 1, 3, 30, -95, 0, 4, -55, "7905", 0},
        {20, 2, 1, 10, -75, 3, 1, -90, "", -1},
    };
    for (const auto& c : cases) {
        CConfigurationForm form;
        form.m_nKeepAlive = c.keepAlive;
        form.m_nWifiUnregisterRSSI = c.rssi;
        // Both thresholds start from the same number, so a choice in the first list that leaked
        // into the second would show.
        form.m_nWifiEndCallRSSI = c.rssi;
        form.m_sDeviceType = c.type;
        COptionsModel model = Model(form);
        EXPECT_EQ(model.KeepAliveIndex(), c.keepAliveIndex) << c.keepAlive;
        EXPECT_EQ(model.UnregisterThresholdIndex(), c.thresholdIndex) << c.rssi;
        EXPECT_EQ(model.EndCallThresholdIndex(), c.thresholdIndex) << c.rssi;
        EXPECT_EQ(model.DeviceTypeIndex(), c.typeIndex) << c.type;
        if (c.chooseKeepAlive >= 0) model.ChooseKeepAlive(c.chooseKeepAlive);
        if (c.chooseThreshold >= 0) model.ChooseUnregisterThreshold(c.chooseThreshold);
        EXPECT_EQ(model.Form().m_nKeepAlive, c.keepAliveAfter) << c.keepAlive;
        EXPECT_EQ(model.Form().m_nWifiUnregisterRSSI, c.rssiAfter) << c.rssi;
        EXPECT_EQ(model.Form().m_nWifiEndCallRSSI, c.rssi) << "end-call threshold untouched";
    }
    COptionsModel model = Model();
    model.ChooseDeviceType(7);
    EXPECT_EQ(model.Form().m_sDeviceType, "7970");
    // Index 8 is still a valid entry ("IPC" above), so 9 is the first one past the end.
    model.ChooseDeviceType(9);  // out of the list: ignored
    EXPECT_EQ(model.Form().m_sDeviceType, "7970");
}

TEST(OptionsModelTest, ThresholdsAreEnabledByWifiAwareness) {
    for (bool aware : {false, true}) {
        CConfigurationForm form;
        form.m_bWifiAware = aware;
        COptionsModel model = Model(form);
        EXPECT_EQ(model.ThresholdsEnabled(), aware);
        // Changes the form behind the model's back: the enabled state must be worked out from the
        // form at each call and not remembered.
        model.Edit().m_bWifiAware = !aware;
        EXPECT_EQ(model.ThresholdsEnabled(), !aware);
    }
}

TEST(OptionsModelTest, ListsTheAdaptersMacsAndTheSetLocalAddresses) {
    COptionsModel model = Model();
    EXPECT_EQ(model.Macs(), (std::vector<std::string>{"001122334455", "00155D0A0B0C"}));
    EXPECT_EQ(model.LocalAddresses(), std::vector<std::string>{"0.0.0.0"});
    // The empty slot in the middle is skipped and does not end the list.
    EXPECT_EQ(COptionsModel::LocalAddressItems(Addresses({"10.0.0.1", "", "192.168.1.5"})),
              (std::vector<std::string>{"10.0.0.1", "192.168.1.5"}));
}

// Blanks are ignored, so " 0015 5D0A 0B0C " counts as twelve digits, but colons are not. Eleven or
// thirteen digits fail, and so does the G in an otherwise right length.
TEST(OptionsModelTest, OkRefusesAMacThatIsNotTwelveHexDigits) {
    const struct {
        const char* mac;
        bool valid;
    } cases[] = {
        {"00155D0A0B0C", true},       {"00155d0a0b0c", true},
        {" 0015 5D0A 0B0C ", true},   {"", false},
        {"00155D0A0B0", false},       {"00155D0A0B0C0", false},
        {"00:15:5D:0A:0B:0C", false}, {"00155D0A0B0G", false},
        {"../../etc/pw", false},
    };
    for (const auto& c : cases) {
        CConfigurationForm form;
        form.m_szMac = c.mac;
        COptionsModel model = Model(form);
        EXPECT_EQ(COptionsModel::IsValidMac(c.mac), c.valid) << c.mac;
        // Validate() returns the complaint as text, so empty means that OK may go on.
        EXPECT_EQ(model.Validate().empty(), c.valid) << c.mac;
    }
}

// A failed probe clears the NAT flag but keeps the address that was there. An answer without NAT
// puts kNotNated in its place, and one with NAT takes over the address and port seen from outside.
// The VPN flag is 1 after all three.
TEST(OptionsModelTest, NatProbeAnswersChangeOnlyTheCopy) {
    using Answer = COptionsModel::ProbeAnswer;
    const struct {
        const char* what;
        Answer answer;
        bool behind;
        const char* shown;
        int port;
    } cases[] = {
        {"failed", {}, false, "203.0.113.9", 20000},
        {"not behind NAT", {true, false, "198.51.100.7", 20000}, false, kNotNated, 20000},
        {"behind NAT", {true, true, "198.51.100.7", 40002}, true, "198.51.100.7", 40002},
    };
    for (const auto& c : cases) {
        // Set to true because the first two cases end with false in the form: a model that wrote
        // through to the application would be caught there.
        theApp.Net().SetBehindNat(true);
        CConfigurationForm form;
        form.m_bBehindNAT = true;
        form.m_sPublicAddress = "203.0.113.9";
        COptionsModel model = Model(form);
        // The failed answer carries no port, and the form then shows the 20000 given here.
        model.BeginProbe(20000);
        model.FinishProbe(c.answer);
        EXPECT_EQ(model.Form().m_bVpn, 1) << c.what;
        EXPECT_EQ(model.Form().m_bBehindNAT, c.behind) << c.what;
        EXPECT_EQ(model.PublicAddressText(), c.shown) << c.what;
        EXPECT_EQ(model.Form().m_nPublicPort, c.port) << c.what;
        // The application's NAT state waits for OK.
        EXPECT_TRUE(theApp.Net().IsBehindNat()) << c.what;
    }
    CConfigurationForm form;
    form.m_bVpn = 1;
    form.m_sPublicAddress = "203.0.113.9";
    COptionsModel model = Model(form);
    model.ClearNatTraversal();
    EXPECT_EQ(model.Form().m_bVpn, 0);
    EXPECT_EQ(model.PublicAddressText(), kNotNated);
}

}  // namespace
