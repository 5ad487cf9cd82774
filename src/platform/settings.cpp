#include "platform/settings.h"

#include "platform/control_characters.h"
#include "platform/error.h"
#include "platform/folder_copy.h"
#include "platform/host_path_text.h"
#include "platform/output_file.h"
#include "platform/system_error_text.h"
#include "platform/years.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QStringView>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace rp {

namespace {

// A settings file is a few lines; anything larger is something else.
constexpr qint64 kMaxSettingsBytes = 1024 * 1024;

// A variable that is set but empty counts as unset, so XDG_CONFIG_HOME="" still gives the
// fallback.
QString envOr(const char* name, const QString& fallback) {
    const QString value = hostEnvironment(name);
    return value.isEmpty() ? fallback : value;
}

QString homeFolder() {
    return envOr("HOME", QDir::homePath());
}

bool isCommentMark(QChar c) {
    return c == u';' || c == u'#';
}

// Position where a trailing comment starts: a ';' or '#' at the start of the
// text or after whitespace. -1 when there is none.
qsizetype commentStart(QStringView text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A mark inside a word is ordinary text: "a#b" has no comment, while in "a #b" it starts
        // at position 2.
        if (isCommentMark(text[i]) && (i == 0 || text[i - 1].isSpace()))
            return i;
    }
    return -1;
}

QString stripComment(QStringView text) {
    const qsizetype at = commentStart(text);
    return (at < 0 ? text : text.left(at)).trimmed().toString();
}

// A value written between double quotes keeps its content exactly (spaces,
// comment marks and quotes included); otherwise it ends at a comment and is trimmed.
// Returns false for an opening quote without a closing one.
bool parseValue(QStringView raw, QString& value) {
    const QStringView text = raw.trimmed();
    if (!text.startsWith(u'"')) {
        value = stripComment(text);
        return true;
    }
    // The closing quote is sought from the end, and only a blank or a comment may follow it: "a"b"
    // ; nota gives a"b. The loop stops before position 0, so a lone opening quote is not taken as
    // its own closing one.
    for (qsizetype close = text.size() - 1; close > 0; --close) {
        if (text[close] != u'"')
            continue;
        if (!stripComment(text.mid(close + 1)).isEmpty())
            continue;
        value = text.mid(1, close - 1).toString();
        return true;
    }
    return false;
}

// True when a value read back unquoted would not give the same text.
bool needsQuotes(const QString& value) {
    if (value.isEmpty())
        return false;
    // Outer spaces would be trimmed on reading, and a leading quote would be taken for an opening
    // one.
    if (value.front().isSpace() || value.back().isSpace() || value.front() == u'"')
        return true;
    return commentStart(value) >= 0;
}

// Inner quotes need no escaping, because parseValue takes the last quote that fits, which is the
// one added here.
QString iniValue(const QString& value) {
    return needsQuotes(value) ? u'"' + value + u'"' : value;
}

// The digits test comes first because toInt alone would also take a sign or surrounding spaces.
// toInt then catches overflow: 99999999999 is all digits but does not fit an int. On failure `out`
// is left unchanged.
bool parseUnsigned(const QString& text, int& out) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (!digits.match(text).hasMatch())
        return false;
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok)
        return false;
    out = value;
    return true;
}

class Parser {
public:
    explicit Parser(const QString& path)
        : path_(path) {}

    Settings parse(const QString& text) {
        const QStringList lines = text.split(u'\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // Set before the line is parsed, because fail() takes the number for its message from
            // here.
            line_ = static_cast<int>(i + 1);
            parseLine(lines[i]);
        }
        // Done after the last line, so a C drive given anywhere in the file wins over the default.
        if (!settings_.drives.contains(u'C'))
            settings_.drives.insert(u'C', Settings::defaultDriveC());
        return settings_;
    }

private:
    [[noreturn]] void fail(const QString& what) const {
        throw Error(err::BadSetting, QStringLiteral("File delle impostazioni %1, riga %2: %3")
                                         .arg(path_, QString::number(line_), what));
    }

    QString settingName(const QString& key) const { return u'[' + section_ + u"] " + key; }

