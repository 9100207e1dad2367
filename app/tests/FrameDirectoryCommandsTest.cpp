// The frame's Directory, Call Log, Dialing Rules and User Login commands under
// the offscreen platform: each command id opens its dialog; a number chosen
// with OK is dialled after the dialog has closed, through the dialing rules;
// Cancel dials and stores nothing; a login takes over the user ID, never the PIN.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <functional>

#include "CallLogDlg.h"
#include "DialingRules.h"
#include "DialingRulesDlg.h"
#include "DirectoriesDlg.h"
#include "DirectoryCommands.h"
#include "FrameCommands.h"
#include "LoginDlg.h"
#include "LoopbackHttpServer.h"
#include "MainFrame.h"
#include "OffscreenApp.h"
#include "Paths.h"
#include "RegistryKey.h"
#include "SkinLabel.h"
#include "TempHome.h"
#include "ViewLayout.h"
#include "ZarnApp.h"
#include "ZarnView.h"

using namespace zarn::app;
using zarn::testsupport::LoopbackHttpServer;
using zarn::testsupport::ReadFile;
using zarn::testsupport::TempHome;
using zarn::testsupport::WriteFile;

namespace {

// Waits by running the Qt event loop, so timers and network replies are handled meanwhile. `ms`
// adds up the 10 ms steps, not clock time, so a slow `done` stretches the wait. `done` is called
// again for the result and must bear repeated calls.
template <class F>
bool WaitUntil(F done, int ms = 15000) {
    for (int waited = 0; waited < ms && !done(); waited += 10) QTest::qWait(10);
    return done();
}

// Runs `act` on the modal dialog that the next command opens, once it is shown.
void OnModal(std::function<void(QWidget*)> act) {
    // On the heap because OnModal returns before the dialog exists. It has to be called before the
    // command, which blocks in the dialog's own event loop, where this timer then fires.
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return;
        // Stopped before `act` runs: `act` may wait in the event loop itself, and a live timer
        // would start it a second time. deleteLater, because the timer's own signal is still being
        // delivered.
        poll->stop();
        poll->deleteLater();
        act(modal);
    });
    poll->start();
}

// Opened anew on each call, so a test that has set up another TempHome reaches that one's store.
CRegistryKey ProductKey() { return CRegistryKey(HKEY_CURRENT_USER, "Software", "Quorel", "ZARN"); }

// Whether the read succeeded is not looked at, so an empty result does not tell a missing value
// from an empty one.
std::string Stored(const char* name) {
    std::string value;
    ProductKey().GetString(name, value);
    return value;
}

// The login server's two answers: this one is served while the form is filled in, the next from
// just before Login is pressed.
const char* kLoggedOut = "<CiscoIPPhoneInput><Prompt>Enter user ID</Prompt></CiscoIPPhoneInput>";
const char* kLoginOk = "<CiscoIPPhoneText><Text>Login Successful</Text></CiscoIPPhoneText>";

class FrameDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        zarn::testsupport::OffscreenApp();
        theApp.Strings().LoadLanguage("English_United_States");
        // Rules on, the seeded location 1 (country 1, area 425) in use.
        ASSERT_TRUE(SeedDialingLocations());
        ASSERT_TRUE(ProductKey().SetString("sDialingRulesUse", "1"));
        // Area 206 lies outside the seeded location's 425, while Anna's cell number below lies
        // inside it, so the two dialogs exercise different dialing formats. Her work number gives
        // the directory a second row, which is why rows are picked by number.
        ASSERT_TRUE(WriteFile(home.File("CallLog.txt"),
                              "1;(206) 555-1234;Outbound;2026/11/07 15:25:13;"
                              "2026/11/07 15:27:18;125;Completed\n"));
        ASSERT_TRUE(zarn::platform::MakeDirs(home.File("contacts"), 0700));
        ASSERT_TRUE(WriteFile(home.File("contacts/anna.vcf"),
                              "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Smith;Anna;;;\r\n"
                              "TEL;TYPE=WORK:1001\r\nTEL;TYPE=CELL:(425) 555-0101\r\n"
                              "END:VCARD\r\n"));
    }
    // A member, so it exists before SetUp writes the store, the call log and the contact.
    TempHome home;
};

