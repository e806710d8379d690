// What the screen holds after each step of an exchange is what a fresh drawing of the whole window
// gives. The window repaints only what changed, and repaints some widgets alone (an opaque lamp
// hides the strip and the lamps beneath it; the labels fill their own background): a widget left
// unrepainted, or one drawn as opaque that is not, leaves stale pixels on the screen that a fresh
// drawing does not have.
#include "tests/window/SensorWindow.h"

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>

namespace {

const QByteArray kQuery = withCrc("010300000002");
const QByteArray kReply700 = withCrc("01030402BC0000"); // pH 7.00
const QByteArray kReply686 = withCrc("01030402AE0000"); // pH 6.86

// The window's pixels as the last repaints left them: the offscreen platform grabs a window from
// its backing store.
QImage onScreen(QWidget *w) {
    return w->screen()->grabWindow(w->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// The whole window drawn afresh, onto a colour it never shows: a widget that claims to cover its
// area but leaves part of it undrawn shows up in magenta.
QImage drawnAfresh(QWidget *w) {
    QImage image(w->size(), QImage::Format_RGB32);
    image.fill(Qt::magenta);
    w->render(&image);
    return image;
}

// Empty when both pictures agree; else how many pixels differ and the box around them.
QString difference(const QImage &screen, const QImage &fresh) {
    if (screen.size() != fresh.size())
        return QStringLiteral("sizes differ: %1x%2 on screen, %3x%4 drawn afresh")
            .arg(screen.width())
            .arg(screen.height())
            .arg(fresh.width())
            .arg(fresh.height());
    int count = 0;
    QRect box;
    for (int y = 0; y < screen.height(); ++y) {
        for (int x = 0; x < screen.width(); ++x) {
            if (screen.pixel(x, y) != fresh.pixel(x, y)) {
                ++count;
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    if (count == 0)
        return QString();
    return QStringLiteral("%1 pixels differ within x %2-%3, y %4-%5")
        .arg(count)
        .arg(box.left())
        .arg(box.right())
        .arg(box.top())
        .arg(box.bottom());
}

// Lets the posted repaints run, then compares.
QString settledDifference(QWidget *w) {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    return difference(onScreen(w), drawnAfresh(w));
}

} // namespace

#define COMPARE_SCREEN(s, step)                                                                    \
    do {                                                                                           \
        const QString diff_ = settledDifference((s).w);                                            \
        QVERIFY2(diff_.isEmpty(), qPrintable(QStringLiteral(step ": ") + diff_));                  \
    } while (false)

class TstWindowPainting : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void screenMatchesFreshDrawingThroughExchanges();
};

void TstWindowPainting::initTestCase() {
    // A caret shown steadily is the same in both pictures.
    QApplication::setCursorFlashTime(0);
}

// Polling ticks and replies, as the user watches them: the yellow lamp over the green one and
// back, the counters, the reply box cleared and filled again with the same text and with a new
// one, then the red lamp over both when the port is found closed.
void TstWindowPainting::screenMatchesFreshDrawingThroughExchanges() {
    SensorWindow s;
    START_WINDOW(s);
    s.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(s.w));
    COMPARE_LAMP(s, Lamp::NotConnected);
    COMPARE_SCREEN(s, "shown");

    const QList<QByteArray> replies{kReply700, kReply700, kReply686};
    for (const QByteArray &reply : replies) {
        s.w->Timer2_Timer();
        QCOMPARE(s.request(), kQuery);
        COMPARE_LAMP(s, Lamp::Yellow);
        QCOMPARE(s.w->txtState->toPlainText(), QString());
        COMPARE_SCREEN(s, "query sent");

        SENSOR_REPLIES(s, reply);
        COMPARE_LAMP(s, Lamp::Connected);
        QCOMPARE(s.w->txtState->toPlainText(), shownReply(reply));
        COMPARE_SCREEN(s, "reply shown");
    }
    QCOMPARE(s.w->txtValue(0)->text(), QStringLiteral("6.86"));
    QCOMPARE(s.w->lblCounter->text(), QStringLiteral("3"));

    QVERIFY(s.w->MSComm1().setPortOpen(false));
    QTest::mouseClick(s.w->comDoOnce, Qt::LeftButton);
    COMPARE_LAMP(s, Lamp::NotConnected);
    QCOMPARE(s.messages.texts().size(), 1);
    COMPARE_SCREEN(s, "port found closed");
}

QTEST_MAIN(TstWindowPainting)
#include "tst_windowpainting.moc"
