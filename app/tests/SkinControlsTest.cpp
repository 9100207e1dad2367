// The skin controls and the phone view under the offscreen platform: faces,
// press tracking, blinking on an injected clock, status icons, and the view
// placed from its table in both orientations.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "CallBalloon.h"
#include "CallLog.h"
#include "MainFrame.h"
#include "OffscreenApp.h"
#include "PumpUntil.h"
#include "Settings.h"
#include "SkinButton.h"
#include "SkinLabel.h"
#include "StationHost.h"
#include "StationMessages.h"
#include "StatusIcon.h"
#include "TempHome.h"
#include "ViewLayout.h"
#include "ZarnView.h"

using namespace zarn::app;
using zarn::platform::ManualClock;
using zarn::platform::Millis;

namespace {

// A face of one colour lets Centre tell from a single pixel which face was drawn.
QPixmap Solid(QColor c) {
    QPixmap p(20, 20);
    p.fill(c);
    return p;
}

// Renders the widget into an image, with no need to show it first, and reads one pixel six rows
// below the middle. For the 89 by 28 button that is (44, 20) at a device pixel ratio of 1.
QColor Centre(QWidget& w) {
    QImage image = w.grab().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2 + 6);
}

class SkinControlsTest : public ::testing::Test {
protected:
    // Qt needs its application object before the first widget is built, so it is set up here and
    // not in the tests.
    void SetUp() override { zarn::testsupport::OffscreenApp(); }
    // The controls see Advance() through this shared object, so time in these tests moves only
    // when a test moves it.
    ManualClock clock;
};

}  // namespace

TEST_F(SkinControlsTest, ButtonDrawsPressedAndReleasedFaces) {
    CSkinButton button(Qt::white, Qt::black, nullptr, clock);
    button.resize(89, 28);
    button.Enable(true);
    button.SetBitmaps(Solid(Qt::red), Solid(Qt::blue));
    EXPECT_EQ(Centre(button), QColor(Qt::red));
    QTest::mousePress(&button, Qt::LeftButton);
    EXPECT_TRUE(button.ShowsPressedFace());
    EXPECT_EQ(Centre(button), QColor(Qt::blue));
    // Sliding off restores the normal face; coming back shows the pressed one.
    QTest::mouseMove(&button, QPoint(200, 200));
    // Built by hand so that the event names the left button as still held, which makes it a drag
    // and not a hover. (200, 200) lies outside the 89 by 28 button; the (10, 10) of the next event
    // lies inside.
    QMouseEvent away(QEvent::MouseMove, QPointF(200, 200), QPointF(200, 200), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&button, &away);
    EXPECT_EQ(Centre(button), QColor(Qt::red));
    QMouseEvent back(QEvent::MouseMove, QPointF(10, 10), QPointF(10, 10), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&button, &back);
    EXPECT_EQ(Centre(button), QColor(Qt::blue));
    QTest::mouseRelease(&button, Qt::LeftButton);
    EXPECT_EQ(Centre(button), QColor(Qt::red));
    // Without a skin the face is flat.
    button.SetBitmaps(QPixmap(), QPixmap());
    EXPECT_EQ(Centre(button), QColor(170, 170, 230));
}

TEST_F(SkinControlsTest, TextColourFollowsEnabling) {
    CSkinButton button(Qt::white, Qt::black, nullptr, clock);
    button.Enable(true);
    EXPECT_EQ(button.CurrentTextColor(), QColor(Qt::black));
    button.Enable(false);
    EXPECT_EQ(button.CurrentTextColor(), QColor(150, 150, 150));
    button.SetTextColor(Qt::yellow);  // while disabled: shown on enabling
    EXPECT_EQ(button.CurrentTextColor(), QColor(150, 150, 150));
    button.Enable(true);
    EXPECT_EQ(button.CurrentTextColor(), QColor(Qt::yellow));
    // The same text again keeps the first inset.
    button.SetText("Send", 5, true);
    button.SetText("Send", 9, false);
    EXPECT_EQ(button.TopInset(), 5);
}

