// The window's pictures at fixed points of its work, so that a change to how it draws can be
// shown to leave every pixel as it was: run it on two builds and compare the folders
// (scripts/compare-screenshots). Each picture is grabbed at a point that does not depend on
// timing: right after the start-up's first query, as the fifth polling reply is decoded, after
// polling stopped, and after a query the muted sensor left unanswered.
//
//     qx-bench-screenshots OUTDIR
#include "app/EventDispatcher.h"
#include "app/frmMain.h"
#include "bench/WindowProbe.h"
#include "bench/WindowSession.h"
#include "tests/support/SimulatorProcess.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <cstdio>
#include <functional>

namespace {

bool save(frmMain &window, const QDir &dir, const char *name) {
    const QString path = dir.filePath(QString::fromLatin1(name) + QStringLiteral(".png"));
    if (window.grab().save(path))
        return true;
    std::fprintf(stderr, "could not write %s\n", qPrintable(path));
    return false;
}

bool waitFor(const std::function<bool()> &done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.hasExpired(timeoutMs))
            return false;
        QTest::qWait(5);
    }
    return true;
}

} // namespace

int main(int argc, char *argv[]) {
    useQtEventDispatcher(); // as the program runs
    QApplication app(argc, argv);
    // A text box's caret blinks on a timer: shown steadily, it is the same in every grab.
    QApplication::setCursorFlashTime(0);
    if (argc != 2) {
        std::fprintf(stderr, "usage: qx-bench-screenshots OUTDIR\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!dir.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot make %s\n", argv[1]);
        return 1;
    }

    SimulatorProcess sim(SimulatorProcess::Log::Forwarded);
    if (!sim.start({QStringLiteral("--ph"), QStringLiteral("6.86"), QStringLiteral("--stdin-control")})) {
        std::fprintf(stderr, "virtual sensor: %s\n", qPrintable(sim.errorString()));
        return 1;
    }
    WindowSession session(sim.device());
    if (!session.error().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(session.error()));
        return 1;
    }
    frmMain &window = session.window();
    settleEvents();
    bool ok = save(window, dir, "1-first-query");

    // Polling: the picture is taken inside the fifth reply's decoded signal, before the next
    // tick can change a counter.
    int decoded = 0;
    bool polled = false;
    QObject::connect(&session.probe(), &WindowProbe::replyDecoded, &window, [&] {
        if (++decoded == 5) {
            polled = true;
            ok = save(window, dir, "2-polling") && ok;
        }
    });
    window.txtTimerSet->setText(QStringLiteral("50"));
    QTest::mouseClick(window.cmdOneM, Qt::LeftButton);
    if (!waitFor([&] { return polled; }, 5000)) {
        std::fprintf(stderr, "polling gave no fifth reply\n");
        return 1;
    }
    QTest::mouseClick(window.cmdStopOnce, Qt::LeftButton);
    QTest::qWait(300); // a reply on its way lands before the picture
    ok = save(window, dir, "3-stopped") && ok;

    // A query the sensor leaves unanswered: the failure's lamp, counter and texts.
    if (!sim.control(QStringLiteral("mute 1"))) {
        std::fprintf(stderr, "virtual sensor: %s\n", qPrintable(sim.errorString()));
        return 1;
    }
    QTest::mouseClick(window.comDoOnce, Qt::LeftButton);
    if (!waitFor([&] { return window.lampInFront() != Lamp::Connected; }, 5000)) {
        std::fprintf(stderr, "the unanswered query changed no lamp\n");
        return 1;
    }
    QTest::qWait(3000); // every retry of the query over
    ok = save(window, dir, "4-unanswered") && ok;
    if (!session.messages().isEmpty())
        std::fprintf(stderr, "message boxes: %s\n", qPrintable(session.messages().join(" | ")));
    return ok ? 0 : 1;
}
