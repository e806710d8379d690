#pragma once
// An RFC 4180 log that survives a crash, a power cut or a full disk: the header only in a new or
// empty file, every row appended whole, synced to the disk before the next reading, or not at all.
#include <QFile>
#include <QString>
#include <QStringList>

namespace cli {

// A field quoted when it holds a comma, a quote or a line break; quotes inside doubled.
QString csvField(const QString &text);

class CsvLog {
public:
    CsvLog() = default;
    CsvLog(const CsvLog &) = delete;
    CsvLog &operator=(const CsvLog &) = delete;
    ~CsvLog();

    // Opens path for appending without waiting: a FIFO that nobody reads is refused at once.
    // A target that is not a regular file (/dev/null, a pipe, a FIFO with a reader) is written
    // plainly, header first, with no size kept and nothing synced.
    bool open(const QString &path, const QStringList &header, QString *error);
    // On a failed or short write the file is cut back to the rows before, and *error holds the
    // system's reason ("No space left on device").
    bool append(const QStringList &fields, QString *error);
    // Each row synced as it is written (the default: a log that must outlive a crash), or only at
    // finish() (an export of many rows at once, where a sync a row would take minutes).
    void setSyncEachRow(bool each) { m_syncEachRow = each; }
    // Puts every row written so far on the disk; false with the system's reason on failure.
    bool finish(QString *error);

private:
    bool writeLine(const QStringList &fields, QString *error);
    QString m_path;
    bool m_regular = true;
    bool m_syncEachRow = true;
#ifdef Q_OS_UNIX
    int m_fd = -1;
#else
    QFile m_file;
#endif
};

} // namespace cli
