// A bare Qt Widgets window of the phone's size: what bench_window compares
// the phone with.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("bare window");
    window.resize(240, 320);
    window.show();
    return QApplication::exec();
}
