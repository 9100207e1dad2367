// The logic of the About, speed dial, skins, hot keys and statistics dialogs.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AboutModel.h"
#include "HotkeysModel.h"
#include "ProductStoreFixture.h"
#include "RegistryStore.h"
#include "Settings.h"
#include "SkinsModel.h"
#include "SpeedDialModel.h"
#include "StatisticsModel.h"
#include "TempHome.h"

using zarn::platform::RegistryStore;
using zarn::platform::RegRoot;
using zarn::testsupport::TempHome;

namespace {

// ---- About ----

TEST(AboutTextsTest, VersionOwnerDeviceSystemAndAddress) {
    // Every label is printed even when its value is empty, and the three system numbers are joined
    // with dots, 6, 1 and 42 giving "6.1.42". The blank after the address label stays when no
    // address follows.
    struct Case {
        CAboutInput in;
        const char* version;
        const char* information;
        const char* ip;
    } cases[] = {
        {{"2.1.0.5", "Ann Smith", "ThinkBox 7", 6, 1, 42, "IP Address:", "192.0.2.7"},
         "Marvoline v. 2.1.0.5 (SCCP)",
         "Owner Name: Ann Smith\nDevice: ThinkBox 7\nOS Version: 6.1.42\n",
         "IP Address: 192.0.2.7"},
        // No address: the label and what the address services gave.
        {{"1.0.0.0", "", "", 0, 0, 0, "IP Address:", ""},
         "Marvoline v. 1.0.0.0 (SCCP)",
         "Owner Name: \nDevice: \nOS Version: 0.0.0\n",
         "IP Address: "},
    };
    for (const auto& c : cases) {
        CAboutTexts t = MakeAboutTexts(c.in);
        EXPECT_EQ(t.versionLine, c.version);
        EXPECT_EQ(t.information, c.information);
        EXPECT_EQ(t.ipLine, c.ip);
    }
}

// The name depends on the account running the test, so only its presence can be checked.
TEST(AboutTextsTest, OwnerIsTheAccountsName) { EXPECT_FALSE(DeviceOwnerName().empty()); }

// ---- Speed dial ----

using SpeedDialTest = StoreTest;

// The number is added on a second line only when the setting is "1". A name holding a backslash
// and an n is split there and never gets the number. A face with a line break starts at top 5, a
// single line at 15. Whether the button can be tapped depends on the phone number alone, so "Name
// only" is disabled in both layouts.
TEST_F(SpeedDialTest, ButtonFaces) {
    struct Case {
        const char* show;  // nullptr: missing
        const char* name;
        const char* phone;
        const char* text;
        int top;
        bool enabled;
    } cases[] = {
        {nullptr, "Office", "2001", "Office", 15, true},
        {"0", "Office", "2001", "Office", 15, true},
        {"true", "Office", "2001", "Office", 15, true},  // only "1" shows the number
        {"1", "Office", "2001", "Office\n2001", 5, true},
        {"1", "Help\\nDesk", "2002", "Help\nDesk", 5, true},  // split, number not shown
        {"0", "Help\\nDesk", "2002", "Help\nDesk", 5, true},
        {"1", "Name only", "", "Name only\n", 5, false},
        {nullptr, "Name only", "", "Name only", 15, false},
    };
    for (const auto& c : cases) {
        // A std::string must not be built from a null pointer, hence the word for the missing
        // setting.
        SCOPED_TRACE(std::string(c.name) + " / " + (c.show ? c.show : "missing"));
        // All cases share one store. Without this, the last case would find the "1" of the one
        // before and get "Name only" with a line break.
        store->DeleteValue(RegRoot::CurrentUser, kProduct, "SpeedDialShowPhone");
        if (c.show) Set("SpeedDialShowPhone", c.show);
        Set("SpeedName4", c.name);
        Set("SpeedPhone4", c.phone);
        CSpeedDialModel model(store);
        // The model is loaded after the values are set, since FaceOf works on what Load() read.
        model.Load();
        auto face = model.FaceOf(4);
        EXPECT_EQ(face.text, c.text);
        EXPECT_EQ(face.top, c.top);
        EXPECT_EQ(face.enabled, c.enabled);
        // A slot never written reads empty and cannot be tapped.
        EXPECT_FALSE(model.FaceOf(9).enabled);
        EXPECT_EQ(model.At(9).name, "");
    }
}

// Valid rows run from 0 to kSlots - 1. For -1 and kSlots, Edit returns false and writes nothing,
// so slot 0 keeps "Old" and slot 9 stays missing.
TEST_F(SpeedDialTest, EditsAreStoredAtOnceAndOnlyForAChosenRow) {
    Set("SpeedName0", "Old");
    Set("SpeedPhone0", "100");
    CSpeedDialModel model(store);
    model.Load();

    EXPECT_FALSE(model.Edit(-1, "Nobody", "999"));  // no row chosen
    EXPECT_FALSE(model.Edit(CSpeedDialModel::kSlots, "Nobody", "999"));
    EXPECT_EQ(Stored("SpeedName0"), "Old");
    EXPECT_EQ(Stored("SpeedName9"), "<none>");

    EXPECT_TRUE(model.Edit(3, "Bob", "555 0100"));
    EXPECT_EQ(Stored("SpeedName3"), "Bob");
    EXPECT_EQ(Stored("SpeedPhone3"), "555 0100");
    // The model's own copy has to follow the store, as the faces are made from it.
    EXPECT_EQ(model.At(3).phone, "555 0100");

    EXPECT_TRUE(model.SetShowPhone(true));
    EXPECT_EQ(Stored("SpeedDialShowPhone"), "1");
    EXPECT_TRUE(model.SetShowPhone(false));
    EXPECT_EQ(Stored("SpeedDialShowPhone"), "0");

    // The number dialled is read afresh from the settings.
    Set("SpeedPhone0", "200");
    // The model loaded "100", yet the "200" written since then is what gets dialled. A row that
    // does not exist gives an empty number.
    EXPECT_EQ(model.NumberToDial(0), "200");
    EXPECT_EQ(model.NumberToDial(-1), "");
}

TEST(SpeedDialColourTest, LightTextsGetADarkPlainButton) {
    // Names are compared exactly, case included, which is why "White" is light and "white" is not.
    struct Case {
        const char* colour;
        bool light;
    } cases[] = {{"White", true},    {"Yellow", true}, {"Cyan", true},  {"Orange", true},
                 {"Green", true},    {"Black", false}, {"Blue", false}, {"Red", false},
                 {"Magenta", false}, {"white", false}};  // unknown names are black
    for (const auto& c : cases)
        EXPECT_EQ(CSpeedDialModel::IsLightText(c.colour), c.light) << c.colour;
}

// ---- Skins ----

TEST(SkinsModelTest, LanguageShownText) {
    // Each underscore turns into a blank and an opening bracket, and one closing bracket is added
    // at the end if there was any. "French_France" has one underscore; "English_United_States" has
    // two and so shows two opening brackets. A name without underscores is shown as it is.
    struct Case {
        const char* folder;
        const char* shown;
    } cases[] = {
        {"French_France", "French (France)"},
        {"English_United_States", "English (United (States)"},
        {"Deutsch", "Deutsch"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(CSkinsModel::LanguageShown(c.folder), c.shown);
}

TEST(SkinsModelTest, ColoursByExactStoredName) {
    // The index is the colour's place in the model's fixed list. -1 means no match, which covers
    // another spelling, an unknown colour and an empty setting.
    struct Case {
        const char* stored;
        int index;
    } cases[] = {{"Black", 0}, {"Orange", 5},  {"Red", 6}, {"White", 8},
                 {"red", -1},  {"Purple", -1}, {"", -1}};
    for (const auto& c : cases) EXPECT_EQ(CSkinsModel::ColourIndex(c.stored), c.index) << c.stored;
}

class SkinsFoldersTest : public ::testing::Test {
protected:
    // mkdir makes one level only, so "Skins" and "Locale" have to exist before the folders inside
    // them.
    void Folder(const std::string& path) { ASSERT_EQ(mkdir(home.File(path).c_str(), 0700), 0); }
    void SetUp() override {
        Folder("Skins");
        Folder("Locale");
        // Besides good names there are ones to be left out: "a b" and "bad name" contain a blank,
        // and "Other" lacks the ZARNSkin_ prefix. Blue and BlueSky share a beginning, which the
        // exact lookup needs.
        for (const char* f :
             {"Skins/ZARNSkin_Carbon", "Skins/ZARNSkin_Blue", "Skins/ZARNSkin_BlueSky",
              "Skins/ZARNSkin_a b", "Skins/Other", "Locale/French_France",
              "Locale/English_United_States", "Locale/English", "Locale/bad name"})
            Folder(f);
        // The name would fit a skin and only its being a plain file rules it out.
        ASSERT_TRUE(zarn::testsupport::WriteFile(home.File("Skins/ZARNSkin_File"), "x"));
        ASSERT_TRUE(zarn::testsupport::WriteFile(home.File("Locale/readme.txt"), "x"));
    }
    CSkinsModel Model(CSkinChoice current) {
        return CSkinsModel(std::move(current), home.File("Skins"), home.File("Locale"));
    }
    TempHome home;
};

// Reduces the items to their stored names so that a whole list can be compared at once.
std::vector<std::string> Names(const std::vector<CSkinsModel::Item>& items) {
    std::vector<std::string> names;
    for (const auto& i : items) names.push_back(i.name);
    return names;
}

TEST_F(SkinsFoldersTest, ListsPlainFolderNamesSortedWithTheirStoredNames) {
    CSkinsModel model = Model({"Blue", "White", "White", "English_United_States"});
    // "Default" has no folder here: the model adds it and sorts it in with the rest, which puts it
    // at index 3. The prefix is cut from the others.
    EXPECT_EQ(Names(model.Skins()),
              (std::vector<std::string>{"Blue", "BlueSky", "Carbon", "Default"}));
    EXPECT_EQ(Names(model.Languages()),
              (std::vector<std::string>{"English", "English_United_States", "French_France"}));
    // An item carries two texts, the stored folder name for the settings and the shown one for the
    // list.
    EXPECT_EQ(model.Languages()[1].shown, "English (United (States)");
    // Exact names: "Blue" is not taken for "BlueSky", nor a case variant.
    struct Case {
        const char* name;
        int index;
    } cases[] = {{"Blue", 0}, {"BlueSky", 1}, {"blue", -1}, {"Blu", -1}, {"Default", 3}};
    for (const auto& c : cases) EXPECT_EQ(CSkinsModel::IndexOf(model.Skins(), c.name), c.index);
    EXPECT_EQ(CSkinsModel::IndexOf(model.Languages(), "English"), 0);
    EXPECT_EQ(CSkinsModel::IndexOf(model.Languages(), "English_United_States"), 1);
}

TEST_F(SkinsFoldersTest, NoFoldersLeaveDefaultOnly) {
    // Folders that do not exist are no error. The current "Skin5" has no folder either and is not
    // added to the list.
    CSkinsModel model({"Skin5", "White", "White", "English"}, home.File("none"), home.File("none"));
    EXPECT_EQ(Names(model.Skins()), (std::vector<std::string>{"Default"}));
    EXPECT_TRUE(model.Languages().empty());
}

// Choices are kept beside the current setting: Result() merges them, replacing only the fields
// that were chosen, and Current() stays as it was so that the caller can compare the two.
TEST_F(SkinsFoldersTest, ResultIsTheCurrentChoiceUntilTheUserChooses) {
    const CSkinChoice current{"Blue", "White", "Black", "English_United_States"};
    CSkinsModel model = Model(current);
    EXPECT_EQ(model.Result(), current);
    model.ChooseDpColor("Red");
    model.ChooseLanguage("French_France");
    EXPECT_EQ(model.Result(), (CSkinChoice{"Blue", "White", "Red", "French_France"}));
    EXPECT_EQ(model.Current(), current);
}

// ---- Hot keys ----

constexpr int kSend = 3, kHold = 0;  // table rows

class HotkeysTest : public ::testing::Test {
protected:
    // Starts with nothing bound. The commit function stands in for the settings: it counts the
    // calls, notes what it was given and returns the codes unchanged, as settings that kept
    // everything would. It captures the fixture, so the model must not outlive the test.
    CHotkeysModel Model(const std::string& mark = "") {
        return CHotkeysModel({}, mark,
                             [this](const CHotkeysModel::Codes& codes, const std::string& m) {
                                 ++commits;
                                 committed = codes;
                                 committedMark = m;
                                 return codes;
                             });
    }
    int commits = 0;
    CHotkeysModel::Codes committed{};
    std::string committedMark = "<none>";
};

// For the device's fixed buttons the code is the hexadecimal digits read as a decimal number, 0x72
// giving 72. The application buttons 0xC1 to 0xC7 give 1 to 7, and 0xC0 and 0xC8 lie just outside
// that range. A capture that is not accepted returns false and commits nothing.
TEST_F(HotkeysTest, CaptureBindsOnlyADeviceButtonToAChosenFunction) {
    struct Case {
        int function;
        uint32_t virtualKey;
        int code;           // 0: nothing happens
        const char* shown;  // in the list
    } cases[] = {
        {-1, 0x72, 0, ""},     // the prompt is chosen
        {kSend, 0x41, 0, ""},  // no device button
        {kSend, 0x72, 72, "Button Answer"},
        {kSend, 0x73, 73, "Button Hangup"},
        {kSend, 0x91, 91, "Button Scan"},
        {kSend, 0xC1, 1, "Button 1"},  // application buttons
        {kSend, 0xC4, 4, "Button 4"},
        {kSend, 0xC7, 7, "Button 7"},
        {kSend, 0xC0, 0, ""},
        {kSend, 0xC8, 0, ""},
        {kSend, 0x70, 0, ""},
        {9, 0x72, 0, ""},  // beyond the table
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.virtualKey);
        // The counter belongs to the fixture and would otherwise add up over the cases.
        commits = 0;
        CHotkeysModel model = Model();
        EXPECT_EQ(model.Capture(c.function, c.virtualKey), c.code != 0);
        EXPECT_EQ(commits, c.code != 0 ? 1 : 0);
        // After a refused capture, committed still holds the codes of an earlier case, so there is
        // nothing to compare.
        if (c.code == 0) continue;
        EXPECT_EQ(committed[kSend], c.code);
        EXPECT_EQ(committedMark, "1");
        // Rows() lists only functions that have a button, so one capture makes one row.
        ASSERT_EQ(model.Rows().size(), 1u);
        EXPECT_EQ(model.Rows()[0].function, kSend);
        EXPECT_EQ(CHotkeysModel::ButtonText(model.Rows()[0].code, "Button"), c.shown);
    }
}

// A function has one button, so 0xC2 replaces the 72 of Send, but one button may serve two
// functions. Rows follow the order of the table and not that of capture: Hold was bound last and
// still comes first.
TEST_F(HotkeysTest, ASecondButtonReplacesTheFirstAndButtonsMayBeShared) {
    CHotkeysModel model = Model();
    model.Capture(kSend, 0x72);
    model.Capture(kSend, 0xC2);
    model.Capture(kHold, 0xC2);
    ASSERT_EQ(model.Rows().size(), 2u);
    EXPECT_EQ(model.Rows()[0].function, kHold);
    EXPECT_EQ(model.Rows()[1].function, kSend);
    EXPECT_EQ(model.CodesNow()[kSend], 2);
    EXPECT_EQ(model.CodesNow()[kHold], 2);
}

// CanClear depends on whether anything is bound, CanRestore on the mark that says the user has
// changed the mapping. That is why clearing every row still leaves something to restore.
TEST_F(HotkeysTest, ClearingAndRestoring) {
    CHotkeysModel model = Model();
    EXPECT_FALSE(model.CanClear());
    EXPECT_FALSE(model.CanRestore());
    model.Capture(kHold, 0xC1);
    model.Capture(kSend, 0x72);

    commits = 0;
    EXPECT_FALSE(model.ClearRow(-1));  // no row chosen
    // Two functions are bound, so the rows are 0 and 1, and 2 is the first past the end. ClearRow
    // takes the place in the list and not the function's index: row 1 is Send, whose index is 3.
    EXPECT_FALSE(model.ClearRow(2));
    EXPECT_EQ(commits, 0);
    EXPECT_TRUE(model.ClearRow(1));  // Send
    EXPECT_EQ(model.CodesNow()[kSend], 0);
    EXPECT_EQ(model.CodesNow()[kHold], 1);

    model.ClearAll();
    EXPECT_TRUE(model.Rows().empty());
    EXPECT_FALSE(model.CanClear());
    EXPECT_TRUE(model.CanRestore());  // the mark stays set

    // Commits an empty mark, which turns CanRestore off again.
    model.RestoreDefault();
    EXPECT_EQ(committedMark, "");
    EXPECT_FALSE(model.CanRestore());
    EXPECT_FALSE(model.CanClear());
}

TEST(HotkeysTextTest, ButtonTexts) {
    struct Case {
        int code;
        const char* text;
    } cases[] = {{1, "Button 1"},
                 {7, "Button 7"},
                 {72, "Button Answer"},
                 {73, "Button Hangup"},
                 {91, "Button Scan"}};
    // The second argument is the word put in front, so a caller can pass a translated one.
    for (const auto& c : cases) EXPECT_EQ(CHotkeysModel::ButtonText(c.code, "Button"), c.text);
    auto names = CHotkeysModel::FunctionNames();
    // Asserted before the names are indexed, and it ties their number to the size of the table.
    ASSERT_EQ(names.size(), kHotKeyFunctions);
    EXPECT_EQ(names[kSend], "Send");
    EXPECT_EQ(names[kHold], "Hold/Unhold");
}

using HotkeysSettingsTest = StoreTest;

TEST_F(HotkeysSettingsTest, EveryChangeIsSavedAndReadBack) {
    ISettingsHost host;
    CSettings settings(host, store);
    // Fills the table from this test's store before the model is built from it.
    settings.LoadHotKeys();
    CHotkeysModel model = CHotkeysModel::FromTable(settings);
    EXPECT_TRUE(model.Capture(kSend, 0x72));
    EXPECT_EQ(Stored("HotKey_Send"), "72");
    // A save writes all functions, so one without a button is stored as an empty text and is not
    // left missing.
    EXPECT_EQ(Stored("HotKey_Hold"), "");
    EXPECT_EQ(Stored("HotKey_MappingUserDefined"), "1");
    EXPECT_EQ(HotKeyFunctionTable[kSend].m_nKeyCode, 72);

    // What the model holds is what the settings hold after the read-back.
    Set("HotKey_Hold", "5");  // written behind the dialog's back: not the model's
    // Binding Send writes Hold too, from the model, which has no button for it. The "5" is
    // therefore overwritten with an empty text.
    model.Capture(kSend, 0xC3);
    EXPECT_EQ(Stored("HotKey_Send"), "3");
    EXPECT_EQ(Stored("HotKey_Hold"), "");

    model.RestoreDefault();
    EXPECT_EQ(Stored("HotKey_Send"), "");
    EXPECT_EQ(Stored("HotKey_MappingUserDefined"), "");
    // The frame keeps its own copy of the mark, which must be emptied along with the stored one.
    EXPECT_EQ(settings.Frame()->m_sHotKeyMappingUserDefined, "");
    EXPECT_EQ(HotKeyFunctionTable[kSend].m_nKeyCode, 0);
}

// ---- Statistics ----

class FakeSource : public IStatisticsSource {
public:
    std::string LocalIpAddress() override { return ip; }
    std::optional<CWifiFacts> Wifi() override { return wifi; }
    std::optional<CStationFacts> Station() override { return station; }
    std::optional<CCallFacts> Call() override { return call; }
    std::string ip = "192.0.2.10";
    std::optional<CWifiFacts> wifi;
    std::optional<CStationFacts> station;
    std::optional<CCallFacts> call;
};

// Without a station the MAC is the one handed to the model; with one, the station's own MAC and
// its host and port are shown. A device type that is missing falls back to "7960", but one stored
// as empty stays empty.
TEST(StatisticsModelTest, StartFields) {
    struct Case {
        bool station;
        bool wifi;
        std::optional<std::string> deviceType;
        const char* mac;
        const char* callManager;
        const char* ip;
        const char* network;
        const char* type;
    } cases[] = {
        {false, false, std::nullopt, "00AABBCCDDEE", "", "192.0.2.10", "", "7960"},
        {true, false, "7970", "001122334455", "cm.example.test:2000", "192.0.2.10", "", "7970"},
        {true, true, "", "001122334455", "cm.example.test:2000", "192.0.2.10", "Office  (-61 dBm)",
         ""},
    };
    for (const auto& c : cases) {
        FakeSource source;
        if (c.station) source.station = CStationFacts{"001122334455", "cm.example.test", 2000};
        if (c.wifi) source.wifi = CWifiFacts{"Office", -61};
        CStatisticsModel model(source, "00AABBCCDDEE", c.deviceType);
        CStatisticsFields f = model.Start();
        EXPECT_EQ(f.mac, c.mac);
        EXPECT_EQ(f.callManager, c.callManager);
        EXPECT_EQ(f.ipAddress, c.ip);
        EXPECT_EQ(f.network, c.network);
        EXPECT_EQ(f.phoneType, c.type);
        EXPECT_EQ(f.callStats, "Not Connected");
    }
}

// The model asks the source again at every Refresh, so setting or resetting call is enough to
// begin or end one.
TEST(StatisticsModelTest, RefreshFollowsTheCall) {
    FakeSource source;
    CStatisticsModel model(source, "00AABBCCDDEE", std::nullopt);
    CStatisticsFields f = model.Start();
    // The byte counts are too large for 32 bits, 5000000000 for an unsigned number and 3000000000
    // for a signed one, so a counter narrowed on the way would print wrongly.
    source.call = CCallFacts{
        "198.51.100.4", 16384, 20000, 5'000'000'000ull, 3'000'000'000ull, 1200, 4, 2, 1, 3};
    model.Refresh(f);
    EXPECT_EQ(f.callStats,
              "Sending To 198.51.100.4 : 16384\nRX From: 198.51.100.4 : 20000\n"
              "Bytes Received: 5000000000\nBytes Sent: 3000000000\n"
              "Packets RX: 1200\tAverage Jitter: 4\nDropped: 2\tOut of Order: 1\nMissed 3");
    source.call.reset();
    model.Refresh(f);
    EXPECT_EQ(f.callStats, "Not Connected");
}

// The first argument says whether the probe was answered at all, and it has to be looked at before
// the result: the same empty result reads "Not behind NAT." when answered and as a failure when
// not.
TEST(StatisticsModelTest, ProbeTexts) {
    NatProbeResult behind{true, "203.0.113.9", 40000};
    NatProbeResult open{};
    EXPECT_EQ(CStatisticsModel::ProbeText(true, behind),
              "Behind NAT.\nPublic address: 203.0.113.9 : 40000");
    EXPECT_EQ(CStatisticsModel::ProbeText(true, open), "Not behind NAT.");
    // An unanswered probe is a failure, never an empty result.
    std::string failed = CStatisticsModel::ProbeText(false, open);
    EXPECT_NE(failed.find("failed"), std::string::npos);
}

TEST(StatisticsModelTest, FreeUdpPortCanBeBound) {
    int port = CStatisticsModel::FreeUdpPort();
    // Zero has to be ruled out: bind would then pick any free port and the check below would prove
    // nothing. The upper limit keeps the cast to 16 bits from changing the number.
    ASSERT_GT(port, 0);
    ASSERT_LE(port, 65535);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    // Succeeds only if FreeUdpPort has let go of the port again, so that the caller can open its
    // own socket on it.
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    close(fd);
}

}  // namespace
