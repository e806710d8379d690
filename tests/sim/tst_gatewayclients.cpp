// The virtual sensor as a gateway against a client that sends requests and never reads the
// replies: once its unread replies pass a bound it is dropped, and the gateway goes on serving
// the next client and obeys a stop.
#include "tests/support/ReferenceCrc.h"
#include "tests/support/SimulatorProcess.h"

#include <QDeadlineTimer>
#include <QtTest>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A loopback connection to the gateway printed on its ready line; -1 when none was made.
// A small receive buffer keeps the replies the client leaves unread from hiding in the kernel.
int connectTo(const QString &device, int receiveBuffer = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(device.section(QLatin1Char(':'), -1).toInt()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// Sends the request over and over without reading, until the gateway drops the connection
// (true) or timeoutMs passes with the gateway no longer taking requests (false).
bool floodUntilDropped(int fd, const QByteArray &request, int timeoutMs) {
    QByteArray burst;
    for (int i = 0; i < 1000; ++i)
        burst += request;
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        const ssize_t n =
            ::send(fd, burst.constData(), size_t(burst.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return true; // reset or broken: the gateway closed it
        if (n < 0) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        }
    }
    return false;
}

QByteArray exchange(int fd, const QByteArray &request, int replyLength) {
    if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size())
        return {};
    QByteArray reply;
    const QDeadlineTimer deadline(5000);
    while (reply.size() < replyLength && !deadline.hasExpired()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(deadline.remainingTime())) <= 0)
            break;
        char buffer[64];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        reply.append(buffer, n);
    }
    return reply;
}

} // namespace

class TestGatewayClients : public QObject {
    Q_OBJECT
private slots:
    void clientThatStopsReading_data();
    void clientThatStopsReading();
};

void TestGatewayClients::clientThatStopsReading_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QByteArray>("request"); // registers 0-4 of station 1
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("Modbus TCP") << "--tcp" << QByteArray::fromHex("000100000006010300000005")
                                << QByteArray::fromHex("00010000000d01030a02e602e609c400000064");
    QTest::newRow("RTU over TCP") << "--rtu-over-tcp" << withCrc("010300000005")
                                  << withCrc("01030a02e602e609c400000064");
}

void TestGatewayClients::clientThatStopsReading() {
    QFETCH(QString, mode);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    SimulatorProcess sim(SimulatorProcess::Log::Forwarded);
    QVERIFY2(sim.start({mode, "0"}), qPrintable(sim.errorString()));

    const int stalled = connectTo(sim.device(), 4096);
    QVERIFY(stalled >= 0);
    const bool dropped = floodUntilDropped(stalled, request, 20000);
    ::close(stalled);
    QVERIFY2(dropped, "the gateway kept a client that reads nothing");

    // The next client is served as if nothing had happened.
    const int next = connectTo(sim.device());
    QVERIFY(next >= 0);
    const QByteArray answered = exchange(next, request, int(reply.size()));
    ::close(next);
    QCOMPARE(answered.toHex(), reply.toHex());
    QVERIFY2(sim.stop(), qPrintable(sim.errorString()));
}

QTEST_GUILESS_MAIN(TestGatewayClients)
#include "tst_gatewayclients.moc"
