#pragma once
// A pseudo-terminal for tests that play the device: the program under test opens slaveName() as
// its serial port, and the test writes the device's bytes to, and reads the program's bytes from,
// the master end. Waiting on the master keeps the Qt event loop running, so the program's
// readyRead and OnComm handling goes on meanwhile.
//
//     PtyPair pty;
//     QX_REQUIRE_PTY(pty);
//     fixture.linkPort(1, pty.slaveName());
//     ...
//     QCOMPARE(pty.readExactly(8, 1000), expectedRequest);
//     pty.write(reply);
#include <QByteArray>
#include <QString>

class PtyPair {
public:
    // Opens the pair, raw on both ends. The slave stays open here for the pair's lifetime so
    // that the master does not read EIO whenever the program closes its port.
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool isOpen() const { return m_master >= 0; }
    QString errorString() const { return m_error; }
    QString slaveName() const { return m_slaveName; }
    int masterFd() const { return m_master; }
    int slaveFd() const { return m_slave; } // for tcgetattr: what the program set on the line

    // Writes every byte to the master (as the device sending), pumping events if the pty is full.
    bool write(const QByteArray &bytes);
    // Waits up to timeoutMs for the first byte, then returns it with whatever else is ready.
    QByteArray readAvailable(int timeoutMs);
    // Waits up to timeoutMs for n bytes; returns fewer if they did not come, never more.
    QByteArray readExactly(int n, int timeoutMs);
    // The device vanishes: the program's port sees a hang-up.
    void closeMaster();

private:
    // Runs the event loop for up to ms while waiting for the master to become ready for events.
    void pumpFor(int ms, short events);

    int m_master = -1;
    int m_slave = -1;
    QString m_slaveName;
    QString m_error;
};

// Skips the current test when the system has no pseudo-terminals to offer.
#define QX_REQUIRE_PTY(pty)                                                                        \
    do {                                                                                           \
        if (!(pty).isOpen())                                                                       \
            QSKIP(qPrintable(                                                                      \
                QStringLiteral("no pseudo-terminal available: %1").arg((pty).errorString())));     \
    } while (false)
