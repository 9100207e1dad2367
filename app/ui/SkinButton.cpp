/*
 * Paints a push button from bitmaps, border and text, and blinks its text with a single-shot
 * timer. The setters store state and ask for an update, and paintEvent reads it. SetBlink starts
 * the schedule; BlinkTick then re-arms the timer through ScheduleBlink for the next change.
 * Blinking, Enable and SetTextColor all write m_current, so the last writer decides the colour
 * shown.
 */
#include "SkinButton.h"

#include <QPainter>

#include "Fonts.h"

namespace zarn::app {
namespace {
const QColor kDisabledText(150, 150, 150);
const QColor kNoSkinFace(170, 170, 230);
const QColor kLightEdge(240, 240, 240);
}  // namespace

CSkinButton::CSkinButton(QColor colour1, QColor colour2, QWidget* parent,
                         zarn::platform::IClock& clock)
    : QAbstractButton(parent),
      m_clock(clock),
      m_current(colour2),
      m_normal(colour2),
      m_blink1(colour1),
      m_blink2(colour1) {
    setFont(SkinFont());
    setFocusPolicy(Qt::NoFocus);  // typed digits go to the frame
    m_blinkTimer.setSingleShot(true);
    connect(&m_blinkTimer, &QTimer::timeout, this, &CSkinButton::BlinkTick);
}

void CSkinButton::SetText(const QString& text, int topInset, bool centred) {
    if (text == m_text) return;
    m_text = text;
    m_topInset = topInset;
    m_centred = centred;
    setAccessibleName(text);
    update();
}

// While m_enabled is false the colour is only kept; Enable(true) brings it on show.
void CSkinButton::SetTextColor(QColor colour) {
    m_normal = colour;
    if (m_enabled) SetCurrentColor(colour);
}

void CSkinButton::Enable(bool enable) {
    m_enabled = enable;
    SetCurrentColor(enable ? m_normal : kDisabledText);
    // The colour is set before this test because Qt's own state may already match: a new button is
    // enabled for Qt while m_enabled is still false.
    if (isEnabled() == enable) return;
    setEnabled(enable);
    if (!enable) setDown(false);
    update();
}

void CSkinButton::SetCurrentColor(QColor colour) {
    if (colour == m_current) return;
    m_current = colour;
    update();
}

void CSkinButton::SetBitmaps(const QPixmap& normal, const QPixmap& pressed) {
    m_normalFace = normal;
    m_pressedFace = pressed;
    update();
}

void CSkinButton::SetBlink(int time1, QColor colour1, int time2, QColor colour2,
                           const QString& text) {
    SetText(text, 5, true);
    // Restarting here would hold the button in its first phase if a caller repeats the same values
    // often.
    if (time1 == m_schedule.Time1() && colour1 == m_blink1 && time2 == m_schedule.Time2() &&
        colour2 == m_blink2)
        return;
    m_blink1 = colour1;
    m_blink2 = colour2;
    m_blinkTimer.stop();
    m_schedule.Start(time1, time2, m_clock.Now());
    m_shownPhase = 0;
    update();
    ScheduleBlink();
}

void CSkinButton::ScheduleBlink() {
    if (!m_schedule.Running()) return;
    auto wait = m_schedule.UntilNextChange(m_clock.Now());
    m_blinkTimer.start(static_cast<int>(wait.count()));
}

void CSkinButton::BlinkTick() {
    if (!m_schedule.Running()) return;
    // The phase comes from the clock, not from counting ticks, so an early wake-up changes nothing
    // and a late one still finds the right colour.
    int phase = m_schedule.Phase(m_clock.Now());
    if (phase != m_shownPhase) {
        m_shownPhase = phase;
        m_current = phase == 1 ? m_blink2 : m_blink1;
        update();
    }
    ScheduleBlink();
}

void CSkinButton::paintEvent(QPaintEvent*) {
    ++m_repaints;
    QPainter p(this);
    QRect r = rect();
    bool sunken = isDown();
    const QPixmap& face = sunken ? m_pressedFace : m_normalFace;
    // Without a normal bitmap the flat colour is used even while pressed; a missing pressed bitmap
    // gives it only while held down.
    if (!m_normalFace.isNull() && !face.isNull()) {
        // The face's last column and row are left out, as the skins expect.
        p.drawPixmap(r, face, QRect(0, 0, face.width() - 1, face.height() - 1));
    } else {
        p.fillRect(r, kNoSkinFace);
    }
    int left = r.left(), top = r.top(), right = r.right(), bottom = r.bottom();
    p.setPen(sunken ? Qt::black : kLightEdge);
    p.drawLine(left, bottom, left, top);
    p.drawLine(left, top, right, top);
    p.setPen(sunken ? kLightEdge : Qt::black);
    p.drawLine(right, top, right, bottom);
    p.drawLine(right, bottom, left, bottom);
    if (m_text.isEmpty()) return;
    QRect textRect = r;
    // With inset 5 the text starts 5 pixels down, or 6 while sunken, so it moves with the press.
    if (sunken) textRect.translate(1, 1);
    textRect.setTop(textRect.top() + m_topInset);
    p.setFont(font());
    p.setPen(m_current);
    int align = (m_centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop;
    p.drawText(textRect, align, m_text);
}

}  // namespace zarn::app
