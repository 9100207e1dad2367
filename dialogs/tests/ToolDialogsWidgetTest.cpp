// The About, speed dial, skins, hot keys and statistics dialogs on the
// offscreen platform, with a screenshot of each.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <cstdlib>

#include "AboutDlg.h"
#include "HotkeysDlg.h"
#include "OffscreenApp.h"
#include "ProductStoreFixture.h"
#include "RegistryStore.h"
#include "SkinsDlg.h"
#include "SpeedDialDlg.h"
#include "StatisticsDlg.h"
#include "TempHome.h"
#include "ZarnApp.h"

using zarn::platform::RegistryStore;
using zarn::platform::RegRoot;
using zarn::testsupport::TempHome;

namespace {

// One application for the whole program, on the offscreen platform, in English.
const auto* const kQt =
    ::testing::AddGlobalTestEnvironment(new zarn::testsupport::OffscreenQtEnvironment(
        [] { theApp.Strings().LoadLanguage("English_United_States"); }));

// Drains the event queue after show() so that layout and painting are done before grab() copies
// the pixels. The folder is made first because save() creates none. A failed save marks the test
// as failed but lets the remaining checks run, and the dialog stays visible afterwards.
void Screenshot(QWidget& dlg, const QString& name) {
    dlg.show();
    QApplication::processEvents();
    QString dir = QStringLiteral(ZARN_BINARY_DIR "/screenshots/dialogs");
    QDir().mkpath(dir);
    EXPECT_TRUE(dlg.grab().save(dir + "/" + name + ".png"));
}

TEST(AboutDlgTest, ShowsVersionInformationAndAddress) {
    CAboutDlg dlg(MakeAboutTexts({"2.1.0.5", "Ann Smith", "ThinkBox 7", 6, 1, 42,
                                  theApp.GetString("idDlgAboutIPAddress"), "192.0.2.7"}));
    EXPECT_EQ(dlg.windowTitle(), "About Marvoline");
    EXPECT_EQ(dlg.VersionLabel()->text(), "Marvoline v. 2.1.0.5 (SCCP)");
    EXPECT_TRUE(dlg.Information()->isReadOnly());
    EXPECT_TRUE(dlg.Information()->toPlainText().contains("Device: ThinkBox 7"));
    EXPECT_EQ(dlg.AddressLabel()->text(), "IP Address: 192.0.2.7");
    Screenshot(dlg, "About");
}

using SpeedDialDlgTest = StoreTest;

TEST_F(SpeedDialDlgTest, ButtonsShowTheEntriesAndATapHandsBackTheNumber) {
    Set("SpeedDialShowPhone", "1");
    Set("SpeedName0", "Reception");
    Set("SpeedPhone0", "2000");
    Set("SpeedName1", "Help\\nDesk");
    Set("SpeedPhone1", "2100");
    // A name without a number: button 6 has nothing to dial, so it must come up disabled.
    Set("SpeedName6", "No number");
    CSpeedDialModel model(store);
    model.Load();
    CSpeedDialDlg dlg(std::move(model), "NoSuchSkin", "Orange");
    EXPECT_EQ(dlg.Button(0)->text(), "Reception\n2000");
    // This name brings its own line break, so the number is left off even though
    // SpeedDialShowPhone is 1; button 0, with a one-line name, shows both.
    EXPECT_EQ(dlg.Button(1)->text(), "Help\nDesk");
    EXPECT_TRUE(dlg.Button(0)->isEnabled());
    EXPECT_FALSE(dlg.Button(6)->isEnabled());
    // The colour name given to the constructor reaches the style sheet as RGB values, also for a
    // skin that has no folder.
    EXPECT_TRUE(dlg.Button(0)->styleSheet().contains("rgb(255,200,0)"));
    Screenshot(dlg, "SpeedDial");

    Set("SpeedPhone1", "2199");  // the number is read when the button is tapped
    dlg.Button(1)->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.Number(), "2199");
}

