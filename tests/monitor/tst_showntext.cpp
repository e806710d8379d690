// User text as messages show it: whatever a terminal or a log reader would act on escaped, the
// rest as it was, and showing it twice no different from once.
#include "monitor/ShownText.h"

#include <QTest>

class TstShownText : public QObject {
    Q_OBJECT
private slots:
    void escapesWhatActsOnATerminal_data();
    void escapesWhatActsOnATerminal();
};

void TstShownText::escapesWhatActsOnATerminal_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain path") << "/dev/serial/by-id/usb-A1-if00"
                                << "/dev/serial/by-id/usb-A1-if00";
    QTest::newRow("placeholder and backslash") << "COM%1 \\x"
                                               << "COM%1 \\x";
    QTest::newRow("beyond ASCII") << QStringLiteral("d\u00e9p\u00f4t-\u6e29-\U0001F600")
                                  << QStringLiteral("d\u00e9p\u00f4t-\u6e29-\U0001F600");
    QTest::newRow("NUL") << QString(QChar(0)) + "x"
                         << "\\u0000x";
    // CR and LF are both escaped, so the text after them stays on the same line. Otherwise it
    // could start a line of its own that reads like a file:line:col diagnostic.
    QTest::newRow("line end and forged line") << "a\r\nb.toml:1:1: fine"
                                              << "a\\u000d\\u000ab.toml:1:1: fine";
    QTest::newRow("escape sequence") << "\x1b[2Jx"
                                     << "\\u001b[2Jx";
    QTest::newRow("tab and DEL") << "a\tb\x7f"
                                 << "a\\u0009b\\u007f";
    QTest::newRow("C1 CSI") << QStringLiteral("a\u009b2J") << "a\\u009b2J";
    QTest::newRow("line separator") << QStringLiteral("a\u2028b") << "a\\u2028b";
    QTest::newRow("right-to-left override") << QStringLiteral("a\u202eb") << "a\\u202eb";
    // A lone high surrogate is escaped as a single code unit; the following "x" is kept.
    QTest::newRow("lone surrogate") << QString(QChar(0xd800)) + "x"
                                    << "\\ud800x";
}

void TstShownText::escapesWhatActsOnATerminal() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(monitor::shownText(text), shown);
    // Shown text must come back unchanged when shown again. This holds because a backslash is
    // never escaped, as the "placeholder and backslash" row confirms.
    QCOMPARE(monitor::shownText(shown), shown);
}

QTEST_GUILESS_MAIN(TstShownText)
#include "tst_showntext.moc"