// Selects the row whose number cell ends with `number`, then presses Call.
void CallRow(QTreeWidget* list, QPushButton* call, const QString& number) {
    // The rows may arrive after the dialog is shown. Comparing the end of the cell lets "555-0101"
    // match "(425) 555-0101".
    ASSERT_TRUE(WaitUntil([&] {
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->text(1).endsWith(number)) return true;
        return false;
    })) << number.toStdString();
    // The wait only tells that a matching row exists; this pass selects it. If several match, the
    // last one stays selected.
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(1).endsWith(number))
            list->setCurrentItem(list->topLevelItem(i));
    QTest::mouseClick(call, Qt::LeftButton);
}

}  // namespace

TEST_F(FrameDialogTest, DialogsHandBackNumbersThatAreDialledAfterCloseThroughTheRules) {
    struct Case {
        const char* name;
        int id;
        std::function<void(QWidget*)> act;
        std::string dialled;  // empty: nothing dialled
    };
    auto directoryCall = [](QWidget* w) {
        auto* dlg = qobject_cast<CDirectoriesDlg*>(w);
        ASSERT_NE(dlg, nullptr);
        // Typed key by key, as a user would; the lower-case start has to find "Smith".
        QTest::keyClicks(dlg->Entry(), "smi");
        CallRow(dlg->Results(), dlg->CallButton(), "555-0101");
    };
    auto callLogCall = [](QWidget* w) {
        auto* dlg = qobject_cast<CCallLogDlg*>(w);
        ASSERT_NE(dlg, nullptr);
        CallRow(dlg->CallList(), dlg->CallButton(), "555-1234");
    };
    auto cancel = [](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); };
    // From "(425) 555-0101" the area code is dropped, leaving 5550101; from "(206) 555-1234" all
    // ten digits stay and a 1 goes in front.
    const Case cases[] = {
        // The area code matches the location: the local format.
        {"directory", kIdDirectory, directoryCall, "5550101"},
        {"directory button", kIdDirectory2, directoryCall, "5550101"},
        {"directory cancelled", kIdDirectory, cancel, ""},
        // Another area code: the long-distance format.
        {"call log", kIdCallLog, callLogCall, "12065551234"},
        {"call log button", kIdCallLog2, callLogCall, "12065551234"},
        {"call log cancelled", kIdCallLog, cancel, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMainFrame frame;
        frame.OnInitialUpdate();
        CSkinLabel* line = frame.View()->Label(kLine1);
        OnModal(c.act);
        frame.OnCommand(c.id);  // returns once the dialog has closed
        // No events have run since OnCommand returned, so a dial queued for after the close cannot
        // have shown yet.
        EXPECT_EQ(line->GetText().toStdString(), "") << "dialled before the dialog had gone";
        if (c.dialled.empty()) {
            // Timers fire in the order they are due: once this one has, a
            // dial the command had set up would have run too.
            bool due = false;
            QTimer::singleShot(100, [&due] { due = true; });
            ASSERT_TRUE(WaitUntil([&] { return due; }));
        } else {
            // The result is not checked here: on a timeout the comparison below fails and prints
            // what the label really shows.
            WaitUntil([&] { return line->GetText().trimmed().toStdString() == c.dialled; });
        }
        // Line 1 shows a number after one leading blank.
        EXPECT_EQ(line->GetText().trimmed().toStdString(), c.dialled);
        frame.close();
    }
}

