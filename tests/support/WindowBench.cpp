/*
 * Holds the window, its pseudo-terminals and files in the program directory. newPty() stores each
 * pair behind a unique_ptr, linkPort() makes ports/COMn symlinks to slave names, and create() and
 * start() rebuild the window on the directory. differencesFromDefaultStart() checks a started
 * window against start-up defaults and reports each mismatch as text.
 */
#include "tests/support/WindowBench.h"

#include "serial/CommControl.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTest>
#include <QVariant>

// Destroys the window in the destructor body, before any member, so it closes its port while the
// pseudo-terminals still exist.
WindowBench::~WindowBench() {
    m_window.reset();
}

QString WindowBench::commSetPath() const {
    return QDir(m_dir).filePath(QStringLiteral("comm.set"));
}

PtyPair &WindowBench::newPty() {
    // The vector holds pointers, so a PtyPair never moves when the vector grows, and the
    // references handed out stay valid for the bench's lifetime.
    m_ptys.push_back(std::make_unique<PtyPair>());
    return *m_ptys.back();
}

PtyPair *WindowBench::linkPty(int port) {
    PtyPair &pty = newPty();
    // A pair whose link failed stays owned by the bench; only the pointer comes back null.
    return linkPort(port, pty) ? &pty : nullptr;
}

bool WindowBench::linkPort(int port, const PtyPair &pty) const {
    if (!pty.isOpen() || !QDir(m_dir).mkpath(QStringLiteral("ports")))
        return false;
    const QString link = QDir(m_dir).filePath(QStringLiteral("ports/COM%1").arg(port));
    // QFile::link refuses to overwrite an existing file, so the earlier link is removed first.
    QFile::remove(link);
    return QFile::link(pty.slaveName(), link);
}

TwoPorts WindowBench::linkTwoPorts() {
    TwoPorts ports{newPty(), newPty()};
    // If COM4 cannot be linked, COM5 is not attempted.
    ports.linked = linkPort(4, ports.com4) && linkPort(5, ports.com5);
    return ports;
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
    // The old window is destroyed before the new one is built, so the two never hold the port at
    // once.
    m_window.reset();
    m_window = std::make_unique<frmMain>(m_dir);
    return *m_window;
}

frmMain &WindowBench::start() {
    create();
    m_window->show();
    // qFail records a failure in the current test, but the window is still returned.
    if (!QTest::qWaitForWindowExposed(m_window.get()))
        QTest::qFail("the window was not exposed", __FILE__, __LINE__);
    return *m_window;
}

void pickEntry(QComboBox *combo, int index) {
    combo->setCurrentIndex(index);
    // setCurrentIndex does not emit activated, which is the signal a user's pick sends, so it is
    // emitted here.
    emit combo->activated(index);
}

QString differencesFromDefaultStart(WindowBench &bench, int commNum) {
    frmMain &w = bench.window();
    QStringList differences;
    const auto expect = [&](const char *what, const QVariant &actual, const QVariant &expected) {
        if (actual != expected)
            differences << QStringLiteral("%1 is %2, not %3")
                               .arg(QLatin1String(what), actual.toString(), expected.toString());
    };
    expect("PortOpen", w.MSComm1().PortOpen(), false);
    expect("PortReady", w.state().PortReady, false);
    expect("CommNum", int(w.state().CommNum), commNum);
    expect("CommRate", int(w.state().CommRate), 9600);
    expect("Settings", w.MSComm1().Settings(), QStringLiteral("9600,N,8,1"));
    // Index -1 together with the text COM4 means no entry is chosen while the box still shows
    // COM4.
    expect("Combo1 entry", w.Combo1->currentIndex(), -1);
    expect("Combo1 text", w.Combo1->currentText(), QStringLiteral("COM4"));
    expect("Combo2 entry", w.Combo2->currentIndex(), 1);
    expect("Combo2 text", w.Combo2->currentText(), QStringLiteral("9600"));
    expect("txtStationID", w.txtStationID->text(), QStringLiteral("1"));
    if (!bench.messages.texts().isEmpty())
        differences << QStringLiteral("messages shown: \"%1\"")
                           .arg(bench.messages.texts().join(QStringLiteral("\", \"")));
    // Empty when every check matched and no message was shown.
    return differences.join(QStringLiteral("; "));
}