    void parseLine(QString line) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || isCommentMark(trimmed.front()))
            return;
        if (trimmed.front() == u'[') {
            const QString header = stripComment(trimmed);
            if (!header.endsWith(u']'))
                fail(QStringLiteral("l'intestazione di una sezione deve finire con ']'"));
            const QString name = header.mid(1, header.size() - 2).trimmed().toLower();
            static const QStringList known = {QStringLiteral("drives"),    QStringLiteral("shares"),
                                              QStringLiteral("logon"),     QStringLiteral("system"),
                                              QStringLiteral("esercizio"), QStringLiteral("finestra")};
            if (!known.contains(name))
                fail(QStringLiteral("sezione [%1] sconosciuta").arg(name));
            section_ = name;
            return;
        }
        // The text of a line without '=' is not repeated: it could be a password.
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            fail(QStringLiteral("la riga non ha la forma chiave=valore"));
        const QString key = line.left(eq).trimmed();
        if (key.isEmpty())
            fail(QStringLiteral("un'impostazione senza nome"));
        // The key is not repeated where it may be part of a password written on a line of its
        // own: the line number points at it.
        if (section_.isEmpty())
            fail(QStringLiteral("un'impostazione precede ogni sezione"));
        QString value;
        if (!parseValue(QStringView(line).mid(eq + 1), value))
            fail(QStringLiteral("impostazione %1: mancano le virgolette di chiusura").arg(settingName(key)));
        const QString id = section_ + u'/' + key.toCaseFolded();
        if (seen_.contains(id))
            fail(QStringLiteral("l'impostazione %1 è data due volte").arg(settingName(key)));
        seen_.insert(id);

        if (section_ == u"drives")
            setDrive(key, value);
        else if (section_ == u"shares")
            setShare(key, value);
        else if (section_ == u"logon")
            setLogon(key, value);
        else if (section_ == u"esercizio")
            setYear(key, value);
        else if (section_ == u"finestra")
            setWindow(key, value);
        else
            setSystem(key, value);
    }

    void setDrive(const QString& key, const QString& folder) {
        QString letter = key;
        // "d", "D" and "D:" are all stored under 'D', the form in which PathMapper looks a drive
        // up.
        if (letter.size() == 2 && letter.back() == u':')
            letter.chop(1);
        if (letter.size() != 1 ||
            !((letter[0] >= u'A' && letter[0] <= u'Z') || (letter[0] >= u'a' && letter[0] <= u'z')))
            fail(QStringLiteral("[drives] '%1' non è la lettera di un'unità").arg(key));
        if (folder.isEmpty())
            fail(QStringLiteral("unità %1: manca la cartella che la rappresenta").arg(letter.toUpper()));
        // Checked here because PathMapper::toHost examines the Windows path for control
        // characters, not the folder it is mapped to.
        if (hasControlCharacters(folder))
            fail(QStringLiteral("unità %1: la cartella contiene caratteri di controllo")
                     .arg(letter.toUpper()));
        settings_.drives.insert(letter[0].toUpper(), folder);
    }

    void setShare(const QString& key, const QString& folder) {
        const QStringList parts = key.split(u'/');
        // Exactly one slash, with a name on either side: "srv" and "srv/dati/x" are refused.
        // PathMapper splits the key at that slash.
        if (parts.size() != 2 || parts[0].trimmed().isEmpty() || parts[1].trimmed().isEmpty() ||
            key.contains(u'\\'))
            fail(QStringLiteral("[shares] '%1' non ha la forma SERVER/Condivisione").arg(key));
        if (folder.isEmpty())
            fail(QStringLiteral("condivisione %1: manca la cartella che la rappresenta").arg(key));
        if (hasControlCharacters(folder) || hasControlCharacters(key))
            fail(QStringLiteral("condivisione %1: il nome o la cartella contiene caratteri di controllo")
                     .arg(escapeControlCharacters(key)));
        // The map tells letter cases apart but PathMapper does not; with two spellings of one
        // share, the folder used would depend on the order of the map.
        for (auto it = settings_.shares.cbegin(); it != settings_.shares.cend(); ++it) {
            if (it.key().compare(key, Qt::CaseInsensitive) == 0)
                fail(QStringLiteral("la condivisione %1 è data due volte").arg(key));
        }
        settings_.shares.insert(key, folder);
    }

    void setLogon(const QString& key, const QString& value) {
        const QString name = key.toLower();
        if (name == u"user")
            settings_.user = value;
        else if (name == u"password") {
            settings_.password = value;
            // Records where the password came from, which passwordExposureWarning needs: a
            // password set in memory does not raise the warning.
            settings_.passwordInFile = true;
        } else
            fail(QStringLiteral("impostazione sconosciuta in [logon] (solo user e password)"));
    }

    void setYear(const QString& key, const QString& value) {
        if (key.toLower() != u"nuovo")
            fail(QStringLiteral("impostazione sconosciuta in [esercizio] (solo nuovo)"));
        const int year = parseNewYear(value);
        // Zero is the refusal value of parseNewYear and also means "no year chosen" in Settings,
        // so it must not be stored as a year.
        if (year == 0)
            fail(QStringLiteral("impostazione %1: '%2' non è un anno dal %3 al %4")
                     .arg(settingName(key), escapeControlCharacters(value),
                          QString::number(kFirstChoosableYear), QString::number(kLastChoosableYear)));
        settings_.newYear = year;
    }

    void setWindow(const QString& key, const QString& value) {
        if (key.toLower() != u"non_fermarti")
            fail(QStringLiteral("impostazione sconosciuta in [finestra] (solo non_fermarti)"));
        if (value != u"0" && value != u"1")
            fail(QStringLiteral("impostazione %1: '%2' non è 0 o 1")
                     .arg(settingName(key), escapeControlCharacters(value)));
        settings_.unattended = value == u"1";
    }

    void setSystem(const QString& key, const QString& value) {
        const QString name = key.toLower();
        if (name == u"windows_version") {
            const QStringList parts = value.split(u'.');
            int major = 0;
            int minor = 0;
            // Both numbers are parsed into locals first. "6.1" gives 6 and 1; "6" and "6.1.7" do
            // not have two parts and are refused.
            if (parts.size() != 2 || !parseUnsigned(parts[0], major) || !parseUnsigned(parts[1], minor))
                fail(QStringLiteral("impostazione %1: '%2' non è una versione maggiore.minore")
                         .arg(settingName(key), value));
            settings_.windowsMajor = major;
            settings_.windowsMinor = minor;
        } else if (name == u"windows_platform") {
            int platform = 0;
            if (!parseUnsigned(value, platform))
                fail(QStringLiteral("impostazione %1: '%2' non è un numero").arg(settingName(key), value));
            settings_.windowsPlatform = platform;
        } else {
            fail(QStringLiteral("impostazione %1 sconosciuta").arg(settingName(key)));
        }
    }

    QString path_;
    int line_ = 0;
    // Empty until the first header, which is how parseLine detects a setting placed too early.
    QString section_;
    QSet<QString> seen_;
    Settings settings_;
};

