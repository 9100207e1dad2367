#pragma once
// Runs the Qt event loop until a condition holds. QTRY_* macros report to
// QTest, so inside a GoogleTest case their failures would go unnoticed.
#include <QDeadlineTimer>
#include <QTest>
#include <functional>

inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QTest::qWait(10);
    }
    return true;
}
