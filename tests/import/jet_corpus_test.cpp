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

// The genuine Jet/ACE corpus (tests/data/jet/corpus.tar.xz), imported as one tree and checked
// table by table against digests made apart from this program.
//
// corpus-digests.tsv holds one line per user table: file, table, rows, the kind of each column
// (as the independent reader names them) and the SHA-256 of its rows. It was made once with the
// JavaScript reader of Jet files published on npm as `mdb-reader` (3.2.0), which shares no code
// with the library the import uses, by a script run in a scratch folder outside the repository:
// for each table, each row becomes the concatenation of its cells, a cell being "N" for Null or
// "V<bytes>:<text>" with the text's UTF-8 length; the rows are sorted by their bytes and joined
// with "\n". A value's text is: integers (Yes/No as -1 and 0) in decimal; Single as the eight hex
// digits of its bits; Double, Currency and Decimal as the sixteen hex digits of the bits of the
// double nearest the stored number (what the archive keeps); Date/Time as "YYYY-MM-DD" or
// "YYYY-MM-DD HH:MM:SS", rounded to the second, the fraction of a day before 1899-12-30 taken
// without its sign; text and memo as they are; binary and OLE as lower-case hex; a Replication ID
// as "{XXXXXXXX-...}" in upper case. Columns the import names as not carried (attachments,
// multi-value and calculated fields) are left out of the rows and marked in the kinds; the
// reader does not know calculated fields, whose columns were marked by hand. A table whose
// columns the reader cannot read at all is marked "unreadable" and only looked for. To make
// them again: `npm install mdb-reader`, read each table with `getTable(name).getData()` and
// apply the rules above.

struct ExpectedTable {
    std::string file;
    QString table;
    qint64 rows = 0;
    QStringList kinds;
    QString digest;
};

std::vector<ExpectedTable> expectedTables() {
    QFile file(QStringLiteral(RIAPERTURA_TESTDATA_DIR "/jet/corpus-digests.tsv"));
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

class JetCorpusTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir;
        report_ = new ImportReport(importTree(unpackJetCorpus(dir_->path() / "corpus"), dir_->path() / "new",
                                              std::chrono::seconds(60)));
        std::cout << summaryText(*report_).toStdString();
    }
    static void TearDownTestSuite() {
        delete report_;
        delete dir_;
    }
    static const ImportReport& report() { return *report_; }
    static fs::path archive(const std::string& file) { return dir_->path() / "new" / file; }

private:
    static test::TempDir* dir_;
    static ImportReport* report_;
};

test::TempDir* JetCorpusTest::dir_ = nullptr;
ImportReport* JetCorpusTest::report_ = nullptr;

TEST_F(JetCorpusTest, CarriesEveryFile) {
    EXPECT_EQ(report().files.size(), 52u);
    for (const FileReport& f : report().files) {
        EXPECT_TRUE(f.carried()) << f.path.toStdString() << ": " << f.error.toStdString();
        EXPECT_EQ(f.kind, FileKind::Database) << f.path.toStdString();
    }
}

TEST_F(JetCorpusTest, EveryTableEqualsTheIndependentReading) {
    const std::vector<ExpectedTable> expected = expectedTables();
    ASSERT_GT(expected.size(), 80u);
    std::map<std::string, int> tablesPerFile;
    for (const ExpectedTable& e : expected) {
        SCOPED_TRACE(e.file + " / " + e.table.toStdString());
        const FileReport* file = fileReport(report(), e.file);
        ASSERT_NE(file, nullptr);
        if (!file->carried())
            continue; // reported by CarriesEveryFile
        ++tablesPerFile[e.file];
        const auto table = std::find_if(file->tables.begin(), file->tables.end(),
                                        [&](const TableReport& t) { return t.name == e.table; });
        ASSERT_NE(table, file->tables.end());
        if (e.digest.startsWith(QLatin1String("unreadable")))
            continue; // a column type the independent reader does not know: carried, not compared
        EXPECT_EQ(table->rowsRead, e.rows);
        EXPECT_EQ(table->rowsWritten, e.rows);

        test::ReadOnlyDb db(archive(e.file));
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
    for (const FileReport& f : report().files) {
        if (f.carried()) {
            EXPECT_EQ(static_cast<int>(f.tables.size()), tablesPerFile[f.path.toStdString()])
                << f.path.toStdString();
        }
    }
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

} // namespace
} // namespace rp::import
