/*
 * Checks the import of an old installation tree from end to end: genuine Jet files are laid out as
 * on the old disk, imported, and the resulting archives, report and folder listing are compared
 * with the sources. For the tables the yardstick is mdb-export, run on the same Jet file; both
 * readings are turned into canonical cell texts by column kind, sorted and compared. The
 * ImportedTreeTest tests share one import made before the first of them, so they must leave its
 * folders as they found them. The later tests build folders of their own for damaged files,
 * refused destinations and the command line program, whose exit status and output they read.
 */
#include "db/connection.h"
#include "db/database.h"
#include "db/recordset.h"
#include "db/statement.h"
#include "db/workgroup.h"
#include "import/import_fixtures.h"
#include "import/installation_import.h"
#include "installation/layout.h"
#include "platform/error.h"
#include "platform/settings.h"
#include "support/read_only_db.h"
#include "support/scoped_settings.h"
#include "support/temp_dir.h"

#include <QDateTime>
#include <QProcess>
#include <algorithm>
#include <charconv>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <string_view>

namespace fs = std::filesystem;

namespace rp::import {
namespace {

using namespace fixtures;

// Where the old installation keeps what the tests import.
const std::string kCompanyArchive = "Programmi/Ulmo/Dati/Esercizi/Azienda_1/2023/dati.mdb"; // nwind.mdb
const std::string kDatesArchive = "Programmi/Ulmo/Dati/date.mdb";       // DateTestDatabase.mdb
const std::string kWorkgroup = "Programmi/Ulmo/Dati/system/System.mdw"; // a Jet file named as a workgroup
const std::string kNote = "Programmi/Ulmo/leggimi.txt";

// Copies one test file to a place whose folders may not exist yet. The permissions are replaced
// outright, so the copy can be written by its owner even when the test data is read-only.
// copy_file is given no overwrite option, so a target that already exists throws.
void copyInto(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to);
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write);
}

// Every entry under a folder, relative, '/' between names.
std::vector<std::string> listing(const fs::path& root) {
    // Folders end in '/', so an empty folder shows up and cannot be taken for a file of the same
    // name.
    std::vector<std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator(root))
        entries.push_back(fs::relative(e.path(), root).generic_string() + (e.is_directory() ? "/" : ""));
    // Directory iteration has no defined order; sorting lets two listings be compared directly.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// A table's rows as mdb-export prints them: mdbtools' own export program, a reading of the
// file apart from the import. Null cells are nullopt.
std::vector<std::vector<std::optional<QString>>> exportedRows(const fs::path& file, const QString& table) {
    // The control characters 0x1f, 0x1e and 0x1d mark the end of a cell, the end of a row and a
    // null, so commas, quotes and line breaks inside a text need no unquoting. Blobs come as hex,
    // and dates in the same pattern storedCell uses.
    QProcess p;
    p.start(QStringLiteral("mdb-export"),
            {"-H", "-Q", "-d", "\x1f", "-R", "\x1e", "-0", "\x1d", "-b", "hex", "-T", "%Y-%m-%d %H:%M:%S",
             QString::fromStdString(file.string()), table});
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    std::vector<std::vector<std::optional<QString>>> rows;
    // Every row ends in the row mark, so splitting leaves an empty piece after the last one, which
    // is skipped. The cells below are split without skipping, because an empty text is a value and
    // must keep its column.
    for (const QString& line :
         QString::fromUtf8(p.readAllStandardOutput()).split(u'\x1e', Qt::SkipEmptyParts)) {
        std::vector<std::optional<QString>> row;
        for (const QString& cell : line.split(u'\x1f'))
            row.push_back(cell == QStringLiteral("\x1d") ? std::nullopt : std::optional<QString>(cell));
        rows.push_back(row);
    }
    return rows;
}

// Writes the shortest text that reads back as the same single. A single holding 0.15 becomes
// 0.15000000596046448 when widened to a double; narrowing it again gives "0.15" for the stored
// number as well as for the one parsed from the export.
QString shortestSingle(double value) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, static_cast<float>(value)).ptr;
    return QString::fromLatin1(text, end - text);
}