TEST_F(SpeedDialDlgTest, TheSkinsImagesAreUsed) {
    // A skin of our own below a resource folder of the test's.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(home.File("res/Skins/ZARNSkin_Test"))));
    // The checks look only for the file name in the style sheet; size and colour of the two images
    // matter to the screenshot alone.
    QImage face(60, 30, QImage::Format_RGB32);
    face.fill(QColor(40, 40, 90));
    ASSERT_TRUE(
        face.save(QString::fromStdString(home.File("res/Skins/ZARNSkin_Test/dialpad.png"))));
    QImage background(60, 60, QImage::Format_RGB32);
    background.fill(QColor(20, 20, 40));
    ASSERT_TRUE(background.save(
        QString::fromStdString(home.File("res/Skins/ZARNSkin_Test/background.png"))));
    // Must be set before the dialog is constructed and is cleared right after, so that later tests
    // in this process do not look in this test's folder. No ASSERT may come between the two calls,
    // since its early return would leave the variable set.
    setenv("ZARN_RESOURCES", home.File("res").c_str(), 1);
    Set("SpeedName0", "Reception");
    Set("SpeedPhone0", "2000");
    Set("SpeedName5", "Lab");
    Set("SpeedPhone5", "3000");
    CSpeedDialModel model(store);
    model.Load();
    CSpeedDialDlg dlg(std::move(model), "Test", "White");
    unsetenv("ZARN_RESOURCES");
    EXPECT_TRUE(dlg.Button(0)->styleSheet().contains("dialpad.png"));
    EXPECT_TRUE(dlg.Button(0)->styleSheet().contains("rgb(255,255,255)"));
    Screenshot(dlg, "SpeedDialSkinned");
}

TEST_F(SpeedDialDlgTest, EditorStoresUserEditsOnly) {
    Set("SpeedName2", "Lab");
    Set("SpeedPhone2", "3000");
    CSpeedDialModel model(store);
    model.Load();
    CSpeedDialEditDlg editor(model);
    ASSERT_EQ(editor.List()->topLevelItemCount(), CSpeedDialModel::kSlots);
    // Rows count from 0 but are labelled from 1, with a leading space before a single digit: row 2
    // reads " 3".
    EXPECT_EQ(editor.List()->topLevelItem(2)->text(0), " 3");
    EXPECT_EQ(editor.List()->topLevelItem(2)->text(1), "Lab");
    EXPECT_FALSE(editor.ShowPhoneBox()->isChecked());
    editor.show();

    // Typing with no row chosen stores nothing.
    QTest::keyClicks(editor.NameEdit(), "X");
    EXPECT_EQ(Stored("SpeedName0"), "<none>");

    // Choosing a row fills the edits without storing anything.
    store->DeleteValue(RegRoot::CurrentUser, kProduct, "SpeedName2");
    editor.List()->setCurrentItem(editor.List()->topLevelItem(2));
    EXPECT_EQ(editor.NameEdit()->text(), "Lab");
    EXPECT_EQ(editor.PhoneEdit()->text(), "3000");
    // The name was deleted from the store after Load(), so the edit's "Lab" comes from the model's
    // memory. Had choosing the row written anything back, the value would exist again here.
    EXPECT_EQ(Stored("SpeedName2"), "<none>");

    // The key is appended to the "3000" already in the edit, giving "30001". One edit stores the
    // whole entry, which is why the deleted name comes back as "Lab" too.
    QTest::keyClicks(editor.PhoneEdit(), "1");
    EXPECT_EQ(Stored("SpeedName2"), "Lab");
    EXPECT_EQ(Stored("SpeedPhone2"), "30001");
    EXPECT_EQ(editor.List()->topLevelItem(2)->text(2), "30001");

    editor.ShowPhoneBox()->click();
    EXPECT_EQ(Stored("SpeedDialShowPhone"), "1");
    Screenshot(editor, "SpeedDialEdit");
}

class SkinsDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdir makes one level at a time, so each parent must stand before its children. Blue and
        // BlueSky share a prefix on purpose: preselection has to match the whole name.
        for (const char* f :
             {"Skins", "Locale", "Skins/ZARNSkin_Blue", "Skins/ZARNSkin_BlueSky",
              "Skins/ZARNSkin_Skin5", "Locale/English_United_States", "Locale/French_France"})
            ASSERT_EQ(mkdir(home.File(f).c_str(), 0700), 0);
    }
    // The stored names go in as skin, other colour, dialpad colour and language; swapping the two
    // colours would still compile.
    CSkinsModel Model() {
        return CSkinsModel({"Blue", "White", "Black", "English_United_States"}, home.File("Skins"),
                           home.File("Locale"));
    }
    TempHome home;
};

