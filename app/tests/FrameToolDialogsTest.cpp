// The frame's tool dialogs under the offscreen platform: choosing another
// language in the Skins dialog relabels the window at once and is stored;
// the Hot keys dialog gets every device button through the view; About and
// Statistics show the address the phone announces.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <thread>

#include "AboutDlg.h"
#include "HotKeyGlue.h"
#include "HotkeysDlg.h"
#include "MainFrame.h"
#include "OffscreenApp.h"
#include "Paths.h"
#include "PumpUntil.h"
#include "RegistryKey.h"
#include "RegistryStore.h"
#include "SkinButton.h"
#include "SkinsDlg.h"
#include "StationFakes.h"
#include "StatisticsDlg.h"
#include "TempHome.h"
#include "ViewLayout.h"
#include "ViewSupervision.h"
#include "ZarnApp.h"
#include "ZarnView.h"

using namespace zarn::app;
using zarn::platform::RegRoot;
using zarn::testsupport::ReadFile;
using zarn::testsupport::TempHome;
using zarn::testsupport::WriteFile;

namespace {

// One application for the whole program, on the offscreen platform.
const auto* const kQt =
    ::testing::AddGlobalTestEnvironment(new zarn::testsupport::OffscreenQtEnvironment);

void Replace(std::string& text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

bool HasAction(QWidget& w, const QString& text) {
    for (QAction* a : w.findChildren<QAction*>())
        if (a->text() == text) return true;
    return false;
}

}  // namespace

TEST(FrameToolDialogsTest, ChoosingALanguageRelabelsTheWindowAndIsStored) {
    TempHome home;
    // A resource folder of the test's: the shipped English and a second
    // language made from it.
    std::string english =
        zarn::platform::ResourceFile("Locale/English_United_States/English_United_States.xml");
    std::string text = ReadFile(english);
    ASSERT_FALSE(text.empty()) << english;
    for (const char* dir :
         {"res", "res/Locale", "res/Locale/English_United_States", "res/Locale/Test_Language"})
        ASSERT_EQ(mkdir(home.File(dir).c_str(), 0700), 0);
    ASSERT_TRUE(
        WriteFile(home.File("res/Locale/English_United_States/English_United_States.xml"), text));
    Replace(text, "id=\"idMenuToolsCallLog\" value=\"Call Log\"",
            "id=\"idMenuToolsCallLog\" value=\"Anrufliste\"");
    Replace(text, "id=\"idButtonSend\" value=\"Send\"", "id=\"idButtonSend\" value=\"Senden\"");
    Replace(text, "id=\"idDlgHotkeysFunctionSend\" value=\"Send\"",
            "id=\"idDlgHotkeysFunctionSend\" value=\"Senden\"");
    ASSERT_TRUE(WriteFile(home.File("res/Locale/Test_Language/Test_Language.xml"), text));
    setenv("ZARN_RESOURCES", home.File("res").c_str(), 1);

    auto store = std::make_shared<zarn::platform::RegistryStore>(home.File("s.db"));
    {
        CMainFrame frame(store);
        EXPECT_TRUE(HasAction(frame, "Call Log"));
        const zarn::platform::RegPath product{"Software", "Quorel", "ZARN"};
        store->DeleteValue(RegRoot::CurrentUser, product, "sLanguage");

        // OK without touching the language list leaves sLanguage unwritten.
        QTimer::singleShot(0, [] {
            auto* dlg = qobject_cast<CSkinsDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dlg, nullptr);
            dlg->accept();
        });
        frame.OnCommand(kIdSkins);
        EXPECT_FALSE(store->GetString(RegRoot::CurrentUser, product, "sLanguage").has_value());
        EXPECT_TRUE(store->GetString(RegRoot::CurrentUser, product, "sSkin").has_value());

        QTimer::singleShot(0, [] {
            auto* dlg = qobject_cast<CSkinsDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dlg, nullptr);
            int index = dlg->LanguageList()->findData("Test_Language");
            ASSERT_GE(index, 0);
            dlg->LanguageList()->setCurrentIndex(index);
            emit dlg->LanguageList()->activated(index);
            dlg->accept();
        });
        frame.OnCommand(kIdSkins);
        EXPECT_TRUE(HasAction(frame, "Anrufliste"));
        EXPECT_FALSE(HasAction(frame, "Call Log"));
        EXPECT_EQ(frame.View()->Button(kSend)->GetText(), "Senden");
        EXPECT_EQ(CHotkeysModel::FunctionNames()[3], "Senden");  // the hot keys dialog's list
        EXPECT_EQ(theApp.Strings().GetLanguage(), "Test_Language");
        EXPECT_EQ(
            store->GetString(RegRoot::CurrentUser, {"Software", "Quorel", "ZARN"}, "sLanguage")
                .value_or("<none>"),
            "Test_Language");
        frame.View()->CloseView();
    }
    unsetenv("ZARN_RESOURCES");
    theApp.Strings().LoadLanguage("English_United_States");
    RelabelHotKeyFunctions(theApp.Strings());
}

