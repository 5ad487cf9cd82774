#include "installation/layout.h"
#include "platform/windows_version.h"
#include "platform/years.h"
#include "support/scoped_settings.h"

#include <functional>
#include <gtest/gtest.h>

namespace rp {
namespace {

using namespace layout;

class LayoutTest : public ::testing::Test {
protected:
    test::ScopedSettings scoped{Settings{}}; // default logon
};

QString closing() {
    return closingYearText();
}

QString osName(unsigned platform, unsigned major, unsigned minor) {
    return operatingSystemName({platform, major, minor});
}

QString folderFor(unsigned platform, unsigned major, unsigned minor) {
    return programFilesFolderName(osName(platform, major, minor));
}

RootInputs inputs(int source, int legacy, const QString& percorso, bool x86, const QString& programFiles) {
    RootInputs in;
    in.sourcePosition = source;
    in.legacyFolderBox = legacy;
    in.percorso = percorso;
    in.programFilesX86 = x86;
    in.programFiles = programFiles;
    return in;
}

TEST_F(LayoutTest, EdgeCases) {
    const QString pf = QStringLiteral("Program files");
    const QString pm = QStringLiteral("Programmi");
    const QString server = QStringLiteral("\\\\SRV\\Gest\\");
    const QString maker86 = QStringLiteral("C:\\Program Files (x86)\\Tavrel Soluzioni Drunesa\\");
    struct Case {
        const char* what;
        std::function<QString()> actual;
        QString expected;
    };
    const Case cases[] = {
        {"XP name", [] { return osName(2, 5, 1); }, QStringLiteral("Windows XP")},
        {"XP folder", [] { return folderFor(2, 5, 1); }, pm},
        {"XP system database", [] { return systemDatabasePath(folderFor(2, 5, 1)); },
         QStringLiteral("C:\\Programmi\\Ulmo\\Dati\\system\\systemulmo.mdb")},
        {"7 name", [] { return osName(2, 6, 1); }, QStringLiteral("Windows 7")},
        {"7 folder", [] { return folderFor(2, 6, 1); }, pf},
        {"10 as 6.2 name", [] { return osName(2, 6, 2); }, QStringLiteral("Windows Vista")},
        {"10 as 6.2 folder", [] { return folderFor(2, 6, 2); }, pf},
        {"major 10 name", [] { return osName(2, 10, 0); }, QString()},
        {"major 10 folder", [] { return folderFor(2, 10, 0); }, pm},
        {"98 OSR2", [] { return osName(1, 4, 10); }, QStringLiteral("Windows 98 OSR2")},
        {"failed query", [] { return folderFor(0, 0, 0); }, pm},
        {"LOCAL legacy", [&] { return installationRoot(inputs(0, 1, QString(), false, pm)); },
         QStringLiteral("c:\\Programmi\\Ulmo\\")},
        {"LOCAL legacy any value", [&] { return installationRoot(inputs(0, -1, QString(), true, pf)); },
         QStringLiteral("c:\\Program files\\Ulmo\\")},
        {"LOCAL x86", [&] { return installationRoot(inputs(0, 0, server, true, pf)); }, maker86},
        {"LOCAL x86 system database", [&] { return systemDatabasePath(pf); },
         QStringLiteral("C:\\Program files\\Ulmo\\Dati\\system\\systemulmo.mdb")},
        {"LOCAL plain", [&] { return installationRoot(inputs(0, 0, server, false, pm)); },
         QStringLiteral("c:\\Programmi\\Tavrel Soluzioni Drunesa\\")},
        {"SERVER root", [&] { return installationRoot(inputs(1, 1, server, true, pf)); }, server},
        {"SERVER company 2", [&] { return companyArchivePath(server, 2, closingYear()); },
         QStringLiteral("\\\\SRV\\Gest\\dati\\esercizi\\Azienda_2\\") + closing() +
             QStringLiteral("\\dati.mdb")},
        {"SERVER log", [&] { return logFilePath(server); },
         QStringLiteral("\\\\SRV\\Gest\\dati\\tmp\\log_Riapertura_") + newYearText() +
             QStringLiteral(".txt")},
        {"workgroup x86", [] { return workgroupPath(true, QStringLiteral("Programmi")); },
         QStringLiteral("C:\\Program Files (x86)\\Tavrel Soluzioni Drunesa\\Dati\\system\\System.mdw")},
        {"workgroup local", [] { return workgroupPath(false, QStringLiteral("Program files")); },
         QStringLiteral("c:\\Program files\\Tavrel Soluzioni Drunesa\\Dati\\system\\System.mdw")},
        {"legacy folder", [] { return legacyProductFolder(QStringLiteral("Programmi")); },
         QStringLiteral("c:\\Programmi\\Ulmo\\")},
        {"system workgroup", [] { return systemWorkgroupPath(QStringLiteral("Program files")); },
         QStringLiteral("c:\\Program files\\ulmo\\dati\\system\\system.mdw")},
        {"system connection", [] { return systemConnectionText(folderFor(2, 6, 1)); },
         QStringLiteral(
             "Provider=Microsoft.Jet.OLEDB.4.0;Password=kQ382940tZ;User ID=Ervandio;Data Source=C:\\Program "
             "files\\Ulmo\\Dati\\system\\systemulmo.mdb;Persist Security Info=True;Jet OLEDB:System "
             "database=c:\\Program files\\ulmo\\dati\\system\\system.mdw")},
        {"Windows 7 company connection",
         [] {
             const QString p = folderFor(2, 6, 1);
             const QString root = installationRoot(inputs(0, 0, QString(), true, p));
             return companyConnectionText(companyArchivePath(root, 1, closingYear()), workgroupPath(true, p));
         },
         QStringLiteral(
             "Provider=Microsoft.Jet.OLEDB.4.0;Password=kQ382940tZ;User ID=Ervandio;Data Source=C:\\Program "
             "Files (x86)\\Tavrel Soluzioni Drunesa\\dati\\esercizi\\Azienda_1\\%1\\dati.mdb;Persist "
             "Security Info=True;Jet OLEDB:System database=C:\\Program Files (x86)\\Tavrel Soluzioni "
             "Drunesa\\Dati\\system\\System.mdw")
             .arg(closing())},
        {"step connection",
         [&] { return stepConnectionText(maker86, companyKey(1), closingYear(), QStringLiteral("W.mdw")); },
         QStringLiteral(
             "Provider=Microsoft.Jet.OLEDB.4.0;Password=kQ382940tZ;User ID=Ervandio;Data Source=C:\\Program "
             "Files (x86)\\Tavrel Soluzioni Drunesa\\Dati\\Esercizi\\Azienda_1\\%1\\dati.mdb;Persist "
             "Security Info=True;Jet OLEDB:System database=W.mdw")
             .arg(closing())},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.actual(), c.expected) << c.what;
}

TEST_F(LayoutTest, ArchivePathsUnderARoot) {
    const QString root = QStringLiteral("C:\\X\\");
    EXPECT_EQ(companyKey(3), QStringLiteral("Azienda_3"));
    EXPECT_EQ(companyKey(10), QStringLiteral("Azienda_10"));
    EXPECT_EQ(companyArchivePath(root, 3, 2023),
              QStringLiteral("C:\\X\\dati\\esercizi\\Azienda_3\\2023\\dati.mdb"));
    EXPECT_EQ(companyArchivePath(root, 10, 2024),
              QStringLiteral("C:\\X\\dati\\esercizi\\Azienda_10\\2024\\dati.mdb"));
    EXPECT_EQ(stepArchivePath(root, companyKey(3), 2024),
              QStringLiteral("C:\\X\\Dati\\Esercizi\\Azienda_3\\2024\\dati.mdb"));
    EXPECT_EQ(logFilePath(root), QStringLiteral("C:\\X\\dati\\tmp\\log_Riapertura_%1.txt").arg(newYear()));
    // Percorso is used exactly as stored.
    EXPECT_EQ(installationRoot(inputs(1, 0, QStringLiteral("d:\\gest"), false, QStringLiteral("Programmi"))),
              QStringLiteral("d:\\gest"));
    EXPECT_EQ(kProgramFilesX86, QStringLiteral("C:\\Program Files (x86)"));
}

TEST_F(LayoutTest, ConnectionTextsCarryTheLogonOfTheSettings) {
    Settings s;
    s.user = QStringLiteral("Operatore");
    s.password = QStringLiteral("altra");
    test::ScopedSettings other{s};
    const QString expected =
        QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Password=altra;User ID=Operatore;Data "
                       "Source=A.mdb;Persist Security Info=True;Jet OLEDB:System database=W.mdw");
    EXPECT_EQ(companyConnectionText(QStringLiteral("A.mdb"), QStringLiteral("W.mdw")), expected);
    EXPECT_TRUE(systemConnectionText(QStringLiteral("Programmi"))
                    .contains(QStringLiteral(";Password=altra;User ID=Operatore;")));
    EXPECT_EQ(stepConnectionText(QStringLiteral("C:\\X\\"), companyKey(2), 2024, QStringLiteral("W.mdw")),
              companyConnectionText(stepArchivePath(QStringLiteral("C:\\X\\"), companyKey(2), 2024),
                                    QStringLiteral("W.mdw")));
}

} // namespace
} // namespace rp
