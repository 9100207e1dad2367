/*
 * Shows an incoming call inside the main window and keeps the notification LEDs and the blink tick
 * in step with it. The frame's show, stop and hide methods queue their work to the frame's own
 * thread, so callers on other threads return before it has run. The first show creates the
 * notification, the balloon and the tick timer, which is why the other methods test each pointer.
 * The balloon's own time-out and the blink tick are separate timers. Only the caller's text is
 * shared directly between threads, under its own lock.
 */
#include "CallBalloon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "CallNotification.h"
#include "MainFrame.h"
#include "SharedMemoryApi.h"
#include "Skinny.h"
#include "StationMessages.h"
#include "ZarnApp.h"
#include "ZarnView.h"

namespace zarn::app {
namespace {

constexpr int kBalloonTickMs = 1000;
constexpr int kCommandAnswer = 10;
constexpr int kCommandIgnore = 11;

QString Text(const std::string& key) { return QString::fromStdString(theApp.GetString(key)); }

}  // namespace

CCallBalloon::CCallBalloon(std::function<void(int)> onCommand, QWidget* parent)
    : QFrame(parent),
      m_title(new QLabel(this)),
      m_text(new QLabel(this)),
      m_answer(new QPushButton(this)),
      m_ignore(new QPushButton(this)) {
    setObjectName("CallBalloon");
    setFrameShape(QFrame::Box);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(255, 255, 225));
    p.setColor(QPalette::WindowText, Qt::black);
    setPalette(p);
    for (QLabel* l : {m_title, m_text}) {
        l->setTextFormat(Qt::PlainText);  // the caller's name is never markup
        l->setWordWrap(true);
    }
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    m_answer->setObjectName("BalloonAnswer");
    m_ignore->setObjectName("BalloonIgnore");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_answer);
    buttons->addWidget(m_ignore);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_title);
    layout->addWidget(m_text);
    layout->addLayout(buttons);
    // Each lambda keeps its own copy of the callback, because the constructor's parameter is gone
    // by the time a button is clicked.
    connect(m_answer, &QPushButton::clicked, this, [onCommand] { onCommand(kCommandAnswer); });
    connect(m_ignore, &QPushButton::clicked, this, [onCommand] { onCommand(kCommandIgnore); });
    m_duration.setSingleShot(true);
    // The time-out hides the balloon only; the LEDs and the frame's blink tick carry on.
    connect(&m_duration, &QTimer::timeout, this, &CCallBalloon::hide);
    // Hidden explicitly, otherwise showing the parent could bring up an empty balloon.
    hide();
}

// The texts are set before Place() because the wrapped text decides the height. A positive time
// restarts the countdown, so 5 gives 5000 ms; zero or less does not start it.
void CCallBalloon::ShowText(const QString& title, const QString& text, const QString& answer,
                            const QString& ignore, int seconds) {
    m_title->setText(title);
    m_text->setText(text);
    m_answer->setText(answer);
    m_ignore->setText(ignore);
    Place();
    show();
    raise();
    if (seconds > 0) m_duration.start(seconds * 1000);
}

// The timer stops first, so a time-out left from this call cannot hide the balloon of a later one.
void CCallBalloon::Remove() {
    m_duration.stop();
    hide();
}

QString CCallBalloon::Text() const { return m_text->text(); }

void CCallBalloon::Place() {
    QWidget* host = parentWidget();
    int w = host->width() - 16;
    // Word wrap makes the height depend on the width; without such a dependency the size hint is
    // used. adjustSize() may change the width, so the width is set again and only the height is
    // kept. In a 240 by 320 host, w is 224, and a height of 90 puts the balloon at (8, 222), 8
    // pixels from each side and the bottom.
    resize(w, heightForWidth(w) > 0 ? heightForWidth(w) : sizeHint().height());
    adjustSize();
    resize(w, height());
    move(8, host->height() - height() - 8);
}

// ---- the frame's side --------------------------------------------------------