TEST_F(SkinControlsTest, ButtonBlinksOnTheInjectedClock) {
    CSkinButton button(Qt::white, Qt::black, nullptr, clock);
    button.Enable(true);
    // Each duration belongs to the colour after it: green lasts 130 ms, white 120 ms. The first
    // 130 ms still show the old black, so the changes fall at 130 (white), 250 (green), 380
    // (white) and 500 ms (green).
    button.SetBlink(130, Qt::green, 120, Qt::white, "Answer");
    EXPECT_TRUE(button.IsBlinking());
    EXPECT_EQ(button.GetText(), "Answer");
    EXPECT_EQ(button.CurrentTextColor(), QColor(Qt::black));  // kept until the first change
    struct Step {
        int advance;
        QColor colour;
    } steps[] = {{129, Qt::black}, {1, Qt::white},   {119, Qt::white},
                 {1, Qt::green},   {130, Qt::white}, {120, Qt::green}};
    for (const auto& s : steps) {
        clock.Advance(Millis(s.advance));
        // The tick is called directly because no event loop runs here. It changes the colour only
        // when the clock has reached the due time, so the tick at 129 ms leaves black.
        button.BlinkTick();
        EXPECT_EQ(button.CurrentTextColor(), s.colour) << s.advance;
    }
    // The same values again do not restart the cycle.
    clock.Advance(Millis(100));
    // Green began with the last step and is 100 ms old. The remaining 30 ms complete its 130 and
    // bring white; a restarted cycle would still have 100 ms to go.
    button.SetBlink(130, Qt::green, 120, Qt::white, "Answer");
    clock.Advance(Millis(30));
    button.BlinkTick();
    EXPECT_EQ(button.CurrentTextColor(), QColor(Qt::white));
    // Stopping keeps the colour shown.
    button.SetBlink(0, QColor(), 0, QColor(), "Answer");
    EXPECT_FALSE(button.IsBlinking());
    clock.Advance(Millis(1000));
    button.BlinkTick();
    EXPECT_EQ(button.CurrentTextColor(), QColor(Qt::white));
}

TEST_F(SkinControlsTest, BlinkStopsWhenTheButtonIsDestroyed) {
    // No clock is injected here: the blink runs on real time, with 10 ms phases.
    auto* button = new CSkinButton(Qt::white, Qt::black);
    button->SetBlink(10, Qt::green, 10, Qt::white, "Answer");
    ASSERT_TRUE(button->IsBlinking());
    // The timer is a child of the button and dies with it. QPointer turns null at that moment, so
    // it can be asked after the delete without touching freed memory.
    QPointer<QTimer> timer = button->findChild<QTimer*>();
    delete button;
    EXPECT_TRUE(timer.isNull());
    // Whatever was due runs now: nothing may reach the freed button.
    QTest::qWait(40);
}

TEST_F(SkinControlsTest, IconAlternatesAndSteadies) {
    std::vector<int> loaded;
    // The loader is passed in, so no picture files are needed. Each id gives the same red square;
    // ShownPicture() is what tells them apart.
    CStatusIcon icon(nullptr, clock, [&](int id) {
        loaded.push_back(id);
        return Solid(Qt::red);
    });
    // Picture A shows at once, unlike the button's blink, which keeps the old colour through its
    // first phase. B follows after A's 500 ms.
    icon.SetIcons(500, 151, 500, 150);
    EXPECT_EQ(icon.ShownPicture(), 151);
    EXPECT_TRUE(icon.IsBlinking());
    clock.Advance(Millis(500));
    icon.BlinkTick();
    EXPECT_EQ(icon.ShownPicture(), 150);
    // The same values again restart with picture A.
    icon.SetIcons(500, 151, 500, 150);
    EXPECT_EQ(icon.ShownPicture(), 151);
    // Zero durations mean a steady picture A; the id given for B is then not shown.
    icon.SetIcons(0, 151, 0, 0);
    EXPECT_EQ(icon.ShownPicture(), 151);
    EXPECT_FALSE(icon.IsBlinking());
    // A setter from another thread is carried out on the widget's thread.
    std::thread other([&] { icon.SetIcons(0, 222, 0, 0); });
    // The join returns although this thread runs no events, so the setter must not wait for the
    // widget's thread. Until processEvents() the change is only queued and 151 stays.
    other.join();
    EXPECT_EQ(icon.ShownPicture(), 151);
    QCoreApplication::processEvents();
    EXPECT_EQ(icon.ShownPicture(), 222);
}

