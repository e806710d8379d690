// Holds the serial port named on the command line until its stdin closes. Prints "open" once the
// port is held, or "fail" with the reason.
#include <QCoreApplication>
#include <QSerialPort>

#include <cstdio>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: qx_hold_port <device>\n");
        return 2;
    }
    QSerialPort port(QString::fromLocal8Bit(argv[1]));
    if (!port.open(QIODevice::ReadWrite)) {
        std::printf("fail %s\n", qPrintable(port.errorString()));
        return 1;
    }
    std::printf("open\n");
    std::fflush(stdout);
    // Returning closes the port and removes Qt's lock file.
    while (std::getchar() != EOF) {
    }
    return 0;
}
