// The view's profile menu, the skin messages after the Skins dialog and the
// help command, under the offscreen platform.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "MainFrame.h"
#include "OffscreenApp.h"
#include "Paths.h"
#include "ProfilesDlg.h"
#include "RegistryStore.h"
#include "SkinButton.h"
#include "SkinLabel.h"
#include "SkinsDlg.h"
#include "TempHome.h"
#include "ViewLayout.h"
#include "ZarnApp.h"
#include "ZarnView.h"

using namespace zarn::app;
using zarn::platform::RegPath;
using zarn::platform::RegRoot;
using zarn::testsupport::TempHome;

namespace {

// One application for the whole program, on the offscreen platform.
const auto* const kQt =
    ::testing::AddGlobalTestEnvironment(new zarn::testsupport::OffscreenQtEnvironment);

const RegPath kProduct{"Software", "Quorel", "ZARN"};

// Each profile is a subkey of Profiles under the product key, so adding a profile means creating
// this key and filling its values.
RegPath ProfileKey(const std::string& name) {
    return {"Software", "Quorel", "ZARN", "Profiles", name};
}

// Each test has its own temporary home and its own store file in it, so profiles, skins and
// colours set by one test never reach another.
class ViewMenusTest : public ::testing::Test {
protected:
    void SetUp() override {
        store = std::make_shared<zarn::platform::RegistryStore>(home.File("s.db"));
        store->CreateKey(RegRoot::CurrentUser, kProduct);
    }
    // The flag is stored as the text "1" or "0", which the frame must turn into the bool
    // m_bAutoAnswer when it loads the profile.
    void AddProfile(const std::string& name, bool autoAnswer) {
        store->CreateKey(RegRoot::CurrentUser, ProfileKey(name));
        store->SetString(RegRoot::CurrentUser, ProfileKey(name), "bAutoAnswer",
                         autoAnswer ? "1" : "0");
    }
    // Clicks the profile label; `pick` runs on the open menu and picks an item.
    void ClickProfileLabel(CZARNView& view, std::function<void(QMenu&)> pick) {
        bool shown = false;
        // Queued before the click, because the click returns only once the menu has closed; the
        // timer fires inside the menu's own event loop. A failed ASSERT leaves just this lambda,
        // so `shown` stays false and the check after the click reports it.
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            shown = true;
            pick(*menu);
        });
        QTest::mouseClick(view.Label(kProfile), Qt::LeftButton);
        EXPECT_TRUE(shown) << "no menu";
    }
    // In the open profiles dialog: deletes the profile shown and closes with OK.
    static void DeleteShownProfile() {
        // Runs from a timer while the dialog is modal, since the code that opened the dialog is
        // blocked until accept() ends it.
        auto* dlg = qobject_cast<CProfilesDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        dlg->DeleteButton()->click();
        // The click on Delete returns with the confirmation box still open as a child of the
        // dialog, so the box can be answered here, before the dialog itself is accepted.
        auto* box = dlg->findChild<QMessageBox*>();
        ASSERT_NE(box, nullptr);
        box->button(QMessageBox::Ok)->click();
        dlg->accept();
    }
    static void Choose(QMenu& menu, const QString& text) {
        for (QAction* a : menu.actions()) {
            if (a->text() == text) {
                // Return on the active item closes the menu through its own key handling, as a
                // user's choice would.
                menu.setActiveAction(a);
                QTest::keyClick(&menu, Qt::Key_Return);
                return;
            }
        }
        ADD_FAILURE() << "no item " << text.toStdString();
        // Without this a missing item would leave the menu open and the test blocked in the click
        // instead of failing.
        menu.close();
    }

    TempHome home;
    std::shared_ptr<zarn::platform::RegistryStore> store;
};

}  // namespace