namespace {
class ViewTest : public SkinControlsTest {
protected:
    // Members are built in this order and destroyed in reverse: the temporary home is there before
    // the settings and outlasts them, and settingsHost exists before the settings take a reference
    // to it.
    zarn::testsupport::TempHome home;
    ISettingsHost settingsHost;
    CSettings settings{settingsHost};
    // Lets a view run without a station: each call hands out fresh default settings, and a MAC
    // address set by the view is dropped.
    struct NoHost : IStationHost {
        std::shared_ptr<const CFrameSettings> Frame() override {
            return std::make_shared<CFrameSettings>();
        }
        std::shared_ptr<const CAppSettings> App() override {
            return std::make_shared<CAppSettings>();
        }
        void SetFrameMac(const std::string&) override {}
        int WifiSignal() override { return -100; }
    } host;
    std::vector<int> commands;
};
}  // namespace

TEST_F(ViewTest, ControlsArePlacedFromTheTableInBothOrientations) {
    CZARNView view(settings, host, [&](int id) { commands.push_back(id); });
    for (Orientation o : {Orientation::Portrait, Orientation::Landscape}) {
        Rect client = ClientSize(o);
        view.resize(client.width, client.height);
        // The orientation is not passed in; the view has to work it out from its size. The call is
        // explicit because Qt holds back the resize event of a widget that is not shown yet.
        view.PositionButtons();
        EXPECT_EQ(view.CurrentOrientation(), o);
        for (int id : {kStatus, kSend, kAnswer, kKey1, kKeyPound, kGroupPickup, kCallIcon}) {
            Rect r = ControlRect(id, o);
            // Each control carries its numeric id as its object name, which is how the tests find
            // it.
            QWidget* w = view.findChild<QWidget*>(QString::number(id));
            ASSERT_NE(w, nullptr) << id;
            EXPECT_EQ(w->geometry(), QRect(r.x, r.y, r.width, r.height)) << id;
        }
        auto caption = KeypadCaption(1018, o);
        EXPECT_EQ(view.Button(1018)->GetText().toStdString(), caption->text);
    }
    view.CloseView();
}

TEST_F(ViewTest, SkinNamesAreCheckedAndTypedDigitsMirrorLineOne) {
    CZARNView view(settings, host, [&](int id) { commands.push_back(id); });
    // A skin is chosen by name, not by path: this one climbs out of its folder and must load
    // nothing, even though it ends like a skin's folder name.
    view.LoadSkin("../Skins/ZARNSkin_Skin5");
    EXPECT_FALSE(view.HasSkin());
    view.LoadSkin("NoSuchSkin");
    EXPECT_FALSE(view.HasSkin());
    view.LoadSkin("Skin5");
    EXPECT_TRUE(view.HasSkin());
    // 1021 types 5 and 1027 types 0. Line one shows typed digits after a leading blank, hence "
    // 50#".
    for (int id : {1021, 1027, int(kKeyPound)}) view.PressKeypad(id);
    EXPECT_EQ(view.Label(kLine1)->GetText(), " 50#");
    view.Backspace();
    EXPECT_EQ(view.Label(kLine1)->GetText(), " 50");
    view.CloseView();
}

