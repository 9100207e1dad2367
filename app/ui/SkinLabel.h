#pragma once
// A text line of the phone view: solid background, the skin font, text at
// the top left.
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
    QString m_text;
    QColor m_background, m_textColour;
};

}  // namespace zarn::app
