// Yardsticks for start-up: a Qt Widgets program that shows one empty window of the tool's size,
// or, with --label, the same window holding one label of Chinese text: the least a window that
// shows any text at all must pay for fonts.
#include "bench/probes/FirstPaint.h"

#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <cstring>

int main(int argc, char *argv[]) {
    StartupMarks marks;
    marks.mainNs = monotonicNs();
    QApplication app(argc, argv);
    marks.appNs = monotonicNs();
    QWidget window;
    window.resize(834, 653);
    if (argc > 1 && std::strcmp(argv[1], "--label") == 0)
        new QLabel(QStringLiteral("数据查询操作"), &window);
    marks.builtNs = monotonicNs();
    FirstPaint probe(
        window, [] { return true; }, marks);
    window.show();
    return app.exec();
}
