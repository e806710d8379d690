// RFC 4180 quoting of the watch log's fields: an error text with a comma, a quote or a line
// break must stay one field.
#include "cli/CsvLog.h"

#include <QtTest>

class tst_CsvField : public QObject {
    Q_OBJECT
private slots:
    void quoting_data();
    void quoting();
};

void tst_CsvField::quoting_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field");
    QTest::newRow("plain") << "bad CRC" << "bad CRC";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("comma") << "port lost: Input/output error, device gone"
                           << "\"port lost: Input/output error, device gone\"";
    QTest::newRow("quote") << "said \"busy\"" << "\"said \"\"busy\"\"\"";
    QTest::newRow("line break") << "a\r\nb" << "\"a\r\nb\"";
}

void tst_CsvField::quoting() {
    QFETCH(QString, text);
    QFETCH(QString, field);
    QCOMPARE(cli::csvField(text), field);
}

QTEST_GUILESS_MAIN(tst_CsvField)
#include "tst_csvfield.moc"