// One cell as text that both readings agree on, by the column's declared kind ("CURRENCY", ...).
QString exportedCell(const std::optional<QString>& cell, const QString& kind) {
    // Null gets a text of its own, the same in storedCell, so a null that turned into an empty
    // text, or the reverse, shows as a difference.
    if (!cell)
        return QStringLiteral("<null>");
    if (kind == QLatin1String("BOOLEAN"))
        return *cell == QLatin1String("0") ? QStringLiteral("false") : QStringLiteral("true");
    // Parsed and printed again so that only the number counts and not how the export wrote it:
    // "12.7500" and 12.75 both give "12.75". Seventeen significant digits keep any two different
    // doubles apart.
    if (kind == QLatin1String("CURRENCY") || kind == QLatin1String("DOUBLE"))
        return QString::number(cell->toDouble(), 'g', 17);
    if (kind == QLatin1String("SINGLE"))
        return shortestSingle(cell->toDouble());
    return *cell;
}

// The same cell read back through the database layer, with the kinds of the storage contract.
QString storedCell(const db::Statement& s, int i, const QString& kind) {
    // Blobs are taken as raw bytes before the general conversion to a Value, and written as upper
    // case hex to match the export.
    if (kind == QLatin1String("BLOB"))
        return s.isNull(i) ? QStringLiteral("<null>")
                           : QString::fromLatin1(s.columnBytes(i).toHex().toUpper());
    const db::Value v = s.column(i);
    switch (v.kind()) {
    case db::Value::Kind::Null:
        return QStringLiteral("<null>");
    case db::Value::Kind::Boolean:
        return v.boolean() ? QStringLiteral("true") : QStringLiteral("false");
    case db::Value::Kind::Integer:
        return QString::number(v.integer());
    case db::Value::Kind::Double:
        // A Single comes back from the archive as a double, so the declared kind decides whether
        // it is shortened as exportedCell does.
        return kind == QLatin1String("SINGLE") ? shortestSingle(v.real())
                                               : QString::number(v.real(), 'g', 17);
    case db::Value::Kind::DateTime:
        return v.dateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case db::Value::Kind::Time:
        return v.time().toString(QStringLiteral("HH:mm:ss"));
    // Text leaves the switch for the return below it, which also gives the function a result after
    // the last case.
    case db::Value::Kind::Text:
        break;
    }
    return v.text();
}

// Every row of every table of `archive` equals what mdb-export reads from `jetFile`, row order
// aside (an AutoNumber key orders the archive's rows by number). Columns listed in `skip` are
// left to a test of their own.
void expectSameTables(const fs::path& jetFile, const fs::path& archive, const FileReport& report,
                      const QStringList& skip = {}) {
    // The fatal assertions here end only this function; the calling test goes on with its next
    // statement.
    test::ReadOnlyDb db(archive);
    // Without this an import that reported no table would pass, since the loop would have nothing
    // to compare.
    ASSERT_FALSE(report.tables.empty());
    for (const TableReport& table : report.tables) {
        SCOPED_TRACE(table.name.toStdString());
        // Cells are paired by position: kind i belongs to cell i of the exported row and to column
        // i of SELECT *. The entries of `skip` are matched against these kinds and not against
        // column names, so "DATETIME" leaves out every column declared so.
        const QStringList kinds = declaredKinds(db.database(), table.name);
        const auto exported = exportedRows(jetFile, table.name);
        std::vector<QString> expected;
        for (const auto& row : exported) {
            QStringList cells;
            // A skipped cell becomes "*" on both sides, so the other cells of its row are still
            // compared. at() throws if the export gave fewer cells than the archive has columns.
            for (qsizetype i = 0; i < kinds.size(); ++i)
                cells << (skip.contains(kinds[i]) ? QStringLiteral("*")
                                                  : exportedCell(row.at(static_cast<size_t>(i)), kinds[i]));
            expected.push_back(cells.join(u'|'));
        }
        std::vector<QString> actual;
        db::Statement s(db.database(),
                        QStringLiteral("SELECT * FROM %1").arg(db::quoteIdentifier(table.name)));
        while (s.step()) {
            QStringList cells;
            for (qsizetype i = 0; i < kinds.size(); ++i)
                cells << (skip.contains(kinds[i]) ? QStringLiteral("*")
                                                  : storedCell(s, static_cast<int>(i), kinds[i]));
            actual.push_back(cells.join(u'|'));
        }
        // The report's own counts are checked too: rows read against the independent export, then
        // rows written against rows read.
        EXPECT_EQ(table.rowsRead, static_cast<qint64>(exported.size()));
        EXPECT_EQ(table.rowsWritten, table.rowsRead);
        std::sort(expected.begin(), expected.end());
        std::sort(actual.begin(), actual.end());
        // Must be fatal, because the loop below indexes both lists with the size of the first.
        ASSERT_EQ(actual.size(), expected.size());
        for (size_t i = 0; i < actual.size(); ++i)
            ASSERT_EQ(actual[i], expected[i]) << "row " << i << " in sorted order";
    }
}

