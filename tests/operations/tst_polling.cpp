/*
 * Table-driven Qt tests for three free functions of the polling code: parsing the interval text,
 * with its range check and rounding; the data-length text sent on each tick; and the counter's
 * wrap followed by its increment. Each _data slot adds named rows, and the matching slot fetches
 * them with QFETCH and compares the results.
 */
#include "operations/Messages.h"
#include "operations/Polling.h"

#include <QtTest>

class TestPolling : public QObject {
    Q_OBJECT

private slots:
    void interval_data();
    void interval();
    void dataLength_data();
    void dataLength();
    void counter_data();
    void counter();
};

void TestPolling::interval_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("ms"); // -1: refused
    QTest::addColumn<QString>("message");

    // Each row pairs an input text with the expected milliseconds and the exact message text. The
    // milliseconds are -1 when pollingInterval leaves intervalMs empty, and an empty message marks
    // an accepted text.
    const auto add = [](const char *name, const char *text, int ms, const char *message) {
        QTest::newRow(name) << QString(text) << ms << QString::fromUtf8(message);
    };
    add("not a number", "1s", -1, msg::kIntervalFormat);
    add("empty", "", -1, msg::kIntervalFormat);
    add("49.9 below", "49.9", -1, msg::kIntervalRange);
    add("negative", "-100", -1, msg::kIntervalRange);
    add("50 lowest", "50", 50, "");
    // Halves round to the even neighbour, so rounding is not plain half-up: 50.5 gives 50 and 51.5
    // gives 52.
    add("50.5 rounds to even", "50.5", 50, "");
    add("51.5 rounds to even", "51.5", 52, "");
    add("1000", "1000", 1000, "");
    add("60000 highest", "60000", 60000, "");
    // A fraction just past 60000 is still accepted and rounds up to 60001, while 60001 itself is
    // refused.
    add("60000.7 runs at 60001", "60000.7", 60001, "");
    add("60001 above", "60001", -1, msg::kIntervalRange);
    add("huge", "1e300", -1, msg::kIntervalRange);
}

void TestPolling::interval() {
    QFETCH(QString, text);
    QFETCH(int, ms);
    QFETCH(QString, message);

    const IntervalResult result = pollingInterval(text);
    // value_or(-1) folds a refused text into the -1 column, so one comparison covers both
    // outcomes.
    QCOMPARE(result.intervalMs.value_or(-1), ms);
    QCOMPARE(result.message, message);
}

void TestPolling::dataLength_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("sent");

    const auto add = [](const char *name, const char *text, const char *sent) {
        QTest::newRow(name) << QString(text) << QString(sent);
    };
    // dataLengthForTick passes any numeric text through unchanged, even a fraction or an
    // out-of-range value. It falls back to "1" only when the text is not a number.
    add("number unchanged", "3", "3");
    add("fraction unchanged", "2.5", "2.5");
    add("out of range unchanged", "9", "9");
    add("not a number", "two", "1");
    add("empty", "", "1");
}

void TestPolling::dataLength() {
    QFETCH(QString, text);
    QFETCH(QString, sent);

    QCOMPARE(dataLengthForTick(text), sent);
}

void TestPolling::counter_data() {
    QTest::addColumn<QString>("counter");
    QTest::addColumn<QString>("wrapped");
    QTest::addColumn<QString>("incremented"); // of the wrapped text, as a tick does it

    const auto add = [](const char *counter, const char *wrapped, const char *incremented) {
        QTest::newRow(counter) << QString(counter) << QString(wrapped) << QString(incremented);
    };
    add("0", "0", "1");
    add("41", "41", "42");
    add("65535", "65535", "65536");
    // Values of 65536 and above wrap to 0, as does a non-integer such as 65535.5, so the following
    // increment starts again at 1.
    add("65536", "0", "1");
    add("65535.5", "0", "1");
    add("x", "0", "1"); // not a number: taken as 0
}

void TestPolling::counter() {
    QFETCH(QString, counter);
    QFETCH(QString, wrapped);
    QFETCH(QString, incremented);

    const QString afterWrap = counterAfterWrap(counter);
    QCOMPARE(afterWrap, wrapped);
    // Chaining the two calls also checks that the wrapped text is valid input for
    // counterIncremented.
    QCOMPARE(counterIncremented(afterWrap), incremented);
}

QTEST_APPLESS_MAIN(TestPolling)
#include "tst_polling.moc"
