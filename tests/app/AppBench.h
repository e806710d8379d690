#pragma once
// The window bench on a throw-away program directory, and the line settings the program set.
#include "app/frmMain.h"
#include "serial/CommControl.h"
#include "tests/support/PtyPair.h"
#include "tests/support/WindowBench.h"

#include <QString>

#include <termios.h>
#include <utility>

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
