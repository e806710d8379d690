/*
 * Times the bare exchange on the sensor's pseudo-terminal. It opens the device non-blocking and
 * switches it to raw mode. It then runs kWarmUp untimed rounds followed by count timed ones. In
 * each round, exchange writes the fixed query and polls and reads until nine bytes have arrived,
 * and rawMasterRoundTripsUs stamps the round with monotonicNs and keeps it in microseconds.
 */
#include "bench/RawMaster.h"

#include "bench/BenchClock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Station 1, function 3, registers 0 and 1: the window's default query, and its reply's length.
constexpr unsigned char kQuery[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B};
constexpr int kReplyLength = 9;
constexpr int kWarmUp = 50;

bool exchange(int fd, QString *error) {
    if (::write(fd, kQuery, sizeof kQuery) != ssize_t(sizeof kQuery)) {
        *error =
            QStringLiteral("raw master: write: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    unsigned char reply[64];
    int got = 0;
    // A read may bring more than nine bytes at once; the check after the loop then rejects the
    // reply.
    while (got < kReplyLength) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 1000) <= 0) {
            *error = QStringLiteral("raw master: no reply within 1 s");
            return false;
        }
        const ssize_t n = ::read(fd, reply + got, sizeof reply - size_t(got));
        if (n > 0)
            got += int(n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
    }
    // Apart from the length, only the first three bytes are checked.
    if (got != kReplyLength || reply[0] != 0x01 || reply[1] != 0x03 || reply[2] != 0x04) {
        *error = QStringLiteral("raw master: unexpected reply of %1 bytes").arg(got);
        return false;
    }
    return true;
}

} // namespace

std::vector<double> rawMasterRoundTripsUs(const QString &device, int count, QString *error) {
    std::vector<double> roundTrips;
    const int fd = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *error = QStringLiteral("raw master: open %1: %2")
                     .arg(device, QString::fromLocal8Bit(strerror(errno)));
        return roundTrips;
    }
    termios raw{};
    if (tcgetattr(fd, &raw) == 0) {
        cfmakeraw(&raw);
        // Raw mode stops the line discipline from echoing or translating the binary frames. If
        // tcgetattr fails, the device is used as it is.
        tcsetattr(fd, TCSANOW, &raw);
    }
    roundTrips.reserve(size_t(count));
    for (int i = 0; i < kWarmUp + count; ++i) {
        const std::int64_t start = monotonicNs();
        if (!exchange(fd, error)) {
            // One failed exchange empties the result, so a caller gets either every timed round or
            // none.
            roundTrips.clear();
            break;
        }
        if (i >= kWarmUp)
            roundTrips.push_back(double(monotonicNs() - start) / 1000.0);
    }
    ::close(fd);
    return roundTrips;
}
