#pragma once
// What every benchmark program's start needs: a whole-number option with a floor, and the load
// the machine was under, printed beside the figures.
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <QString>
#include <limits>
#include <type_traits>

namespace bench {

// The one-minute load average, from /proc/loadavg.
inline QString loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readLine().split(' ').value(0));
}

// Sets *target from the option when it is given; false after telling `complain` why when the
// value is not a whole number of at least minimum.
template <typename T, typename Complain>
bool numberOption(const QCommandLineParser &parser, const QCommandLineOption &option, T *target,
                  qint64 minimum, Complain complain) {
    static_assert(std::is_integral_v<T>);
    if (!parser.isSet(option))
        return true;
    bool ok = false;
    const qint64 value = parser.value(option).toLongLong(&ok);
    if (!ok || value < minimum || value > qint64(std::numeric_limits<T>::max())) {
        complain(QStringLiteral("--%1 wants a whole number of at least %2")
                     .arg(option.names().first())
                     .arg(minimum));
        return false;
    }
    *target = static_cast<T>(value);
    return true;
}

} // namespace bench