// One import of a tree with both genuine files, a workgroup file, an ordinary file and an
// empty folder, shared by the tests that look at its parts.
class ImportedTreeTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the class. dir_ must be set before anything else, since
    // source() and destination() build their paths from it.
    static void SetUpTestSuite() {
        dir_ = new test::TempDir;
        const fs::path src = source();
        copyInto(jetData("nwind.mdb"), src / kCompanyArchive);
        copyInto(jetData("DateTestDatabase.mdb"), src / kDatesArchive);
        // The same Jet file as the dates archive, under a workgroup's name: the tests expect it to
        // be reported as a workgroup and rewritten as a logon file.
        copyInto(jetData("DateTestDatabase.mdb"), src / kWorkgroup);
        test::writeFile(src / kNote, "Leggere prima di aprire l'anno.\r\n");
        // The note is aged by 400 days, so a copy that merely got the time of the import could not
        // match it.
        fs::last_write_time(src / kNote, fs::last_write_time(src / kNote) - std::chrono::hours(24 * 400));
        // An empty folder holds no file that would bring it along, so it reaches the destination
        // only if folders are carried for themselves.
        fs::create_directories(src / "Vuota");
        report_ = new ImportReport(importTree(src, destination()));
        std::cout << summaryText(*report_).toStdString();
    }
    static void TearDownTestSuite() {
        delete report_;
        delete dir_;
    }
    static fs::path source() { return dir_->path() / "old_c"; }
    static fs::path destination() { return dir_->path() / "new_c"; }
    static const ImportReport& report() { return *report_; }

private:
    // Static because the suite's setup is static and each test gets a new fixture object. Both are
    // owned from SetUpTestSuite to TearDownTestSuite and are null outside that span.
    static test::TempDir* dir_;
    static ImportReport* report_;
};

test::TempDir* ImportedTreeTest::dir_ = nullptr;
ImportReport* ImportedTreeTest::report_ = nullptr;

TEST_F(ImportedTreeTest, RebuildsTheTreeWithTheSameNames) {
    EXPECT_TRUE(report().carriedWhole());
    // Comparing whole listings finds a missing entry, a renamed one and an extra one alike.
    EXPECT_EQ(listing(destination()), listing(source())); // no scratch file left either
    // Of the four files only the note is copied as it is; the two archives and the workgroup file
    // are rewritten.
    EXPECT_EQ(report().filesCopied, 1);
    ASSERT_NE(fileReport(report(), kCompanyArchive), nullptr);
    ASSERT_NE(fileReport(report(), kDatesArchive), nullptr);
    EXPECT_EQ(fileReport(report(), kCompanyArchive)->format, QStringLiteral("Jet 3"));
    EXPECT_EQ(fileReport(report(), kDatesArchive)->format, QStringLiteral("Jet 4"));
    for (const std::string& archive : {kCompanyArchive, kDatesArchive})
        EXPECT_TRUE(db::looksLikeSqliteFile(destination() / archive)) << archive;
}

TEST_F(ImportedTreeTest, CopiesOtherFilesUnchangedWithTheirTime) {
    EXPECT_EQ(test::readFile(destination() / kNote), test::readFile(source() / kNote));
    EXPECT_EQ(fs::last_write_time(destination() / kNote), fs::last_write_time(source() / kNote));
}

TEST_F(ImportedTreeTest, CarriesEveryTableOfTheCompanyArchiveWithEveryValue) {
    const FileReport* archive = fileReport(report(), kCompanyArchive);
    ASSERT_NE(archive, nullptr);
    QStringList tables;
    for (const TableReport& t : archive->tables)
        tables << t.name;
    // The order in the report is checked along with the names, and "Umsätze" shows that a name
    // outside ASCII survives.
    EXPECT_EQ(tables, QStringList({"Order Details", "Orders", "Products", "Shippers", "Categories",
                                   "Customers", "Employees", "Suppliers", "Umsätze"}));
    expectSameTables(source() / kCompanyArchive, destination() / kCompanyArchive, *archive);
}

