#pragma once
// Polling without the timer: each tick calls the timer's handler and waits, with a bound, for the
// serial event it brings. A real interval would make a thousand queries take minutes.
#include "app/frmMain.h"

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <array>

struct TickOutcome {
    bool queried = false; // the tick counted and sent a query
    bool event = false;   // a serial event followed within the wait
    QByteArray reply;     // the bytes txtState shows after the event
    Lamp lamp = Lamp::NotConnected;
};

// One polling tick. waitMs bounds the wait for the reply's event; a dropped reply costs that long.
TickOutcome pollTick(frmMain &window, int waitMs);

// The query sent by a button click, waited for the same way.
TickOutcome queryOnce(frmMain &window, int waitMs);

// Every text each value box takes on while the watch lives.
class ValueWatch {
public:
    explicit ValueWatch(frmMain &window);
    const QStringList &texts(int box) const { return m_texts[box]; }
    // Texts shown in any box that are not among the allowed ones for that box.
    QStringList foreign(const std::array<QSet<QString>, 4> &allowed) const;

private:
    QObject m_context;
    std::array<QStringList, 4> m_texts;
};