TEST(FrameToolDialogsTest, ALanguageThatProvisioningLoadsRelabelsTheWindow) {
    TempHome home;
    auto store = std::make_shared<zarn::platform::RegistryStore>(home.File("s.db"));
    {
        CMainFrame frame(store);
        ASSERT_TRUE(HasAction(frame, "Call Log"));
        // The provisioning of a supervision on this view, run on a worker thread.
        CViewSupervision supervision(*frame.View(), frame, frame.Settings());
        CProvisioning::Services services = supervision.ProvisioningServices();
        std::string loaded;
        std::thread worker([&] { loaded = services.reloadLanguage("German_Germany"); });
        worker.join();
        EXPECT_EQ(loaded, "German_Germany");
        EXPECT_TRUE(PumpUntil([&] { return frame.View()->Button(kSend)->GetText() == "Wählen"; }))
            << frame.View()->Button(kSend)->GetText().toStdString();
        EXPECT_TRUE(HasAction(frame, "Anrufliste"));
        supervision.Close();
        frame.View()->CloseView();
    }
    theApp.Strings().LoadLanguage("English_United_States");
    RelabelHotKeyFunctions(theApp.Strings());
}

namespace {

const zarn::platform::RegPath kProduct{"Software", "Quorel", "ZARN"};

std::string Stored(zarn::platform::RegistryStore& store, const char* name) {
    return store.GetString(RegRoot::CurrentUser, kProduct, name).value_or("<none>");
}

void SendKey(QWidget* to, int key, QEvent::Type type) {
    QKeyEvent event(type, key, Qt::NoModifier);
    QApplication::sendEvent(to, &event);
}

// The global table back to no bindings, for the tests after this one.
struct TableReset {
    ~TableReset() {
        for (HotKeyFunction* row = HotKeyFunctionTable; row->m_nFunctionId; ++row)
            row->m_nKeyCode = 0;
    }
};

}  // namespace

TEST(FrameToolDialogsTest, HotKeysDialogGetsEveryButtonThroughTheView) {
    TempHome home;
    TableReset reset;
    auto store = std::make_shared<zarn::platform::RegistryStore>(home.File("s.db"));
    CMainFrame frame(store);
    frame.OnInitialUpdate();
    CViewHotKeys* keys = frame.View()->HotKeys();
    ASSERT_NE(keys, nullptr);
    EXPECT_FALSE(keys->Registrar().IsRegistered(0x72));  // nothing bound yet

    bool ran = false;
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<CHotkeysDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        ran = true;
        // Closed however this ends, so that a failure cannot hang the test.
        std::unique_ptr<QDialog, void (*)(QDialog*)> closer(dlg, [](QDialog* d) { d->accept(); });
        EXPECT_EQ(frame.HotkeysDialog(), dlg);
        for (const HardwareButton& b : HardwareButtons())
            EXPECT_TRUE(keys->Registrar().IsRegistered(b.virtualKey)) << b.buttonCode;

        // A WM_HOTKEY posted to the view (hook, push-to-talk thread) binds Send to Talk.
        dlg->FunctionList()->setCurrentIndex(4);  // Send
        zarn::platform::PostMessage(frame.View()->Handle(), WM_HOTKEY, 114, 0x00720000);
        QCoreApplication::processEvents();
        ASSERT_EQ(dlg->BindingList()->topLevelItemCount(), 1);
        EXPECT_EQ(dlg->BindingList()->topLevelItem(0)->text(1), "Button Answer");
        EXPECT_EQ(Stored(*store, "HotKey_Send"), "72");

        // A key of the dialog's own window goes the same way: End for Hold/Unhold.
        dlg->FunctionList()->setCurrentIndex(1);
        SendKey(dlg->BindingList(), Qt::Key_F4, QEvent::KeyPress);
        SendKey(dlg->BindingList(), Qt::Key_F4, QEvent::KeyRelease);
        EXPECT_EQ(dlg->BindingList()->topLevelItemCount(), 2);
        EXPECT_EQ(Stored(*store, "HotKey_Hold"), "73");
    });
    frame.OnCommand(kIdHotkeys);
    EXPECT_TRUE(ran);
    EXPECT_EQ(frame.HotkeysDialog(), nullptr);
    // Back to the buttons that the table assigns.
    EXPECT_TRUE(keys->Registrar().IsRegistered(0x72));
    EXPECT_TRUE(keys->Registrar().IsRegistered(0x73));
    EXPECT_FALSE(keys->Registrar().IsRegistered(0xC1));
    EXPECT_EQ(Stored(*store, "HotKey_MappingUserDefined"), "1");
    // No dialog: a key that nothing assigns is left to the window.
    EXPECT_FALSE(frame.View()->OnHardwareKey(Qt::Key_F13, false, false));
    frame.View()->CloseView();
}

