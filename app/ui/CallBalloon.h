#pragma once
// The in-window incoming-call balloon: the caller as plain text (never
// markup) with Answer and Ignore, which run the frame's commands 10 and 11.
// It hides itself after its duration.
#include <QFrame>
#include <QTimer>
#include <functional>

class QLabel;
class QPushButton;

namespace zarn::app {

class CCallBalloon : public QFrame {
    Q_OBJECT
public:
    CCallBalloon(std::function<void(int)> onCommand, QWidget* parent);
    void ShowText(const QString& title, const QString& text, const QString& answer,
                  const QString& ignore, int seconds);
    void Remove();
    QString Text() const;

private:
    void Place();
    QLabel* m_title;
    QLabel* m_text;
    QPushButton* m_answer;
    QPushButton* m_ignore;
    QTimer m_duration;  // the balloon's own time-out, not the blink tick
};

}  // namespace zarn::app
