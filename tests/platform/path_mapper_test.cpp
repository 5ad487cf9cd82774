/*
 * Checks how Windows paths become host paths and how existence is answered for them. The fixture
 * builds a small tree in a temporary folder and puts a mapping of one drive and one share onto it
 * into effect, which toHostPath, regularFileExists and entryExists then use without being given
 * any settings. The last test instead hands a PathMapper settings of its own. Most checks are
 * table rows, traced by their Windows path so that a failure names its row.
 */
#include "platform/error.h"
#include "platform/path_mapper.h"
#include "support/scoped_settings.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace rp {
namespace {

using test::TempDir;
using test::writeFile;

// Only C: and one share are mapped, which leaves other drives and shares free for the tests of
// unmapped paths. A share's key is server and share name joined by a single slash.
Settings mappedTo(const TempDir& dir) {
    Settings s;
    s.drives.insert(u'C', QString::fromStdString((dir / "c").string()));
    s.shares.insert(QStringLiteral("SRV/Gest"), QString::fromStdString((dir / "gest").string()));
    return s;
}

class PathMapperTest : public ::testing::Test {
protected:
    // Runs after dir and scoped are set up. Folders whose names differ only in case stand side by
    // side, so the temporary folder must be on a case-sensitive file system.
    PathMapperTest() {
        writeFile(dir / "c/Dati/esercizi/Azienda_1/2023/dati.mdb", "db");
        fs::create_directories(dir / "c/Mixed");
        fs::create_directories(dir / "c/mixed");
        fs::create_directories(dir / "c/TWO/x");
        fs::create_directories(dir / "c/Two");
        writeFile(dir / "c/Dati/.hidden", "h");
        fs::create_symlink(dir / "c/Dati/esercizi/Azienda_1/2023/dati.mdb", dir / "c/Dati/link.mdb");
        fs::create_directories(dir / "gest/Dati/TMP");
    }

    // Must stay declared before scoped: members are initialised in this order, and mappedTo reads
    // dir.
    TempDir dir;
    test::ScopedSettings scoped{mappedTo(dir)};
};

TEST_F(PathMapperTest, MapsDrivesAndSharesMatchingCase) {
    struct Case {
        QString windows;
        std::string host; // under the temporary folder
    };
    // Doubled separators, "." components and trailing separators drop out, and both slashes
    // separate. In sorted order capitals come before small letters, so MIXED finds Mixed, and two
    // finds TWO rather than Two. In the 2024 row the year folder is absent, so Dati.mdb keeps its
    // capital although 2023 holds a dati.mdb.
    const Case cases[] = {
        {QStringLiteral("C:\\Dati\\esercizi\\Azienda_1\\2023\\dati.mdb"),
         "c/Dati/esercizi/Azienda_1/2023/dati.mdb"},
        {QStringLiteral("c:/dati/ESERCIZI/azienda_1/2023/DATI.MDB"),
         "c/Dati/esercizi/Azienda_1/2023/dati.mdb"},
        {QStringLiteral("C:\\dati\\Esercizi/Azienda_1\\\\.\\2023\\"), "c/Dati/esercizi/Azienda_1/2023"},
        {QStringLiteral("C:"), "c"},
        {QStringLiteral("c:\\"), "c"},
        // An exact match wins; otherwise the first match in sorted order.
        {QStringLiteral("C:\\mixed"), "c/mixed"},
        {QStringLiteral("C:\\Mixed"), "c/Mixed"},
        {QStringLiteral("C:\\MIXED"), "c/Mixed"},
        {QStringLiteral("C:\\two\\x"), "c/TWO/x"},
        // Components that do not exist keep their spelling, and so does everything after them.
        {QStringLiteral("C:\\DATI\\Esercizi\\Azienda_1\\2024\\Dati.mdb"),
         "c/Dati/esercizi/Azienda_1/2024/Dati.mdb"},
        {QStringLiteral("C:\\Nuovo\\dati\\ESERCIZI"), "c/Nuovo/dati/ESERCIZI"},
        {QStringLiteral("\\\\SRV\\Gest\\dati\\tmp\\log_Riapertura_2024.txt"),
         "gest/Dati/TMP/log_Riapertura_2024.txt"},
        {QStringLiteral("\\\\srv\\GEST\\Dati"), "gest/Dati"},
        {QStringLiteral("//Srv/gest/DATI/"), "gest/Dati"},
        {QStringLiteral("\\\\SRV\\Gest"), "gest"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.windows.toStdString());
        EXPECT_EQ(toHostPath(c.windows), dir / c.host);
    }
}

TEST_F(PathMapperTest, RefusesClimbingRelativeAndUnmappedPaths) {
    struct Case {
        QString windows;
        long number;
        QString mentions;
    };
    // A missing mapping is cured in the settings file, so the error has to name that file; two
    // rows below look for it.
    const QString file = Settings::configPath();
    // The number tells two kinds of failure apart. A path that climbs, is relative or lacks a
    // share name is PathNotFound, whatever the settings say; a well-formed path on a drive or
    // share without a mapping is BadSetting.
    const Case cases[] = {
        {QStringLiteral("C:\\Dati\\..\\..\\etc\\passwd"), err::PathNotFound, QStringLiteral("..")},
        {QStringLiteral("C:\\.."), err::PathNotFound, QStringLiteral("..")},
        {QStringLiteral("\\\\SRV\\Gest\\..\\c"), err::PathNotFound, QStringLiteral("..")},
        {QStringLiteral("Dati\\esercizi"), err::PathNotFound, QStringLiteral("Dati\\esercizi")},
        {QStringLiteral("C:Dati"), err::PathNotFound, QStringLiteral("C:Dati")},
        {QStringLiteral("\\\\SRV"), err::PathNotFound, QStringLiteral("SRV")},
        {QString(), err::PathNotFound, QString()},
        {QStringLiteral("D:\\Dati"), err::BadSetting, QStringLiteral("D:")},
        {QStringLiteral("d:\\Dati"), err::BadSetting, file},
        {QStringLiteral("\\\\OTHER\\Gest\\x"), err::BadSetting, QStringLiteral("\\\\OTHER\\Gest")},
        {QStringLiteral("\\\\SRV\\Other\\x"), err::BadSetting, file},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.windows.toStdString());
        try {
            toHostPath(c.windows);
            // Reached only when the call returns. It records the failure without leaving the loop,
            // so the remaining rows still run.
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), c.number) << e.what();
            EXPECT_TRUE(e.description().contains(c.mentions)) << e.what();
        }
    }
}