TEST_F(SkinsDlgTest, ListsArePreselectedAndOkHandsBackTheStoredNames) {
    CSkinsDlg dlg(Model());
    // Three skin folders give four entries, so the list holds one that does not come from the
    // fixture's folders.
    ASSERT_EQ(dlg.SkinList()->count(), 4);
    EXPECT_EQ(dlg.SkinList()->currentText(), "Blue");  // not BlueSky
    EXPECT_EQ(dlg.DialpadColourList()->count(), 9);
    EXPECT_EQ(dlg.DialpadColourList()->currentText(), "Black");
    EXPECT_EQ(dlg.OtherColourList()->currentText(), "White");
    EXPECT_EQ(dlg.LanguageList()->currentText(), "English (United (States)");
    Screenshot(dlg, "Skins");

    // Qt sends activated() only for a choice made by the user, not for setCurrentIndex(), so the
    // test emits it by hand after moving the index. Index 6 is "Red".
    dlg.DialpadColourList()->setCurrentIndex(6);
    emit dlg.DialpadColourList()->activated(6);
    // Looks up the stored name in the item data, as the visible label is worded differently.
    // findData() gives -1 when nothing matches, which the next check stops before it is used as an
    // index.
    int french = dlg.LanguageList()->findData("French_France");
    ASSERT_GE(french, 0);
    dlg.LanguageList()->setCurrentIndex(french);
    emit dlg.LanguageList()->activated(french);
    EXPECT_EQ(dlg.Result().dpColor, "Red");
    EXPECT_EQ(dlg.Result().language, "French_France");
    EXPECT_EQ(dlg.Result().skin, "Blue");
}

TEST_F(SkinsDlgTest, AnUnknownStoredColourSelectsNothing) {
    CSkinsDlg dlg(CSkinsModel({"Skin5", "Purple", "White", "English_United_States"},
                              home.File("Skins"), home.File("Locale")));
    EXPECT_EQ(dlg.OtherColourList()->currentIndex(), -1);
    EXPECT_EQ(dlg.Result().fnColor, "Purple");  // untouched: kept as it was
}

// The view hands the dialog each device button press as WM_HOTKEY.
TEST(HotkeysDlgTest, PressingADeviceButtonBindsTheChosenFunction) {
    int commits = 0;
    // Stands in for the code that applies a binding: it accepts the codes unchanged and counts the
    // calls, so an ignored key press shows as a count that did not move.
    CHotkeysModel model({}, "", [&](const CHotkeysModel::Codes& codes, const std::string&) {
        ++commits;
        return codes;
    });
    CHotkeysDlg dlg(std::move(model));
    // Entry 0 is the prompt, so list index n stands for function n - 1: Send at index 4 is
    // CodesNow()[3] below.
    ASSERT_EQ(dlg.FunctionList()->count(), 1 + static_cast<int>(kHotKeyFunctions));
    EXPECT_EQ(dlg.BindingList()->topLevelItemCount(), 0);
    EXPECT_FALSE(dlg.ClearAllButton()->isEnabled());
    EXPECT_FALSE(dlg.RestoreButton()->isEnabled());
    dlg.show();
    QApplication::processEvents();

    // The second argument is laid out like the lParam of WM_HOTKEY: the key in the high word,
    // modifiers in the low one. 0x0072 is 114, the same key as the first argument.
    dlg.OnHotKey(114, 0x00720000);  // Talk while the prompt is chosen
    EXPECT_EQ(commits, 0);
    dlg.FunctionList()->setCurrentIndex(4);  // Send
    dlg.OnHotKey(0x41, 0x00410000);          // no device button
    EXPECT_EQ(commits, 0);
    dlg.OnHotKey(114, 0x00720000);  // Talk
    ASSERT_EQ(dlg.BindingList()->topLevelItemCount(), 1);
    EXPECT_EQ(dlg.BindingList()->topLevelItem(0)->text(0), "Send");
    EXPECT_EQ(dlg.BindingList()->topLevelItem(0)->text(1), "Button Answer");
    // The model keeps its own code for the button, 72, and not the key number 114 that came in.
    EXPECT_EQ(dlg.Model().CodesNow()[3], 72);
    EXPECT_TRUE(dlg.RestoreButton()->isEnabled());
    dlg.FunctionList()->setCurrentIndex(1);  // Hold/Unhold
    dlg.OnHotKey(115, 0x00730000);           // End
    ASSERT_EQ(dlg.BindingList()->topLevelItemCount(), 2);
    Screenshot(dlg, "Hotkeys");

    dlg.ClearSelectedButton()->click();  // no row chosen
    EXPECT_EQ(dlg.BindingList()->topLevelItemCount(), 2);
    // Rows follow the order of the functions, not of binding: Hold/Unhold was bound last but is
    // row 0, so row 1 is Send.
    dlg.BindingList()->setCurrentItem(dlg.BindingList()->topLevelItem(1));
    dlg.ClearSelectedButton()->click();
    ASSERT_EQ(dlg.BindingList()->topLevelItemCount(), 1);
    EXPECT_EQ(dlg.BindingList()->topLevelItem(0)->text(0), "Hold/Unhold");
    // The model began with no bindings, so restoring removes the remaining row and leaves nothing
    // further to restore.
    dlg.RestoreButton()->click();
    EXPECT_EQ(dlg.BindingList()->topLevelItemCount(), 0);
    EXPECT_FALSE(dlg.RestoreButton()->isEnabled());
    EXPECT_FALSE(dlg.ClearSelectedButton()->isEnabled());
}