TEST_F(ViewMenusTest, ProfileLabelMenuListsProfilesAndLoadsTheChosenOne) {
    AddProfile("Normal", false);
    AddProfile("Car", true);
    AddProfile("Work", false);
    CMainFrame frame(store);
    CZARNView& view = *frame.View();
    view.PositionButtons();
    EXPECT_EQ(view.Label(kProfile)->GetText(), " Normal");

    // Gathered while the menu is open and compared after it has closed, when its actions may be
    // gone.
    QStringList texts;
    QList<bool> checked;
    ClickProfileLabel(view, [&](QMenu& menu) {
        for (QAction* a : menu.actions()) {
            texts << (a->isSeparator() ? "-" : a->text());
            checked << a->isChecked();
        }
        // Saved in the build tree to be looked at.
        menu.grab().save("view-profile-menu.png");
        Choose(menu, "Car");
    });
    // The expected order is taken from the store, so the test does not depend on how the store
    // sorts subkeys. Three profiles give five entries: three names, the separator and the
    // configure item.
    auto names =
        store->EnumSubkeys(RegRoot::CurrentUser, {"Software", "Quorel", "ZARN", "Profiles"});
    QStringList expected;
    for (const std::string& n : names) expected << QString::fromStdString(n);
    const QString configure = QString::fromStdString(theApp.GetString("idDlgProfilesConfigure"));
    expected << "-" << configure;
    EXPECT_EQ(texts.join('|').toStdString(), expected.join('|').toStdString());
    // Must hold before the lookups below index `checked` by positions found in `expected`.
    ASSERT_EQ(checked.size(), expected.size());
    EXPECT_TRUE(checked[expected.indexOf("Normal")]);
    EXPECT_FALSE(checked[expected.indexOf("Car")]);

    // The choice must show in four places: the profile name in memory, its loaded values, the
    // label and the stored sProfile.
    EXPECT_EQ(frame.Settings().Frame()->m_sProfile, "Car");
    EXPECT_TRUE(frame.Settings().Frame()->m_profile.m_bAutoAnswer);
    EXPECT_EQ(view.Label(kProfile)->GetText(), " Car");
    EXPECT_EQ(store->GetString(RegRoot::CurrentUser, kProduct, "sProfile"), "Car");

    // Configure: the profiles dialog, where the active profile is deleted;
    // then the current profile ("Normal") is loaded again and labelled.
    ClickProfileLabel(view, [&](QMenu& menu) {
        // Queued before the item is chosen: the dialog opens only after the menu has closed, and
        // the timer then fires in the dialog's loop.
        QTimer::singleShot(0, [] { DeleteShownProfile(); });
        Choose(menu, configure);
    });
    EXPECT_EQ(frame.Settings().Frame()->m_sProfile, "Normal");
    // Car had auto answer on and Normal has it off, so this shows that the values were loaded
    // again and not just the name.
    EXPECT_FALSE(frame.Settings().Frame()->m_profile.m_bAutoAnswer);
    EXPECT_EQ(view.Label(kProfile)->GetText(), " Normal");

    // The same through the Tools menu's Phone Features.
    ClickProfileLabel(view, [&](QMenu& menu) { Choose(menu, "Work"); });
    EXPECT_EQ(view.Label(kProfile)->GetText(), " Work");
    // OnCommand blocks while the dialog is open, so the deletion of "Work" has to be queued first.
    QTimer::singleShot(0, [] { DeleteShownProfile(); });
    frame.OnCommand(kIdPhoneFeatures);
    EXPECT_EQ(frame.Settings().Frame()->m_sProfile, "Normal");
    EXPECT_EQ(view.Label(kProfile)->GetText(), " Normal");
}