TEST_F(PathMapperTest, ExistenceTests) {
    struct Case {
        QString windows;
        bool regularFile;
        bool entry;
    };
    // The hidden file is an entry but does not count as a regular file, while a link to a regular
    // file does. A path that goes on below a file, climbs or is relative simply answers false
    // here, where toHostPath throws for the last two.
    const Case cases[] = {
        {QStringLiteral("C:\\DATI\\Esercizi\\AZIENDA_1\\2023\\Dati.MDB"), true, true},
        {QStringLiteral("C:\\Dati\\esercizi\\Azienda_1\\2023"), false, true},
        {QStringLiteral("C:\\Dati\\.hidden"), false, true},
        {QStringLiteral("C:\\Dati\\link.mdb"), true, true},
        {QStringLiteral("C:\\Dati\\esercizi\\Azienda_9\\2023\\dati.mdb"), false, false},
        {QStringLiteral("C:\\Dati\\esercizi\\Azienda_1\\2023\\dati.mdb\\x"), false, false},
        {QStringLiteral("C:\\Program Files (x86)"), false, false},
        {QStringLiteral("\\\\srv\\gest\\dati\\tmp"), false, true},
        {QStringLiteral("C:\\Dati\\..\\Dati\\.hidden"), false, false},
        {QStringLiteral("dati.mdb"), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.windows.toStdString());
        EXPECT_EQ(regularFileExists(c.windows), c.regularFile);
        EXPECT_EQ(entryExists(c.windows), c.entry);
    }
    // An unmapped drive or share still throws, so a gap in the settings cannot pass for a missing
    // file.
    EXPECT_THROW(regularFileExists(QStringLiteral("Q:\\dati.mdb")), Error);
    EXPECT_THROW(entryExists(QStringLiteral("\\\\NAS\\x\\y")), Error);
}

// The fixture's settings in effect map C: but not E:, and the mapper's own do the reverse. Both
// checks would fail if the mapper looked at the settings in effect.
TEST_F(PathMapperTest, MapperUsesItsOwnSettings) {
    Settings other;
    other.drives.insert(u'E', QStringLiteral("/mnt/e"));
    const PathMapper mapper(other);
    EXPECT_EQ(mapper.toHost(QStringLiteral("e:\\a\\b")), fs::path("/mnt/e/a/b"));
    EXPECT_THROW(mapper.toHost(QStringLiteral("C:\\Dati")), Error);
}

} // namespace
} // namespace rp
