#include "db/statement.h"
#include "import/import_fixtures.h"
#include "import/installation_import.h"
#include "support/read_only_db.h"
#include "support/temp_dir.h"

#include <QCryptographicHash>
#include <QFile>
#include <algorithm>
#include <bit>
#include <gtest/gtest.h>
#include <map>

namespace fs = std::filesystem;

namespace rp::import {
namespace {

using namespace fixtures;

// The genuine Jet/ACE corpus (tests/data/jet/corpus.tar.xz) and the team's shared files from the
// wild (../shared/testdata/jet/wild.tar.xz), each imported as one tree and checked table by table
// against digests made apart from this program, and index by index against the files' own table
// definitions.
//
// <set>-digests.tsv holds one line per user table (a table flagged as a system table in the
// catalog is none): file, table, rows, the kind of each column (as the independent reader names
// them) and the SHA-256 of its rows. They were made with the JavaScript reader of Jet files
// published on npm as `mdb-reader` (3.2.0), which shares no code with the library the import uses,
// by a script run in a scratch folder outside the repository: for each table, each row becomes the
// concatenation of its cells, a cell being "N" for Null or "V<bytes>:<text>" with the text's UTF-8
// length; the rows are sorted by their bytes and joined with "\n". A value's text is: integers
// (Yes/No as -1 and 0) in decimal; Single as the eight hex digits of its bits; Double, Currency and
// Decimal as the sixteen hex digits of the bits of the double nearest the stored number (what the
// archive keeps); Date/Time as "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS" or "YYYY-MM-DD HH:MM:SS.fff",
// rounded to the millisecond, the fraction of a day before 1899-12-30 taken without its sign;
// text and memo as they are (Jet 3 text in Windows-1252, the reader's table given the C1 controls
// Windows maps its five undefined bytes to); binary and OLE as lower-case hex; a Replication ID as
// "{XXXXXXXX-...}" in upper case. Columns the import names as not carried (attachments,
// multi-value and calculated fields, BigInt) are left out of the rows and marked in the kinds; a
// calculated field is one whose extended flags (byte 16 of its column entry, ACE 14 and later)
// hold 0xC0, read by the script from the table definition. A table or file the reader cannot read
// at all is marked "unreadable" and only looked for.
//
// <set>-indexes.tsv holds, per logical index of each user table, what its table definition says,
// read by the same script from the definition's bytes: file, table, index, "primary", "unique" or
// "index", and its columns (joined by U+001F, " DESC" after a descending one) from the physical
// index the logical one names at offset 8 (Jet 4/ACE) or 4 (Jet 3) of its entry. A relationship's
// index that shares its physical index with another index of the table is that index and has no
// line of its own. To make them again: `npm install mdb-reader@3.2.0`, read each table with
// `getTable(name).getData()`, its definition's pages with the package's `Database.getPage`, and
// apply the rules above.

struct ExpectedTable {
    std::string file;
    QString table;
    qint64 rows = 0;
    QStringList kinds;
    QString digest;
};

std::vector<QStringList> tsvLines(const std::string& name, qsizetype fields) {
    QFile file(QString::fromStdString(jetData(name).string()));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    std::vector<QStringList> lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QStringList f = QString::fromUtf8(line).split(u'\t');
        if (f.size() == fields)
            lines.push_back(f);
    }
    return lines;
}

std::vector<ExpectedTable> expectedTables(const std::string& name) {
    QFile file(QString::fromStdString(jetData(name).string()));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    std::vector<ExpectedTable> tables;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QStringList f = QString::fromUtf8(line).split(u'\t');
        if (f.size() != 5)
            continue;
        tables.push_back({f[0].toStdString(), f[1], f[2].toLongLong(), f[3].split(u','), f[4]});
    }
    return tables;
}

