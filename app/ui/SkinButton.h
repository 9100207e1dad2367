#pragma once
// The skinned button of the phone view: paints the skin's bitmap as its
// face (the pressed bitmap while held down), a one-pixel raised or sunken
// border, and its own text in its own colours; its text can blink between
// two colours. The blink timer belongs to the button and runs only while the
// button blinks; it wakes only when the colour changes.
#include <QAbstractButton>
#include <QColor>
#include <QPixmap>
#include <QTimer>

#include "BlinkSchedule.h"
#include "Clock.h"

namespace zarn::app {

class CSkinButton : public QAbstractButton {
    Q_OBJECT
public:
    // colour1 starts both blink colours; colour2 is the normal text colour.
    CSkinButton(QColor colour1, QColor colour2, QWidget* parent = nullptr,
                zarn::platform::IClock& clock = zarn::platform::SystemClock::Instance());

    // Nothing changes when the text equals the current one.
    void SetText(const QString& text, int topInset, bool centred);
    QString GetText() const { return m_text; }
    int TopInset() const { return m_topInset; }
    void SetTextColor(QColor colour);
    void Enable(bool enable);
    void SetBitmaps(const QPixmap& normal, const QPixmap& pressed);
    // Sets the text (inset 5, centred), then blinks: colour1 for time1, then
    // colour2 for time2, in turn. The same four values leave a running blink
    // undisturbed; time1 0 stops it and keeps the current colour.
    void SetBlink(int time1, QColor colour1, int time2, QColor colour2, const QString& text);

    QColor CurrentTextColor() const { return m_current; }
    bool IsBlinking() const { return m_blinkTimer.isActive(); }
    bool ShowsPressedFace() const { return isDown(); }
    int RepaintCount() const { return m_repaints; }
    // What the blink timer runs (tests call it after moving their clock).
    void BlinkTick();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void ScheduleBlink();
    // Repaints only when the text colour shown changes.
    void SetCurrentColor(QColor colour);

    zarn::platform::IClock& m_clock;
    QString m_text;
    int m_topInset = 0;
    bool m_centred = true;
    QColor m_current, m_normal;
    QColor m_blink1, m_blink2;
    CBlinkSchedule m_schedule;
    int m_shownPhase = 0;
    QTimer m_blinkTimer;
    bool m_enabled = false;
    QPixmap m_normalFace, m_pressedFace;
    int m_repaints = 0;
};

}  // namespace zarn::app
