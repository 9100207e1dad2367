// The frame's tool dialogs under the offscreen platform: choosing another
// language in the Skins dialog relabels the window at once and is stored.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QTimer>

#include "MainFrame.h"
#include "Paths.h"
#include "RegistryStore.h"
#include "SkinButton.h"
#include "SkinsDlg.h"
#include "TempHome.h"
#include "ViewLayout.h"
#include "ZarnApp.h"
#include "ZarnView.h"

using namespace zarn::app;
using zarn::platform::RegRoot;
using zarn::testsupport::ReadFile;
using zarn::testsupport::TempHome;
using zarn::testsupport::WriteFile;

namespace {

// One application for the whole program, on the offscreen platform.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "app_frame_tests";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
    }
    void TearDown() override { delete app; }
    QApplication* app = nullptr;
};
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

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
        EXPECT_EQ(theApp.Strings().GetLanguage(), "Test_Language");
        EXPECT_EQ(
            store->GetString(RegRoot::CurrentUser, {"Software", "Quorel", "ZARN"}, "sLanguage")
                .value_or("<none>"),
            "Test_Language");
        frame.View()->CloseView();
    }
    unsetenv("ZARN_RESOURCES");
    theApp.Strings().LoadLanguage("English_United_States");
}
