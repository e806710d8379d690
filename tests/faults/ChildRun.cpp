#include "tests/faults/ChildRun.h"
#include "tests/support/StaleSerialLocks.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

constexpr char kChildVariable[] = "QX_FAULT_CHILD";
// The child could not take on the user it was meant to run as.
constexpr int kIdentityFailed = 97;

QString kindName(ChildKind kind) {
    return kind == ChildKind::Nobody ? QStringLiteral("nobody") : QStringLiteral("mounts");
}

constexpr QFileDevice::Permissions kEveryoneMayRun =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
    QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;

// The build may sit where user nobody cannot enter (a clone in root's home, mode 0700), so the
// child runs from a copy of this program in a fresh temporary folder that everyone may enter.
// The program is self-contained: the project's libraries are linked in statically.
QString copyForEveryone(const QTemporaryDir &folder, QString *error) {
    const QString self = QCoreApplication::applicationFilePath();
    const QString copy = folder.filePath(QFileInfo(self).fileName());
    if (!folder.isValid() || !QFile::setPermissions(folder.path(), kEveryoneMayRun) ||
        !QFile::copy(self, copy) || !QFile::setPermissions(copy, kEveryoneMayRun)) {
        *error = QStringLiteral("cannot copy %1 into a temporary folder").arg(self);
        return {};
    }
    return copy;
}

} // namespace

bool isChild(ChildKind kind) {
    return qEnvironmentVariable(kChildVariable) == kindName(kind);
}

ChildResult runCurrentTestInChild(ChildKind kind, int timeoutMs) {
    ChildResult result;
    const QString function = QString::fromLatin1(QTest::currentTestFunction());
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    const QString test = tag.isEmpty() ? function : function + QLatin1Char(':') + tag;

    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kChildVariable), kindName(kind));
    child.setProcessEnvironment(environment);
    child.setWorkingDirectory(QStringLiteral("/"));
    const QString self = QCoreApplication::applicationFilePath();
    // The nobody child's copy of this program, kept while it runs.
    std::optional<QTemporaryDir> reachable;
    QString program = self;

    if (kind == ChildKind::Nobody) {
        const passwd *user = getpwnam("nobody");
        if (!user) {
            result.detail = QStringLiteral("no user nobody on this system");
            return result;
        }
        // A lock file that a killed root process left on a pseudo-terminal this child may be
        // given would refuse it the port: nobody may not remove root's files in the lock folder.
        removeStaleSerialLocks();
        reachable.emplace();
        const QString copy = copyForEveryone(*reachable, &result.detail);
        if (copy.isEmpty()) {
            result.outcome = ChildResult::Failed;
            return result;
        }
        program = copy;
        const uid_t uid = user->pw_uid;
        const gid_t gid = user->pw_gid;
        child.setChildProcessModifier([uid, gid] {
            if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
                _exit(kIdentityFailed);
        });
        child.start(copy, {test});
    } else {
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (unshare.isEmpty()) {
            result.detail = QStringLiteral("unshare is not installed (Debian package util-linux)");
            return result;
        }
        QStringList arguments{QStringLiteral("--mount"), QStringLiteral("--propagation"),
                              QStringLiteral("private")};
        // Without root, a user namespace of our own may still allow the mount.
        if (geteuid() != 0)
            arguments << QStringLiteral("--map-root-user");
        program = unshare;
        child.start(unshare, arguments + QStringList{self, test});
    }

    // A program the child may not execute (its folder closed to it) fails at once: say so,
    // rather than wait for a process that never was.
    if (!child.waitForStarted(timeoutMs)) {
        result.outcome = ChildResult::Failed;
        result.detail =
            QStringLiteral("could not start %1 %2: %3")
                .arg(program,
                     kind == ChildKind::Nobody ? QStringLiteral("as user nobody")
                                               : QStringLiteral("in a private mount namespace"),
                     child.errorString());
        return result;
    }
    if (!child.waitForFinished(timeoutMs)) {
        child.kill();
        child.waitForFinished();
        result.outcome = ChildResult::Failed;
        result.detail = QStringLiteral("child did not finish within %1 ms").arg(timeoutMs);
        return result;
    }
    result.detail = QString::fromLocal8Bit(child.readAll());
    const QString name = QRegularExpression::escape(QStringLiteral("::%1(%2)").arg(function, tag));
    if (kind == ChildKind::Nobody && child.exitCode() == kIdentityFailed) {
        result.detail = QStringLiteral("the child could not become user nobody");
    } else if (!result.detail.contains(QLatin1String("Totals:"))) {
        // unshare refused (no privilege for namespaces here), or the binary did not run.
        result.detail = QStringLiteral("child did not run the test: ") + result.detail.trimmed();
    } else if (const QRegularExpressionMatch skip =
                   QRegularExpression(QStringLiteral("^SKIP   : \\S+") + name +
                                          QStringLiteral(" *(.*)$"),
                                      QRegularExpression::MultilineOption)
                       .match(result.detail);
               skip.hasMatch()) {
        result.outcome = ChildResult::Skipped;
        result.detail = QStringLiteral("in the child: ") + skip.captured(1);
    } else if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
               result.detail.contains(QRegularExpression(QStringLiteral("^PASS   : \\S+") + name,
                                                         QRegularExpression::MultilineOption))) {
        result.outcome = ChildResult::Passed;
    } else {
        result.outcome = ChildResult::Failed;
    }
    return result;
}