TEST_F(ViewTest, FrameMenuKeysDialAndCloseSaving) {
    {
        // The block closes the key before the frame reads the store. Both values have blanks
        // around them on purpose: the menu and the saved language must come out trimmed.
        CRegistryKey key = settings.OpenKey();
        key.SetString("CustomMenuTitle3", " Backup ");
        key.SetString("sLanguage", "  English_United_States ");
    }
    CMainFrame frame;
    frame.OnInitialUpdate();
    EXPECT_EQ(frame.windowTitle(), "Marvoline");
    QStringList items;
    // A std::function, because the lambda calls itself through the captured reference. A submenu's
    // title comes just before its items, so "Settings" stands before "Phone Features"; the menu
    // bar's own titles are left out.
    std::function<void(QMenu*)> walk = [&](QMenu* menu) {
        for (QAction* a : menu->actions()) {
            if (a->menu()) {
                items << a->text();
                walk(a->menu());
            } else if (!a->isSeparator()) {
                items << a->text();
            }
        }
    };
    for (QAction* a : frame.menuBar()->actions()) walk(a->menu());
    EXPECT_EQ(items, QStringList({"Backup", "User Login", "Speed Dial", "Directory", "Call Log",
                                  "Configuration", "Settings", "Phone Features", "Dialing Rules",
                                  "Hotkeys", "Skins", "Help", "Help Topics", "Statistics", "About",
                                  "Exit"}));

    CZARNView* view = frame.View();
    QTest::keyClicks(&frame, "4*#");
    QTest::keyClick(&frame, Qt::Key_A);
    // The low byte of U+0130 is 0x30, the code of "0". A handler that cut the character to one
    // byte would dial a zero, so the line must stay " 4*#".
    QKeyEvent dotted(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar(0x0130)));
    QApplication::sendEvent(&frame, &dotted);
    EXPECT_EQ(view->Label(kLine1)->GetText(), " 4*#");
    QTest::keyClick(&frame, Qt::Key_Backspace);
    EXPECT_EQ(view->Label(kLine1)->GetText(), " 4*");

    // The dialling is queued for the event loop. When it runs, the number replaces the typed " 4*"
    // and is not appended to it.
    frame.DialAfterDialog("5551234");
    EXPECT_EQ(view->Label(kLine1)->GetText(), " 4*");  // not before the event loop runs
    EXPECT_TRUE(PumpUntil([&] { return view->Label(kLine1)->GetText() == " 5551234"; }))
        << view->Label(kLine1)->GetText().toStdString();

    frame.close();
    EXPECT_TRUE(frame.Closed());
    std::string language;
    settings.OpenKey().GetString("sLanguage", language);
    EXPECT_EQ(language, "English_United_States");
}

TEST_F(ViewTest, StationMessagesArriveAsEventsAndStopWithTheView) {
    using zarn::platform::HWND;
    // Kept outside the block so that it can still be tried after the view is gone.
    HWND handle = 0;
    {
        CZARNView view(settings, host, [&](int id) { commands.push_back(id); });
        handle = view.Handle();
        ASSERT_NE(handle, 0u);
        // Posted from another thread: shown only once the view's thread runs.
        std::thread station([&] {
            EXPECT_TRUE(zarn::platform::PostMessage(handle, WM_SKINNY_PROMPT_TEXT, 0, 0, "Dial"));
            // The first number selects the line, counted from 0, so 1 is line two. Line texts get
            // a leading blank; the prompt and the status do not.
            EXPECT_TRUE(zarn::platform::PostMessage(handle, WM_SKINNY_LINE_TEXT, 1, 0, "Line two"));
            EXPECT_TRUE(zarn::platform::PostMessage(handle, WM_SKINNY_STATUS_TEXT, 0, 0, "Ready"));
        });
        station.join();
        EXPECT_EQ(view.Label(kPrompt)->GetText(), "");
        QCoreApplication::processEvents();
        EXPECT_EQ(view.Label(kPrompt)->GetText(), "Dial");
        EXPECT_EQ(view.Label(kLine2)->GetText(), " Line two");
        EXPECT_EQ(view.Label(kStatus)->GetText(), "Ready");
        // A sent message from another thread is answered on the view's thread.
        std::optional<zarn::platform::LRESULT> answer;
        // Atomic because this thread polls it while the sender runs. The answer itself is a plain
        // object and is read only after the join.
        std::atomic<bool> answered{false};
        std::thread sender([&] {
            answer =
                zarn::platform::SendMessage(handle, WM_SKINNY_CALL_DURATION, 0, 0, "00:05", 5000);
            answered = true;
        });
        // This thread has to run events while it waits, since it is the one that answers. Joining
        // first would block it, and the sender would wait out its 5000 ms.
        EXPECT_TRUE(PumpUntil([&] { return answered.load(); }));
        sender.join();
        EXPECT_TRUE(answer.has_value());
        EXPECT_EQ(view.Label(kDuration)->GetText(), "00:05");
        view.CloseView();
    }
    // With the view gone its handle is refused, and the post reports false instead of reaching a
    // freed object.
    EXPECT_FALSE(zarn::platform::PostMessage(handle, WM_SKINNY_PROMPT_TEXT, 0, 0, "late"));
}

