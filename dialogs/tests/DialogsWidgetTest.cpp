/*
 * Drives the call log, dialing rules, options, profiles and administrator login dialogs as a user
 * would, on Qt's offscreen platform. Each test builds a model from temporary files or a hand-made
 * form, passes it to the dialog, works the controls and then reads the result code and the model
 * or value handed back. The dialogs edit their own copy, so the tests separate what a dialog holds
 * from what reaches the store. Where a dialog listens for a user's choice in a combo box, the test
 * emits activated() itself, because setting the index from code does not.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <cstdlib>

#include "AdminLoginDlg.h"
#include "CallLogDlg.h"
#include "DialingRulesDlg.h"
#include "DialogsFixtures.h"
#include "OffscreenApp.h"
#include "OptionsDlg.h"
#include "ProfilesDlg.h"
#include "SecretBox.h"
#include "TempHome.h"
#include "ZarnApp.h"

using namespace dialogs_test;
using zarn::platform::RegistryStore;
using zarn::testsupport::TempHome;
using zarn::testsupport::WriteFile;

namespace {

// One application for the whole program, on the offscreen platform, in English.
const auto* const kQt =
    ::testing::AddGlobalTestEnvironment(new zarn::testsupport::OffscreenQtEnvironment(
        [] { theApp.Strings().LoadLanguage("English_United_States"); }));

// Shows the dialog, lets it lay out and saves what it looks like.
void Screenshot(QDialog& dlg, const QString& name) {
    // The dialog stays open after the picture is taken, and tests that check isVisible() later
    // rely on that. Processing events lets the layout finish before grab().
    dlg.show();
    QApplication::processEvents();
    QString dir = QStringLiteral(ZARN_BINARY_DIR "/screenshots/dialogs");
    // Saving a picture does not create folders, so the path is made first; mkpath also succeeds
    // when it already exists.
    QDir().mkpath(dir);
    EXPECT_TRUE(dlg.grab().save(dir + "/" + name + ".png"));
}

TEST(CallLogDlgTest, ListsFiltersAndHandsBackTheWholeNumber) {
    TempHome home;
    std::string path = home.File("CallLog.txt");
    ASSERT_TRUE(WriteFile(path, CallLogText()));
    CCallLogDlg dlg{CCallLogModel(path)};

    ASSERT_EQ(dlg.FilterList()->count(), CCallLogModel::kFilterCount);
    EXPECT_EQ(dlg.FilterList()->itemText(0).toStdString(), "All Calls");
    ASSERT_EQ(dlg.CallList()->topLevelItemCount(), 6);
    EXPECT_EQ(dlg.CallList()->topLevelItem(0)->text(1).toStdString(), "4242");
    Screenshot(dlg, "CallLog");
    // The columns have to fit the visible area, or the list would need sideways scrolling. The
    // widths mean something here because Screenshot() has already laid the dialog out.
    int used = 0;
    for (int i = 0; i < 4; ++i) used += dlg.CallList()->columnWidth(i);
    EXPECT_LE(used, dlg.CallList()->viewport()->width());

    // Changing the index is enough to refill this list; no activated() is needed.
    dlg.FilterList()->setCurrentIndex(4);  // missed calls
    ASSERT_EQ(dlg.CallList()->topLevelItemCount(), 1);
    EXPECT_EQ(dlg.CallList()->topLevelItem(0)->text(1).toStdString(), "777");

    // Call without a selected row leaves the dialog open.
    dlg.FilterList()->setCurrentIndex(1);  // inbound calls
    dlg.CallButton()->click();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_TRUE(dlg.Number().empty());

    // Row 1 is the older of the two inbound calls, the one with the long number. It has to come
    // back whole, not cut to a field or column width.
    dlg.CallList()->setCurrentItem(dlg.CallList()->topLevelItem(1));
    dlg.CallButton()->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.Number(), kLongNumber);
}

TEST(CallLogDlgTest, CloseHandsBackNothing) {
    TempHome home;
    // The log is never written, so the dialog also has to open on a missing file.
    CCallLogDlg dlg{CCallLogModel(home.File("CallLog.txt"))};
    EXPECT_EQ(dlg.CallList()->topLevelItemCount(), 0);
    dlg.show();
    dlg.reject();
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_TRUE(dlg.Number().empty());
}

class DialingRulesDlgTest : public DialingRulesStoreTest {
protected:
    // The index follows the order of the model's definition: 0 is the name, 1 the country code and
    // 5 the last rule, such as "00EFG".
    std::string Value(CDialingRulesDlg& dlg, size_t i) {
        return dlg.Values()[i]->text().toStdString();
    }
};

TEST_F(DialingRulesDlgTest, ControlsFollowTheStoredChoice) {
    CDialingRulesDlg dlg(Loaded("1", "4"));
    Screenshot(dlg, "DialingRules");
    EXPECT_TRUE(dlg.FixedButton()->isChecked());
    EXPECT_TRUE(dlg.LocationList()->isEnabled());
    EXPECT_EQ(dlg.LocationList()->count(), 3);
    EXPECT_EQ(dlg.LocationList()->currentText().toStdString(), "Berlin");
    // The button names the store's current location, London, even though the fixed choice is
    // Berlin.
    EXPECT_EQ(dlg.CurrentButton()->text().toStdString(), "Use rules of current location (London)");
    EXPECT_EQ(Value(dlg, 0), "Berlin");
    EXPECT_EQ(Value(dlg, 1), "49");
    EXPECT_EQ(Value(dlg, 5), "00EFG");
    // No control-panel button on this platform.
    for (QPushButton* b : dlg.findChildren<QPushButton*>())
        EXPECT_NE(b->text().toStdString(), theApp.GetString("idDlgDialingRulesConfigure"));

    // Off blanks all six values and locks the list, matching the empty definition the model gives
    // in that mode.
    dlg.OffButton()->click();
    EXPECT_FALSE(dlg.LocationList()->isEnabled());
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(Value(dlg, i), "") << i;

    dlg.FixedButton()->click();
    // setCurrentIndex() moves the selection silently as far as activated() is concerned, so the
    // signal is sent by hand. Row 2 of the sorted list is Redmond, whose location id is 1.
    dlg.LocationList()->setCurrentIndex(2);
    emit dlg.LocationList()->activated(2);
    EXPECT_EQ(Value(dlg, 0), "Redmond");
    EXPECT_EQ(dlg.Result().LocationId(), 1);
}

TEST_F(DialingRulesDlgTest, OkHandsBackTheEditedCopyAndCancelNothing) {
    {
        // The stored id 3 is a gap in the locations. It must still be in the store after the
        // dialog was switched to the current location and cancelled.
        CDialingRulesDlg dlg(Loaded("", "3"));
        EXPECT_TRUE(dlg.OffButton()->isChecked());
        EXPECT_FALSE(dlg.LocationList()->isEnabled());
        dlg.CurrentButton()->click();
        EXPECT_EQ(Value(dlg, 0), "London");
        dlg.reject();  // the caller saves nothing
        EXPECT_EQ(Stored(*store, "sDialingRulesLocationID"), "3");
    }
    // Loaded() stores the same choice again, so the second dialog starts from the same state as
    // the first.
    CDialingRulesDlg dlg(Loaded("", "3"));
    dlg.CurrentButton()->click();
    dlg.accept();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    // The test saves the returned model as a caller would after OK. Choosing the current location
    // turns use on and empties the id, so the old "3" is gone.
    ASSERT_TRUE(dlg.Result().Save());
    EXPECT_EQ(Stored(*store, "sDialingRulesUse"), "1");
    EXPECT_EQ(Stored(*store, "sDialingRulesLocationID"), "");
}

// Options ------------------------------------------------------------------

CConfigurationForm OptionsForm() {
    // The values are picked so the page tests can recognise them: 20 and -80 are both at index 2
    // of their lists, and the MAC is the first of the two adapters given to OptionsModel().
    CConfigurationForm f;
    f.m_szMac = "00155D0A0B0C";
    f.m_bTftpUseDHCP = true;
    f.m_sTftpServer = "10.1.1.10";
    f.m_sDeviceType = "7960";
    f.m_sPublicAddress = "Not behind NAT";
    f.m_nKeepAlive = 20;
    f.m_nWifiUnregisterRSSI = -80;
    f.m_sLdapIpAddress = "ldap.example.net:389";
    f.m_sLdapBaseDN = "ou=users,o=example";
    f.m_sLdapPasswd = "secret";
    f.m_sLocalAddress = "10.0.0.1";
    return f;
}

COptionsModel OptionsModel(CConfigurationForm form = OptionsForm()) {
    LocalAddressList local;
    local.text[0] = "10.0.0.1";
    local.value[0] = 0x0a000001u;
    return COptionsModel(std::move(form), {"00155D0A0B0C", "0050569A0001"}, local,
                         "Not behind NAT");
}

TEST(OptionsDlgTest, PagesShowTheSettingsAndFollowTheEnablingRules) {
    // The empty braces stand where the NAT test passes its probe; nothing here clicks the NAT box.
    COptionsDlg dlg(OptionsModel(), {}, 20000);
    ASSERT_EQ(dlg.Tabs()->count(), 4);
    const char* pages[] = {"Network", "Directory", "Presence", "Advanced"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(dlg.Tabs()->tabText(i).toStdString(), pages[i]);
        dlg.Tabs()->setCurrentIndex(i);
        Screenshot(dlg, QString("Options") + pages[i]);
    }
    // Index 0 is the DHCP source, so the server fields are locked but still show the stored
    // address. Index 1 unlocks both of them below.
    EXPECT_EQ(dlg.TftpSource()->currentIndex(), 0);
    EXPECT_FALSE(dlg.TftpServer()->isEnabled());
    EXPECT_EQ(dlg.TftpServer()->text().toStdString(), "10.1.1.10");
    EXPECT_EQ(dlg.MacList()->count(), 2);
    EXPECT_EQ(dlg.MacList()->currentText().toStdString(), "00155D0A0B0C");
    EXPECT_EQ(dlg.DeviceType()->currentText().toStdString(), "7960");
    EXPECT_EQ(dlg.PublicAddress()->text().toStdString(), "Not behind NAT");
    // While the NAT box is clear, the address field is locked and holds the fixed text passed to
    // OptionsModel().
    EXPECT_FALSE(dlg.PublicAddress()->isEnabled());
    EXPECT_EQ(dlg.LdapServer()->text().toStdString(), "ldap.example.net:389");
    EXPECT_EQ(dlg.LdapPassword()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dlg.KeepAlive()->currentIndex(), 2);
    EXPECT_EQ(dlg.UnregisterThreshold()->currentIndex(), 2);
    // The threshold keeps its stored entry but can be changed only once the Wi-Fi box is ticked,
    // which the click at the end does.
    EXPECT_FALSE(dlg.UnregisterThreshold()->isEnabled());

    dlg.TftpSource()->setCurrentIndex(1);
    emit dlg.TftpSource()->activated(1);
    EXPECT_TRUE(dlg.TftpServer()->isEnabled());
    EXPECT_TRUE(dlg.TftpServer2()->isEnabled());
    dlg.WifiAware()->click();
    EXPECT_TRUE(dlg.UnregisterThreshold()->isEnabled());
}

TEST(OptionsDlgTest, OkHandsBackEveryPageAndRefusesABadMac) {
    COptionsDlg dlg(OptionsModel(), {}, 20000);
    dlg.show();
    dlg.TftpSource()->setCurrentIndex(1);
    emit dlg.TftpSource()->activated(1);
    dlg.TftpServer()->clear();
    // Typed key by key, so the text passes through the field's own input handling, unlike
    // setText().
    QTest::keyClicks(dlg.TftpServer(), "127.0.0.7");
    // Ten digits instead of twelve. accept() must then leave the dialog open, record a message and
    // show page 0, where the MAC list is.
    dlg.MacList()->setEditText("00155D0A0B");
    dlg.accept();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(dlg.LastRefusal().isEmpty());
    EXPECT_EQ(dlg.Tabs()->currentIndex(), 0);

    dlg.MacList()->setEditText("0050569A0001");
    dlg.accept();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    // The result has the three edits made above: source, server and MAC. Everything else must
    // equal the form that went in.
    const CConfigurationForm& r = dlg.Result();
    EXPECT_FALSE(r.m_bTftpUseDHCP);
    EXPECT_EQ(r.m_sTftpServer, "127.0.0.7");
    EXPECT_EQ(r.m_szMac, "0050569A0001");
    // Pages never opened still hand back their values.
    EXPECT_EQ(r.m_sLdapIpAddress, "ldap.example.net:389");
    EXPECT_EQ(r.m_sLdapPasswd, "secret");
    EXPECT_EQ(r.m_nKeepAlive, 20);
    EXPECT_EQ(r.m_nWifiUnregisterRSSI, -80);
    EXPECT_EQ(r.m_sLocalAddress, "10.0.0.1");
}

TEST(OptionsDlgTest, NatProbeRunsOffTheWindowsThreadAndFillsTheAddress) {
    // Declared before the dialog because the probe writes to it by reference, so it outlives the
    // dialog and anything the dialog still runs.
    std::thread::id probeThread;
    COptionsDlg dlg(
        OptionsModel(),
        [&](int port) {
            probeThread = std::this_thread::get_id();
            // A made-up answer that needs no network. Its address is what the field must show once
            // the probe is done.
            return COptionsModel::ProbeAnswer{true, true, "198.51.100.7", port + 2};
        },
        20000);
    dlg.show();
    // The spy has to exist before the click, or a quick probe could finish without being noticed.
    QSignalSpy finished(&dlg, &COptionsDlg::probeFinished);
    dlg.NatBox()->click();
    // wait() runs the event loop, which lets the result from the other thread reach the dialog. It
    // gives up after 10 seconds. probeThread is read only after this, when the probe has written
    // it.
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_NE(probeThread, std::this_thread::get_id());
    EXPECT_EQ(dlg.PublicAddress()->text().toStdString(), "198.51.100.7");
    EXPECT_TRUE(dlg.NatBox()->isEnabled());
    dlg.reject();
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_TRUE(dlg.Result().m_bBehindNAT);  // the copy; the caller drops it on Cancel

    // The box was ticked by the first click, so this one clears it. The fixed text returns at once
    // and no probe starts, even though the dialog has been closed.
    dlg.NatBox()->click();  // cleared: no probe
    EXPECT_EQ(dlg.PublicAddress()->text().toStdString(), "Not behind NAT");
    EXPECT_FALSE(dlg.ProbeRunning());
}

// Profiles -----------------------------------------------------------------

class ProfilesDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Normal and Work differ in tone and microphone level, 50 against 70, so a test can tell
        // which profile a control or a stored value came from.
        Put("Normal", {{"sRingTone", "Default"}, {"nVolumeMicrophone", "50"}});
        Put("Work", {{"sRingTone", "Chime"},
                     {"bForwardAll", "1"},
                     {"sForwardAllTo", "5550100"},
                     {"bAutoAnswer", "1"},
                     {"nAutoAnswerRings", "3"},
                     {"nVolumeMicrophone", "70"},
                     {"nVolumeRinger", "40"}});
        // This one goes under the product key itself, beside the profiles and not inside one.
        store->SetString(zarn::platform::RegRoot::CurrentUser, kProduct, "sForwardAllTo1",
                         "5550100");
    }
    void Put(const std::string& name, std::vector<std::pair<std::string, std::string>> values) {
        zarn::platform::RegPath path{"Software", "Quorel", "ZARN", "Profiles", name};
        // The key is created before the values are written into it; for a key that exists already,
        // Put() then sets the given values.
        store->CreateKey(zarn::platform::RegRoot::CurrentUser, path);
        store->SetStrings(zarn::platform::RegRoot::CurrentUser, path, values);
    }
    std::string Value(const std::string& name, const char* value) {
        return store
            ->GetString(zarn::platform::RegRoot::CurrentUser,
                        {"Software", "Quorel", "ZARN", "Profiles", name}, value)
            .value_or("<none>");
    }
    CProfilesModel Model(std::vector<std::string> tones) {
        // Work is the active profile in each model made here; the tones are the list of available
        // ring tones.
        CProfilesModel model(store, "Work", std::move(tones));
        model.Load();
        return model;
    }

    TempHome home;
    std::shared_ptr<RegistryStore> store = std::make_shared<RegistryStore>(home.File("s.db"));
};

TEST_F(ProfilesDlgTest, ShowsTheActiveProfileAndRenamesItOnOk) {
    CProfilesDlg dlg(Model({"Default", "Double", "Warble"}));
    Screenshot(dlg, "Profiles");
    EXPECT_EQ(dlg.NameBox()->count(), 2);
    EXPECT_EQ(dlg.NameBox()->currentText().toStdString(), "Work");
    EXPECT_TRUE(dlg.ForwardAll()->isChecked());
    EXPECT_EQ(dlg.Target()->currentText().toStdString(), "5550100");
    EXPECT_EQ(dlg.Rings()->value(), 3);
    EXPECT_EQ(dlg.Microphone()->value(), 70);
    EXPECT_EQ(dlg.Ringer()->value(), 40);
    EXPECT_TRUE(dlg.DeleteButton()->isEnabled());
    EXPECT_TRUE(dlg.AddButton()->isEnabled());
    // The profile's tone is listed even without its file.
    EXPECT_EQ(dlg.RingTone()->currentText().toStdString(), "Chime");

    // The slider snaps to steps of ten, to the nearest one and upwards from the middle: 44 becomes
    // 40 and 65 becomes 70.
    dlg.Ringer()->setValue(44);
    EXPECT_EQ(dlg.Ringer()->value(), 40);
    dlg.Ringer()->setValue(65);
    EXPECT_EQ(dlg.Ringer()->value(), 70);
    // With everything selected, the first typed key replaces the old name instead of adding to it.
    dlg.NameBox()->lineEdit()->selectAll();
    QTest::keyClicks(dlg.NameBox()->lineEdit(), "Office");
    dlg.accept();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.Result().Active(), "Office");
    // 70 is the snapped level, not the 65 that was set. The settings move to the new name, and the
    // old profile no longer has its tone.
    EXPECT_EQ(Value("Office", "nVolumeRinger"), "70");
    EXPECT_EQ(Value("Office", "sRingTone"), "Chime");
    EXPECT_EQ(Value("Work", "sRingTone"), "<none>");
}

TEST_F(ProfilesDlgTest, RefusedNamesKeepTheDialogOpenAndNormalKeepsItsName) {
    CProfilesDlg dlg(Model({}));
    dlg.show();
    dlg.NameBox()->lineEdit()->selectAll();
    // The typed name is a, a backslash and b. It is refused, so the dialog stays open with a
    // message to show.
    QTest::keyClicks(dlg.NameBox()->lineEdit(), "a\\b");
    dlg.accept();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(dlg.LastRefusal().isEmpty());
    dlg.NameBox()->lineEdit()->selectAll();
    // Deleting the selected text leaves an empty name, which is refused as well.
    QTest::keyClick(dlg.NameBox()->lineEdit(), Qt::Key_Delete);
    dlg.accept();
    EXPECT_TRUE(dlg.isVisible());

    // Cancel saves under the name shown.
    dlg.reject();
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(Value("Work", "sRingTone"), "Chime");

    CProfilesDlg normal(Model({}));
    normal.show();
    normal.NameBox()->setCurrentIndex(0);
    emit normal.NameBox()->activated(0);  // "Normal"
    EXPECT_FALSE(normal.DeleteButton()->isEnabled());
    // Typing must have no effect here: Normal keeps its name and also cannot be deleted.
    QTest::keyClicks(normal.NameBox()->lineEdit(), "x");
    EXPECT_EQ(normal.NameBox()->currentText().toStdString(), "Normal");
    normal.accept();
    EXPECT_EQ(normal.result(), QDialog::Accepted);
    EXPECT_EQ(Value("Normal", "sRingTone"), "Default");
}

TEST_F(ProfilesDlgTest, AddShowsANewProfileAndDeleteAsksFirst) {
    CProfilesDlg dlg(Model({"Default"}));
    dlg.show();
    dlg.AddButton()->click();
    EXPECT_EQ(dlg.NameBox()->currentText().toStdString(), "New Profile");
    EXPECT_EQ(dlg.NameBox()->count(), 3);
    // The new profile is in the store before OK is pressed, with Normal's level of 50 rather than
    // the 70 of Work, which was active.
    EXPECT_EQ(Value("New Profile", "nVolumeMicrophone"), "50");
    EXPECT_EQ(dlg.Microphone()->value(), 50);

    // Cancel in the question keeps the profile; OK deletes it and shows Normal.
    for (auto answer : {QMessageBox::Cancel, QMessageBox::Ok}) {
        // The click returns while the question is still open, so the test can find the box among
        // the dialog's children and answer it.
        dlg.DeleteButton()->click();
        auto* question = dlg.findChild<QMessageBox*>();
        ASSERT_NE(question, nullptr);
        // Cancel is the default button, so pressing Enter by habit deletes nothing.
        EXPECT_EQ(question->defaultButton(), question->button(QMessageBox::Cancel));
        question->button(answer)->click();
        // Objects given to deleteLater() go away when their deferred delete event is handled.
        // Sending those events now makes sure the next pass finds its own question and not the
        // answered one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(dlg.findChild<QMessageBox*>(), nullptr);
    }
    EXPECT_EQ(Value("New Profile", "sRingTone"), "<none>");
    EXPECT_EQ(dlg.NameBox()->currentText().toStdString(), "Normal");
    EXPECT_EQ(dlg.Result().Active(), "Normal");
    EXPECT_FALSE(dlg.DeleteButton()->isEnabled());
    dlg.reject();
}

// Administrator login --------------------------------------------------------

TEST(AdminLoginDlgTest, WrongEntriesLockTheEntryAndTheRightOneLogsIn) {
    TempHome home;
    auto store = std::make_shared<RegistryStore>(home.File("s.db"));
    store->CreateKey(zarn::platform::RegRoot::CurrentUser, kProduct);
    store->SetString(zarn::platform::RegRoot::CurrentUser, kProduct, "sAdminPassword",
                     zarn::platform::ProtectSecret("right"));
    // One gate serves all three dialogs below. It carries the wait from the first to the second
    // and the login from the second to the third.
    CAdminGate gate;
    {
        CAdminLoginDlg dlg(CAdminLoginModel(gate, store));
        Screenshot(dlg, "AdminLogin");
        EXPECT_EQ(dlg.Entry()->echoMode(), QLineEdit::Password);
        QTest::keyClicks(dlg.Entry(), "wrong");
        // The first failure starts a wait of 1000 ms, during which both the field and the button
        // are locked while the dialog stays open.
        dlg.OkButton()->click();
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(dlg.LastMessage().toStdString(),
                  "Entered value does not match adminstrator's password");
        EXPECT_FALSE(dlg.OkButton()->isEnabled());
        EXPECT_FALSE(dlg.Entry()->isEnabled());
        dlg.reject();
    }
    CAdminLoginDlg dlg(CAdminLoginModel(gate, store));
    dlg.show();
    EXPECT_FALSE(dlg.OkButton()->isEnabled());  // the wait holds across dialogs
    // Polls for up to 200 x 50 ms, 10 seconds, well above the one-second wait. qWait() keeps
    // handling events, so the dialog can unlock itself meanwhile.
    for (int i = 0; i < 200 && !dlg.OkButton()->isEnabled(); ++i) QTest::qWait(50);
    ASSERT_TRUE(dlg.OkButton()->isEnabled());
    QTest::keyClicks(dlg.Entry(), "right");
    dlg.OkButton()->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_TRUE(gate.IsAdministrator());

    // Opened after the login, the dialog has nothing left to check: it shows the state, locks
    // entry and OK, and can only be closed.
    CAdminLoginDlg again(CAdminLoginModel(gate, store));
    Screenshot(again, "AdminLoginLoggedIn");
    EXPECT_EQ(again.Prompt()->text().toStdString(), "Your are currently logged as administrator");
    EXPECT_FALSE(again.Entry()->isEnabled());
    EXPECT_FALSE(again.OkButton()->isEnabled());
    again.reject();
    EXPECT_EQ(again.result(), QDialog::Rejected);
}

}  // namespace
