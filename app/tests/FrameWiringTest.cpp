// The frame's dial command and settings files under the offscreen platform:
// numbers go through the dialing rules over the locations seeded at start
// (played on the keypad in key-switch mode, pauses on the event loop), the
// import file is applied when the frame loads the settings and the export is
// written when it closes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QLibraryInfo>
#include <QPushButton>
#include <QTest>
#include <cstdlib>

#include "MainFrame.h"
#include "OffscreenApp.h"
#include "Paths.h"
#include "PumpUntil.h"
#include "QtTranslations.h"
#include "RegistryKey.h"
#include "SettingsFiles.h"
#include "SkinLabel.h"
#include "TempHome.h"
#include "ViewLayout.h"
#include "ZarnApp.h"
#include "ZarnView.h"

using namespace zarn::app;
using zarn::testsupport::ReadFile;
using zarn::testsupport::TempHome;
using zarn::testsupport::WriteFile;

namespace {

CRegistryKey ProductKey() { return CRegistryKey(HKEY_CURRENT_USER, "Software", "Quorel", "ZARN"); }

class FrameWiringTest : public ::testing::Test {
protected:
    void SetUp() override { zarn::testsupport::OffscreenApp(); }
    TempHome home;
};

}  // namespace

TEST_F(FrameWiringTest, NumbersGoThroughTheSeededDialingRules) {
    struct Case {
        bool keySwitch;
        const char* number;
        // Line 1 shows its text after one leading blank.
        const char* first;  // line 1 once the event loop has run the first chunk
        const char* last;   // line 1 in the end
    };
    const Case cases[] = {
        // Another area of the seeded current location: long distance, one call.
        {false, "(206) 555-1234", "12065551234", "12065551234"},
        {false, "(425) 555-FLOW", "5553569", "5553569"},
        // Key-switch mode: played on the keypad; a ',' waits on the event loop.
        {true, "(425) 555-1234", "5551234", "5551234"},
        {true, "55,12#", "55", "5512#"},
        // The pauses add up: a chunk waits for every ',' before it.
        {true, "1,,2,3", "1", "123"},
    };
    for (const Case& c : cases) {
        TempHome caseHome;
        ASSERT_TRUE(ProductKey().SetString("sDialingRulesUse", "1"));
        ASSERT_TRUE(ProductKey().SetString("KeySwitchMode", c.keySwitch ? "1" : "0"));
        CMainFrame frame;
        CZARNView* view = frame.View();
        frame.Dial(c.number);
        QCoreApplication::processEvents();
        EXPECT_EQ(view->Label(kLine1)->GetText().toStdString(), std::string(" ") + c.first)
            << c.number;
        EXPECT_TRUE(PumpUntil(
            [&] { return view->Label(kLine1)->GetText() == " " + QString(c.last); }, 30000))
            << c.number << ": " << view->Label(kLine1)->GetText().toStdString();
        frame.close();
    }
}

TEST_F(FrameWiringTest, ImportIsAppliedAtStartAndExportWrittenAtClose) {
    ASSERT_TRUE(WriteFile(ImportFilePath(), "IpAddress \"10.9.8.7\" Port '2443'\n"));
    setenv("ZARN_DEVICE_MODEL", "HP IPAQ", 1);
    const std::string exported = ExportFilePath("HP IPAQ");
    ASSERT_FALSE(exported.empty());
    {
        CMainFrame frame;
        std::string address, port;
        EXPECT_TRUE(ProductKey().GetString("IpAddress", address));
        EXPECT_EQ(address, "10.9.8.7");
        EXPECT_TRUE(ProductKey().GetString("Port", port));
        EXPECT_EQ(port, "2443");
        EXPECT_FALSE(zarn::platform::FileExists(ImportFilePath())) << "the import file stayed";
        frame.close();
    }
    unsetenv("ZARN_DEVICE_MODEL");
    std::string script = ReadFile(exported);
    EXPECT_EQ(script.rfind("REGEDIT4", 0), 0u) << script.substr(0, 40);
    EXPECT_NE(script.find("\"IpAddress\"=\"10.9.8.7\""), std::string::npos);
}

TEST_F(FrameWiringTest, AudioRoutesFollowTheCallMedia) {
    CMainFrame frame;
    // No maker's route library exists here: a request switches nothing and
    // leaves no state behind, so a route that appears later is still tried.
    frame.SetAudioRoute();
    frame.SetLoudspeakerRoute();
    EXPECT_FALSE(frame.AudioRoutes().SpeakerState().has_value());
    frame.EnableSymbolAudio(true);
    EXPECT_EQ(frame.AudioRoutes().AudioContextCount(), 1);
    frame.EnableSymbolAudio(false);
    EXPECT_EQ(frame.AudioRoutes().AudioContextCount(), 0);
    frame.close();
}

// Qt's standard buttons speak the phone's language: the one stored at start,
// one chosen later, and one loaded by provisioning (the view's notice).
TEST_F(FrameWiringTest, QtStandardButtonsFollowThePhoneLanguage) {
    if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_de.qm"))
        GTEST_SKIP() << "Qt's German translation (qt6-translations-l10n) is not installed";
    auto cancel = [] {
        QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        return box.button(QDialogButtonBox::Cancel)->text().remove('&').toStdString();
    };
    EXPECT_EQ(LocaleOfLanguage("German_Germany"), QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(LocaleOfLanguage("English_United_States").language(), QLocale::English);
    EXPECT_EQ(LocaleOfLanguage("Klingon_Space").language(), QLocale::C);

    ASSERT_TRUE(ProductKey().SetString("sLanguage", "German_Germany"));
    {
        CMainFrame frame;
        EXPECT_EQ(cancel(), "Abbrechen");
        frame.ReloadLanguage("English_United_States");
        EXPECT_EQ(cancel(), "Cancel");
        theApp.Strings().LoadLanguage("German_Germany");
        emit frame.View()->LanguageLoaded();
        EXPECT_EQ(cancel(), "Abbrechen");
        frame.ReloadLanguage("English_United_States");
        frame.close();
    }
    EXPECT_EQ(cancel(), "Cancel");
}
