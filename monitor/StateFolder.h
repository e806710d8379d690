#pragma once
// The folder of a config's store when the config names none: <folder>/<config base name>.sqlite.
// The service and a person at the box must agree on it, so that history --config, --check and a
// monitor started by hand find the store the service writes.
#include <QByteArray>
#include <QString>

namespace monitor {

// The service's folders, as its unit sets them (under the root, "/" on a running box): it reads
// etc/qx7305t-tool/NAME.toml, and StateDirectory=qx7305t-tool gives it var/lib/qx7305t-tool.
QString serviceConfigFolder(const QString &root);
QString serviceStateFolder(const QString &root);

struct StateFolderSources {
    QByteArray stateDirectory; // $STATE_DIRECTORY: systemd sets it for the service, empty by hand
    QString userDataFolder;    // e.g. ~/.local/share
    QString root = QStringLiteral("/"); // where the service's folders are looked for
    // A monitor run by hand writes a store of its own, never in the service's folder: the files
    // it made there would be its user's, and could lock the service out of its own store.
    bool writer = false;
};

struct StateFolder {
    QString path;
    bool usersOwn = false; // the user's data folder: the service keeps no store there
};

// systemd's $STATE_DIRECTORY (its first entry when it lists several) when set; else, but for a
// writer, the service's state folder for a config in the service's config folder; else
// <user data>/qx7305t-tool.
StateFolder stateFolder(const QString &configPath, const StateFolderSources &sources);

} // namespace monitor