TEST_F(FrameDialogTest, DialingRulesStoreTheChoiceOnlyOnOk) {
    struct Case {
        const char* name;
        bool ok;
        const char* use;  // sDialingRulesUse afterwards
    };
    const Case cases[] = {{"ok", true, ""}, {"cancel", false, "1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written again for each case: the "ok" case leaves an empty value, and "cancel" must
        // start from "1" to show that it changed nothing.
        ASSERT_TRUE(ProductKey().SetString("sDialingRulesUse", "1"));
        CMainFrame frame;
        OnModal([&](QWidget* w) {
            auto* dlg = qobject_cast<CDialingRulesDlg*>(w);
            ASSERT_NE(dlg, nullptr);
            // Shows that the dialog took up the stored "1"; otherwise the click below might change
            // nothing.
            EXPECT_FALSE(dlg->OffButton()->isChecked());
            dlg->OffButton()->click();
            if (c.ok)
                dlg->accept();
            else
                dlg->reject();
        });
        frame.OnCommand(kIdDialingRules);
        EXPECT_EQ(Stored("sDialingRulesUse"), c.use);
        frame.close();
    }
}

TEST_F(FrameDialogTest, UserLoginTakesTheUserIdAfterALoginButNeverThePin) {
    LoopbackHttpServer server;
    ASSERT_TRUE(ProductKey().SetString("sEMURL", server.Url("/em") + "?device="));
    struct Case {
        const char* name;
        const char* configured;  // sUserID before
        bool login;              // log in, else Cancel
        const char* userId;      // sUserID afterwards
        const char* userDn;      // sLdapUserDN afterwards ("" = not written)
    };
    // The comma in "al,ice" is stored as typed in the user ID but escaped in the DN. With "bob"
    // already configured, a login as someone else replaces neither value.
    const Case cases[] = {
        {"login", "", true, "al,ice", "cn=al\\,ice,ou=users,o=example.com"},
        {"cancel", "", false, "", ""},
        {"already configured", "bob", true, "bob", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the frame, so it outlives it; what one case stores cannot reach the
        // next.
        TempHome fresh;  // a settings store of its own
        // The new store lacks the URL written before the loop.
        ASSERT_TRUE(ProductKey().SetString("sEMURL", server.Url("/em") + "?device="));
        ASSERT_TRUE(ProductKey().SetString("sUserID", c.configured));
        // Set back each time, because a case that logs in leaves the success answer in place.
        server.SetAnswer("/em", {200, kLoggedOut});
        CMainFrame frame;
        OnModal([&](QWidget* w) {
            auto* dlg = qobject_cast<CLoginDlg*>(w);
            ASSERT_NE(dlg, nullptr);
            if (!c.login) return dlg->reject();
            // Any message the dialog wants to show fails the test.
            dlg->showMessage = [](const QString&, const QString& text) {
                ADD_FAILURE() << text.toStdString();
            };
            // Qt ignores a click on a disabled button, so the wait comes first.
            ASSERT_TRUE(WaitUntil([&] { return dlg->LoginButton()->isEnabled(); }));
            dlg->UserId()->setText("al,ice");
            QTest::keyClicks(dlg->Pin(), "987123");
            // Swapped before the click, or the login request could still get the logged-out
            // answer.
            server.SetAnswer("/em", {200, kLoginOk});
            QTest::mouseClick(dlg->LoginButton(), Qt::LeftButton);
        });
        frame.OnCommand(kIdUserLogin);
        EXPECT_EQ(Stored("sUserID"), c.userId);
        EXPECT_EQ(frame.Settings().Frame()->m_sUserID, c.userId);
        std::string dn;
        ProductKey().GetString("sLdapUserDN", dn);
        EXPECT_EQ(dn, c.userDn);
        frame.close();
        // Searched after the close, so that writes made while closing count too. It finds the PIN
        // only as plain text.
        EXPECT_EQ(ReadFile(fresh.File("settings.db")).find("987123"), std::string::npos);
    }
}

TEST(LoginUserDnTest, TheUserIdIsEscapedAsOneNameValue) {
    struct Case {
        const char* userId;
        const char* dn;
    };
    // An empty ID gives an empty DN, not one with an empty cn. Blanks are escaped only at the
    // ends: in "#1 x " the inner one stays. A newline becomes the hex pair \0A, and "a,o=evil"
    // stays a single value instead of adding an o= part.
    const Case cases[] = {
        {"alice", "cn=alice,ou=users,o=example.com"},
        {"", ""},
        {"a,o=evil", "cn=a\\,o\\=evil,ou=users,o=example.com"},
        {"#1 x ", "cn=\\#1 x\\ ,ou=users,o=example.com"},
        {" a+b\"<>;\\", "cn=\\ a\\+b\\\"\\<\\>\\;\\\\,ou=users,o=example.com"},
        {"a\nb", "cn=a\\0Ab,ou=users,o=example.com"},
    };
    for (const Case& c : cases) EXPECT_EQ(LoginUserDn(c.userId), c.dn) << c.userId;
}
