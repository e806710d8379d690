/*
 * Checks sim::RequestFramer, which takes received bytes with a time in milliseconds through push
 * and hands out complete 8-byte requests from next. Each row feeds timed chunks and drains every
 * frame after each push. It then compares the frames found, the bytes still held (pending) and the
 * count of bytes thrown away (discarded).
 */
#include "SimTestFrames.h"
#include "sim/RequestFramer.h"

#include <QtTest>

using simtest::withCrc;

namespace {
// Bytes that arrive together at time atMs.
struct Chunk {
    int atMs;
    QByteArray bytes;
};
} // namespace
Q_DECLARE_METATYPE(QList<Chunk>)

class TestRequestFramer : public QObject {
    Q_OBJECT
private slots:
    void framing_data();
    void framing();
};

void TestRequestFramer::framing_data() {
    QTest::addColumn<QList<Chunk>>("chunks");
    QTest::addColumn<QByteArrayList>("frames");
    QTest::addColumn<int>("pending");
    QTest::addColumn<int>("discarded");

    // withCrc appends the CRC, making read and write 8 bytes each; noise is 3 bytes.
    const QByteArray read = withCrc("010300000005");
    const QByteArray write = withCrc("01060A04006A");
    const QByteArray noise = QByteArray::fromHex("FF0103");

    QTest::newRow("one frame") << QList<Chunk>{{0, read}} << QByteArrayList{read} << 0 << 0;
    QTest::newRow("two frames in one read")
        << QList<Chunk>{{0, read + write}} << QByteArrayList{read, write} << 0 << 0;
    QTest::newRow("frame in pieces")
        << QList<Chunk>{{0, read.left(3)}, {5, read.mid(3, 4)}, {10, read.mid(7)}}
        << QByteArrayList{read} << 0 << 0;
    QTest::newRow("noise before frame")
        << QList<Chunk>{{0, noise + read}} << QByteArrayList{read} << 0 << 3;
    QTest::newRow("noise between frames")
        << QList<Chunk>{{0, read + noise + write}} << QByteArrayList{read, write} << 0 << 3;
    // Seven bytes of read plus a zero byte make 8 that fail the check, so discarded is 8 and only
    // write comes out.
    QTest::newRow("broken frame skipped")
        << QList<Chunk>{{0, read.left(7) + QByteArray(1, 0x00) + write}} << QByteArrayList{write}
        << 0 << 8;
    QTest::newRow("partial frame waits")
        << QList<Chunk>{{0, read.left(7)}} << QByteArrayList{} << 7 << 0;
    QTest::newRow("stale partial dropped before next frame")
        << QList<Chunk>{{0, noise}, {100, read}} << QByteArrayList{read} << 0 << 3;
    // The 5 bytes held from 0 ms are dropped when more arrive at 100 ms, so the other 3 bytes of
    // read stay pending and nothing is found.
    QTest::newRow("frame split by a silence is lost")
        << QList<Chunk>{{0, read.left(5)}, {100, read.mid(5)}} << QByteArrayList{} << 3 << 5;
    // A 50 ms gap keeps the partial frame, so in these rows the silence that drops held bytes lies
    // between 50 and 100 ms.
    QTest::newRow("gap within the silence keeps the frame")
        << QList<Chunk>{{0, read.left(5)}, {50, read.mid(5)}} << QByteArrayList{read} << 0 << 0;
}

void TestRequestFramer::framing() {
    QFETCH(QList<Chunk>, chunks);
    QFETCH(QByteArrayList, frames);
    QFETCH(int, pending);
    QFETCH(int, discarded);

    sim::RequestFramer framer;
    QByteArrayList found;
    for (const Chunk &chunk : chunks) {
        framer.push(reinterpret_cast<const std::uint8_t *>(chunk.bytes.constData()),
                    static_cast<std::size_t>(chunk.bytes.size()), chunk.atMs);
        // One push can complete several frames, as in "two frames in one read", so next is called
        // until it gives nothing.
        while (const auto frame = framer.next())
            found.append(QByteArray(reinterpret_cast<const char *>(frame->data()), 8));
    }
    QCOMPARE(found, frames);
    QCOMPARE(static_cast<int>(framer.pending()), pending);
    QCOMPARE(static_cast<int>(framer.discarded()), discarded);
}

QTEST_APPLESS_MAIN(TestRequestFramer)
#include "tst_requestframer.moc"
