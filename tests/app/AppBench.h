#pragma once
// A program directory for the window: pseudo-terminals linked as ports, a comm.set, and the
// window started on it with every message box captured. The ports are declared before the
// window so the window lets go of them first.
#include "app/frmMain.h"
#include "serial/CommControl.h"
#include "tests/support/MessageCapture.h"
#include "tests/support/ProgramDir.h"
#include "tests/support/PtyPair.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTest>

#include <memory>
#include <termios.h>
#include <utility>
#include <vector>

class AppBench {
public:
    ProgramDirFixture dir;
    MessageCapture messages;

    // A fresh pseudo-terminal; link it with dir.linkPort() once the test knows it is open.
    PtyPair &newPty() {
        m_ptys.push_back(std::make_unique<PtyPair>());
        return *m_ptys.back();
    }

    QString commSetPath() const { return QDir(dir.path()).filePath(QStringLiteral("comm.set")); }
    bool writeCommSet(const QByteArray &bytes) const {
        QFile file(commSetPath());
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }
    // The file's bytes; a null array when there is no readable file.
    QByteArray commSet() const {
        QFile file(commSetPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Creates the window (start-up runs), shows it and waits until it is on screen. A window
    // started earlier is closed first, releasing its port.
    frmMain &start() {
        m_window.reset();
        m_window = std::make_unique<frmMain>(dir.path());
        m_window->show();
        if (!QTest::qWaitForWindowExposed(m_window.get()))
            QTest::qFail("the window was not exposed", __FILE__, __LINE__);
        return *m_window;
    }
    frmMain &window() { return *m_window; }

private:
    std::vector<std::unique_ptr<PtyPair>> m_ptys;
    std::unique_ptr<frmMain> m_window;
};

// The user picks an entry from the drop-down list.
inline void pickEntry(QComboBox *combo, int index) {
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

// Puts the line in a state that differs from 9600,N,8,1 in every field, so that only the
// program's own opening can bring it there.
inline bool unsettleLine(const PtyPair &pty) {
    termios t{};
    if (tcgetattr(pty.slaveFd(), &t) != 0)
        return false;
    t.c_cflag = (t.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB;
    cfsetispeed(&t, B1200);
    cfsetospeed(&t, B1200);
    return tcsetattr(pty.slaveFd(), TCSANOW, &t) == 0;
}

// What the program set on the line, in the form of the port settings text ("9600,N,8,1").
inline QString lineSettings(const PtyPair &pty) {
    termios t{};
    if (tcgetattr(pty.slaveFd(), &t) != 0)
        return QStringLiteral("unreadable");
    const std::pair<speed_t, int> rates[] = {
        {B1200, 1200}, {B2400, 2400}, {B4800, 4800}, {B9600, 9600}, {B19200, 19200}};
    QString rate = QStringLiteral("speed code %1").arg(cfgetospeed(&t));
    for (const auto &[code, baud] : rates)
        if (cfgetospeed(&t) == code)
            rate = QString::number(baud);
    const QChar parity = !(t.c_cflag & PARENB)  ? QLatin1Char('N')
                         : (t.c_cflag & PARODD) ? QLatin1Char('O')
                                                : QLatin1Char('E');
    const int dataBits = (t.c_cflag & CSIZE) == CS8 ? 8 : (t.c_cflag & CSIZE) == CS7 ? 7 : 0;
    const int stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    return QStringLiteral("%1,%2,%3,%4").arg(rate).arg(parity).arg(dataBits).arg(stopBits);
}