class FakeSource : public IStatisticsSource {
public:
    std::string LocalIpAddress() override { return "192.0.2.10"; }
    std::optional<CWifiFacts> Wifi() override { return CWifiFacts{"Office", -61}; }
    std::optional<CStationFacts> Station() override {
        // This device name differs from the address passed to the model, so the MAC field shows
        // which of the two wins: the station's.
        return CStationFacts{"001122334455", "cm.example.test", 2000};
    }
    std::optional<CCallFacts> Call() override {
        // Both byte counts exceed 32 bits. Cut to 32 bits, 5000000000 would show as 705032704.
        return CCallFacts{
            "198.51.100.4", 16384, 20000, 5'000'000'000ull, 3'000'000'000ull, 1200, 4, 2, 1, 3};
    }
};

TEST(StatisticsDlgTest, FieldsAndAFailedProbe) {
    FakeSource source;
    // Atomic so that the callback may run on another thread than the checks. It and the source are
    // declared before the dialog and therefore outlive it.
    std::atomic<int> probedPort{0};
    CStatisticsDlg dlg(CStatisticsModel(source, "00AABBCCDDEE", std::nullopt),
                       [&](int port, NatProbeResult&) {
                           probedPort = port;
                           return false;
                       });
    EXPECT_EQ(dlg.IpField()->text(), "192.0.2.10");
    EXPECT_EQ(dlg.NetworkField()->text(), "Office  (-61 dBm)");
    EXPECT_EQ(dlg.MacField()->text(), "001122334455");
    EXPECT_EQ(dlg.CallManagerField()->text(), "cm.example.test:2000");
    // No phone type was passed in, so the field falls back to 7960; the next test passes 7970 and
    // gets it back.
    EXPECT_EQ(dlg.PhoneTypeField()->text(), "7960");
    EXPECT_TRUE(dlg.CallStats()->toPlainText().contains("Bytes Received: 5000000000"));
    Screenshot(dlg, "Statistics");

    // Connected before the probe starts, so that no signal can be missed.
    QSignalSpy finished(&dlg, &CStatisticsDlg::probeFinished);
    ASSERT_TRUE(dlg.StartProbe());
    EXPECT_FALSE(dlg.StartProbe());  // one at a time
    // Runs the event loop until the signal arrives, for at most 30 seconds. The signal has to come
    // during this wait: one sent from inside StartProbe() would not count.
    ASSERT_TRUE(finished.wait(30000));
    // The variable starts at 0, so a positive port also proves that the callback ran.
    EXPECT_GT(probedPort.load(), 0);
    EXPECT_NE(probedPort.load(), 1600);
    ASSERT_NE(dlg.ProbeBox(), nullptr);
    EXPECT_TRUE(dlg.ProbeBox()->text().contains("failed"));
    EXPECT_TRUE(dlg.ProbeButton()->isEnabled());
}

TEST(StatisticsDlgTest, WithoutAProbeTheTestIsDisabled) {
    FakeSource source;
    CStatisticsDlg dlg(CStatisticsModel(source, "00AABBCCDDEE", "7970"), nullptr);
    EXPECT_FALSE(dlg.ProbeButton()->isEnabled());
    // With no callback the call itself must refuse, not just the disabled button.
    EXPECT_FALSE(dlg.StartProbe());
    EXPECT_EQ(dlg.PhoneTypeField()->text(), "7970");
}

}  // namespace
