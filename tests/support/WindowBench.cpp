#include "tests/support/WindowBench.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTest>

WindowBench::~WindowBench() {
    m_window.reset();
}

QString WindowBench::commSetPath() const {
    return QDir(m_dir).filePath(QStringLiteral("comm.set"));
}

PtyPair &WindowBench::newPty() {
    m_ptys.push_back(std::make_unique<PtyPair>());
    return *m_ptys.back();
}

PtyPair *WindowBench::linkPty(int port) {
    PtyPair &pty = newPty();
    return linkPort(port, pty) ? &pty : nullptr;
}

bool WindowBench::linkPort(int port, const PtyPair &pty) const {
    if (!pty.isOpen() || !QDir(m_dir).mkpath(QStringLiteral("ports")))
        return false;
    const QString link = QDir(m_dir).filePath(QStringLiteral("ports/COM%1").arg(port));
    QFile::remove(link);
    return QFile::link(pty.slaveName(), link);
}

bool WindowBench::writeCommSet(const QByteArray &bytes) const {
    QFile file(commSetPath());
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray WindowBench::commSet() const {
    QFile file(commSetPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

frmMain &WindowBench::create() {
    m_window.reset();
    m_window = std::make_unique<frmMain>(m_dir);
    return *m_window;
}

frmMain &WindowBench::start() {
    create();
    m_window->show();
    if (!QTest::qWaitForWindowExposed(m_window.get()))
        QTest::qFail("the window was not exposed", __FILE__, __LINE__);
    return *m_window;
}

void pickEntry(QComboBox *combo, int index) {
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}