TEST_F(ImportedTreeTest, CarriesDatesTheLibrarysTextGetsWrong) {
    const FileReport* archive = fileReport(report(), kDatesArchive);
    ASSERT_NE(archive, nullptr);
    // mdb-export's date text is wrong outside 1900-2099: the dates are checked against the
    // stored day counts, converted by hand, and everything else against the export.
    expectSameTables(source() / kDatesArchive, destination() / kDatesArchive, *archive, {"DATETIME"});
    test::ReadOnlyDb db(destination() / kDatesArchive);
    // Day 0 is 1899-12-30, so day 2 is 1900-01-01, and day -363 goes back to 1899-01-01. In row 4
    // the first two dates lie 366 days apart because 632 is a leap year in the Gregorian
    // reckoning, the next two 365.
    const std::vector<QStringList> expected = {
        {"1", "2021-12-02", "2021-12-02", "2021-12-02"}, // day 44532
        {"2", "9999-01-01", "9999-01-01", "9999-01-01"}, // day 2958101
        {"3", "1898-01-01", "1899-01-01", "1900-01-01"}, // days -728, -363, 2
        {"4", "0632-01-01", "0633-01-01", "0634-01-01"}, // days -463126, -462760, -462395
        {"5", "2021-12-02", "2021-12-02", "2021-12-02"}, {"6", "2021-12-02", "2021-12-02", "2021-12-02"},
    };
    EXPECT_EQ(
        db.rows(QStringLiteral("SELECT IDCol, DateTimeCol, DateCol, TimeCol FROM DateTest ORDER BY IDCol")),
        expected);
    // Read through the database layer, they are dates.
    db::Statement s(db.database(), QStringLiteral("SELECT DateCol FROM DateTest WHERE IDCol = 4"));
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.column(0), db::Value(QDate(633, 1, 1)));
}

TEST_F(ImportedTreeTest, StoresEachKindAsTheContractReadsIt) {
    test::ReadOnlyDb db(destination() / kCompanyArchive);
    // The query is DISTINCT over the whole table, so a single expected row means that no row
    // stores any of these columns in another type.
    const std::vector<QStringList> expected = {
        {"real", "real", "integer", "integer"}}; // Currency and Single stay REAL even when whole
    EXPECT_EQ(db.rows(QStringLiteral("SELECT DISTINCT typeof(UnitPrice), typeof(Discount), typeof(Quantity), "
                                     "typeof(OrderID) FROM \"Order Details\"")),
              expected);
    EXPECT_EQ(db.rows(QStringLiteral("SELECT typeof(Notes), typeof(Photo), typeof(BirthDate) FROM Employees "
                                     "WHERE EmployeeID = 1")),
              std::vector<QStringList>({{"text", "blob", "text"}}));
    // Must read as 0.15 and not as the widened single 0.15000000596046448.
    EXPECT_EQ(db.rows(QStringLiteral(
                  "SELECT Discount FROM \"Order Details\" WHERE OrderID = 10250 AND ProductID = 51")),
              std::vector<QStringList>({{"0.15"}}));
    // A true Boolean is stored as -1, so a query for 1 would find none of these rows.
    EXPECT_EQ(db.rows(QStringLiteral("SELECT count(*) FROM Products WHERE Discontinued = -1")),
              std::vector<QStringList>({{"8"}}));
}

