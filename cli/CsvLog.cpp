#include "cli/CsvLog.h"

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace cli {

QString csvField(const QString &text) {
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

bool CsvLog::append(const QStringList &fields, QString *error) {
    return writeLine(fields, error);
}

namespace {

QByteArray csvLine(const QStringList &fields) {
    QStringList quoted;
    for (const QString &f : fields)
        quoted << csvField(f);
    // RFC 4180 ends records with CR LF.
    return (quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n")).toUtf8();
}

} // namespace

#ifdef Q_OS_UNIX

namespace {

QString systemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

CsvLog::~CsvLog() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CsvLog::open(const QString &path, const QStringList &header, QString *error) {
    m_path = path;
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: opening a FIFO for writing would otherwise wait for a reader, before the port
    // is even opened; without one it fails at once with ENXIO.
    int fd;
    do {
        fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int reason = errno;
        struct stat st;
        if (reason == ENXIO && ::stat(name.constData(), &st) == 0 && S_ISFIFO(st.st_mode))
            *error = QStringLiteral("%1: a FIFO that no process reads (%2)").arg(path, systemText(reason));
        else
            *error = QStringLiteral("%1: %2").arg(path, systemText(reason));
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        *error = QStringLiteral("%1: %2").arg(path, systemText(errno));
        ::close(fd);
        return false;
    }
    // A pipe or a FIFO is written as it comes: it has no size to cut back to and nothing to sync.
    m_regular = S_ISREG(st.st_mode);
    // From here a slow reader of a pipe makes a row wait instead of failing with EAGAIN.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        *error = QStringLiteral("%1: %2").arg(path, systemText(errno));
        ::close(fd);
        return false;
    }
    m_fd = fd;
    if (m_regular && st.st_size > 0)
        return true;
    return writeLine(header, error);
}

bool CsvLog::writeLine(const QStringList &fields, QString *error) {
    const QByteArray line = csvLine(fields);
    // Where this row starts: the end of the last whole row, since every write appends.
    off_t before = 0;
    if (m_regular) {
        struct stat st;
        if (::fstat(m_fd, &st) != 0) {
            *error = QStringLiteral("%1: %2").arg(m_path, systemText(errno));
            return false;
        }
        before = st.st_size;
    }
    int failure = 0;
    qsizetype written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(m_fd, line.constData() + written, size_t(line.size() - written));
        if (n > 0) {
            written += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // A full disk usually takes part of the row first, then refuses the rest.
            failure = n < 0 ? errno : EIO;
            break;
        }
    }
    if (failure == 0 && m_regular && m_syncEachRow && ::fdatasync(m_fd) != 0)
        failure = errno;
    if (failure == 0)
        return true;
    QString reason = systemText(failure);
    // A row is in the log whole or not at all: the next one must not continue a torn record.
    if (m_regular) {
        if (::ftruncate(m_fd, before) == 0)
            ::fdatasync(m_fd);
        else
            reason += QStringLiteral("; the unfinished row could not be removed: %1").arg(systemText(errno));
    }
    *error = QStringLiteral("%1: %2").arg(m_path, reason);
    return false;
}

bool CsvLog::finish(QString *error) {
    if (m_fd < 0 || !m_regular || ::fdatasync(m_fd) == 0)
        return true;
    *error = QStringLiteral("%1: %2").arg(m_path, systemText(errno));
    return false;
}

#else

CsvLog::~CsvLog() = default;

bool CsvLog::finish(QString *error) {
    if (!m_file.isOpen() || m_file.flush())
        return true;
    *error = QStringLiteral("%1: %2").arg(m_path, m_file.errorString());
    return false;
}

bool CsvLog::open(const QString &path, const QStringList &header, QString *error) {
    m_path = path;
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        *error = QStringLiteral("%1: %2").arg(path, m_file.errorString());
        return false;
    }
    return m_file.size() > 0 || writeLine(header, error);
}

bool CsvLog::writeLine(const QStringList &fields, QString *error) {
    const QByteArray line = csvLine(fields);
    const qint64 before = m_file.size();
    if (m_file.write(line) == line.size() && m_file.flush())
        return true;
    *error = QStringLiteral("%1: %2").arg(m_path, m_file.errorString());
    // A row is in the log whole or not at all.
    m_file.resize(before);
    return false;
}

#endif

} // namespace cli