TEST_F(ViewMenusTest, SkinsDialogPostsTheChangesToTheView) {
    // No skin has this name, so the view starts with its plain background. The colours are given
    // to both the store and the view, so that the dialog and the view start out alike.
    store->SetString(RegRoot::CurrentUser, kProduct, "sSkin", "Gone");
    store->SetString(RegRoot::CurrentUser, kProduct, "sFnColor", "White");
    store->SetString(RegRoot::CurrentUser, kProduct, "sDpColor", "White");
    CMainFrame frame(store);
    CZARNView& view = *frame.View();
    view.resize(240, 268);
    view.PositionButtons();
    view.LoadSkin("Gone");
    view.SetFunctionTextColor("White");
    view.SetKeypadTextColor("White");
    ASSERT_FALSE(view.HasSkin());
    const QPoint corner(1, 1);  // background left of the status line
    EXPECT_EQ(view.grab().toImage().pixelColor(corner), QColor(0xAA, 0xAA, 0xE6));

    QTimer::singleShot(0, [] {
        auto* dlg = qobject_cast<CSkinsDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        // setCurrentIndex alone does not emit activated, which Qt keeps for a user's choice, so
        // the signal is emitted by hand. The entry is found by its item data, not by its visible
        // text.
        auto pick = [](QComboBox* list, const char* name) {
            int index = list->findData(name);
            ASSERT_GE(index, 0) << name;
            list->setCurrentIndex(index);
            emit list->activated(index);
        };
        pick(dlg->SkinList(), "Skin5");
        pick(dlg->OtherColourList(), "Red");
        dlg->accept();
    });
    frame.OnCommand(kIdSkins);

    // Posted, not applied from inside the command.
    EXPECT_FALSE(view.HasSkin());
    EXPECT_EQ(view.Button(kSend)->CurrentTextColor(), QColor(Qt::white));
    // Delivers just the events waiting for the view, without running the event loop, so the change
    // seen below comes from the posted messages.
    QCoreApplication::sendPostedEvents(&view);
    EXPECT_TRUE(view.HasSkin());
    EXPECT_EQ(view.Button(kSend)->CurrentTextColor(), QColor(Qt::red));
    // Only the other colour was set to Red; the keypad colour must keep its White.
    EXPECT_EQ(view.Button(kKey1)->CurrentTextColor(), QColor(Qt::white));  // unchanged
    EXPECT_NE(view.grab().toImage().pixelColor(corner), QColor(0xAA, 0xAA, 0xE6));
}

TEST_F(ViewMenusTest, HelpOpensTheHelpFileAtItsTopic) {
    CMainFrame frame(store);
    std::vector<QUrl> opened;
    // Stands in for the desktop's URL handler: it records each address, and returning true reports
    // success.
    frame.SetUrlOpener([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    frame.OnCommand(kIdHelpTopics);
    frame.OnHelp("Buttons");
    QTest::keyClick(&frame, Qt::Key_F1);
    // Three ways in, one address each: the menu command, a direct call with a topic, and F1. The
    // count must be right before the entries are indexed.
    ASSERT_EQ(opened.size(), 3u);
    for (const QUrl& url : opened) {
        EXPECT_TRUE(url.isLocalFile()) << url.toString().toStdString();
        EXPECT_TRUE(url.path().endsWith("/Help/zarn.html")) << url.toString().toStdString();
        EXPECT_TRUE(zarn::platform::FileExists(url.toLocalFile().toStdString()));
    }
    // The topic travels as the URL's fragment; the command and F1 name none and get the contents
    // page.
    EXPECT_EQ(opened[0].fragment(), "Main_Contents");
    EXPECT_EQ(opened[1].fragment(), "Buttons");
    EXPECT_EQ(opened[2].fragment(), "Main_Contents");

    // Without the help file nothing is opened.
    setenv("ZARN_RESOURCES", home.File("none").c_str(), 1);
    // The folder "none" was never created in the temporary home. The variable is set after the
    // frame was built, so this relies on the path being looked up at each call, and it is cleared
    // again for later tests in this process.
    frame.OnHelp("");
    unsetenv("ZARN_RESOURCES");
    EXPECT_EQ(opened.size(), 3u);
}
