#include "cli/CsvLog.h"

#ifdef Q_OS_UNIX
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

bool CsvLog::open(const QString &path, const QStringList &header, QString *error) {
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        *error = QStringLiteral("%1: %2").arg(path, m_file.errorString());
        return false;
    }
    return m_file.size() > 0 || writeLine(header, error);
}

bool CsvLog::append(const QStringList &fields, QString *error) {
    return writeLine(fields, error);
}

bool CsvLog::writeLine(const QStringList &fields, QString *error) {
    QStringList quoted;
    for (const QString &f : fields)
        quoted << csvField(f);
    // RFC 4180 ends records with CR LF.
    const QByteArray line = (quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n")).toUtf8();
    bool ok = m_file.write(line) == line.size() && m_file.flush();
#ifdef Q_OS_UNIX
    ok = ok && ::fdatasync(m_file.handle()) == 0;
#endif
    if (!ok)
        *error = QStringLiteral("%1: %2").arg(m_file.fileName(), m_file.errorString());
    return ok;
}

} // namespace cli
