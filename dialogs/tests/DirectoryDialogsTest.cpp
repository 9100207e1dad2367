// The Directories and User Login dialogs offscreen, against the contacts
// fixture folder and a loopback HTTP server; each state is saved as a PNG.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <cstdlib>
#include <memory>

#include "DirectoriesDlg.h"
#include "DirectoryOutlook.h"
#include "LoginDlg.h"
#include "LoopbackHttpServer.h"
#include "Paths.h"
#include "ProductSettings.h"
#include "TempHome.h"
#include "ZarnApp.h"

using zarn::testsupport::LoopbackHttpServer;
using zarn::testsupport::TempHome;

// Font configuration keeps caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

// Polls done() every 10 ms. qWait runs the event loop, so the dialog's timers and network replies
// get handled between two polls. The final call counts a condition that turns true during the last
// wait. The limit adds up the nominal waits, so slow handlers can stretch it beyond ms.
template <class F>
bool WaitUntil(F done, int ms = 15000) {
    for (int waited = 0; waited < ms && !done(); waited += 10) QTest::qWait(10);
    return done();
}

// grab() renders the widget itself, so this works without a screen. The folder is made first
// because saving a pixmap does not create it.
void Screenshot(QWidget& w, const char* name) {
    std::string dir = std::string(ZARN_BINARY_DIR) + "/screenshots";
    zarn::platform::MakeDirs(dir, 0755);
    w.grab().save(QString::fromStdString(dir + "/" + name + ".png"));
}

// Joins the first two columns with a bar. A further number of the same contact has an empty first
// column, so its row starts with the bar, as in "|h  2002".
std::vector<std::string> Rows(QTreeWidget* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        auto* item = list->topLevelItem(i);
        out.push_back(item->text(0).toStdString() + "|" + item->text(1).toStdString());
    }
    return out;
}

// As the user picks an entry of the drop-down list.
void Choose(CDirectoriesDlg& dlg, int index) {
    // Setting the index from code does not emit activated(), which Qt keeps for the user's own
    // picks, so the signal is sent by hand. The index goes first so that a slot reading the list
    // sees the new entry.
    dlg.DirectoryList()->setCurrentIndex(index);
    emit dlg.DirectoryList()->activated(index);
}

class DialogsTest : public ::testing::Test {
protected:
    // Runs once, before any test builds a widget. The platform must be in the environment before
    // QApplication is constructed, and argc and argv are static because QApplication refers to
    // them for as long as it exists.
    static void SetUpTestSuite() {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "directory_dialog_tests";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
        theApp.Strings().LoadLanguage("English_United_States");
    }
    static inline QApplication* app = nullptr;
    // gtest builds a new fixture object for each test, so home and server are fresh every time
    // while app is shared.
    TempHome home;
    LoopbackHttpServer server;
};

