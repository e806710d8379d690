/*
 * Opens a pseudo-terminal pair, sets the slave side raw and the master non-blocking, and lets a
 * test write to and read from the master. Each read or write loop retries the non-blocking master
 * and, between attempts, calls pumpFor, which runs the Qt event loop in slices so the program
 * under test can move its bytes. Each loop also stops once the master is closed.
 */
#include "tests/support/PtyPair.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

QString systemError(const char *what) {
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(strerror(errno)));
}

// Child processes (the virtual sensor, a port holder) must not inherit the master: a copy left
// open elsewhere would keep the device alive after closeMaster().
bool setCloseOnExec(int fd) {
    return fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC) == 0;
}

} // namespace

PtyPair::PtyPair() {
    char name[256] = {};
    if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
        m_error = systemError("openpty");
        // Both set to -1 so the destructor and closeMaster close nothing.
        m_master = m_slave = -1;
        return;
    }
    m_slaveName = QString::fromLocal8Bit(name);

    termios raw{};
    // The comma expression runs cfmakeraw inside the chain; raw mode passes bytes unchanged,
    // without echo or line editing.
    const bool ok = tcgetattr(m_slave, &raw) == 0 && (cfmakeraw(&raw), true) &&
                    tcsetattr(m_slave, TCSANOW, &raw) == 0 && setCloseOnExec(m_master) &&
                    setCloseOnExec(m_slave) &&
                    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK) == 0;
    if (!ok) {
        m_error = systemError("setting up the pseudo-terminal");
        // On any failure both ends are closed and left at -1, and m_error keeps the reason.
        closeMaster();
        ::close(m_slave);
        m_slave = -1;
    }
}

PtyPair::~PtyPair() {
    closeMaster();
    if (m_slave >= 0)
        ::close(m_slave);
}

bool PtyPair::write(const QByteArray &bytes) {
    // Caps a write at five seconds when the terminal's buffer stays full.
    const QDeadlineTimer deadline(5000);
    qsizetype done = 0;
    while (m_master >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        } else if (deadline.hasExpired()) {
            return false;
        } else {
            pumpFor(10, POLLOUT);
        }
    }
    return m_master >= 0 && done == bytes.size();
}

QByteArray PtyPair::readAvailable(int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    QByteArray got;
    char chunk[4096];
    while (m_master >= 0) {
        const ssize_t n = ::read(m_master, chunk, sizeof chunk);
        if (n > 0) {
            got.append(chunk, n);
            continue;
        }
        // Stops as soon as something was read and the next read finds nothing; it keeps waiting
        // only while nothing has arrived.
        if (!got.isEmpty() || deadline.hasExpired())
            break;
        // The slice never exceeds the time left, so a 25 ms timeout waits 10, 10, then 5.
        pumpFor(qMin<qint64>(10, deadline.remainingTime()), POLLIN);
    }
    return got;
}

QByteArray PtyPair::readExactly(int n, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    QByteArray got;
    while (m_master >= 0 && got.size() < n) {
        char chunk[4096];
        // Never asks for more than is still missing: with n 5 and 3 read, want is 2, leaving later
        // bytes for the next call.
        const size_t want = qMin<size_t>(sizeof chunk, size_t(n - got.size()));
        const ssize_t r = ::read(m_master, chunk, want);
        if (r > 0) {
            got.append(chunk, r);
            continue;
        }
        // Returns what it has when time runs out; the caller sees fewer than n bytes.
        if (deadline.hasExpired())
            break;
        pumpFor(qMin<qint64>(10, deadline.remainingTime()), POLLIN);
    }
    return got;
}

void PtyPair::closeMaster() {
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
}

void PtyPair::pumpFor(int ms, short events) {
    // The program's bytes leave only while its event loop runs, so wait in small slices.
    const QDeadlineTimer deadline(ms);
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        pollfd fd{m_master, events, 0};
        // A one-millisecond poll returns early once the master is ready for the requested events.
        if (::poll(&fd, 1, 1) > 0)
            return;
    } while (!deadline.hasExpired());
}