// The settings in effect. Settings that were replaced are kept, so a reference
// returned by settings() stays valid for the life of the process.
struct Current {
    std::mutex mutex;
    // Null until a first value is installed; settings() takes that as the signal to load one.
    Settings* active = nullptr;
    std::vector<std::unique_ptr<Settings>> all;

    // Takes no lock itself: the caller must hold the mutex. Each value has its own allocation, so
    // growth of the vector moves only pointers and earlier references stay good.
    void install(const Settings& s) {
        all.push_back(std::make_unique<Settings>(s));
        active = all.back().get();
    }
};

// A local static is built at first use, and its initialisation is thread-safe, so no start-up
// order between source files matters.
Current& current() {
    static Current instance;
    return instance;
}

} // namespace

QString Settings::configPath() {
    const QString explicitPath = hostEnvironment("RIAPERTURA_CONFIG");
    // The variable names the file itself, not a folder, and is used as it stands.
    if (!explicitPath.isEmpty())
        return explicitPath;
    // With HOME=/home/u and the other variables unset, the result is
    // /home/u/.config/riapertura/riapertura.ini.
    const QString base = envOr("XDG_CONFIG_HOME", homeFolder() + QStringLiteral("/.config"));
    return base + QStringLiteral("/riapertura/riapertura.ini");
}

QString Settings::defaultDriveC() {
    const QString base = envOr("XDG_DATA_HOME", homeFolder() + QStringLiteral("/.local/share"));
    return base + QStringLiteral("/riapertura/drive_c");
}

Settings Settings::load(const QString& path) {
    const QByteArray host = hostBytes(path);
    // Opened without waiting on a FIFO, then looked at: only a regular file of a sensible
    // size is read (a device such as /dev/zero would never end).
    const int fd = ::open(host.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Only a missing file means defaults, with C mapped just as Parser would do. Any other
    // failure, such as a denied permission, throws, so that a file which exists is not silently
    // ignored.
    if (fd < 0 && errno == ENOENT) {
        Settings defaults;
        defaults.drives.insert(u'C', defaultDriveC());
        return defaults;
    }
    if (fd < 0)
        throw Error(err::BadSetting, QStringLiteral("Impossibile leggere il file delle impostazioni %1: %2")
                                         .arg(path, systemErrorText(errno)));
    QFile file;
    struct stat st {};
    // The open descriptor is examined rather than the path, so what is checked is what will be
    // read even if the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw Error(err::BadSetting, QStringLiteral("Il file delle impostazioni %1 non è un file regolare (è "
                                                    "una cartella, un dispositivo o una FIFO)")
                                         .arg(path));
    }
    // The size is known before anything is read. The read further down has its own limit of one
    // byte more, so a file that grows in between cannot make it endless.
    if (st.st_size > kMaxSettingsBytes) {
        ::close(fd);
        throw Error(err::BadSetting,
                    QStringLiteral("Il file delle impostazioni %1 supera i %2 byte: non è un "
                                   "file delle impostazioni")
                        .arg(path, QString::number(kMaxSettingsBytes)));
    }
    // From a successful open the QFile owns the descriptor and closes it; before that, each way
    // out has to close it by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw Error(err::BadSetting,
                    QStringLiteral("Impossibile leggere il file delle impostazioni %1").arg(path));
    }
    // Host folders in the file are bytes: a name that is not UTF-8 is kept as it is.
    const QString text = hostText(file.read(kMaxSettingsBytes + 1));
    return Parser(path).parse(text);
}

