/*
 * Draws one text on a solid ground and merges bursts of changes: SetText stores the text and
 * queues one CommitText, which asks for a repaint only if the text differs from the last one
 * painted.
 */
#include "SkinLabel.h"

#include <QMouseEvent>
#include <QPainter>
#include <utility>

#include "Fonts.h"

namespace zarn::app {

CSkinLabel::CSkinLabel(QColor background, QColor text, QWidget* parent)
    : QWidget(parent), m_background(background), m_textColour(text) {
    setFont(SkinFont());
    setAttribute(Qt::WA_OpaquePaintEvent);  // the background fills the whole label
}

void CSkinLabel::SetText(const QString& text) {
    if (text == m_text) return;
    m_text = text;
    setAccessibleName(text);
    if (std::exchange(m_commitQueued, true)) return;
    QMetaObject::invokeMethod(this, &CSkinLabel::CommitText, Qt::QueuedConnection);
}

void CSkinLabel::CommitText() {
    m_commitQueued = false;
    // Painted "A", then set to "B" and back to "A" in one turn: the two are equal here and no
    // repaint follows.
    if (m_text != m_painted) update();
}

void CSkinLabel::paintEvent(QPaintEvent*) {
    m_painted = m_text;
    QPainter p(this);
    p.fillRect(rect(), m_background);
    if (m_text.isEmpty()) return;
    p.setFont(font());
    p.setPen(m_textColour);
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignTop, m_text);
}

void CSkinLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (rect().contains(event->position().toPoint())) emit clicked();
}

}  // namespace zarn::app
