// comm.set as something other than a plain file: a link, a FIFO, a link to a FIFO. Only a regular
// file is read, and a save goes through a link only to a regular file.
#include "settings/CommSettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

class TstCommSettingsFile : public QObject {
    Q_OBJECT
private slots:
    void readsOnlyARegularFile_data();
    void readsOnlyARegularFile();
    void saveFollowsALinkOnlyToARegularFile_data();
    void saveFollowsALinkOnlyToARegularFile();
};

namespace {

const QByteArray kStored("4,9600\r\n");

// What comm.set is made of in a row of the tables below.
enum class Target { Regular, Fifo };

// Makes target at dir/target and comm.set as the file itself or a link to it; returns comm.set.
QString makeCommSet(const QTemporaryDir &dir, Target target, bool throughLink) {
    const QString real = dir.filePath(throughLink ? QStringLiteral("target") : QStringLiteral("comm.set"));
    if (target == Target::Regular) {
        QFile f(real);
        if (!f.open(QIODevice::WriteOnly) || f.write(kStored) != kStored.size())
            return {};
    } else if (::mkfifo(QFile::encodeName(real).constData(), 0600) != 0) {
        return {};
    }
    const QString commSet = dir.filePath(QStringLiteral("comm.set"));
    if (throughLink && !QFile::link(real, commSet))
        return {};
    return commSet;
}

} // namespace

void TstCommSettingsFile::readsOnlyARegularFile_data() {
    QTest::addColumn<Target>("target");
    QTest::addColumn<bool>("throughLink");
    QTest::addColumn<int>("port"); // the rate is 9600 with port 4, else 0

    QTest::newRow("regular file") << Target::Regular << false << 4;
    QTest::newRow("link to a regular file") << Target::Regular << true << 4;
    QTest::newRow("FIFO") << Target::Fifo << false << 0;
    QTest::newRow("link to a FIFO") << Target::Fifo << true << 0;
}

void TstCommSettingsFile::readsOnlyARegularFile() {
    QFETCH(Target, target);
    QFETCH(bool, throughLink);
    QFETCH(int, port);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString commSet = makeCommSet(dir, target, throughLink);
    QVERIFY(!commSet.isEmpty());

    auto read = std::async(std::launch::async, [&] { return readCommSettings(commSet); });
    if (read.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
        // Stuck opening the FIFO: be its writer, so that the read ends and the test can fail.
        const int writer = ::open(QFile::encodeName(commSet).constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) {
            [[maybe_unused]] const ssize_t n = ::write(writer, kStored.constData(), size_t(kStored.size()));
            ::close(writer);
        }
        read.wait();
        QFAIL("reading comm.set waited for a writer of the FIFO");
    }
    const CommSettings settings = read.get();
    QCOMPARE(int(settings.port), port);
    QCOMPARE(int(settings.rate), port ? 9600 : 0);
}

void TstCommSettingsFile::saveFollowsALinkOnlyToARegularFile_data() {
    QTest::addColumn<Target>("target");
    QTest::addColumn<bool>("throughLink");

    QTest::newRow("link to a regular file") << Target::Regular << true;
    QTest::newRow("link to a FIFO") << Target::Fifo << true;
    QTest::newRow("FIFO") << Target::Fifo << false;
}

void TstCommSettingsFile::saveFollowsALinkOnlyToARegularFile() {
    QFETCH(Target, target);
    QFETCH(bool, throughLink);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString commSet = makeCommSet(dir, target, throughLink);
    QVERIFY(!commSet.isEmpty());
    const QString real = throughLink ? dir.filePath(QStringLiteral("target")) : commSet;

    SaveFailure failure = SaveFailure::None;
    const bool saved = writeCommSettings(commSet, {5, 19200}, &failure);
    // The link stays a link, and its target is rewritten only when it is a regular file.
    QCOMPARE(QFileInfo(commSet).isSymLink(), throughLink);
    if (target == Target::Regular) {
        QVERIFY(saved);
        QCOMPARE(failure, SaveFailure::None);
        QFile f(real);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("5,19200\r\n"));
    } else {
        QVERIFY(!saved);
        QCOMPARE(failure, SaveFailure::CannotWrite);
        struct stat st;
        QVERIFY(::lstat(QFile::encodeName(real).constData(), &st) == 0);
        QVERIFY(S_ISFIFO(st.st_mode));
    }
    // No temporary file of the save is left.
    const QStringList entries = QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    QCOMPARE(entries.size(), throughLink ? 2 : 1);
}

QTEST_GUILESS_MAIN(TstCommSettingsFile)
#include "tst_commsettingsfile.moc"