QString Settings::toIni() const {
    QString out;
    out += QStringLiteral("[drives]\n");
    for (auto it = drives.cbegin(); it != drives.cend(); ++it)
        out += it.key() + u'=' + iniValue(it.value()) + u'\n';
    out += QStringLiteral("\n[shares]\n");
    for (auto it = shares.cbegin(); it != shares.cend(); ++it)
        out += it.key() + u'=' + iniValue(it.value()) + u'\n';
    out += QStringLiteral("\n[logon]\n");
    out += QStringLiteral("user=") + iniValue(user) + u'\n';
    out += QStringLiteral("password=") + iniValue(password) + u'\n';
    out += QStringLiteral("\n[system]\n");
    out += QStringLiteral("windows_version=%1.%2\n").arg(windowsMajor).arg(windowsMinor);
    out += QStringLiteral("windows_platform=%1\n").arg(windowsPlatform);
    if (newYear != 0)
        out += QStringLiteral("\n[esercizio]\nnuovo=%1\n").arg(newYear);
    if (unattended)
        out += QStringLiteral("\n[finestra]\nnon_fermarti=1\n");
    return out;
}

void Settings::save(const QString& path) const {
    const std::filesystem::path target = hostPathFromText(path);
    const auto fail = [&](int error) {
        throw Error(err::StorageFailure,
                    QStringLiteral("Impossibile scrivere il file delle impostazioni %1: %2")
                        .arg(path, systemErrorText(error)));
    };
    std::error_code ec;
    if (target.has_parent_path() && !std::filesystem::is_directory(target.parent_path(), ec)) {
        std::filesystem::create_directories(target.parent_path(), ec);
        if (ec)
            fail(ec.value());
        std::filesystem::permissions(target.parent_path(), std::filesystem::perms::owner_all, ec);
    }
    const std::filesystem::path part = partFileFor(target);
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        fail(errno);
    const QByteArray bytes = hostBytes(toIni());
    int error = writeAll(fd, bytes);
    // The mode asked at creation is cut by the umask, never widened: 0600 it is, whatever the umask.
    if (error == 0 && (::fchmod(fd, 0600) != 0 || ::fsync(fd) != 0))
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        ::unlink(part.c_str());
        fail(error);
    }
    try {
        moveIntoPlace(part, target);
    } catch (const Error&) {
        ::unlink(part.c_str());
        throw;
    }
}

QString passwordExposureWarning(const Settings& s, const QString& path) {
    if (!s.passwordInFile)
        return {};
    // Mode 0644 has read bits for group and others and gives the warning; 0600 has neither. A file
    // that cannot be examined gives none.
    struct stat st {};
    if (::stat(hostBytes(path).constData(), &st) != 0 || (st.st_mode & (S_IRGRP | S_IROTH)) == 0)
        return {};
    return QStringLiteral("il file delle impostazioni %1 contiene la password ed è leggibile da "
                          "altri utenti; per riservarlo al proprietario: chmod 600 %1")
        .arg(path);
}

// When the settings give no year, only a choice that came from the settings file is undone; one
// from another source stays.
void chooseNewYearOf(const Settings& s) {
    if (s.newYear != 0)
        chooseNewYear(s.newYear, YearSource::SettingsFile);
    else if (newYearSource() == YearSource::SettingsFile)
        followTodaysYear(); // the file chose the year before it was changed
}

void chooseNewYearOfSettingsFile() {
    // A file that cannot be loaded leaves the year alone and raises nothing here; its error comes
    // out where settings() or reloadSettings() loads it.
    try {
        chooseNewYearOf(Settings::loadDefault());
    } catch (const Error&) {
    }
}

const Settings& settings() {
    Current& c = current();
    // The lock covers the load too, so two first callers do not both read the file. The mutex is
    // not recursive: nothing called during the load may call settings(). If the load throws,
    // nothing is installed and the next call tries again.
    std::lock_guard lock(c.mutex);
    if (!c.active)
        c.install(Settings::loadDefault());
    return *c.active;
}

void setSettings(const Settings& s) {
    Current& c = current();
    std::lock_guard lock(c.mutex);
    c.install(s);
}

void reloadSettings() {
    // Loaded before the lock is taken: a bad file throws with the old settings still in effect,
    // and other threads do not wait for the disk. References obtained earlier keep showing the old
    // values.
    Settings loaded = Settings::loadDefault();
    Current& c = current();
    std::lock_guard lock(c.mutex);
    c.install(loaded);
}

} // namespace rp