TEST_F(DialogsTest, DirectoriesSearchContactsAndTheCallManagerDirectoryAndCall) {
    server.SetAnswer("/dir", {200,
                              "<CiscoIPPhoneDirectory><DirectoryEntry><Name>Reception</Name>"
                              "<Telephone>100</Telephone></DirectoryEntry><DirectoryEntry><Name>"
                              "Helpdesk</Name><Telephone>200</Telephone></DirectoryEntry>"
                              "</CiscoIPPhoneDirectory>"});
    WriteProductSetting("sCCMEURL", server.Url("/dir"));
    CDirectoryOutlook contacts(ZARN_CONTACTS_FIXTURES);
    // The drop-down list gets three entries: 0 the contacts, 1 the LDAP server "Corporate", 2 the
    // directory behind sCCMEURL. Port 1 on the loopback address is meant to refuse the connection,
    // which the LDAP step below relies on.
    CDirectoriesDlg dlg(nullptr, &contacts, {"Corporate", "127.0.0.1:1", "cn=r", "pw", "o=x"}, true,
                        false);
    dlg.show();
    ASSERT_EQ(dlg.DirectoryList()->count(), 3);
    EXPECT_EQ(dlg.DirectoryList()->itemText(1), "Corporate");

    // Every contact at first, then the ones matching what was typed.
    ASSERT_TRUE(WaitUntil([&] { return Rows(dlg.Results()).size() > 5; }));
    // The unfiltered list has more than five rows, so the wait for exactly five cannot be met by
    // the old content. "an" is found in "Anna" and in the last name "Jördan", so case does not
    // matter and the match need not be at the start: two rows and three rows make five.
    QTest::keyClicks(dlg.Entry(), "an");
    ASSERT_TRUE(WaitUntil([&] { return Rows(dlg.Results()).size() == 5; }));
    EXPECT_EQ(Rows(dlg.Results()),
              (std::vector<std::string>{"Anna Smith|w  1001", "|m  555-0101",
                                        "John J\xc3\xb6rdan|w  2001", "|h  2002", "|h  2003"}));
    dlg.Results()->setCurrentItem(dlg.Results()->topLevelItem(2));
    Screenshot(dlg, "directories-contacts");
    EXPECT_EQ(ReadProductSetting("DirIndex"), "0");

    // The CallManager Express directory.
    Choose(dlg, 2);
    // The contacts left five rows, so two rows can only be the new answer. The server sends
    // Reception before Helpdesk; the dialog sorts them by name.
    ASSERT_TRUE(WaitUntil([&] { return Rows(dlg.Results()).size() == 2; }));
    EXPECT_EQ(Rows(dlg.Results()),
              (std::vector<std::string>{"Helpdesk|w  200", "Reception|w  100"}));
    // Changing the directory empties the search text, so "an" does not filter the new one.
    EXPECT_TRUE(dlg.Entry()->text().isEmpty());
    Screenshot(dlg, "directories-ccme");

    // An LDAP server that refuses: the connection error, not an endless wait.
    Choose(dlg, 1);
    // The list can be empty while the search runs, so that is tested before rows[0] is read. The
    // bar at the end is the empty second column.
    ASSERT_TRUE(WaitUntil([&] {
        auto rows = Rows(dlg.Results());
        return !rows.empty() && rows[0] == "Connection error|";
    }));
    // A null cursor means that the wait cursor has been taken off again, also on the error path.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    Screenshot(dlg, "directories-ldap-error");

    // Back to the contacts; Call on a name row dials its first number.
    Choose(dlg, 0);
    QTest::keyClicks(dlg.Entry(), "john");
    ASSERT_TRUE(WaitUntil([&] { return Rows(dlg.Results()).size() == 3; }));
    QTest::mouseClick(dlg.CallButton(), Qt::LeftButton);  // nothing selected: stays open
    EXPECT_TRUE(dlg.isVisible());
    // The row reads "w  2001", but Number() must give the bare "2001" without the kind of number
    // in front.
    dlg.Results()->setCurrentItem(dlg.Results()->topLevelItem(0));
    QTest::mouseClick(dlg.CallButton(), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.Number(), "2001");
}

// The two states the login service can report: an input form asking for the user ID counts as
// logged out, and a text with a soft key whose URL has doLogout=true counts as logged in.
const char* kLoggedOut = "<CiscoIPPhoneInput><Prompt>Enter user ID</Prompt></CiscoIPPhoneInput>";
const char* kLoggedIn =
    "<CiscoIPPhoneText><Text>x</Text><SoftKeyItem><URL>http://h/e?doLogout=true</URL>"
    "</SoftKeyItem></CiscoIPPhoneText>";

