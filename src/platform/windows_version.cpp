/*
 * Takes the Windows version from the settings instead of asking the host, and derives from it a
 * system name and then the name of the programs folder. The result of each function is the input
 * of the next.
 */
#include "platform/windows_version.h"

#include "platform/settings.h"

namespace rp {

VersionInfo queryVersion() {
    const Settings& s = settings();
    VersionInfo v;
    v.platform = static_cast<unsigned>(s.windowsPlatform);
    v.major = static_cast<unsigned>(s.windowsMajor);
    v.minor = static_cast<unsigned>(s.windowsMinor);
    return v;
}

QString operatingSystemName(const VersionInfo& v) {
    switch (v.platform) {
    case 0:
        return QStringLiteral("Windows 3.x");
    case 1:
        if (v.minor == 0)
            return QStringLiteral("Windows 95");
        if (v.minor == 10)
            return v.major == 4 ? QStringLiteral("Windows 98 OSR2") : QStringLiteral("Windows 98");
        if (v.minor == 90)
            return QStringLiteral("Windows Millenium");
        return QString();
    case 2:
        switch (v.major) {
        case 3:
            return QStringLiteral("Windows NT 3.51");
        case 4:
            return QStringLiteral("Windows NT 4.0");
        case 5:
            return v.minor == 0 ? QStringLiteral("Windows 2000") : QStringLiteral("Windows XP");
        case 6:
            // Any minor other than 1 counts as Vista here, so the default settings (platform 2,
            // version 6.2) give "Windows Vista".
            return v.minor == 1 ? QStringLiteral("Windows 7") : QStringLiteral("Windows Vista");
        default:
            return QString();
        }
    default:
        // An unknown platform gives this text, while an unknown version on platform 1 or 2 gives
        // an empty name.
        return QStringLiteral("Failed");
    }
}

QString programFilesFolderName(const QString& osName) {
    const QString upper = osName.toUpper();
    // An empty name and "Failed" match neither and get "Programmi".
    if (upper == u"WINDOWS VISTA" || upper == u"WINDOWS 7")
        return QStringLiteral("Program files");
    return QStringLiteral("Programmi");
}

} // namespace rp