TEST_F(SkinControlsTest, BalloonShowsTheCallerAsTextAndRunsItsCommands) {
    QWidget host;
    host.resize(240, 300);
    std::vector<int> commands;
    auto* balloon = new CCallBalloon([&](int id) { commands.push_back(id); }, &host);
    // As rich text the tags would vanish and "Boss" turn bold. The caller's name comes from
    // outside, so its "cmd:10" must not become a control that runs the Answer command.
    const QString caller = "Call from <b>Boss</b><input type=button name='cmd:10'>";
    balloon->ShowText("Incoming Call", caller, "Answer", "Ignore", 15);
    // isHidden() and not isVisible(): the host is never shown, and a child of an unshown parent
    // does not count as visible.
    EXPECT_FALSE(balloon->isHidden());
    EXPECT_EQ(balloon->Text(), caller);
    // Shown as typed: as wide as a plain-text label of the same text.
    QLabel plain(caller);
    plain.setTextFormat(Qt::PlainText);
    plain.setFont(balloon->findChildren<QLabel*>()[1]->font());
    bool found = false;
    for (QLabel* l : balloon->findChildren<QLabel*>())
        if (l->text() == caller) {
            found = true;
            // A wrapped label's size hint depends on where its lines break. Without wrapping, and
            // with the same font, equal widths mean that the tags were measured as plain
            // characters.
            l->setWordWrap(false);
            EXPECT_EQ(l->sizeHint().width(), plain.sizeHint().width());
        }
    EXPECT_TRUE(found);
    QTest::mouseClick(balloon->findChild<QPushButton*>("BalloonAnswer"), Qt::LeftButton);
    QTest::mouseClick(balloon->findChild<QPushButton*>("BalloonIgnore"), Qt::LeftButton);
    EXPECT_EQ(commands, (std::vector<int>{10, 11}));
    balloon->Remove();
    EXPECT_TRUE(balloon->isHidden());
}

TEST_F(ViewTest, RecentCallsListShowsTheLogNewestFirstAndHidesOnAClick) {
    CZARNView view(settings, host, [&](int id) { commands.push_back(id); });
    QListWidget* list = view.RecentList();
    ASSERT_NE(list, nullptr);
    view.ToggleRecentCalls();  // no call log: stays hidden
    EXPECT_TRUE(list->isHidden());
    {
        // The block closes the stream, so both lines are in the file before the view reads it. The
        // second field is the number shown; 700 was written last and comes first in the list.
        std::ofstream log(CCallLog::DefaultPath());
        log << "1;600;Outbound;1;2;1;Completed\n2;700;Inbound;1;2;0;Missed\n";
    }
    view.ToggleRecentCalls();
    EXPECT_FALSE(list->isHidden());
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), "700");
    EXPECT_EQ(list->item(1)->text(), "600");
    view.ToggleRecentCalls();
    EXPECT_TRUE(list->isHidden());
    view.ToggleRecentCalls();
    view.OnRecentCallClick(1);
    EXPECT_TRUE(list->isHidden());
    view.CloseView();
}

TEST_F(ViewTest, CallLinesKeepTheTypedNumberAndAnswerBlinksOnlyWhenOffered) {
    CZARNView view(settings, host, [&](int id) { commands.push_back(id); });
    view.PressKeypad(kKey1 + 5);
    view.SetLineText(0, "");  // an empty line 0 while typing leaves the number
    EXPECT_EQ(view.Label(kLine1)->GetText(), " 6");
    // Forty characters are cut to 28, and the leading blank comes on top of them.
    view.SetLineText(1, std::string(40, 'x'));
    EXPECT_EQ(view.Label(kLine2)->GetText(), " " + QString(28, 'x'));

    struct Case {
        const char* caption;
        bool enable, blinks;
    } cases[] = {{"idButtonAnswer", true, true},
                 {"idButtonAnswer", false, false},
                 {"idButtonHangup", true, false}};
    // The cases share one view, so the second also proves that disabling stops the blinking begun
    // by the first. Blinking needs both the Answer caption and an enabled button.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.caption) + (c.enable ? " enabled" : " disabled"));
        view.SetAnswerButton(c.caption, c.enable);
        EXPECT_EQ(view.Button(kAnswer)->IsBlinking(), c.blinks);
        EXPECT_EQ(view.Button(kAnswer)->isEnabled(), c.enable);
    }
    view.SetForwardIcon(true);
    EXPECT_FALSE(view.Icon(kForwardIcon)->isHidden());
    EXPECT_TRUE(view.Icon(kForwardIcon)->IsBlinking());
    view.SetForwardIcon(false);
    EXPECT_TRUE(view.Icon(kForwardIcon)->isHidden());
    view.CloseView();
}

