// A fixed number of polling transactions through the real window, for callgrind: the same work as
// the polling benchmark, but at an interval long enough for a run under valgrind to keep up, so
// that no reply is lost and two runs of different lengths differ only by whole transactions.
//
//     valgrind --tool=callgrind qx-bench-polling-profile TRANSACTIONS [INTERVAL_MS]
#include "app/EventDispatcher.h"
#include "app/frmMain.h"
#include "bench/WindowProbe.h"
#include "bench/WindowSession.h"
#include "tests/support/SimulatorProcess.h"

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    useQtEventDispatcher(); // as the program runs
    QApplication app(argc, argv);
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: qx-bench-polling-profile TRANSACTIONS [INTERVAL_MS]\n");
        return 2;
    }
    const int transactions = std::atoi(argv[1]);
    const int intervalMs = argc == 3 ? std::atoi(argv[2]) : 300;
    if (transactions <= 0 || intervalMs < 50) {
        std::fprintf(stderr, "TRANSACTIONS must be positive and INTERVAL_MS at least 50\n");
        return 2;
    }

    // Paced as the polling benchmark's sensor: the reply comes a byte at a time.
    SimulatorProcess sim(SimulatorProcess::Log::FramesInFile);
    if (!sim.start(
            {QStringLiteral("--line-delay"), QStringLiteral("--baud"), QStringLiteral("19200")})) {
        std::fprintf(stderr, "virtual sensor: %s\n", qPrintable(sim.errorString()));
        return 1;
    }
    int decoded = 0;
    {
        WindowSession session(sim.device());
        if (!session.error().isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(session.error()));
            return 1;
        }
        frmMain &window = session.window();
        QEventLoop loop;
        QObject::connect(&session.probe(), &WindowProbe::replyDecoded, &loop, [&] {
            if (++decoded == transactions) {
                QTimer::singleShot(0, &loop, [&] {
                    QTest::mouseClick(window.cmdStopOnce, Qt::LeftButton);
                    QTimer::singleShot(2 * intervalMs, &loop, &QEventLoop::quit);
                });
            }
        });
        window.txtTimerSet->setText(QString::number(intervalMs));
        QTest::mouseClick(window.cmdOneM, Qt::LeftButton);
        loop.exec();
        if (!session.messages().isEmpty())
            std::fprintf(stderr, "message boxes: %s\n", qPrintable(session.messages().join(" | ")));
    }
    sim.stop();
    const auto counts = sim.frameCounts();
    std::printf("replies decoded %d; sensor got %d, answered %d\n", decoded, counts.requests,
                counts.replies);
    return 0;
}