TEST_F(DialogsTest, LoginShowsTheStateAndLogsInOrReportsWhy) {
    // The answer is registered for the bare path, while the configured URL carries a query.
    WriteProductSetting("sEMURL", server.Url("/em") + "?device=");
    // The blanks at the end must go: the field shows "alice", and so does the setting after the
    // login.
    WriteProductSetting("sEMUserID", "alice  ");
    server.SetAnswer("/em", {200, kLoggedOut});
    CLoginDlg dlg(nullptr, "", "00AA11BB22CC");
    std::vector<std::string> messages;
    // Collects the messages instead of showing them, since a modal box would wait for a click that
    // never comes.
    dlg.showMessage = [&](const QString&, const QString& text) {
        messages.push_back(text.toStdString());
    };
    dlg.show();
    EXPECT_EQ(dlg.UserId()->text(), "alice");
    // Read before the event loop has run, so the status check cannot have been answered yet; the
    // button stays off until it is.
    EXPECT_FALSE(dlg.LoginButton()->isEnabled());
    ASSERT_TRUE(WaitUntil([&] { return dlg.LoginButton()->isEnabled(); }));
    EXPECT_EQ(dlg.Status()->text(), "Logged out");
    // Only an active window gives its widgets the focus, and the platform may not have activated
    // this one.
    EXPECT_TRUE(dlg.Pin()->hasFocus() || !dlg.isActiveWindow());
    QTest::keyClicks(dlg.Pin(), "1234");
    Screenshot(dlg, "login-logged-out");

    // Swapped only after the status check is over, so the refusal goes to the login and not to the
    // check.
    server.SetAnswer("/em", {200,
                             "<CiscoIPPhoneText><Text>Error</Text><Prompt>Wrong PIN</Prompt>"
                             "</CiscoIPPhoneText>"});
    QTest::mouseClick(dlg.LoginButton(), Qt::LeftButton);
    // There is no wait here: the login must be finished, message included, when mouseClick
    // returns.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("Wrong PIN"), std::string::npos) << messages[0];
    EXPECT_TRUE(dlg.isVisible());
    // The refused PIN is cleared, so the next keyClicks types a whole PIN and does not add to the
    // old one.
    EXPECT_TRUE(dlg.Pin()->text().isEmpty());

    server.SetAnswer("/em", {200,
                             "<CiscoIPPhoneText><Text>Login Successful</Text>"
                             "</CiscoIPPhoneText>"});
    QTest::keyClicks(dlg.Pin(), "1234");
    QTest::mouseClick(dlg.LoginButton(), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(ReadProductSetting("sEMUserID"), "alice");
    // The PIN must not be kept, so the raw bytes of the settings file are searched for it.
    EXPECT_EQ(zarn::testsupport::ReadFile(home.File("settings.db")).find("1234"),
              std::string::npos);
}

TEST_F(DialogsTest, LoginWhileLoggedInOffersLogoutAndAFailedCheckIsNotLoggedOut) {
    WriteProductSetting("sEMURL", server.Url("/em") + "?device=");
    server.SetAnswer("/em", {200, kLoggedIn});
    {
        // The inner block destroys this dialog before the server's answer changes for the next
        // one.
        CLoginDlg dlg(nullptr, "", "00AA11BB22CC");
        dlg.show();
        ASSERT_TRUE(WaitUntil([&] { return dlg.LoginButton()->isEnabled(); }));
        EXPECT_EQ(dlg.LoginButton()->text(), "Logout");
        EXPECT_FALSE(dlg.UserId()->isEnabled());
        EXPECT_FALSE(dlg.Pin()->isEnabled());
        Screenshot(dlg, "login-logged-in");
    }
    server.SetAnswer("/em", {500, "x"});
    CLoginDlg dlg(nullptr, "", "00AA11BB22CC");
    dlg.show();
    ASSERT_TRUE(WaitUntil([&] { return dlg.Status()->text() != "Checking status..."; }));
    // Waited for separately, as the cursor may be restored later than the text changes.
    ASSERT_TRUE(WaitUntil([&] { return QApplication::overrideCursor() == nullptr; }));
    // A failed check says nothing about the login state, so the dialog must neither claim "Logged
    // out" nor offer a button.
    EXPECT_FALSE(dlg.LoginButton()->isEnabled());
    EXPECT_EQ(dlg.Status()->text().toStdString().find("Logged out"), std::string::npos);
    Screenshot(dlg, "login-check-failed");
}

}  // namespace