TEST_F(ImportedTreeTest, KeepsTypesKeysIndexesAndLiteralDefaults) {
    test::ReadOnlyDb db(destination() / kCompanyArchive);
    // Gives name, type, not-null flag, default and key position for each column. A column without
    // a default shows an empty text, and key position 0 means outside the primary key.
    auto columns = [&](const QString& table) {
        return db.rows(QStringLiteral("SELECT name, type, \"notnull\", ifnull(dflt_value, ''), pk FROM "
                                      "pragma_table_info('%1')")
                           .arg(table));
    };
    // SQLite takes a column's affinity from words inside its declared type. INTEGER as the sole
    // key makes ProductID the row's own number, while "CURRENCY REAL" names the old kind first and
    // gets REAL affinity from its second word.
    EXPECT_EQ(columns(QStringLiteral("Products")),
              std::vector<QStringList>({{"ProductID", "INTEGER", "0", "", "1"},
                                        {"ProductName", "VARCHAR(40)", "1", "", "0"},
                                        {"SupplierID", "LONG", "0", "", "0"},
                                        {"CategoryID", "LONG", "0", "", "0"},
                                        {"QuantityPerUnit", "VARCHAR(20)", "0", "", "0"},
                                        {"UnitPrice", "CURRENCY REAL", "0", "0", "0"},
                                        {"UnitsInStock", "SHORT", "0", "0", "0"},
                                        {"UnitsOnOrder", "SHORT", "0", "0", "0"},
                                        {"ReorderLevel", "SHORT", "0", "0", "0"},
                                        {"Discontinued", "BOOLEAN", "1", "0", "0"}}));
    const auto details = columns(QStringLiteral("Order Details"));
    ASSERT_EQ(details.size(), 5u);
    EXPECT_EQ(details[0], QStringList({"OrderID", "LONG", "0", "", "1"})); // a key of two columns
    // Position 2 in the key. The not-null flags of the two key columns differ because SQLite does
    // not imply NOT NULL for a key of several columns; the flag shows only what was declared.
    EXPECT_EQ(details[1], QStringList({"ProductID", "LONG", "1", "", "2"}));
    EXPECT_EQ(details[4], QStringList({"Discount", "SINGLE REAL", "1", "0", "0"}));
    EXPECT_EQ(columns(QStringLiteral("Categories"))[2],
              QStringList({"Description", "MEMO TEXT", "0", "", "0"}));
    EXPECT_EQ(columns(QStringLiteral("Categories"))[3], QStringList({"Picture", "BLOB", "0", "", "0"}));
    // Origin 'c' keeps the indexes made by CREATE INDEX and leaves out those SQLite builds for a
    // key or a constraint. Index names share one space per database, so the table's name in front
    // keeps equal names of two tables apart.
    EXPECT_EQ(
        db.rows(QStringLiteral("SELECT name, \"unique\" FROM pragma_index_list('Categories') WHERE origin = "
                               "'c'")),
        std::vector<QStringList>({{"Categories.CategoryName", "1"}}));
    EXPECT_EQ(db.rows(QStringLiteral("SELECT name FROM pragma_index_info('Orders.ShipPostalCode')")),
              std::vector<QStringList>({{"ShipPostalCode"}}));

    const FileReport* archive = fileReport(report(), kCompanyArchive);
    ASSERT_NE(archive, nullptr);
    // What an archive of tables cannot hold has to be named in the report; each of these words
    // must appear somewhere in the joined lines.
    const QString notCarried = archive->notCarried.join(u'\n');
    for (const char* kind : {"query salvate", "relazioni", "maschere", "report", "macro", "moduli"})
        EXPECT_TRUE(notCarried.contains(QString::fromLatin1(kind))) << kind << "\n"
                                                                    << notCarried.toStdString();
}

TEST_F(ImportedTreeTest, NumbersNewRowsOfAnAutoNumberKey) {
    // The insert goes into a copy beside the destination, because the other tests compare the
    // shared tree as the import left it.
    const fs::path copy = destination().parent_path() / "numbering.db";
    fs::copy_file(destination() / kCompanyArchive, copy, fs::copy_options::overwrite_existing);
    db::Database db(copy, db::Database::Mode::ReadWrite);
    // No ShipperID is given, so the 4 expected below can come only from the archive's own
    // numbering.
    db.execute(QStringLiteral("INSERT INTO Shippers (CompanyName) VALUES ('Nuovo')"));
    db::Statement s(db, QStringLiteral("SELECT ShipperID FROM Shippers WHERE CompanyName = 'Nuovo'"));
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.columnInt64(0), 4);
}

TEST_F(ImportedTreeTest, RewritesTheWorkgroupFileWithTheSettingsLogon) {
    const FileReport* workgroup = fileReport(report(), kWorkgroup);
    ASSERT_NE(workgroup, nullptr);
    EXPECT_EQ(workgroup->kind, FileKind::Workgroup);
    EXPECT_TRUE(workgroup->carried());
    EXPECT_TRUE(workgroup->notCarried.join(u' ').contains(QStringLiteral("utenti, gruppi e permessi Jet")));
    db::forgetLogons();
    const fs::path file = destination() / kWorkgroup;
    // The two calls differ only in the password: the one importTree was given passes and another
    // throws, so the file really checks it.
    EXPECT_NO_THROW(db::checkLogon(file, QStringLiteral("System.mdw"), kUser, kPassword));
    EXPECT_THROW(db::checkLogon(file, QStringLiteral("System.mdw"), kUser, QStringLiteral("wrong")), Error);
    // The summary is meant to be shown, and the suite's setup prints it, so the password must not
    // be in it.
    EXPECT_FALSE(summaryText(report()).contains(kPassword));
}

