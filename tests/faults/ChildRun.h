#pragma once
// Runs the current test function (and data row) of this test binary again in a child process,
// where the test itself cannot go: as user nobody, whom file permissions stop as they stop an
// operator (root passes them all), or in a private mount namespace, where it may mount a tiny
// tmpfs to stand for a full disk without touching the machine's own mounts.
#include "tests/support/RequirePeer.h"

#include <QString>

enum class ChildKind { Nobody, PrivateMounts };

struct ChildResult {
    enum Outcome { Passed, Failed, Skipped, NotStarted } outcome = NotStarted;
    QString detail; // the child's output, or why it did not run
};

// True inside a child started by runCurrentTestInChild(kind).
bool isChild(ChildKind kind);

ChildResult runCurrentTestInChild(ChildKind kind, int timeoutMs = 60000);

// In a test function: runs it in the child and passes, skips or fails as the child did. A
// system without user nobody or unshare counts as a missing peer (tests/support/RequirePeer.h).
#define QX_RUN_IN_CHILD(kind)                                                                      \
    do {                                                                                           \
        const ChildResult qxChild = runCurrentTestInChild(kind);                                   \
        QX_REQUIRE_PEER(qxChild.outcome != ChildResult::NotStarted, qxChild.detail);               \
        if (qxChild.outcome == ChildResult::Skipped)                                               \
            QSKIP(qPrintable(qxChild.detail));                                                     \
        QVERIFY2(qxChild.outcome == ChildResult::Passed, qPrintable(qxChild.detail));              \
    } while (false)
