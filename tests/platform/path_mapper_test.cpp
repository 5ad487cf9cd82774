/*
 * Checks how Windows paths become host paths, on a real directory tree in a temporary folder. The
 * fixture first installs process settings that map drive C and one share into that folder, then
 * creates the files whose spelling the rows rely on. The free functions toHostPath,
 * regularFileExists and entryExists take their mapping from those process settings, while
 * PathMapper is handed its own. Three tables drive the work: paths that map, paths that are
 * refused with a given error, and paths asked about for existence. Two single tests cover unmapped
 * roots and a mapper with separate settings.
 */
#include "platform/error.h"
#include "platform/path_mapper.h"
#include "support/scoped_settings.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace fs = std::filesystem;

namespace rp {
namespace {

using test::TempDir;
using test::writeFile;

// The keys are the canonical forms: a capital drive letter, and server and share joined by a
// forward slash. The rows ask for "c:" and "\\srv\GEST" too, so lookup has to ignore case and
// separator style. Only strings are stored here, so the folders need not exist yet.
Settings mappedTo(const TempDir& dir) {
    Settings s;
    s.drives.insert(u'C', QString::fromStdString((dir / "c").string()));
    s.shares.insert(QStringLiteral("SRV/Gest"), QString::fromStdString((dir / "gest").string()));
    return s;
}

class PathMapperTest : public ::testing::Test {
protected:
    // Runs after both members are initialised, so the mapping is already in force while the tree
    // is being built.
    PathMapperTest() {
        writeFile(dir / "c/Dati/esercizi/Azienda_1/2023/dati.mdb", "db");
        // Two names differing only in case need a case-sensitive host file system. Capitals sort
        // before small letters, so a request for "MIXED", which matches neither exactly, gets
        // "Mixed".
        fs::create_directories(dir / "c/Mixed");
        fs::create_directories(dir / "c/mixed");
        // "TWO" sorts before "Two", and only "TWO" holds "x". A request for "C:\two\x" therefore
        // ends in c/TWO/x.
        fs::create_directories(dir / "c/TWO/x");
        fs::create_directories(dir / "c/Two");
        writeFile(dir / "c/Dati/.hidden", "h");
        // The link leads to a regular file, and the existence table expects it to count as one.
        fs::create_symlink(dir / "c/Dati/esercizi/Azienda_1/2023/dati.mdb", dir / "c/Dati/link.mdb");
        fs::create_directories(dir / "gest/Dati/TMP");
    }

