#pragma once
// Texts that name the application and its maker. The maker's details are build-time settings.
#include <QString>

namespace appinfo {

// The title of every message box that gives none of its own.
inline QString applicationTitle() {
    return QStringLiteral("QX7305T酸碱度传感器工具软件");
}

inline QString makerName() {
    return QStringLiteral(QX_MAKER_NAME);
}
inline QString makerPhone() {
    return QStringLiteral(QX_MAKER_PHONE);
}
inline QString makerUrl() {
    return QStringLiteral(QX_MAKER_URL);
}

inline QString windowCaption() {
    return QStringLiteral("QX7305T酸碱度传感器工具软件-") + makerName() + QLatin1Char(' ') +
           makerUrl();
}

inline QString footerText() {
    return makerName() + QStringLiteral("  电话：") + makerPhone() + QStringLiteral("  网址：") +
           makerUrl();
}

} // namespace appinfo
