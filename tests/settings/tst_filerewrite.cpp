// Rewriting comm.set through itself, as a save does in a folder that takes no new file.
#include "settings/FileRewrite.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TstFileRewrite : public QObject {
    Q_OBJECT
private slots:
    void replacesWholeContent_data();
    void replacesWholeContent();
    void missingFileIsNotMade();
};

// Each row writes before into a file, rewrites it with after and expects exactly after back. In
// "empty before" the file exists with no bytes, unlike missingFileIsNotMade.
void TstFileRewrite::replacesWholeContent_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    // A shorter line must not leave the old line's tail behind.
    QTest::newRow("shorter") << QByteArray("12,19200\r\n") << QByteArray("5,4800\r\n");
    QTest::newRow("longer") << QByteArray("4,9600\r\n") << QByteArray("16,19200\r\n");
    QTest::newRow("empty before") << QByteArray() << QByteArray("4,9600\r\n");
}

void TstFileRewrite::replacesWholeContent() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("comm.set"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(before) == before.size());
    // Closing flushes before to disk before rewriteInPlace opens the path, and lets the same QFile
    // reopen read-only below.
    file.close();

    // failure starts as CannotWrite; on success only the return value is checked, not this field.
    SaveFailure failure = SaveFailure::CannotWrite;
    QVERIFY(rewriteInPlace(path, after, &failure));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), after);
}

// rewriteInPlace must fail with CannotWrite for an absent comm.set and leave no file behind, since
// it rewrites an existing file rather than making one.
void TstFileRewrite::missingFileIsNotMade() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("comm.set"));
    SaveFailure failure = SaveFailure::None;
    QVERIFY(!rewriteInPlace(path, "4,9600\r\n", &failure));
    QCOMPARE(failure, SaveFailure::CannotWrite); // ENOENT: neither permission nor room

    QVERIFY(!QFile::exists(path));
}

QTEST_GUILESS_MAIN(TstFileRewrite)
#include "tst_filerewrite.moc"