    // Must stay declared before the settings below: their initialiser reads it, and destruction in
    // reverse order restores the process settings before the folder object goes away.
    TempDir dir;
    test::ScopedSettings scoped{mappedTo(dir)};
};

// A row's name: its place in the table and the Windows path, letters and digits only.
std::string rowName(size_t index, const QString& windows) {
    // The index keeps names unique, as GoogleTest requires, even when two paths reduce to the same
    // letters. For example, "C:" at index 3 becomes "n3_C_".
    std::string name = "n" + std::to_string(index) + "_";
    // Letters outside ASCII also become underscores, because the cast to char could not hold them.
    for (const QChar ch : windows)
        name += ch.isLetterOrNumber() && ch.unicode() < 128 ? static_cast<char>(ch.unicode()) : '_';
    return name;
}

struct MappingCase {
    QString windows;
    std::string host; // under the temporary folder
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. It makes a failing row show its path instead of raw bytes.
void PrintTo(const MappingCase& c, std::ostream* out) {
    *out << c.windows.toStdString();
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one the fixture already has.
class PathMapping : public PathMapperTest, public ::testing::WithParamInterface<MappingCase> {};

// Path equality compares component by component, and a trailing separator counts as an extra empty
// component. The result must therefore come without one, even when the Windows path ends in a
// backslash.
TEST_P(PathMapping, MapsDrivesAndSharesMatchingCase) {
    EXPECT_EQ(toHostPath(GetParam().windows), dir / GetParam().host);
}

// The third row mixes both separators, doubles one, and adds a "." and a trailing backslash; all
// of that drops out, leaving c/Dati/esercizi/Azienda_1/2023. In the row with 2024, the first three
// folders take their spelling from disk, but 2024 is absent, so "Dati.mdb" stays as typed.
INSTANTIATE_TEST_SUITE_P(
    Paths, PathMapping,
    ::testing::Values(MappingCase{QStringLiteral("C:\\Dati\\esercizi\\Azienda_1\\2023\\dati.mdb"),
                                  "c/Dati/esercizi/Azienda_1/2023/dati.mdb"},
                      MappingCase{QStringLiteral("c:/dati/ESERCIZI/azienda_1/2023/DATI.MDB"),
                                  "c/Dati/esercizi/Azienda_1/2023/dati.mdb"},
                      MappingCase{QStringLiteral("C:\\dati\\Esercizi/Azienda_1\\\\.\\2023\\"),
                                  "c/Dati/esercizi/Azienda_1/2023"},
                      MappingCase{QStringLiteral("C:"), "c"}, MappingCase{QStringLiteral("c:\\"), "c"},
                      // An exact match wins; otherwise the first match in sorted order.
                      MappingCase{QStringLiteral("C:\\mixed"), "c/mixed"},
                      MappingCase{QStringLiteral("C:\\Mixed"), "c/Mixed"},
                      MappingCase{QStringLiteral("C:\\MIXED"), "c/Mixed"},
                      MappingCase{QStringLiteral("C:\\two\\x"), "c/TWO/x"},
                      // Components that do not exist keep their spelling, and so does everything after them.
                      MappingCase{QStringLiteral("C:\\DATI\\Esercizi\\Azienda_1\\2024\\Dati.mdb"),
                                  "c/Dati/esercizi/Azienda_1/2024/Dati.mdb"},
                      MappingCase{QStringLiteral("C:\\Nuovo\\dati\\ESERCIZI"), "c/Nuovo/dati/ESERCIZI"},
                      MappingCase{QStringLiteral("\\\\SRV\\Gest\\dati\\tmp\\log_Riapertura_2024.txt"),
                                  "gest/Dati/TMP/log_Riapertura_2024.txt"},
                      MappingCase{QStringLiteral("\\\\srv\\GEST\\Dati"), "gest/Dati"},
                      MappingCase{QStringLiteral("//Srv/gest/DATI/"), "gest/Dati"},
                      MappingCase{QStringLiteral("\\\\SRV\\Gest"), "gest"}),
    [](const ::testing::TestParamInfo<MappingCase>& row) { return rowName(row.index, row.param.windows); });

// Stands for the settings file's path, which a refusal names (known only once the test runs).
const QString kInSettingsFile = QStringLiteral("<settings file>");

struct RefusalCase {
    QString windows;
    long number;
    // Text the error's description has to contain. An empty string is contained in every
    // description, so such a row checks the number alone.
    QString mentions;
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.windows.toStdString();
}

class PathRefusal : public PathMapperTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(PathRefusal, RefusesClimbingRelativeAndUnmappedPaths) {
    const RefusalCase& c = GetParam();
    // The parameter holds only a marker, which is swapped here for the path in force during the
    // test.
    const QString mentions = c.mentions == kInSettingsFile ? Settings::configPath() : c.mentions;
    try {
        toHostPath(c.windows);
        // Reached only when the call returns normally; without it, a path that was wrongly
        // accepted would pass the test.
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), c.number) << e.what();
        EXPECT_TRUE(e.description().contains(mentions)) << e.what();
    }
}

// Two kinds of refusal are kept apart. PathNotFound is for a path that is unacceptable in itself:
// climbing with "..", relative, a drive without a separator as in "C:Dati", a server without a
// share, or empty. BadSetting is for a well-formed path whose drive or share has no mapping, and
// its message names both the missing root and the settings file.
INSTANTIATE_TEST_SUITE_P(
    Paths, PathRefusal,
    ::testing::Values(
        RefusalCase{QStringLiteral("C:\\Dati\\..\\..\\etc\\passwd"), err::PathNotFound, QStringLiteral("..")},
        RefusalCase{QStringLiteral("C:\\.."), err::PathNotFound, QStringLiteral("..")},
        RefusalCase{QStringLiteral("\\\\SRV\\Gest\\..\\c"), err::PathNotFound, QStringLiteral("..")},
        RefusalCase{QStringLiteral("Dati\\esercizi"), err::PathNotFound, QStringLiteral("Dati\\esercizi")},
        RefusalCase{QStringLiteral("C:Dati"), err::PathNotFound, QStringLiteral("C:Dati")},
        RefusalCase{QStringLiteral("\\\\SRV"), err::PathNotFound, QStringLiteral("SRV")},
        RefusalCase{QString(), err::PathNotFound, QString()},
        RefusalCase{QStringLiteral("D:\\Dati"), err::BadSetting, QStringLiteral("D:")},
        RefusalCase{QStringLiteral("d:\\Dati"), err::BadSetting, kInSettingsFile},
        RefusalCase{QStringLiteral("\\\\OTHER\\Gest\\x"), err::BadSetting, QStringLiteral("\\\\OTHER\\Gest")},
        RefusalCase{QStringLiteral("\\\\SRV\\Other\\x"), err::BadSetting, kInSettingsFile}),
    [](const ::testing::TestParamInfo<RefusalCase>& row) { return rowName(row.index, row.param.windows); });

struct ExistenceCase {
    QString windows;
    bool regularFile;
    // True for whatever stands at the path, so a regular file sets both flags and a folder only
    // this one.
    bool entry;
};

void PrintTo(const ExistenceCase& c, std::ostream* out) {
    *out << c.windows.toStdString();
}

class PathExistence : public PathMapperTest, public ::testing::WithParamInterface<ExistenceCase> {};

TEST_P(PathExistence, TellsFilesFromOtherEntries) {
    EXPECT_EQ(regularFileExists(GetParam().windows), GetParam().regularFile);
    EXPECT_EQ(entryExists(GetParam().windows), GetParam().entry);
}

// A hidden file is an entry but not a regular file here. A path that goes through a file, as in
// "dati.mdb\x", gives false instead of an error. So do a relative path and one with "..", which
// toHostPath refuses with PathNotFound; the ".." row would reach an existing file if it were
// resolved.
INSTANTIATE_TEST_SUITE_P(
    Paths, PathExistence,
    ::testing::Values(
        ExistenceCase{QStringLiteral("C:\\DATI\\Esercizi\\AZIENDA_1\\2023\\Dati.MDB"), true, true},
        ExistenceCase{QStringLiteral("C:\\Dati\\esercizi\\Azienda_1\\2023"), false, true},
        ExistenceCase{QStringLiteral("C:\\Dati\\.hidden"), false, true},
        ExistenceCase{QStringLiteral("C:\\Dati\\link.mdb"), true, true},
        ExistenceCase{QStringLiteral("C:\\Dati\\esercizi\\Azienda_9\\2023\\dati.mdb"), false, false},
        ExistenceCase{QStringLiteral("C:\\Dati\\esercizi\\Azienda_1\\2023\\dati.mdb\\x"), false, false},
        ExistenceCase{QStringLiteral("C:\\Program Files (x86)"), false, false},
        ExistenceCase{QStringLiteral("\\\\srv\\gest\\dati\\tmp"), false, true},
        ExistenceCase{QStringLiteral("C:\\Dati\\..\\Dati\\.hidden"), false, false},
        ExistenceCase{QStringLiteral("dati.mdb"), false, false}),
    [](const ::testing::TestParamInfo<ExistenceCase>& row) { return rowName(row.index, row.param.windows); });

// A root without a mapping is a configuration error, so it must not be reported as a file that is
// merely absent.
TEST_F(PathMapperTest, ExistenceOfAnUnmappedPathIsAnError) {
    EXPECT_THROW(regularFileExists(QStringLiteral("Q:\\dati.mdb")), Error);
    EXPECT_THROW(entryExists(QStringLiteral("\\\\NAS\\x\\y")), Error);
}

// The process settings map C but not E, and the mapper's settings do the opposite. E resolving and
// C throwing together show that the process settings are not consulted. The host folder need not
// exist, since absent components keep their spelling.
TEST_F(PathMapperTest, MapperUsesItsOwnSettings) {
    Settings other;
    other.drives.insert(u'E', QStringLiteral("/mnt/e"));
    const PathMapper mapper(other);
    EXPECT_EQ(mapper.toHost(QStringLiteral("e:\\a\\b")), fs::path("/mnt/e/a/b"));
    EXPECT_THROW(mapper.toHost(QStringLiteral("C:\\Dati")), Error);
}

} // namespace
} // namespace rp
