#pragma once

#include <QMap>
#include <QString>

namespace rp {

// The program's settings file (INI). A missing file means all defaults; a
// malformed file is an Error(err::BadSetting) naming the line or setting.
struct Settings {
    QMap<QChar, QString> drives;   // upper-case drive letter -> host folder
    QMap<QString, QString> shares; // "SERVER/Share" (as written) -> host folder
    QString user = QStringLiteral("Ervandio");
    QString password = QStringLiteral("kQ382940tZ");
    int windowsMajor = 6;
    int windowsMinor = 2;
    int windowsPlatform = 2;
    bool passwordInFile = false; // the file sets [logon] password
    int newYear = 0;             // [esercizio] nuovo; 0 when the file does not choose the year
    bool unattended = false;     // [finestra] non_fermarti: the window's run does not stop after each company

    // The file in effect: $RIAPERTURA_CONFIG, else $XDG_CONFIG_HOME/riapertura/riapertura.ini
    // (XDG_CONFIG_HOME defaulting to ~/.config).
    static QString configPath();
    // Host folder that stands for C: when the file names none:
    // $XDG_DATA_HOME/riapertura/drive_c (XDG_DATA_HOME defaulting to ~/.local/share).
    static QString defaultDriveC();

    static Settings load(const QString& path);
    static Settings loadDefault() { return load(configPath()); }
    // Text of an INI file holding these settings (used by the sample installation writer).
    QString toIni() const;
    // Writes toIni() to `path`, readable and writable by its owner only (0600): through a part
    // file beside it, renamed over it once whole, so the file is never left half-written and the
    // password is never readable by others, not even for a moment. A missing folder is created
    // (0700). Error(err::StorageFailure) naming the file when it cannot be written.
    void save(const QString& path) const;
};

// A warning when the settings file at `path` sets the logon password and its group or other
// users may read it (the front ends show it once, and go on); empty otherwise.
QString passwordExposureWarning(const Settings& s, const QString& path);

// Makes the year the settings choose the one this process opens; when they choose none, a year
// chosen by an earlier settings file gives way to today's.
void chooseNewYearOf(const Settings& s);
// The same for the settings file in effect, when it can be read: for the texts made before the
// settings are loaded (--help, --version). A file that cannot be read is reported when they are.
void chooseNewYearOfSettingsFile();

// The settings in effect for this process. Loaded on first use from Settings::configPath();
// tests and front ends may replace them.
const Settings& settings();
void setSettings(const Settings& s);
void reloadSettings();

} // namespace rp