TEST_F(ImportedTreeTest, ArchiveOpensThroughTheRunsOwnConnection) {
    Settings s;
    // C: is mapped to the destination folder, so the Windows path opened below leads to the
    // imported kCompanyArchive. The settings must be in force before the connection opens.
    s.drives.insert(u'C', QString::fromStdString(destination().string()));
    s.user = kUser;
    s.password = kPassword;
    test::ScopedSettings scoped(s);
    db::forgetLogons();
    db::Connection connection;
    connection.open(layout::companyConnectionText(
        QStringLiteral("C:\\Programmi\\Ulmo\\Dati\\Esercizi\\Azienda_1\\2023\\dati.mdb"),
        QStringLiteral("C:\\Programmi\\Ulmo\\Dati\\system\\System.mdw")));
    db::Recordset orders;
    orders.openTable(QStringLiteral("Orders"), connection, db::CursorType::Keyset, db::LockType::ReadOnly);
    orders.find(QStringLiteral("customerid"), db::Value(QStringLiteral("lilas"))); // without regard to case
    ASSERT_FALSE(orders.eof());
    EXPECT_EQ(orders.field(QStringLiteral("ShipCity")), db::Value(QStringLiteral("Barquisimeto")));
    orders.find(QStringLiteral("OrderID"), db::Value(10330));
    ASSERT_FALSE(orders.eof());
    EXPECT_EQ(orders.field(QStringLiteral("CustomerID")), db::Value(QStringLiteral("LILAS")));
    EXPECT_EQ(orders.field(QStringLiteral("OrderDate")), db::Value(QDate(1994, 11, 16)));
    EXPECT_EQ(orders.field(QStringLiteral("Freight")), db::Value(12.75));
    EXPECT_EQ(orders.field(QStringLiteral("ShipRegion")), db::Value(QStringLiteral("Lara")));
    orders.close();
    connection.close();
}

