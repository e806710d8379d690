#pragma once
// The main window with its COM1 on a pseudo-terminal; the test plays the sensor on the master end.
//
//     SensorWindow s;
//     START_WINDOW(s);
//     QTest::mouseClick(s.w->comDoOnce, Qt::LeftButton);
//     QCOMPARE(s.request(), withCrc("010300000002"));
//     QVERIFY(s.pty.write(withCrc("01030402BC0000")));
#include "app/frmMain.h"
#include "serial/CommControl.h"
#include "tests/support/ReferenceCrc.h"
#include "tests/support/WindowBench.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

// What txtState shows for received bytes: a blank and two uppercase hex digits per byte.
inline QString shownReply(const QByteArray &bytes) {
    return bytes.isEmpty() ? QString() : QStringLiteral(" ") + QString::fromLatin1(hexOf(bytes));
}

// The window bench with one pseudo-terminal, pty, as COM1. The window is created, not shown.
struct SensorWindow : AppBench {
    PtyPair &pty = newPty();
    frmMain *w = nullptr;

    // Stores COM1 at 9600 in comm.set, points COM1 at the pty and starts the window, which opens
    // the port during start-up.
    bool start() {
        if (!linkPort(1, pty) || !writeCommSet("1,9600\r\n"))
            return false;
        w = &create();
        return w->MSComm1().PortOpen();
    }

    // The next request the window sends, or fewer than 8 bytes when none comes in time.
    QByteArray request() { return pty.readExactly(8, 2000); }
    // Whatever the window sent within ms; empty when the line stayed quiet.
    QByteArray lineTraffic(int ms = 200) { return pty.readAvailable(ms); }

    QPushButton *button(const QString &name) const { return w->findChild<QPushButton *>(name); }

    // The lamp widget that is really on top, whatever lampInFront() claims.
    QWidget *topLamp() const {
        QWidget *top = nullptr;
        for (QObject *child : w->Picture2->children()) {
            if (auto *widget = qobject_cast<QWidget *>(child))
                top = widget;
        }
        return top;
    }
    QWidget *lampWidget(Lamp lamp) const {
        switch (lamp) {
        case Lamp::NotConnected:
            return w->imgNotConnected;
        case Lamp::Yellow:
            return w->ImgYellow;
        case Lamp::Connected:
            return w->imgConnected;
        }
        return nullptr;
    }
};

// Starts the window on a fresh pty, or skips where the system has none.
#define START_WINDOW(s)                                                                            \
    do {                                                                                           \
        QX_REQUIRE_PTY((s).pty);                                                                   \
        QVERIFY2((s).start(), "the window did not open COM1 on the pseudo-terminal");              \
        QVERIFY((s).w->state().PortReady);                                                         \
    } while (false)

// The lamp the window reports and the one drawn on top agree on the expected one.
#define COMPARE_LAMP(s, lamp)                                                                      \
    do {                                                                                           \
        QCOMPARE((s).w->lampInFront(), lamp);                                                      \
        QCOMPARE((s).topLamp(), (s).lampWidget(lamp));                                             \
    } while (false)

// Sends bytes as the sensor and waits for the event they raise.
#define SENSOR_REPLIES(s, bytes)                                                                   \
    do {                                                                                           \
        const std::int32_t events_ = (s).w->state().EventCount;                                    \
        QVERIFY((s).pty.write(bytes));                                                             \
        QTRY_COMPARE_WITH_TIMEOUT((s).w->state().EventCount, events_ + 1, 2000);                   \
    } while (false)
