/*
 * Maps a Windows path in two stages: its drive or share is looked up in the settings to give a
 * base folder, then the other components are appended one at a time, each checked against the
 * disk. The existence tests and the message builder go through toHostPath, so they see the
 * settings in effect at that call. They differ in how they take its errors: the tests turn
 * PathNotFound into plain absence and let an unmapped drive or share through as an exception,
 * while the message builder turns either into a line of text.
 */
#include "platform/path_mapper.h"

#include "platform/control_characters.h"
#include "platform/error.h"
#include "platform/host_path_text.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace rp {

namespace {

// Empty parts are kept: "a//b" gives "a", "" and "b". That lets toHost see a missing server or
// share name; it drops the empty parts of the rest itself.
QStringList splitComponents(const QString& text) {
    static const QRegularExpression separators(QStringLiteral("[\\\\/]"));
    return text.split(separators);
}

bool isSeparator(QChar c) {
    return c == u'\\' || c == u'/';
}

bool isDriveLetter(QChar c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

[[noreturn]] void notAbsolute(const QString& windowsPath) {
    throw Error(
        err::PathNotFound,
        QStringLiteral("Percorso non trovato: '%1' non è un percorso Windows completo").arg(windowsPath));
}

// The name of an entry of `dir` equal to `component` without regard to letter
// case; the first in sorted order when there are several.
std::optional<fs::path> caseInsensitiveEntry(const fs::path& dir, const QString& component) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // A folder that is missing or cannot be read counts as one without a match, so toHost keeps
    // the component as spelled.
    if (ec)
        return std::nullopt;
    std::vector<fs::path> matches;
    // Stepping with an error code keeps a failing read from throwing; the scan ends there and the
    // names gathered so far still count.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const fs::path name = it->path().filename();
        if (hostPathText(name).compare(component, Qt::CaseInsensitive) == 0)
            matches.push_back(name);
    }
    if (matches.empty())
        return std::nullopt;
    // Directory order is unspecified, so taking the smallest name makes the choice repeatable:
    // between "DATI" and "Dati" it is "DATI", since 'A' sorts before 'a'.
    return *std::min_element(matches.begin(), matches.end());
}

// The link itself is examined, not its target, so a dangling link is present. An entry that cannot
// be examined counts as absent.
bool entryPresent(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

} // namespace

PathMapper::PathMapper(const Settings& s)
    : settings_(s) {}

fs::path PathMapper::toHost(const QString& windowsPath) const {
    // A NUL would end the host name early, other control characters make a name that is not
    // the one shown: no such path is touched.
    if (hasControlCharacters(windowsPath))
        throw Error(err::PathNotFound,
                    QStringLiteral("Percorso non trovato: '%1' contiene caratteri di controllo")
                        .arg(escapeControlCharacters(windowsPath)));
    QString rest;
    QString base;
    // For \\srv\dati\a\b.txt the parts are srv, dati, a and b.txt: the first two choose the base
    // folder and "a/b.txt" becomes the rest. Forward slashes work as well.
    if (windowsPath.size() >= 2 && isSeparator(windowsPath[0]) && isSeparator(windowsPath[1])) {
        const QStringList parts = splitComponents(windowsPath.mid(2));
        if (parts.size() < 2 || parts[0].isEmpty() || parts[1].isEmpty())
            notAbsolute(windowsPath);
        const QString& server = parts[0];
        const QString& share = parts[1];
        bool found = false;
        // The keys are scanned because a direct lookup would be case-sensitive. Parser::setShare
        // refuses two keys that differ only in case, so a settings file gives at most one match.
        for (auto it = settings_.shares.cbegin(); it != settings_.shares.cend() && !found; ++it) {
            const qsizetype slash = it.key().indexOf(u'/');
            if (slash < 0)
                continue;
            if (it.key().left(slash).compare(server, Qt::CaseInsensitive) == 0 &&
                it.key().mid(slash + 1).compare(share, Qt::CaseInsensitive) == 0) {
                base = it.value();
                found = true;
            }
        }
        if (!found)
            throw Error(
                err::BadSetting,
                QStringLiteral("La condivisione \\\\%1\\%2 non corrisponde a nessuna cartella: aggiungere "
                               "%1/%2=<cartella> in [shares] di %3")
                    .arg(server, share, Settings::configPath()));
        rest = parts.mid(2).join(u'/');
    } else if (windowsPath.size() >= 2 && isDriveLetter(windowsPath[0]) && windowsPath[1] == u':') {
        // "C:" alone is accepted and gives the base folder. "C:dati" is refused: in Windows it is
        // relative to the current folder of that drive, which has no counterpart here.
        if (windowsPath.size() > 2 && !isSeparator(windowsPath[2]))
            notAbsolute(windowsPath);
        // Drive keys are stored in upper case by Parser::setDrive, so the lookup must use the same
        // case.
        const QChar drive = windowsPath[0].toUpper();
        const auto it = settings_.drives.constFind(drive);
        if (it == settings_.drives.cend())
            throw Error(err::BadSetting,
                        QStringLiteral("L'unità %1: non corrisponde a nessuna cartella: aggiungere "
                                       "%1=<cartella> in [drives] di %2")
                            .arg(drive)
                            .arg(Settings::configPath()));
        base = it.value();
        rest = windowsPath.mid(2);
    } else {
        notAbsolute(windowsPath);
    }

    QStringList components;
    for (const QString& c : splitComponents(rest)) {
        // Leading, doubled and trailing separators all leave empty parts; after "C:" the rest
        // normally starts with one.
        if (c.isEmpty() || c == u".")
            continue;
        // Refused rather than resolved: the path could otherwise climb by name above the mapped
        // folder.
        if (c == u"..")
            throw Error(err::PathNotFound,
                        QStringLiteral("Percorso non trovato: '..' non è ammesso in '%1'").arg(windowsPath));
        components.push_back(c);
    }

    fs::path host = hostPathFromText(base);
    bool matching = true; // every component so far names an existing entry
    for (const QString& c : components) {
        const fs::path exact = hostPathFromText(c);
        // With "Dati" asked for and only "dati" on disk, the exact test fails, the scan finds
        // "dati" and matching goes on below it. Once a component has no match, nothing under it
        // can exist, so the others are appended without looking at the disk.
        if (matching && !entryPresent(host / exact)) {
            if (const auto other = caseInsensitiveEntry(host, c)) {
                host /= *other;
                continue;
            }
            matching = false;
        }
        host /= exact;
    }
    return host;
}

