#pragma once
// The one QApplication of a widget test program, on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <functional>

namespace zarn::testsupport {

// Made on first use and kept until the process ends (Qt's exit handlers need it).
inline QApplication& OffscreenApp() {
    static int argc = 1;
    static char name[] = "zarn_widget_tests";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Made before the first test and deleted after the last; `ready` runs once it exists.
class OffscreenQtEnvironment : public ::testing::Environment {
public:
    explicit OffscreenQtEnvironment(std::function<void()> ready = {}) : m_ready(std::move(ready)) {}
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "zarn_widget_tests";
        static char* argv[] = {name, nullptr};
        m_app = new QApplication(argc, argv);
        if (m_ready) m_ready();
    }
    void TearDown() override { delete m_app; }

private:
    std::function<void()> m_ready;
    QApplication* m_app = nullptr;
};

}  // namespace zarn::testsupport
