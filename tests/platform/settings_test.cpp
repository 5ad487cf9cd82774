/*
 * Checks reading, writing and locating the INI settings, and replacing the settings in force for
 * the process. The SettingsFile fixture writes text to one file in a temporary folder and loads it
 * back, for valid input, malformed input and a round trip through toIni. Other tests cover
 * unsuitable file types, the warning about a readable password, and the paths derived from the
 * environment. ScopedEnv isolates environment changes, and ScopedSettings does the same for the
 * process settings. The final test reloads from a file and shows that a failed reload leaves the
 * previous settings in place.
 */
#include "platform/error.h"
#include "platform/settings.h"
#include "support/scoped_settings.h"
#include "support/temp_dir.h"

#include <QDir>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

namespace rp {
namespace {

using test::TempDir;
using test::writeFile;

// Sets or clears an environment variable for the life of the object.
class ScopedEnv {
public:
    // The members are initialised before the body runs, so the old state is captured before it
    // changes. The name is kept as a pointer, so it has to outlive the object; the callers pass
    // string literals.
    ScopedEnv(const char* name, const std::optional<QByteArray>& value)
        : name_(name)
        , had_(qEnvironmentVariableIsSet(name))
        , old_(qgetenv(name)) {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    // qgetenv gives an empty array both for an unset variable and for an empty one, so the
    // separate flag decides between restoring and removing.
    ~ScopedEnv() {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }
    // A copy would restore the variable a second time, possibly over a later change.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

QString qpath(const std::filesystem::path& p) {
    return QString::fromStdString(p.string());
}

class SettingsFile : public ::testing::Test {
protected:
    // Each call replaces the same file, so a test can load many texts in turn and still know which
    // path an error should name.
    Settings loadText(const std::string& text) {
        writeFile(file(), text);
        return Settings::load(qpath(file()));
    }
    std::filesystem::path file() const { return dir / "riapertura.ini"; }

    TempDir dir;
    // Fixes the default folder for drive C, whatever the machine's own environment says.
    ScopedEnv dataHome{"XDG_DATA_HOME", QByteArray("/data/home")};
};

TEST_F(SettingsFile, ReadsEverySectionWithCommentsAndSpaces) {
    // Covers the tolerated variations together: CRLF line ends, blanks around names and values,
    // section and key names in another case, and a small drive letter that is stored as a capital.
    // A semicolon or hash starts a comment only at the start of a line or after a blank, so
    // "se;cr#et ; trailing comment" yields "se;cr#et", and the blank inside "/mnt/d disk"
    // survives.
    const Settings s = loadText("; installation on the test machine\n"
                                "# another comment\n"
                                "\n"
                                "[drives]\r\n"
                                "  d = /mnt/d disk   ; host folder standing for D:\n"
                                "C=/srv/gest/c\t# tab before the comment\n"
                                "[shares]   ; the server\n"
                                "SRV/Gest=/mnt/gest\n"
                                "[logon]\n"
                                "user = Admin\n"
                                "password=se;cr#et ; trailing comment\n"
                                "[system]\n"
                                "windows_version=6.1\n"
                                "windows_platform = 1\n"
                                "[Esercizio]\n"
                                "Nuovo = 2027 ; the year to open\n"
                                "[finestra]\n"
                                "non_fermarti = 1\n");
    EXPECT_EQ(s.drives.size(), 2);
    EXPECT_EQ(s.drives.value(u'C'), QStringLiteral("/srv/gest/c"));
    EXPECT_EQ(s.drives.value(u'D'), QStringLiteral("/mnt/d disk"));
    EXPECT_EQ(s.shares.size(), 1);
    EXPECT_EQ(s.shares.value(QStringLiteral("SRV/Gest")), QStringLiteral("/mnt/gest"));
    EXPECT_EQ(s.user, QStringLiteral("Admin"));
    EXPECT_EQ(s.password, QStringLiteral("se;cr#et"));
    EXPECT_EQ(s.windowsMajor, 6);
    EXPECT_EQ(s.windowsMinor, 1);
    EXPECT_EQ(s.windowsPlatform, 1);
    EXPECT_EQ(s.newYear, 2027);
    EXPECT_TRUE(s.unattended);
}

TEST_F(SettingsFile, MissingFileAndMissingCGiveDefaults) {
    EXPECT_EQ(Settings::defaultDriveC(), QStringLiteral("/data/home/riapertura/drive_c"));

    // An absent file is not an error: it yields the defaults, with drive C mapped to the default
    // folder.
    const Settings missing = Settings::load(qpath(dir / "absent.ini"));
    EXPECT_EQ(missing.drives.size(), 1);
    EXPECT_EQ(missing.drives.value(u'C'), Settings::defaultDriveC());
    EXPECT_TRUE(missing.shares.isEmpty());
    EXPECT_EQ(missing.user, QStringLiteral("Ervandio"));
    EXPECT_EQ(missing.password, QStringLiteral("kQ382940tZ"));
    EXPECT_EQ(missing.windowsMajor, 6);
    EXPECT_EQ(missing.windowsMinor, 2);
    EXPECT_EQ(missing.windowsPlatform, 2);
    EXPECT_EQ(missing.newYear, 0); // the build's year

    // Defaults fill in setting by setting. A [drives] section without C still gains the default C
    // beside its own D, and giving a version leaves the platform at 2.
    const Settings onlyD = loadText("[drives]\nD=/mnt/d\n[system]\nwindows_version=5.1\n");
    EXPECT_EQ(onlyD.drives.value(u'C'), Settings::defaultDriveC());
    EXPECT_EQ(onlyD.drives.value(u'D'), QStringLiteral("/mnt/d"));
    EXPECT_EQ(onlyD.windowsPlatform, 2);
    EXPECT_EQ(onlyD.user, QStringLiteral("Ervandio"));
}

TEST_F(SettingsFile, MalformedFileNamesFileLineAndSettingButNeverThePassword) {
    struct Case {
        std::string text;
        // Counted from 1, including the section header. For a duplicate it is the line of the
        // second occurrence, which may differ in case from the first.
        int line;
        QString mentions; // part of the description besides file and line
    };
    // The row with an embedded NUL passes its length, 20 bytes, because a plain literal would end
    // at the NUL. An unknown key in [logon] is reported by section only, since a mistyped line may
    // carry the password. The year rows bracket the accepted range: 1999 and 2100 lie just
    // outside, while 27, 20270, +2027 and 2027.0 are not plain four-digit years.
    const Case cases[] = {
        {"[drives]\nC=/c\n[network]\n", 3, QStringLiteral("[network]")},
        {"[logon]\nusr=kQ382940tZ\n", 2, QStringLiteral("impostazione sconosciuta in [logon]")},
        {"[logon]\nkQ382940tZ\n", 2, QStringLiteral("chiave=valore")},
        {"[logon]\npassword=\"kQ382940tZ\n", 2, QStringLiteral("password")},
        {"[logon]\npassword=kQ382940tZ\nPASSWORD=kQ382940tZ\n", 3, QStringLiteral("due volte")},
        {"user=x\n", 1, QStringLiteral("precede ogni sezione")},
        {"[system]\nwindows_version=6\n", 2, QStringLiteral("windows_version")},
        {"[system]\nwindows_version=6.x\n", 2, QStringLiteral("6.x")},
        {"[system]\nwindows_version=-6.1\n", 2, QStringLiteral("windows_version")},
        {"[system]\nwindows_platform=two\n", 2, QStringLiteral("windows_platform")},
        {"[system]\nlanguage=it\n", 2, QStringLiteral("language")},
        {"[drives]\nCD=/x\n", 2, QStringLiteral("CD")},
        {"[drives]\n1=/x\n", 2, QStringLiteral("'1'")},
        {"[drives]\nE=\n", 2, QStringLiteral("E")},
        {"[shares]\nSRV=/x\n", 2, QStringLiteral("SRV")},
        {"[shares]\nSRV/Gest=/a\nsrv/gest=/b\n", 3, QStringLiteral("srv/gest")},
        {"[drives\n", 1, QStringLiteral("]")},
        {std::string("[drives]\nD=/mnt/d\0x\n", 20), 2, QStringLiteral("caratteri di controllo")},
        {"[shares]\nSRV/Ge\x1bst=/x\n", 2, QStringLiteral("caratteri di controllo")},
        {"[esercizio]\nnuovo=27\n", 2, QStringLiteral("'27' non è un anno dal 2000 al 2099")},
        {"[esercizio]\nnuovo=20270\n", 2, QStringLiteral("[esercizio] nuovo")},
        {"[esercizio]\nnuovo=1999\n", 2, QStringLiteral("1999")},
        {"[esercizio]\nnuovo=2100\n", 2, QStringLiteral("2100")},
        {"[esercizio]\nnuovo=+2027\n", 2, QStringLiteral("+2027")},
        {"[esercizio]\nnuovo=2027.0\n", 2, QStringLiteral("2027.0")},
        {"[esercizio]\nnuovo=\n", 2, QStringLiteral("[esercizio] nuovo")},
        {"[esercizio]\nchiusura=2026\n", 2, QStringLiteral("solo nuovo")},
        {"[finestra]\nnon_fermarti=si\n", 2, QStringLiteral("[finestra] non_fermarti: 'si' non è 0 o 1")},
        {"[finestra]\nferma=0\n", 2, QStringLiteral("solo non_fermarti")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            loadText(c.text);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), err::BadSetting);
            EXPECT_TRUE(e.description().contains(qpath(file()))) << e.what();
            EXPECT_TRUE(e.description().contains(QStringLiteral("riga %1").arg(c.line))) << e.what();
            EXPECT_TRUE(e.description().contains(c.mentions)) << e.what();
            // Checked for every row, so a new message must not echo a [logon] line or its value.
            EXPECT_FALSE(e.description().contains(QStringLiteral("kQ382940tZ"))) << e.what();
        }
    }
}

// Only a regular file of at most 1 MB is read: a FIFO would hang the program, a device such
// as /dev/zero never end.
TEST_F(SettingsFile, WhatIsNotASmallRegularFileIsRefusedWithoutWaiting) {
    // Expects the load to throw, with a description naming both the path and the reason.
    auto refused = [&](const std::filesystem::path& p, const QString& why) {
        try {
            Settings::load(qpath(p));
            ADD_FAILURE() << p << ": no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), err::BadSetting);
            EXPECT_TRUE(e.description().contains(qpath(p))) << e.what();
            EXPECT_TRUE(e.description().contains(why)) << e.what();
        }
    };
    // The assertion stops the test if the FIFO could not be made; an absent file would load as
    // defaults and hide what is being tested. Opening a FIFO for reading normally waits for a
    // writer, so the file type has to be checked first.
    ASSERT_EQ(::mkfifo((dir / "fifo.ini").c_str(), 0600), 0);
    refused(dir / "fifo.ini", QStringLiteral("non è un file regolare"));
    refused("/dev/zero", QStringLiteral("non è un file regolare"));
    refused(dir.path(), QStringLiteral("non è un file regolare"));
    // The long line of semicolons is a valid comment, so size is the only ground for refusal: 14
    // bytes of settings plus 1,048,576 make it 14 bytes over 1 MB.
    writeFile(dir / "big.ini", "[drives]\nC=/c\n" + std::string(1024 * 1024, ';'));
    refused(dir / "big.ini", QStringLiteral("supera i"));
}

TEST_F(SettingsFile, IniTextReadsBackIdentically) {
    // Each value would change if written bare: a blank before a semicolon or a leading hash starts
    // a comment, outer blanks are trimmed, and quotes have a meaning of their own. The empty
    // string and non-ASCII text must survive too.
    const QString awkward[] = {QStringLiteral("pa ss;word"), QStringLiteral("pw ;not a comment"),
                               QStringLiteral(" padded "),   QStringLiteral("\"quoted\""),
                               QStringLiteral("#hash"),      QString(),
                               QStringLiteral("ùnicode €")};
    for (const QString& value : awkward) {
        SCOPED_TRACE(value.toStdString());
        Settings s;
        s.drives.insert(u'C', QStringLiteral("/srv/c drive"));
        s.drives.insert(u'Z', QStringLiteral("/mnt/z ;odd"));
        s.shares.insert(QStringLiteral("SRV/Gest"), QStringLiteral("/mnt/gest"));
        // An empty host folder is not a usable mapping, as the malformed "E=" row shows for
        // drives, so the empty value is tried only on the user and password.
        s.shares.insert(QStringLiteral("nas/Dati"), value.isEmpty() ? QStringLiteral("/x") : value);
        s.user = value;
        s.password = value;
        // These differ from the defaults of 6.2, platform 2 and year 0, so a field that toIni left
        // out would show up in the comparison.
        s.windowsMajor = 10;
        s.windowsMinor = 0;
        s.windowsPlatform = 1;
        s.newYear = 2031;
        s.unattended = true;

        const Settings back = loadText(s.toIni().toStdString());
        EXPECT_EQ(back.drives, s.drives);
        EXPECT_EQ(back.shares, s.shares);
        EXPECT_EQ(back.user, s.user);
        EXPECT_EQ(back.password, s.password);
        EXPECT_EQ(back.windowsMajor, 10);
        EXPECT_EQ(back.windowsMinor, 0);
        EXPECT_EQ(back.windowsPlatform, 1);
        EXPECT_EQ(back.newYear, 2031);
        EXPECT_TRUE(back.unattended);
    }
}

// The warning depends on two things: the file itself sets a password, and someone besides the
// owner can read it. In the last row everyone can read the file, but it sets only the user. The
// loaded settings still hold the default password, and no warning is due.
TEST_F(SettingsFile, WarnsWhenAPasswordIsReadableByOthers) {
    namespace fs = std::filesystem;
    struct Case {
        std::string text;
        fs::perms mode;
        bool warns;
    };
    const fs::perms owner = fs::perms::owner_read | fs::perms::owner_write;
    const Case cases[] = {
        {"[logon]\npassword=segreta\n", owner, false},
        {"[logon]\npassword=segreta\n", owner | fs::perms::group_read, true},
        {"[logon]\npassword=segreta\n", owner | fs::perms::others_read, true},
        {"[logon]\nuser=Admin\n", owner | fs::perms::group_read | fs::perms::others_read, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " " + std::to_string(static_cast<int>(c.mode)));
        const Settings s = loadText(c.text);
        // Set after loading, so the warning has to examine the file's mode at the time it is
        // called. Each mode keeps the owner's write permission, which lets the next row rewrite
        // the file.
        fs::permissions(file(), c.mode);
        const QString warning = passwordExposureWarning(s, qpath(file()));
        EXPECT_EQ(!warning.isEmpty(), c.warns) << warning.toStdString();
        if (c.warns) {
            EXPECT_TRUE(warning.contains(QStringLiteral("chmod 600 ") + qpath(file())));
            // The message gives the command that cures the exposure but must not repeat the
            // password.
            EXPECT_FALSE(warning.contains(QStringLiteral("segreta")));
        }
    }
}

TEST(SettingsPath, ConfigFileFromEnvironment) {
    const QString home = QDir::homePath();
    struct Case {
        std::optional<QByteArray> config;
        std::optional<QByteArray> xdg;
        QString expected;
    };
    // RIAPERTURA_CONFIG names the whole file and wins. Otherwise the path is built under
    // XDG_CONFIG_HOME, and failing that under ~/.config. An empty variable counts as unset, as the
    // third row shows.
    const Case cases[] = {
        {QByteArray("/etc/r.ini"), QByteArray("/xdg"), QStringLiteral("/etc/r.ini")},
        {std::nullopt, QByteArray("/xdg"), QStringLiteral("/xdg/riapertura/riapertura.ini")},
        {QByteArray(""), QByteArray(""), home + QStringLiteral("/.config/riapertura/riapertura.ini")},
        {std::nullopt, std::nullopt, home + QStringLiteral("/.config/riapertura/riapertura.ini")},
    };
    for (const Case& c : cases) {
        ScopedEnv config("RIAPERTURA_CONFIG", c.config);
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        EXPECT_EQ(Settings::configPath(), c.expected);
    }
    ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(Settings::defaultDriveC(), home + QStringLiteral("/.local/share/riapertura/drive_c"));
}

TEST(SettingsInEffect, SetAndReloadReplaceTheProcessSettings) {
    Settings mine;
    mine.user = QStringLiteral("Tester");
    // Puts back the previous process settings when the test ends, including after the reloads
    // below.
    test::ScopedSettings scoped(mine);
    EXPECT_EQ(settings().user, QStringLiteral("Tester"));

    TempDir dir;
    writeFile(dir / "r.ini", "[logon]\nuser=FromFile\n[drives]\nC=/c\n");
    {
        ScopedEnv config("RIAPERTURA_CONFIG", QByteArray((dir / "r.ini").c_str()));
        // Taken before the reload, to show that replacing the settings does not alter or
        // invalidate a reference already held.
        const Settings& before = settings();
        reloadSettings();
        EXPECT_EQ(settings().user, QStringLiteral("FromFile"));
        EXPECT_EQ(settings().drives.value(u'C'), QStringLiteral("/c"));
        // A reference taken earlier still reads the settings it was taken from.
        EXPECT_EQ(before.user, QStringLiteral("Tester"));

        // The unknown key makes the load fail. Replacement must happen only after a successful
        // load, so the user stays "FromFile".
        writeFile(dir / "r.ini", "[logon]\nnobody=1\n");
        EXPECT_THROW(reloadSettings(), Error);
        EXPECT_EQ(settings().user, QStringLiteral("FromFile"));
    }
}

} // namespace
} // namespace rp