// The declared type's first word each kind of the independent reader becomes; empty for the
// kinds that are named as not carried.
QStringList declaredFor(const QString& kind) {
    static const std::map<QString, QStringList> declared = {
        {QStringLiteral("boolean"), {QStringLiteral("BOOLEAN")}},
        {QStringLiteral("byte"), {QStringLiteral("BYTE")}},
        {QStringLiteral("integer"), {QStringLiteral("SHORT")}},
        {QStringLiteral("long"),
         {QStringLiteral("LONG"), QStringLiteral("INTEGER")}}, // INTEGER: AutoNumber key
        {QStringLiteral("currency"), {QStringLiteral("CURRENCY")}},
        {QStringLiteral("single"), {QStringLiteral("SINGLE")}},
        {QStringLiteral("double"), {QStringLiteral("DOUBLE")}},
        {QStringLiteral("decimal"), {QStringLiteral("DECIMAL")}},
        {QStringLiteral("datetime"), {QStringLiteral("DATETIME")}},
        {QStringLiteral("text"), {QStringLiteral("VARCHAR")}},
        {QStringLiteral("memo"), {QStringLiteral("MEMO")}},
        {QStringLiteral("binary"), {QStringLiteral("BLOB")}},
        {QStringLiteral("ole"), {QStringLiteral("BLOB")}},
        {QStringLiteral("guid"), {QStringLiteral("GUID")}},
    };
    const auto it = declared.find(kind);
    return it == declared.end() ? QStringList() : it->second;
}

QByteArray hexBits(quint64 bits, int digits) {
    return QByteArray::number(bits, 16).rightJustified(digits, '0');
}

// One stored value as its canonical text (see above), by the independent reader's kind.
std::optional<QByteArray> canonical(const db::Statement& s, int i, const QString& kind) {
    if (s.isNull(i))
        return std::nullopt;
    if (kind == QLatin1String("single"))
        return hexBits(std::bit_cast<quint32>(static_cast<float>(s.columnDouble(i))), 8);
    if (kind == QLatin1String("double") || kind == QLatin1String("currency") ||
        kind == QLatin1String("decimal"))
        return hexBits(std::bit_cast<quint64>(s.columnDouble(i)), 16);
    if (kind == QLatin1String("boolean") || kind == QLatin1String("byte") ||
        kind == QLatin1String("integer") || kind == QLatin1String("long"))
        return QByteArray::number(s.columnInt64(i));
    if (kind == QLatin1String("binary") || kind == QLatin1String("ole"))
        return s.columnBytes(i).toHex();
    return s.columnText(i).toUtf8();
}

QString tableDigest(const db::Database& archive, const QString& table, const QStringList& carriedKinds) {
    db::Statement s(archive, QStringLiteral("SELECT * FROM %1").arg(db::quoteIdentifier(table)));
    std::vector<QByteArray> rows;
    while (s.step()) {
        QByteArray row;
        for (int i = 0; i < carriedKinds.size(); ++i) {
            const std::optional<QByteArray> cell = canonical(s, i, carriedKinds[i]);
            row += cell ? 'V' + QByteArray::number(cell->size()) + ':' + *cell : QByteArray("N");
        }
        rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i > 0)
            hash.addData("\n");
        hash.addData(rows[i]);
    }
    return QString::fromLatin1(hash.result().toHex());
}

QString sqlText(const QString& text) {
    return u'\'' + QString(text).replace(u'\'', QStringLiteral("''")) + u'\'';
}

// A set of genuine files unpacked and imported once per test binary's suite.
struct ImportedSet {
    test::TempDir dir;
    ImportReport report;
    fs::path archive(const std::string& file) const { return dir.path() / "new" / file; }
};

std::unique_ptr<ImportedSet> importSet(const fs::path& tarball) {
    auto set = std::make_unique<ImportedSet>();
    set->report = importTree(unpackJetFiles(tarball, set->dir.path() / "jet"), set->dir.path() / "new",
                             std::chrono::seconds(60));
    std::cout << summaryText(set->report).toStdString();
    return set;
}

// Every table of the set equals the independent reading: rows, kinds of columns, values.
void expectTablesEqualTheIndependentReading(const ImportedSet& set, const std::string& digests) {
    const std::vector<ExpectedTable> expected = expectedTables(digests);
    ASSERT_GT(expected.size(), 80u);
    std::map<std::string, int> tablesPerFile;
    for (const ExpectedTable& e : expected) {
        SCOPED_TRACE(e.file + " / " + e.table.toStdString());
        const FileReport* file = fileReport(set.report, e.file);
        ASSERT_NE(file, nullptr);
        if (!file->carried() || e.table == QLatin1String("-"))
            continue; // a file that cannot be read: looked at by each set's own test
        ++tablesPerFile[e.file];
        const auto table = std::find_if(file->tables.begin(), file->tables.end(),
                                        [&](const TableReport& t) { return t.name == e.table; });
        ASSERT_NE(table, file->tables.end());
        if (e.digest.startsWith(QLatin1String("unreadable")))
            continue; // a column type the independent reader does not know: carried, not compared
        EXPECT_EQ(table->rowsRead, e.rows);
        EXPECT_EQ(table->rowsWritten, e.rows);

        test::ReadOnlyDb db(set.archive(e.file));
        QStringList carried;
        for (const QString& kind : e.kinds) {
            if (!declaredFor(kind).isEmpty())
                carried << kind;
        }
        const QStringList declared = declaredKinds(db.database(), e.table);
        ASSERT_EQ(declared.size(), carried.size()) << declared.join(u',').toStdString();
        for (qsizetype i = 0; i < carried.size(); ++i)
            EXPECT_TRUE(declaredFor(carried[i]).contains(declared[i]))
                << "column " << i << ": " << carried[i].toStdString() << " declared "
                << declared[i].toStdString();
        EXPECT_EQ(tableDigest(db.database(), e.table, carried), e.digest);
    }
    for (const FileReport& f : set.report.files) {
        if (f.carried()) {
            EXPECT_EQ(static_cast<int>(f.tables.size()), tablesPerFile[f.path.toStdString()])
                << f.path.toStdString();
        }
    }
}