fs::path toHostPath(const QString& windowsPath) {
    return PathMapper(settings()).toHost(windowsPath);
}

namespace {

// Host path for an existence test: a text that cannot name an existing entry
// (not a full path, or one that climbs with "..") is simply absent.
std::optional<fs::path> hostForTest(const QString& windowsPath) {
    try {
        return toHostPath(windowsPath);
    } catch (const Error& e) {
        // Only PathNotFound means absent. An unmapped drive or share is a configuration error and
        // must not pass for a missing file.
        if (e.number() == err::PathNotFound)
            return std::nullopt;
        throw;
    }
}

} // namespace

bool regularFileExists(const QString& windowsPath) {
    const auto host = hostForTest(windowsPath);
    if (!host)
        return false;
    const std::string name = host->filename().native();
    // The test is on the host name, after mapping. The name is empty when the path is just a drive
    // whose folder is written with a final slash.
    if (name.empty() || name.front() == '.')
        return false;
    std::error_code ec;
    // Links are followed here, so a link to a regular file counts and a dangling one does not,
    // unlike in entryExists. A failed status is no regular file either.
    return fs::is_regular_file(fs::status(*host, ec));
}

bool entryExists(const QString& windowsPath) {
    const auto host = hostForTest(windowsPath);
    return host && entryPresent(*host);
}

QString whereLookedFor(const QStringList& windowsPaths) {
    QStringList found;    // "File non trovato: <host path>" lines
    QStringList settings; // the settings that choose those folders, once each
    const QString configPath = Settings::configPath();
    const QString defaultNote =
        QFile::exists(configPath)
            ? QString()
            : QStringLiteral(" (il file non esiste ancora: vale la cartella predefinita)");
    for (const QString& windowsPath : windowsPaths) {
        QString folder;  // the Windows name of the mapped folder
        QString setting; // its key in the settings file
        if (windowsPath.size() >= 2 && isSeparator(windowsPath[0]) && isSeparator(windowsPath[1])) {
            const QStringList parts = splitComponents(windowsPath.mid(2));
            // Without a share name there is no setting to point at, so the path adds no line at
            // all.
            if (parts.size() < 2)
                continue;
            folder = QStringLiteral("\\\\%1\\%2").arg(parts[0], parts[1]);
            setting = QStringLiteral("[shares] %1/%2=").arg(parts[0], parts[1]);
        } else if (windowsPath.size() >= 2 && isDriveLetter(windowsPath[0]) && windowsPath[1] == u':') {
            folder = windowsPath.left(2).toUpper();
            setting = QStringLiteral("[drives] %1=").arg(windowsPath[0].toUpper());
        } else {
            continue;
        }
        // An error becomes that path's line, so one unmapped drive does not hide the results for
        // the other paths.
        try {
            found << QStringLiteral("File non trovato: ") + hostPathText(toHostPath(windowsPath));
        } catch (const Error& e) {
            found << e.description();
        }
        const QString line = QStringLiteral("La cartella che fa da %1 si sceglie con %2 in %3%4")
                                 .arg(folder, setting, configPath, defaultNote);
        // Two files on C: give two result lines but a single line about the setting.
        if (!settings.contains(line))
            settings << line;
    }
    return (found + settings).join(u'\n');
}

} // namespace rp
