#pragma once
// An RFC 4180 log that survives a crash or a power cut: the header only in a new or empty file,
// every row appended, flushed and synced to the disk before the next reading.
#include <QFile>
#include <QString>
#include <QStringList>

namespace cli {

// A field quoted when it holds a comma, a quote or a line break; quotes inside doubled.
QString csvField(const QString &text);

class CsvLog {
public:
    bool open(const QString &path, const QStringList &header, QString *error);
    bool append(const QStringList &fields, QString *error);

private:
    bool writeLine(const QStringList &fields, QString *error);
    QFile m_file;
};

} // namespace cli