// Every index and primary key of the set's table definitions arrives with the file's columns,
// order and uniqueness, or is named: as not carried, or as a rule the rows break.
void expectIndexesAsTheFilesDefineThem(const ImportedSet& set, const std::string& indexes) {
    const std::vector<QStringList> expected = tsvLines(indexes, 5);
    ASSERT_GT(expected.size(), 100u);
    for (const QStringList& e : expected) {
        const QString& table = e[1];
        const QString label = table + u'.' + e[2];
        const QString& kind = e[3];
        const QString keys = e[4].split(QChar(0x1f)).join(u',');
        SCOPED_TRACE(e[0].toStdString() + " / " + label.toStdString());
        const FileReport* file = fileReport(set.report, e[0].toStdString());
        ASSERT_NE(file, nullptr);
        if (!file->carried())
            continue;
        if (!file->notCarried.filter(QStringLiteral("indice %1 (").arg(label)).isEmpty() ||
            (kind == QLatin1String("primary") &&
             !file->notCarried.filter(QStringLiteral("chiave primaria di %1 (").arg(table)).isEmpty()) ||
            !file->notCarried.filter(QStringLiteral("colonna %1.").arg(table)).isEmpty())
            continue; // named as not carried, with its reason
        const bool relaxed =
            !file->relaxedRules.filter(QStringLiteral("%1 (").arg(label)).isEmpty() ||
            (kind == QLatin1String("primary") &&
             !file->relaxedRules.filter(QStringLiteral("chiave primaria di %1,").arg(table)).isEmpty());
        test::ReadOnlyDb db(set.archive(e[0].toStdString()));
        if (kind == QLatin1String("primary") && !relaxed) {
            const std::vector<QStringList> pk = db.rows(
                QStringLiteral(
                    "SELECT group_concat(name) FROM (SELECT name FROM pragma_table_info(%1) WHERE pk > 0 "
                    "ORDER BY pk)")
                    .arg(sqlText(table)));
            EXPECT_EQ(pk.at(0).join(u','), QString(keys).remove(QStringLiteral(" DESC")));
            continue;
        }
        // The archive's index of that name: "Table.Index", or "Table.Index (n)" where names repeat.
        const std::vector<QStringList> found =
            db.rows(QStringLiteral(
                        "SELECT name, \"unique\" FROM pragma_index_list(%1) WHERE name = %2 OR name LIKE %3")
                        .arg(sqlText(table), sqlText(label), sqlText(label + QStringLiteral(" (%)"))));
        ASSERT_FALSE(found.empty());
        bool matched = false;
        for (const QStringList& index : found) {
            const std::vector<QStringList> columns =
                db.rows(QStringLiteral(
                            "SELECT group_concat(name || CASE WHEN \"desc\" THEN ' DESC' ELSE '' END) FROM "
                            "(SELECT name, \"desc\" FROM pragma_index_xinfo(%1) WHERE key ORDER BY seqno)")
                            .arg(sqlText(index[0])));
            const bool unique = index[1] == QLatin1String("1");
            const bool wantUnique = kind == QLatin1String("unique") && !relaxed;
            if (columns.at(0).join(u',') == QString(keys).remove(kind == QLatin1String("primary")
                                                                     ? QStringLiteral(" DESC")
                                                                     : QString()) &&
                unique == wantUnique)
                matched = true;
        }
        EXPECT_TRUE(matched) << "expected " << kind.toStdString() << " on " << keys.toStdString();
    }
}

class JetCorpusTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { set_ = importSet(jetData("corpus.tar.xz")).release(); }
    static void TearDownTestSuite() { delete set_; }
    static const ImportReport& report() { return set_->report; }
    static fs::path archive(const std::string& file) { return set_->archive(file); }
    static ImportedSet* set_;
};

ImportedSet* JetCorpusTest::set_ = nullptr;

TEST_F(JetCorpusTest, CarriesEveryFile) {
    EXPECT_EQ(report().files.size(), 52u);
    for (const FileReport& f : report().files) {
        EXPECT_TRUE(f.carried()) << f.path.toStdString() << ": " << f.error.toStdString();
        EXPECT_TRUE(f.missing.isEmpty())
            << f.path.toStdString() << ": " << f.missing.join(u'\n').toStdString();
        EXPECT_EQ(f.kind, FileKind::Database) << f.path.toStdString();
    }
}

TEST_F(JetCorpusTest, EveryTableEqualsTheIndependentReading) {
    expectTablesEqualTheIndependentReading(*set_, "corpus-digests.tsv");
}

TEST_F(JetCorpusTest, EveryIndexAsTheFileDefinesIt) {
    expectIndexesAsTheFilesDefineThem(*set_, "corpus-indexes.tsv");
}

// The cases the import once got wrong, each in the file that shows it.
TEST_F(JetCorpusTest, CarriesWhatOnceWentWrong) {
    const struct {
        const char* name;
        std::string file;
        QString query; // of the archive: its first row, cells joined by '|'
        QString row;
    } values[] = {
        {"precision and scale of a Decimal", "fixedNumericTestV2010.accdb",
         QStringLiteral("SELECT type FROM pragma_table_info('test') WHERE name = 'col2'"),
         QStringLiteral("DECIMAL REAL(18,0)")},
        {"a Decimal with a scale", "calcFieldTestV2010.accdb",
         QStringLiteral("SELECT type FROM pragma_table_info('Table1') WHERE name = 'Popularity'"),
         QStringLiteral("DECIMAL REAL(18,6)")},
        {"a surrogate pair", "testEmoticonsV2010.accdb",
         QStringLiteral("SELECT data FROM data WHERE key = 128512"), QString::fromUtf8("a\U0001F600a")},
        {"the columns of a table with attachments", "complexDataTestV2010.accdb",
         QStringLiteral("SELECT count(*) FROM pragma_table_info('Table1')"), QStringLiteral("3")},
    };
    for (const auto& v : values) {
        SCOPED_TRACE(v.name);
        test::ReadOnlyDb db(archive(v.file));
        const std::vector<QStringList> rows = db.rows(v.query);
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.front().join(u'|'), v.row);
    }

    const struct {
        const char* name;
        std::string file;
        QString item; // a part of an item of what was not carried, or of a warning
        qsizetype times;
    } named[] = {
        {"an attachment column", "complexDataTestV2010.accdb",
         QStringLiteral("attach-data (allegato o multivalore"), 1},
        {"a multi-value column", "complexDataTestV2010.accdb",
         QStringLiteral("multi-value-data (allegato o multivalore"), 1},
        {"calculated fields", "calcFieldTestV2010.accdb", QStringLiteral("(campo calcolato"), 11},
        {"a row count the definition gets wrong", "calcFieldTestV2010.accdb",
         QStringLiteral("registra 3 righe, le sue pagine ne contengono 4"), 1},
        {"a Decimal a double cannot hold", "calcFieldTestV2010.accdb",
         QStringLiteral("valori Decimal di Table1.Popularity che un double non tiene esattamente: 1"), 1},
        {"the system tables, once", "testV2010.accdb", QStringLiteral("tabelle di sistema di Jet"), 1},
        {"types the library does not know", "unsupportedFieldsTestV2007.accdb",
         QStringLiteral("tipo sconosciuto"), 2},
    };
    for (const auto& n : named) {
        SCOPED_TRACE(n.name);
        const FileReport* file = fileReport(report(), n.file);
        ASSERT_NE(file, nullptr);
        ASSERT_TRUE(file->carried()) << file->error.toStdString();
        const QStringList said = file->notCarried + file->warnings;
        EXPECT_EQ(said.filter(n.item).size(), n.times) << said.join(u'\n').toStdString();
    }
}

class JetWildTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (fs::exists(sharedJetData("wild.tar.xz")))
            set_ = importSet(sharedJetData("wild.tar.xz")).release();
    }
    static void TearDownTestSuite() { delete set_; }
    void SetUp() override {
        if (!set_)
            GTEST_SKIP() << "no " << sharedJetData("wild.tar.xz") << " beside the project";
    }
    static ImportedSet* set_;
};

ImportedSet* JetWildTest::set_ = nullptr;

// Every file is carried but the encrypted one, which is named as such with its real format.
TEST_F(JetWildTest, CarriesEveryFileButTheEncryptedOne) {
    EXPECT_EQ(set_->report.files.size(), 40u);
    for (const FileReport& f : set_->report.files) {
        SCOPED_TRACE(f.path.toStdString());
        if (f.path.contains(QLatin1String("encryption"))) {
            EXPECT_FALSE(f.carried());
            EXPECT_TRUE(f.error.contains(QLatin1String("cifrato"))) << f.error.toStdString();
            EXPECT_EQ(f.format, QStringLiteral("ACE 14"));
            continue;
        }
        EXPECT_TRUE(f.carried()) << f.error.toStdString();
        EXPECT_TRUE(f.missing.isEmpty()) << f.missing.join(u'\n').toStdString();
    }
}

TEST_F(JetWildTest, EveryTableEqualsTheIndependentReading) {
    expectTablesEqualTheIndependentReading(*set_, "wild-digests.tsv");
}

TEST_F(JetWildTest, EveryIndexAsTheFileDefinesIt) {
    expectIndexesAsTheFilesDefineThem(*set_, "wild-indexes.tsv");
}

// The faults these files once showed, each in the file that shows it.
TEST_F(JetWildTest, CarriesWhatOnceWentWrong) {
    const struct {
        const char* name;
        std::string file;
        QString query; // of the archive: its first row, cells joined by '|'
        QString row;
        QString said; // a part of a line of the file's summary; empty for none
    } cases[] = {
        {"a Required column holding Nulls", "ucanaccess__src_test_resources_testdbs_corrupted.accdb",
         QStringLiteral("SELECT \"notnull\" FROM pragma_table_info('NotNull') WHERE name = 'notnull'"),
         QStringLiteral("0"), QStringLiteral("NotNull.notnull è obbligatorio, ma ")},
        {"a primary key on the physical index it names",
         "efcore-jet-avex__Northwind.accdb",
         QStringLiteral("SELECT group_concat(name) FROM (SELECT name FROM pragma_table_info('Order Details') "
                        "WHERE pk > 0 ORDER BY pk)"),
         QStringLiteral("OrderID,ProductID"),
         {}},
        {"an index sharing its physical index with a relationship",
         "efcore-jet-avex__Northwind.accdb",
         QStringLiteral("SELECT group_concat(name) FROM pragma_index_info('Orders.CustomerID')"),
         QStringLiteral("CustomerID"),
         {}},
        {"temporary clipboard tables, carried",
         "mdb-reader__test_data_V2016_withdeletedcol.accdb",
         QStringLiteral("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name LIKE '~TMPCLP%'"),
         QStringLiteral("2"),
         {}},
        {"a calculated field of ACE 14, named",
         "ucanaccess__src_test_resources_testdbs_calculatedField.accdb",
         QStringLiteral("SELECT count(*) FROM pragma_table_info('clcdFlds') WHERE name = 'clcd1'"),
         QStringLiteral("0"), QStringLiteral("colonna clcdFlds.clcd1 (campo calcolato")},
        {"Jet 3 text in the code page the file records",
         "ucanaccess__src_test_resources_testdbs_charsetGBK.mdb",
         QStringLiteral("SELECT field1 FROM table1 WHERE ID = 2"),
         QString::fromUtf8("GBK\u00b1\u00e0\u00c2\u00eb"),
         QStringLiteral("codifica Windows-1252, quella che il file dichiara")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FileReport* file = fileReport(set_->report, c.file);
        ASSERT_NE(file, nullptr);
        ASSERT_TRUE(file->carried()) << file->error.toStdString();
        test::ReadOnlyDb db(set_->archive(c.file));
        const std::vector<QStringList> rows = db.rows(c.query);
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.front().join(u'|'), c.row);
        if (!c.said.isEmpty()) {
            const QStringList said = file->notCarried + file->relaxedRules + file->warnings;
            EXPECT_EQ(said.filter(c.said).size(), 1) << said.join(u'\n').toStdString();
        }
    }
}

} // namespace
} // namespace rp::import
