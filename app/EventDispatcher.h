#pragma once
// The window's event loop. Qt on Linux runs its event loop on GLib's main loop when it can; this
// program needs nothing from GLib (no GTK dialogs: its only dialogs are Qt's own message boxes;
// input methods talk over D-Bus), and GLib's loop costs the window more at every wake-up: each
// serial notifier, timer and posted event passes through GLib's sources and its extra polls.
// Qt's own dispatcher serves the same notifiers, timers and events. Call before the
// QApplication is made, as the program and everything that measures or pictures the window do.
// A user who sets QT_NO_GLIB (to anything, even empty) keeps that choice: empty brings GLib back.
#include <QByteArray>
#include <QtGlobal>

inline void useQtEventDispatcher() {
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", QByteArrayLiteral("1"));
}
