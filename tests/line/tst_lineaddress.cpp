// Gateway addresses as --port, [line] port and scan --ports take them.
#include "line/LineAddress.h"
#include <QtTest>

// Runs line::parseAddress on text as a user would type it: accepted forms must give kind, host,
// port and description; refused ones must give a message naming both the cause and the input.
class TestLineAddress : public QObject {
    Q_OBJECT
private slots:
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
};

void TestLineAddress::accepted_data() {
    QTest::addColumn<QString>("text");
    // Kinds are stored as int so the test data needs no metatype for the enum.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("where");
    const int tcp = int(line::Kind::ModbusTcp), rtu = int(line::Kind::RtuOverTcp);
    // A serial device has no host and port 0; where() is the path itself.
    QTest::newRow("serial path") << "/dev/ttyUSB0" << int(line::Kind::Serial) << "" << 0
                                 << "/dev/ttyUSB0";
    QTest::newRow("COMn") << "COM3" << int(line::Kind::Serial) << "" << 0 << "COM3";
    QTest::newRow("tcp default port")
        << "tcp://gw1" << tcp << "gw1" << 502 << "Modbus TCP gateway gw1:502";
    QTest::newRow("tcp ipv4 port")
        << "tcp://10.0.0.7:1502" << tcp << "10.0.0.7" << 1502 << "Modbus TCP gateway 10.0.0.7:1502";
    // The scheme is matched case-insensitively while the host keeps its case.
    QTest::newRow("scheme any case") << "TCP://gw.plant.example" << tcp << "gw.plant.example" << 502
                                     << "Modbus TCP gateway gw.plant.example:502";
    // Brackets are stripped from the stored host but written again in where() so the port stays
    // readable.
    QTest::newRow("ipv6") << "tcp://[fd00::5]" << tcp << "fd00::5" << 502
                          << "Modbus TCP gateway [fd00::5]:502";
    QTest::newRow("rtu over tcp") << "rtu-over-tcp://[::1]:4001" << rtu << "::1" << 4001
                                  << "RTU over TCP gateway [::1]:4001";
    // 65535 is the highest port accepted; the refused rows test 0 and 65536.
    QTest::newRow("port limits") << "rtu-over-tcp://gw:65535" << rtu << "gw" << 65535
                                 << "RTU over TCP gateway gw:65535";
}

void TestLineAddress::accepted() {
    QFETCH(QString, text);
    const line::ParsedAddress p = line::parseAddress(text);
    // The parser's error message is shown if the address is missing.
    QVERIFY2(p.address, qPrintable(p.error));
    QFETCH(int, kind);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, where);
    QCOMPARE(int(p.address->kind), kind);
    QCOMPARE(p.address->host, host);
    QCOMPARE(p.address->port, port);
    QCOMPARE(p.address->where(), where);
}

void TestLineAddress::refused_data() {
    QTest::addColumn<QString>("text");
    // reason only has to appear somewhere within p.error.
    QTest::addColumn<QString>("reason"); // a part of the message that says why
    QTest::newRow("no host") << "tcp://"
                             << "no host";
    QTest::newRow("no host, a port") << "tcp://:502"
                                     << "no host";
    QTest::newRow("empty ipv6") << "tcp://[]:502"
                                << "not an IPv6 address";
    QTest::newRow("port 0") << "tcp://gw:0"
                            << "1 to 65535";
    QTest::newRow("port 65536") << "tcp://gw:65536"
                                << "1 to 65535";
    // An empty, signed or non-numeric port gets the same range message as one out of range.
    QTest::newRow("port empty") << "tcp://gw:"
                                << "1 to 65535";
    QTest::newRow("port not a number") << "tcp://gw:50x"
                                       << "1 to 65535";
    QTest::newRow("port sign") << "tcp://gw:+502"
                               << "1 to 65535";
    // User info is refused whether or not it holds a password.
    QTest::newRow("user") << "tcp://admin@gw"
                          << "no user";
    QTest::newRow("user and password") << "tcp://admin:pw@gw:502"
                                       << "no user";
    QTest::newRow("path") << "tcp://gw/line1"
                          << "no path";
    // Even a lone trailing slash counts as a path.
    QTest::newRow("trailing slash") << "tcp://gw:502/"
                                    << "no path";
    QTest::newRow("query") << "tcp://gw?unit=3"
                           << "no query";
    QTest::newRow("unknown scheme") << "udp://gw:502"
                                    << "unknown scheme 'udp'";
    QTest::newRow("mqtt scheme") << "mqtt://gw"
                                 << "unknown scheme";
    QTest::newRow("rtu over tcp without port") << "rtu-over-tcp://gw"
                                               << "no standard port";
    QTest::newRow("ipv6 unbracketed") << "tcp://fd00::5"
                                      << "brackets";
    QTest::newRow("ipv6 unclosed") << "tcp://[fd00::5:502"
                                   << "closing ']'";
    // After ']' only ":PORT" or nothing may follow.
    QTest::newRow("junk after bracket") << "tcp://[::1]502"
                                        << "':PORT'";
    QTest::newRow("space in host") << "tcp://gw 1"
                                   << "not a host name";
}

void TestLineAddress::refused() {
    QFETCH(QString, text);
    QFETCH(QString, reason);
    const line::ParsedAddress p = line::parseAddress(text);
    QVERIFY(!p.address);
    QVERIFY2(p.error.contains(reason), qPrintable(p.error));
    // The message must quote the input so a user can see which address was refused.
    QVERIFY2(p.error.contains(text), qPrintable(p.error));
}

// No application object is made; parsing needs no event loop.
QTEST_APPLESS_MAIN(TestLineAddress)
#include "tst_lineaddress.moc"
