/*
 * Shows a numbered bitmap, or two in turn, by a clock-based schedule. SetIcons moves to the
 * widget's thread, shows the first picture and starts the schedule; BlinkTick then shows the
 * picture of the current phase and re-arms the single-shot timer as long as the schedule runs.
 */
#include "StatusIcon.h"

#include <QMouseEvent>
#include <QPainter>
#include <QThread>

#include "Paths.h"

namespace zarn::app {

QPixmap ProgramBitmap(int id) {
    std::string path = zarn::platform::ResourceFile("Bitmaps/" + std::to_string(id) + ".png");
    QPixmap pixmap;
    if (zarn::platform::FileExists(path)) pixmap.load(QString::fromStdString(path));
    return pixmap;
}

CStatusIcon::CStatusIcon(QWidget* parent, zarn::platform::IClock& clock, Loader loader)
    : QWidget(parent), m_clock(clock), m_loader(std::move(loader)) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &CStatusIcon::BlinkTick);
}

void CStatusIcon::SetIcons(int time1, int pictureA, int time2, int pictureB) {
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [=, this] { SetIcons(time1, pictureA, time2, pictureB); }, Qt::QueuedConnection);
        return;
    }
    m_pictureA = pictureA;
    m_pictureB = pictureB;
    m_timer.stop();
    Show(pictureA);
    m_schedule.Start(time1, time2, m_clock.Now());
    Schedule();
}

void CStatusIcon::Show(int picture) {
    // A picture already shown is not loaded again, but one whose load gave a null pixmap is tried
    // anew on the next call.
    if (picture == m_shown && !m_pixmap.isNull()) return;
    m_shown = picture;
    m_pixmap = m_loader(picture);
    update();
}

void CStatusIcon::Schedule() {
    if (!m_schedule.Running()) return;
    m_timer.start(static_cast<int>(m_schedule.UntilNextChange(m_clock.Now()).count()));
}

void CStatusIcon::BlinkTick() {
    if (!m_schedule.Running()) return;
    Show(m_schedule.Phase(m_clock.Now()) == 1 ? m_pictureB : m_pictureA);
    Schedule();
}

void CStatusIcon::paintEvent(QPaintEvent*) {
    if (m_pixmap.isNull()) return;
    QPainter p(this);
    QSize size = m_pixmap.size().scaled(this->size(), Qt::KeepAspectRatio);
    // Pictures shrink but never grow: 64x32 in a 32x32 icon is drawn 32x16 at (0, 8), while 16x16
    // keeps its size at (8, 8).
    if (m_pixmap.width() <= width() && m_pixmap.height() <= height()) size = m_pixmap.size();
    QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    p.drawPixmap(target, m_pixmap);
}

void CStatusIcon::mouseReleaseEvent(QMouseEvent* event) {
    if (rect().contains(event->position().toPoint())) emit clicked();
}

}  // namespace zarn::app
