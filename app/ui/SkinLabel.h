#pragma once
// A text line of the phone view: solid background, the skin font, text at
// the top left. Texts set within one turn of the event loop are painted
// once, as they end; a text that comes back to what is painted paints nothing.
#include <QColor>
#include <QWidget>

namespace zarn::app {

class CSkinLabel : public QWidget {
    Q_OBJECT
public:
    CSkinLabel(QColor background, QColor text, QWidget* parent = nullptr);
    void SetText(const QString& text);
    QString GetText() const { return m_text; }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void CommitText();

    QString m_text;
    QString m_painted;            // the text of the last paint
    bool m_commitQueued = false;  // a CommitText is on its way
    QColor m_background, m_textColour;
};

}  // namespace zarn::app
