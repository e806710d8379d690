#pragma once
// A port the user named is kept by that name: when it is missing or lost, it is opened again
// every second by the name, resolved again each time, because a COMn or /dev/serial/by-id link
// may lead to another device after a replug (and the old device may now be another program's).
// Every program that keeps a port this way says so in the same words.
#include <QString>
#include <QtGlobal>

namespace line::reopen {

constexpr qint64 kEveryMs = 1000;

// The port as the user named it, and the device behind it when that differs.
inline QString shown(const QString &name, const QString &device) {
    return device.isEmpty() || device == name ? name
                                              : QStringLiteral("%1 (%2)").arg(name, device);
}

// "port NAME (DEVICE) is gone; reopening it every second"
inline QString goneText(const QString &name, const QString &device) {
    return QStringLiteral("port %1 is gone; reopening it every second").arg(shown(name, device));
}

// "port NAME is back", with "(now DEVICE)" when the name leads to another device than before.
inline QString backText(const QString &name, const QString &before, const QString &now) {
    return now == before ? QStringLiteral("port %1 is back").arg(name)
                         : QStringLiteral("port %1 is back (now %2)").arg(name, now);
}

} // namespace line::reopen