// A damaged file beside a sound one and an ordinary file: the damaged one is named, leaves
// nothing under its name, and the others are carried.
TEST(ImportDamagedTest, NamesTheDamagedFileAndCarriesTheOthers) {
    // Both files are read whole into memory so that the cases can cut or alter the bytes and leave
    // the test data alone.
    const std::string nwind = test::readFile(jetData("nwind.mdb"));
    std::string properties = test::readFile(jetData("DateTestDatabase.mdb"));
    // One byte of a catalog row's properties: a length that leads out of them, on which the
    // library would loop or read memory it never set.
    properties[150355] = '\xdb';
    std::string random(100000, '\0');
    // The fixed seed gives the same 100000 bytes on every run, so a failure can be repeated.
    std::mt19937 generator(7);
    std::generate(random.begin(), random.end(), [&] { return static_cast<char>(generator()); });
    // Each case is a file that cannot be carried, with a part of the message that tells how far
    // the reading got: not Jet at all, no usable catalog, or one bad row of the catalog. The 4096
    // bytes kept of nwind.mdb, a Jet 3 file, are its first two pages of 2048.
    const struct {
        const char* name;
        std::string bytes;
        const char* error; // a part of the error
    } cases[] = {
        {"random bytes", random, "né un archivio Jet"},
        {"empty", "", "né un archivio Jet"},
        {"header only", nwind.substr(0, 4096), "catalogo"},
        {"damaged properties", properties, "le proprietà della riga n. 17 del catalogo sono danneggiate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::writeFile(dir / "c/dati/rotto.mdb", c.bytes);
        copyInto(jetData("DateTestDatabase.mdb"), dir / "c/dati/date.mdb");
        test::writeFile(dir / "c/dati/note.txt", "note");
        // The limit is two seconds here in place of importTree's default of two minutes.
        const ImportReport report = importTree(dir / "c", dir / "new", std::chrono::seconds(2));
        EXPECT_FALSE(report.carriedWhole());
        const FileReport* damaged = fileReport(report, "dati/rotto.mdb");
        ASSERT_NE(damaged, nullptr);
        EXPECT_TRUE(damaged->error.contains(QString::fromUtf8(c.error))) << damaged->error.toStdString();
        EXPECT_TRUE(summaryText(report).contains(QStringLiteral("dati/rotto.mdb")));
        // The whole listing is compared, so neither the damaged file's name nor a scratch file may
        // remain beside the two carried files.
        EXPECT_EQ(listing(dir / "new"),
                  std::vector<std::string>({"dati/", "dati/date.mdb", "dati/note.txt"}));
        ASSERT_NE(fileReport(report, "dati/date.mdb"), nullptr);
        EXPECT_TRUE(fileReport(report, "dati/date.mdb")->carried());
    }
}

// Names from the user's disk are shown escaped, on one line, and no message names the import's
// scratch files.
TEST(ImportDamagedTest, NamesFilesAsTheUserSeesThem) {
    test::TempDir dir;
    // One Jet 4 page is enough for the format to be recognised and too little for the file to be
    // read. The empty file above has no format to name, which is why the two expected lines
    // differ.
    std::string header = test::readFile(jetData("DateTestDatabase.mdb")).substr(0, 4096);
    test::writeFile(dir / "c/a\nb.mdb", "");
    test::writeFile(dir / "c/c\x1b[2J.mdb", header);
    const ImportReport report = importTree(dir / "c", dir / "new");
    const QString summary = summaryText(report);
    // The expected text begins with a line break, so the name must start a line, and its own line
    // break must appear as the four characters \x0A.
    EXPECT_TRUE(summary.contains(QStringLiteral("\na\\x0Ab.mdb: NON PORTATO"))) << summary.toStdString();
    EXPECT_TRUE(summary.contains(QStringLiteral("\nc\\x1B[2J.mdb (archivio Jet 4): NON PORTATO")))
        << summary.toStdString();
    EXPECT_FALSE(summary.contains(u'\x1b'));
    EXPECT_FALSE(summary.contains(QStringLiteral(".part-"))) << summary.toStdString();
}

// A data page of zeros: the rows the other pages hold are carried, and the summary gives both
// counts of the table.
TEST(ImportDamagedTest, CarriesTheRowsOfATableThatLostAPage) {
    std::string zeroPage = test::readFile(jetData("nwind.mdb"));
    // Page 422 of 2048 bytes starts at byte 864256. The file keeps its length, so the other pages
    // stay where the page maps expect them.
    std::fill_n(zeroPage.begin() + 422 * 2048, 2048, '\0'); // a data page of Order Details
    test::TempDir dir;
    test::writeFile(dir / "c/dati.mdb", zeroPage);
    const ImportReport report = importTree(dir / "c", dir / "new");
    ASSERT_EQ(report.files.size(), 1u);
    const FileReport& file = report.files.front();
    // carried() holds although rows are lost: it says that the file was written, while `missing`
    // and the summary's "portato in parte" say that it is not whole.
    ASSERT_TRUE(file.carried()) << file.error.toStdString();
    const auto details = std::find_if(file.tables.begin(), file.tables.end(), [](const TableReport& t) {
        return t.name == QLatin1String("Order Details");
    });
    ASSERT_NE(details, file.tables.end());
    // 2155 is the count the table itself records, which the lost page does not change; only the
    // number of rows found falls below it.
    EXPECT_EQ(details->recordedRows, 2155);
    EXPECT_LT(details->rowsRead, 2155);
    EXPECT_EQ(details->rowsWritten, details->rowsRead);
    // Built from the report's own count, so the test does not fix how many rows the page held.
    const QString warning =
        QStringLiteral("registra 2155 righe, le sue pagine ne contengono %1").arg(details->rowsRead);
    EXPECT_EQ(file.warnings.filter(warning).size(), 1) << file.warnings.join(u'\n').toStdString();
    EXPECT_EQ(file.missing, QStringList({QStringLiteral(
                                "tabella Order Details: 1 pagine che la mappa delle sue pagine elenca "
                                "non sono sue pagine di dati (n. 422): le righe che vi stavano non "
                                "sono portate")}));
    EXPECT_TRUE(summaryText(report).contains(QStringLiteral("dati.mdb (archivio Jet 3): portato in parte")));
}

TEST(ImportRefusalTest, NeverWritesOverAnInstallation) {
    test::TempDir dir;
    copyInto(jetData("DateTestDatabase.mdb"), dir / "c/date.mdb");
    test::writeFile(dir / "full/dati.mdb", "an archive of the new installation");
    test::writeFile(dir / "a file", "x");
    fs::create_directories(dir / "c/vuota");
    // The folder "c/vuota/" is empty and would pass a check for emptiness alone; it is refused
    // because it lies inside the source, even when written with a final slash.
    const struct {
        const char* name;
        fs::path source;
        fs::path destination;
        const char* error;
    } cases[] = {
        {"destination not empty", dir / "c", dir / "full", "non è vuota"},
        {"destination a file", dir / "c", dir / "a file", "non è una cartella"},
        {"destination inside the source", dir / "c", dir / "c/new", "dentro la cartella di origine"},
        {"destination an empty folder of the source", dir / "c", dir / "c/vuota/",
         "dentro la cartella di origine"},
        {"source missing", dir / "missing", dir / "new", "non esiste"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // Only the plan is made and runImport is never called, so the refusal must come before
            // any work starts.
            planImport(c.source, c.destination);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_TRUE(e.description().contains(QString::fromUtf8(c.error)))
                << e.description().toStdString();
        }
    }
    // The listing taken after all the cases shows that no refusal created, emptied or removed
    // anything, not even the folder "new".
    EXPECT_EQ(listing(dir.path()),
              std::vector<std::string>({"a file", "c/", "c/date.mdb", "c/vuota/", "full/", "full/dati.mdb"}));
}

struct CliResult {
    int status = -1;
    QString out;
    QString err;
};

// Runs the program's import command with a settings file of its own, in which C: is the folder
// drive_c inside `dir`. That folder is where an import without --to goes, so runs that share a
// `dir` also share their default destination.
CliResult runCli(const test::TempDir& dir, const QStringList& args, const QByteArray& input = {}) {
    Settings s;
    s.drives.insert(u'C', QString::fromStdString((dir / "drive_c").string()));
    test::writeFile(dir / "riapertura.ini", s.toIni().toStdString());
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("RIAPERTURA_CONFIG"),
               QString::fromStdString((dir / "riapertura.ini").string()));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(RIAPERTURA_CLI_PATH), QStringList{QStringLiteral("import")} + args);
    p.write(input);
    // Closing the input lets a question asked without an answer meet the end of input instead of
    // waiting until the time limit.
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(120000));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// The runs build on one another and their order matters: refused by the user (3), carried whole
// (0), destination no longer empty (2), carried in part (1), wrong arguments (64).
TEST(ImportCommandTest, ExitStatusSaysWhatWasCarried) {
    test::TempDir dir;
    copyInto(jetData("DateTestDatabase.mdb"), dir / "old/dati/date.mdb");
    const QString old = QString::fromStdString((dir / "old").string());

    const CliResult no = runCli(dir, {old}, "n\n");
    EXPECT_EQ(no.status, 3);
    // The input is a pipe and no terminal echoes it, so the "n" after the question is printed by
    // the program itself.
    EXPECT_TRUE(no.out.contains(QStringLiteral("Continuare? [s/N] n")));
    EXPECT_FALSE(fs::exists(dir / "drive_c"));

    const CliResult whole = runCli(dir, {old, QStringLiteral("--yes")});
    EXPECT_EQ(whole.status, 0) << whole.err.toStdString();
    EXPECT_TRUE(whole.out.contains(QStringLiteral("dati/date.mdb (archivio Jet 4): portato per intero")))
        << whole.out.toStdString();
    EXPECT_TRUE(fs::exists(dir / "drive_c/dati/date.mdb")); // into the host folder of C: by default

    // The same command as before, which now finds drive_c filled by the run above.
    const CliResult again = runCli(dir, {old, QStringLiteral("--yes")});
    EXPECT_EQ(again.status, 2);
    EXPECT_TRUE(again.err.contains(QStringLiteral("non è vuota"))) << again.err.toStdString();

    // Added only now, so that the run expected to carry everything had no unreadable file in its
    // source.
    test::writeFile(dir / "old/dati/vuoto.mdb", "");
    const CliResult part =
        runCli(dir, {old, QStringLiteral("--to"), QString::fromStdString((dir / "other").string()),
                     QStringLiteral("--yes")});
    EXPECT_EQ(part.status, 1);
    EXPECT_TRUE(part.out.contains(QStringLiteral("dati/vuoto.mdb: NON PORTATO"))) << part.out.toStdString();
    EXPECT_TRUE(fs::exists(dir / "other/dati/date.mdb"));
    EXPECT_FALSE(fs::exists(dir / "other/dati/vuoto.mdb"));

    // Wrong usage in three forms: no source folder, an unknown option, and --to with an empty
    // value.
    EXPECT_EQ(runCli(dir, {}).status, 64);
    EXPECT_EQ(runCli(dir, {old, QStringLiteral("--bogus")}).status, 64);
    EXPECT_EQ(runCli(dir, {old, QStringLiteral("--to=")}).status, 64);
}

} // namespace
} // namespace rp::import
