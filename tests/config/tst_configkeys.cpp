// The key table against the example config, the text users read: each range and default the
// example states is the table's, each key with a range or a default has it stated there, and the
// ranges the table shares with the layers below it are theirs.
#include "config/ConfigKeys.h"
#include "config/LineLoad.h"
#include "master/SensorMaster.h"
#include "operations/SensorRecord.h"
#include "line/BaudRates.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QTest>

using namespace config;

Q_DECLARE_METATYPE(const KeyRow *)

namespace {

// What the example says of one key: the ranges and defaults in the comment above it, in the order
// they come, and the value its line shows (commented out or not).
struct KeyDocs {
    QList<KeyRange> ranges;
    QList<bool> rangeHasMin; // false for "at most N"
    QList<qint64> defaults;
    std::optional<qint64> shownValue; // a number, or true/false as 1/0
    bool inSensor = false;            // the sample sensors' values are examples, not defaults
};

// The example's comments in blocks: a block's prose is about the keys whose lines follow it, up to
// the next prose. "A to B" and "at most B" state the next key's range in the block (among the
// keys that have one), "default N" the default of the key whose range came last.
struct ExampleDocs {
    QHash<QString, KeyDocs> keys; // "table.key"
    QStringList faults;           // statements no key of their block takes
};

QString id(std::string_view table, std::string_view key) {
    return QString::fromLatin1(table.data(), qsizetype(table.size())) + QLatin1Char('.') +
           QString::fromLatin1(key.data(), qsizetype(key.size()));
}

struct Block {
    QString prose;
    QList<const KeyRow *> keys;
};

void attribute(const Block &block, ExampleDocs *docs) {
    QList<const KeyRow *> ranged;
    for (const KeyRow *row : block.keys)
        if (row->range)
            ranged << row;
    static const QRegularExpression statement(
        QStringLiteral("(\\d+) to (\\d+)|at most (\\d+)|default (\\d+)"));
    int next = 0;
    const KeyRow *last = block.keys.size() == 1 ? block.keys.first() : nullptr;
    auto it = statement.globalMatch(block.prose);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (!m.captured(4).isEmpty()) {
            if (!last) {
                docs->faults << QStringLiteral("'%1' belongs to no key").arg(m.captured());
                continue;
            }
            docs->keys[id(last->table, last->key)].defaults << m.captured(4).toLongLong();
            continue;
        }
        if (next >= ranged.size()) {
            docs->faults << QStringLiteral("'%1' belongs to no key of its block").arg(m.captured());
            continue;
        }
        last = ranged.at(next++);
        KeyDocs &d = docs->keys[id(last->table, last->key)];
        const bool hasMin = m.captured(3).isEmpty();
        d.ranges << KeyRange{hasMin ? m.captured(1).toLongLong() : 0,
                             (hasMin ? m.captured(2) : m.captured(3)).toLongLong()};
        d.rangeHasMin << hasMin;
    }
}

ExampleDocs readExample(const QString &path) {
    ExampleDocs docs;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        docs.faults << QStringLiteral("cannot read %1").arg(path);
        return docs;
    }
    static const QRegularExpression header(QStringLiteral("^\\[\\[?([a-z_]+)\\]\\]?$"));
    static const QRegularExpression keyLine(QStringLiteral("^([a-z0-9_]+) = (.*)$"));
    QString table;
    Block block;
    bool proseEnded = false; // a key or a table came after the block's prose
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const QString body = line.startsWith(QLatin1String("# ")) ? line.mid(2) : line;
        if (const auto h = header.match(body); h.hasMatch()) {
            table = h.captured(1);
            proseEnded = true;
        } else if (const auto k = keyLine.match(body); k.hasMatch()) {
            const KeyRow *row = findKey(table.toStdString(), k.captured(1).toStdString());
            if (!row) {
                docs.faults << QStringLiteral("%1 is not in the table").arg(k.captured(1));
                continue;
            }
            KeyDocs &d = docs.keys[id(row->table, row->key)];
            d.inSensor = row->table == keyRow(Key::Sensors).key;
            bool number = false;
            const QString value = k.captured(2);
            if (const qint64 v = value.toLongLong(&number); number)
                d.shownValue = v;
            else if (value == QLatin1String("true") || value == QLatin1String("false"))
                d.shownValue = value == QLatin1String("true");
            if (!block.keys.contains(row))
                block.keys << row;
            proseEnded = true;
        } else if (line.startsWith(QLatin1Char('#'))) {
            if (proseEnded) {
                attribute(block, &docs);
                block = Block();
                proseEnded = false;
            }
            block.prose += line.mid(1) + QLatin1Char(' ');
        }
    }
    attribute(block, &docs);
    return docs;
}

