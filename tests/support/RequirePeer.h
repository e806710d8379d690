#pragma once
// A program a test talks to (mosquitto, openssl, pymodbus, mbpoll) that this machine may lack. In
// a developer's own run the test function skips without it; scripts/test installs every such
// program and sets QX_REQUIRE_PEERS=1, and there a missing one fails the test, so that no test
// counts as passed for having tested nothing.
#include <QString>
#include <QTest>
#include <QtGlobal>

inline bool peersRequired() {
    return qEnvironmentVariableIntValue("QX_REQUIRE_PEERS") != 0;
}

// In a test function (or initTestCase): goes on when present, else skips or fails with why.
#define QX_REQUIRE_PEER(present, why)                                                              \
    do {                                                                                           \
        if (!(present)) {                                                                          \
            const QString qxWhy = QString(why);                                                    \
            if (peersRequired())                                                                   \
                QFAIL(qPrintable(qxWhy + QStringLiteral(" (QX_REQUIRE_PEERS is set)")));           \
            QSKIP(qPrintable(qxWhy));                                                              \
        }                                                                                          \
    } while (false)