TEST(FrameToolDialogsTest, HotKeysReadTheButtonsThatTheViewShows) {
    TempHome home;
    auto store = std::make_shared<zarn::platform::RegistryStore>(home.File("s.db"));
    CMainFrame frame(store);
    frame.OnInitialUpdate();
    CZARNView& view = *frame.View();
    ASSERT_NE(view.HotKeys(), nullptr);
    struct Case {
        const char* name;
        const char* answerCaption;
        bool answerOn, holdOn, transferOn, transferHidden, flashOn;
        IHotKeyView::Buttons expected;  // readsHangup, answer, send, hold, transfer, conf, flash
    } cases[] = {
        {"ringing",
         "idButtonAnswer",
         true,
         false,
         false,
         false,
         false,
         {false, true, true, false, false, false, false}},
        {"connected",
         "idButtonHangup",
         true,
         true,
         true,
         false,
         false,
         {true, true, true, true, true, false, false}},
        {"hidden transfer",
         "idButtonHangup",
         true,
         true,
         true,
         true,
         true,
         {true, true, true, true, false, false, true}},
        {"idle",
         "idButtonAnswer",
         false,
         false,
         false,
         false,
         false,
         {false, false, true, false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view.SetAnswerButton(c.answerCaption, c.answerOn);
        view.Button(kHold)->Enable(c.holdOn);
        view.Button(kTransfer)->Enable(c.transferOn);
        view.Button(kTransfer)->setHidden(c.transferHidden);
        view.Button(kFlash)->Enable(c.flashOn);
        view.Button(kFlash)->setHidden(false);
        view.Button(kConference)->Enable(false);
        view.Button(kSend)->Enable(true);
        IHotKeyView::Buttons b = view.HotKeys()->ReadButtons();
        EXPECT_EQ(b.answerReadsHangup, c.expected.answerReadsHangup);
        EXPECT_EQ(b.answer, c.expected.answer);
        EXPECT_EQ(b.send, c.expected.send);
        EXPECT_EQ(b.hold, c.expected.hold);
        EXPECT_EQ(b.transfer, c.expected.transfer);
        EXPECT_EQ(b.conference, c.expected.conference);
        EXPECT_EQ(b.flash, c.expected.flash);
    }
    view.CloseView();
}

namespace {

// Runs a command's modal dialog and reads a text of it before closing it.
template <typename Dialog>
std::string ReadDialog(CMainFrame& frame, int command,
                       const std::function<QString(Dialog&)>& read) {
    std::string text = "<no dialog>";
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* dlg = qobject_cast<Dialog*>(modal)) text = read(*dlg).toStdString();
        if (auto* dlg = qobject_cast<QDialog*>(modal)) dlg->accept();
    });
    frame.OnCommand(command);
    return text;
}

}  // namespace

// The CallManager is reached over loopback while the machine's adapter has
// another address: with no address chosen the phone announces the loopback
// end of its connection, and both dialogs show that one.
TEST(FrameToolDialogsTest, AboutAndStatisticsShowTheAnnouncedAddress) {
    TempHome home;
    zarn::testsupport::ScriptedCallManager cm("127.0.0.1");
    cm_msg::AnswerRegistration(cm);
    // The registration reads the settings of the program's own store.
    CRegistryKey key(HKEY_CURRENT_USER, "Software", "Quorel", "ZARN");
    ASSERT_TRUE(key.SetString("IpAddress", "127.0.0.1"));
    ASSERT_TRUE(key.SetString("Port", std::to_string(cm.Port())));
    ASSERT_TRUE(key.SetString("MacAddress", "00163E5A0B1C"));
    ASSERT_TRUE(key.SetString("TftpServer", "127.0.0.91"));
    CMainFrame frame;
    frame.OnInitialUpdate();
    CZARNView& view = *frame.View();
    ASSERT_TRUE(PumpUntil([&] { return view.Station() && view.Station()->IsRegistered(); }, 20000));
    auto registered = cm.WaitForMessage(0x01, 0);
    ASSERT_TRUE(registered);
    ASSERT_EQ(zarn::testsupport::ReadU32(registered->message, 28), 0x0100007Fu);  // 127.0.0.1

    EXPECT_EQ(ReadDialog<CAboutDlg>(frame, kIdAbout,
                                    [](CAboutDlg& d) { return d.AddressLabel()->text(); }),
              theApp.GetString("idDlgAboutIPAddress") + " 127.0.0.1");
    EXPECT_EQ(ReadDialog<CStatisticsDlg>(frame, kIdStatistics,
                                         [](CStatisticsDlg& d) { return d.IpField()->text(); }),
              "127.0.0.1");
    view.CloseView();
}