const ExampleDocs &example() {
    static const ExampleDocs docs = readExample(QStringLiteral(QX_EXAMPLE_CONFIG));
    return docs;
}

} // namespace

class TestConfigKeys : public QObject {
    Q_OBJECT

private slots:
    void exampleStatesRangeAndDefault_data();
    void exampleStatesRangeAndDefault();
    void exampleStatesNothingElse();
    void exampleListsTheRates();
    void rangesOfTheLayersBelow();
};

void TestConfigKeys::exampleStatesRangeAndDefault_data() {
    QTest::addColumn<const KeyRow *>("row");
    for (const KeyRow &row : kConfigKeys)
        if (!row.table.empty())
            QTest::newRow(qPrintable(id(row.table, row.key))) << &row;
}

void TestConfigKeys::exampleStatesRangeAndDefault() {
    QFETCH(const KeyRow *, row);
    const KeyDocs docs = example().keys.value(id(row->table, row->key));
    if (row->range) {
        QCOMPARE(docs.ranges.size(), 1);
        if (docs.rangeHasMin.first())
            QCOMPARE(docs.ranges.first().min, row->range->min);
        QCOMPARE(docs.ranges.first().max, row->range->max);
    } else {
        QVERIFY(docs.ranges.isEmpty());
    }
    if (!row->defaultValue) {
        QVERIFY(docs.defaults.isEmpty());
        return;
    }
    // The values shown outside [[sensor]] are the defaults; the sample sensors' are examples, so
    // their defaults are said in words.
    const std::optional<qint64> shown = docs.inSensor ? std::nullopt : docs.shownValue;
    QVERIFY2(shown || !docs.defaults.isEmpty(), "the example states no default");
    if (shown)
        QCOMPARE(*shown, *row->defaultValue);
    for (const qint64 stated : docs.defaults)
        QCOMPARE(stated, *row->defaultValue);
}

void TestConfigKeys::exampleStatesNothingElse() {
    QVERIFY2(example().faults.isEmpty(), qPrintable(example().faults.join(QLatin1Char('\n'))));
}

void TestConfigKeys::exampleListsTheRates() {
    // A Rate key takes the serial rates the command line offers, which the example spells out.
    QFile file(QStringLiteral(QX_EXAMPLE_CONFIG));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll()).replace(QStringLiteral("\n# "), " ");
    const QRegularExpressionMatch list =
        QRegularExpression(QStringLiteral("(\\d+(?:, \\d+)+) or (\\d+)")).match(text);
    QVERIFY(list.hasMatch());
    QStringList listed = list.captured(1).split(QStringLiteral(", "));
    listed << list.captured(2);
    QStringList offered;
    for (const int rate : line::kSupportedBaudRates)
        offered << QString::number(rate);
    QCOMPARE(listed, offered);
}

void TestConfigKeys::rangesOfTheLayersBelow() {
    // The master's timing, as --timeout and --retries take it too.
    QCOMPARE(keyMin(Key::TimeoutMs), qint64(master::kLowestTimeoutMs));
    QCOMPARE(keyMax(Key::TimeoutMs), qint64(master::kHighestTimeoutMs));
    QCOMPARE(keyMin(Key::Retries), qint64(0));
    QCOMPARE(keyMax(Key::Retries), qint64(master::kHighestRetries));
    // The line's load counts the registers a poll reads.
    QCOMPARE(kPolledRegisters, int(kRecordCount));
}

QTEST_GUILESS_MAIN(TestConfigKeys)
#include "tst_configkeys.moc"