namespace {
// Counts the paint events of the widgets it watches.
class PaintCounter : public QObject {
public:
    void Watch(QWidget* w) {
        w->installEventFilter(this);
        m_paints[w] = 0;
    }
    // at() throws for a widget that was never watched, so a forgotten Watch() cannot pass for zero
    // paints.
    int Count(QWidget* w) const { return m_paints.at(w); }
    void Clear() {
        for (auto& [w, n] : m_paints) n = 0;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++m_paints[watched];
        // False passes the event on, so the watched widget still paints itself.
        return false;
    }

private:
    std::map<QObject*, int> m_paints;
};
}  // namespace

// What the station sends again on every registration attempt repaints only
// when what is shown changes. A marker label that changes after each setter
// shows when the view has painted what was due.
TEST_F(ViewTest, TextsAndColoursShownAlreadyPaintNothing) {
    // These texts and colours are the starting state that the "again" cases repeat word for word;
    // change one and its case must change too.
    CZARNView view(settings, host, [&](int id) { commands.push_back(id); });
    view.SetLineText(0, "Server: 127.0.0.61:2000");
    view.SetLineText(1, "Device: SEP00163E5A0B1C");
    view.SetAnswerButton("idButtonAnswer", false);
    view.SetKeypadTextColor("Blue");
    Rect client = ClientSize(Orientation::Portrait);
    view.resize(client.width, client.height);
    view.PositionButtons();
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Declared after the view and therefore destroyed first; Qt then takes it off the widgets it
    // filters.
    PaintCounter paints;
    QWidget* marker = view.Label(kStatus);
    for (QWidget* w :
         std::initializer_list<QWidget*>{view.Label(kLine1), view.Label(kLine2),
                                         view.Button(kAnswer), view.Button(kKey1), marker})
        paints.Watch(w);
    view.Label(kStatus)->SetText("0");
    ASSERT_TRUE(PumpUntil([&] { return paints.Count(marker) > 0; })) << "the view never painted";

    struct Case {
        const char* name;
        std::function<void()> set;
        QWidget* widget;
        bool paints;
    } cases[] = {
        {"line 1 again", [&] { view.SetLineText(0, "Server: 127.0.0.61:2000"); },
         view.Label(kLine1), false},
        {"line 2 again", [&] { view.SetLineText(1, "Device: SEP00163E5A0B1C"); },
         view.Label(kLine2), false},
        {"answer button again", [&] { view.SetAnswerButton("idButtonAnswer", false); },
         view.Button(kAnswer), false},
        {"keypad colour again", [&] { view.SetKeypadTextColor("Blue"); }, view.Button(kKey1),
         false},
        {"line 1 changed", [&] { view.SetLineText(0, "Registering..."); }, view.Label(kLine1),
         true},
        {"line 1 cleared and set back in one turn",
         [&] {
             // Both calls happen before the event loop runs. A repaint requested by each setter on
             // its own would be counted, so the label has to compare with what it last showed.
             view.SetLineText(0, "");
             view.SetLineText(0, "Registering...");
         },
         view.Label(kLine1), false},
        {"keypad colour changed", [&] { view.SetKeypadTextColor("Red"); }, view.Button(kKey1),
         true},
    };
    int step = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        paints.Clear();
        c.set();
        // The marker needs a new text in each round, "1" to "7" after the initial "0". An
        // unchanged text would paint nothing, and the wait below would time out.
        view.Label(kStatus)->SetText(QString::number(++step));
        ASSERT_TRUE(PumpUntil([&] { return paints.Count(marker) > 0; }));
        // Only whether the widget painted is compared, not how often.
        EXPECT_EQ(paints.Count(c.widget) > 0, c.paints);
    }
    view.CloseView();
}
