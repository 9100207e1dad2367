#pragma once
// A status picture of the phone view (call state, voice mail, forward,
// battery, signal): one picture steadily, or two in turn for their times.
// Pictures are the program's bitmaps by number; a number without a file
// leaves the control empty. The timer runs only while the icon alternates.
// SetIcons may be called from any thread: off the widget's thread it is
// handed to the widget's thread.
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "BlinkSchedule.h"
#include "Clock.h"

namespace zarn::app {

// The program's bitmap of that number ("Bitmaps/<n>.png" below the resources).
QPixmap ProgramBitmap(int id);

class CStatusIcon : public QWidget {
    Q_OBJECT
public:
    using Loader = std::function<QPixmap(int)>;
    explicit CStatusIcon(QWidget* parent = nullptr,
                         zarn::platform::IClock& clock = zarn::platform::SystemClock::Instance(),
                         Loader loader = ProgramBitmap);

    // Shows picture A at once (always restarting); time1 0 keeps it steady.
    void SetIcons(int time1, int pictureA, int time2, int pictureB);

    int ShownPicture() const { return m_shown; }
    bool IsBlinking() const { return m_timer.isActive(); }
    void BlinkTick();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

signals:
    void clicked();

private:
    void Show(int picture);
    void Schedule();

    zarn::platform::IClock& m_clock;
    Loader m_loader;
    CBlinkSchedule m_schedule;
    int m_pictureA = 0, m_pictureB = 0, m_shown = 0;
    QPixmap m_pixmap;
    QTimer m_timer;
};

}  // namespace zarn::app
