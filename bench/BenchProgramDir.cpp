/*
 * Fills a temporary directory with a comm.set for COM4 at 19200 baud and a ports/COM4 link to the
 * device; validity needs every step.
 */
#include "bench/BenchProgramDir.h"

#include <QDir>
#include <QFile>

BenchProgramDir::BenchProgramDir(const QString &device) {
    const QDir dir(m_dir.path());
    if (!m_dir.isValid() || !dir.mkpath(QStringLiteral("ports")))
        return;
    QFile commSet(dir.filePath(QStringLiteral("comm.set")));
    m_valid = commSet.open(QIODevice::WriteOnly) && commSet.write("4,19200\r\n") == 9 &&
              commSet.flush() && QFile::link(device, dir.filePath(QStringLiteral("ports/COM4")));
}