void CMainFrame::SetCallFromText(const std::string& text) {
    std::lock_guard lock(m_balloonTextLock);
    m_balloonText = text;
}

void CMainFrame::ShowCallBalloon(const std::string& text, int seconds, bool, bool blink) {
    // Called on the station's receive thread: the widgets and the tick belong here.
    QMetaObject::invokeMethod(
        this,
        [this, text, seconds, blink] {
            // Tested when the queued job runs, since the window may have closed after the call was
            // made.
            if (m_closed) return;
            if (!m_notification) {
                CRegistryKey key = m_settings.OpenKey();
                std::string leds;
                key.GetString("sNotificationLeds", leds);
                const char* root = std::getenv("ZARN_LED_ROOT");
                // An unset and an empty ZARN_LED_ROOT both select the default root.
                m_notification = std::make_unique<CCallNotification>(
                    leds, root && *root ? root : CCallNotification::kDefaultLedRoot);
                for (const std::string& name : m_notification->Refused())
                    theApp.TraceF("Notification LED name refused: %s", name.c_str());
            }
            if (!m_balloon) m_balloon = new CCallBalloon([this](int id) { OnCommand(id); }, this);
            m_notification->Show(blink);
            m_balloon->ShowText(Text("idNotificationBalloonTitle"), QString::fromStdString(text),
                                Text("idNotificationBalloonAnswer"),
                                Text("idNotificationBalloonIgnore"), seconds);
            if (!m_balloonTimer) {
                m_balloonTimer = new QTimer(this);
                connect(m_balloonTimer, &QTimer::timeout, this, &CMainFrame::OnBalloonTick);
            }
            // Starting a running timer begins its interval again; a show without blinking ends the
            // tick of an earlier one.
            if (blink)
                m_balloonTimer->start(kBalloonTickMs);
            else
                m_balloonTimer->stop();
        },
        Qt::QueuedConnection);
}

// Ends the blinking and clears the LEDs but leaves the balloon on screen.
void CMainFrame::StopBalloonTimer() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_balloonTimer) m_balloonTimer->stop();
            if (m_notification) m_notification->SetLeds(0);
        },
        Qt::QueuedConnection);
}

void CMainFrame::HideCallBalloon() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_notification) m_notification->Remove();
            if (m_balloon) m_balloon->Remove();
        },
        Qt::QueuedConnection);
}

void CMainFrame::OnBalloonTick() {
    // The shared pointer keeps the station alive while its registration is checked.
    std::shared_ptr<CSkinny> s = m_view ? m_view->Station() : nullptr;
    if (s && s->IsRegistered()) {
        if (m_notification) m_notification->BlinkTick();
        return;
    }
    // No station to ring any more: the balloon and its tick go.
    if (m_notification) m_notification->Remove();
    if (m_balloon) m_balloon->Remove();
    if (m_balloonTimer) m_balloonTimer->stop();
}

// Returns false for an id that is not one of the balloon's two, so the caller can tell that
// nothing was done.
bool CMainFrame::OnBalloonCommand(int id) {
    if (id != kCommandAnswer && id != kCommandIgnore) return false;
    if (m_notification) m_notification->SetLeds(0);
    if (id == kCommandAnswer) {
        if (m_allowPopup) BringWindowToFront();
        zarn::platform::SendMessage(m_view->Handle(), WM_ACCEPT_CALL);
        return true;
    }
    // Ignore does not end the call here: it changes the ringer and shows the same text again
    // without blinking.
    if (auto s = m_view->Station()) s->OnSetRinger(1);  // silence the ring
    std::string text;
    {
        // The text is copied in a short scope, so the lock is free again before the balloon is
        // shown.
        std::lock_guard lock(m_balloonTextLock);
        text = m_balloonText;
    }
    ShowCallBalloon(text, CCallNotification::kBalloonSeconds, false, false);
    return true;
}

}  // namespace zarn::app
