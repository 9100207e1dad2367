#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <cstdlib>

#include "CallLogDlg.h"
#include "DialingRulesDlg.h"
#include "DialogsFixtures.h"
#include "TempHome.h"
#include "ZarnApp.h"

using namespace dialogs_test;
using zarn::platform::RegistryStore;
using zarn::testsupport::TempHome;
using zarn::testsupport::WriteFile;

namespace {

// One application for the whole program, on the offscreen platform.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "dialogs_widget_tests";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
        theApp.Strings().LoadLanguage("English_United_States");
    }
    void TearDown() override { delete app; }
    QApplication* app = nullptr;
};
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Shows the dialog, lets it lay out and saves what it looks like.
void Screenshot(QDialog& dlg, const QString& name) {
    dlg.show();
    QApplication::processEvents();
    QString dir = QStringLiteral(ZARN_BINARY_DIR "/screenshots/dialogs");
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
    int used = 0;
    for (int i = 0; i < 4; ++i) used += dlg.CallList()->columnWidth(i);
    EXPECT_LE(used, dlg.CallList()->viewport()->width());

    dlg.FilterList()->setCurrentIndex(4);  // missed calls
    ASSERT_EQ(dlg.CallList()->topLevelItemCount(), 1);
    EXPECT_EQ(dlg.CallList()->topLevelItem(0)->text(1).toStdString(), "777");

    // Call without a selected row leaves the dialog open.
    dlg.FilterList()->setCurrentIndex(1);  // inbound calls
    dlg.CallButton()->click();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_TRUE(dlg.Number().empty());

    dlg.CallList()->setCurrentItem(dlg.CallList()->topLevelItem(1));
    dlg.CallButton()->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.Number(), kLongNumber);
}

TEST(CallLogDlgTest, CloseHandsBackNothing) {
    TempHome home;
    CCallLogDlg dlg{CCallLogModel(home.File("CallLog.txt"))};
    EXPECT_EQ(dlg.CallList()->topLevelItemCount(), 0);
    dlg.show();
    dlg.reject();
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_TRUE(dlg.Number().empty());
}

class DialingRulesDlgTest : public DialingRulesStoreTest {
protected:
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
    EXPECT_EQ(dlg.CurrentButton()->text().toStdString(), "Use rules of current location (London)");
    EXPECT_EQ(Value(dlg, 0), "Berlin");
    EXPECT_EQ(Value(dlg, 1), "49");
    EXPECT_EQ(Value(dlg, 5), "00EFG");
    // No control-panel button on this platform.
    for (QPushButton* b : dlg.findChildren<QPushButton*>())
        EXPECT_NE(b->text().toStdString(), theApp.GetString("idDlgDialingRulesConfigure"));

    dlg.OffButton()->click();
    EXPECT_FALSE(dlg.LocationList()->isEnabled());
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(Value(dlg, i), "") << i;

    dlg.FixedButton()->click();
    dlg.LocationList()->setCurrentIndex(2);
    emit dlg.LocationList()->activated(2);
    EXPECT_EQ(Value(dlg, 0), "Redmond");
    EXPECT_EQ(dlg.Result().LocationId(), 1);
}

TEST_F(DialingRulesDlgTest, OkHandsBackTheEditedCopyAndCancelNothing) {
    {
        CDialingRulesDlg dlg(Loaded("", "3"));
        EXPECT_TRUE(dlg.OffButton()->isChecked());
        EXPECT_FALSE(dlg.LocationList()->isEnabled());
        dlg.CurrentButton()->click();
        EXPECT_EQ(Value(dlg, 0), "London");
        dlg.reject();  // the caller saves nothing
        EXPECT_EQ(Stored(*store, "sDialingRulesLocationID"), "3");
    }
    CDialingRulesDlg dlg(Loaded("", "3"));
    dlg.CurrentButton()->click();
    dlg.accept();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    ASSERT_TRUE(dlg.Result().Save());
    EXPECT_EQ(Stored(*store, "sDialingRulesUse"), "1");
    EXPECT_EQ(Stored(*store, "sDialingRulesLocationID"), "");
}

}  // namespace
