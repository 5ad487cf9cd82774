#include "import/import_fixtures.h"
#include "support/read_only_db.h"
#include "support/temp_dir.h"

#include <QProcess>
#include <functional>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace rp::import {
namespace {

using namespace fixtures;

// Damaged copies of genuine files, made here by the damage a disk or a broken copy leaves: the
// library reads each without an error, so only the import's own checks can tell that something
// did not arrive.

// Where things lie in a file of the copy's version.
struct Layout {
    size_t page;     // bytes of a page
    size_t rowCount; // on a data page: the row count, then each row's offset
    explicit Layout(const std::string& bytes)
        : page(bytes.at(0x14) == 0 ? 2048 : 4096) // Jet 3, or later
        , rowCount(bytes.at(0x14) == 0 ? 8 : 12) {}
};

quint32 le(const std::string& bytes, size_t at, int size) {
    quint32 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes.at(at + static_cast<size_t>(i)));
    return value;
}

bool isDataPage(const std::string& bytes, size_t start) {
    return bytes.at(start) == 0x01;
}

// The row offsets of the catalog's first data page (a data page of the table defined on page 2)
// set to zero: the library reads rows that are not there and misses those that are.
bool zeroCatalogRows(std::string& bytes) {
    const Layout l(bytes);
    for (size_t start = l.page; start + l.page <= bytes.size(); start += l.page) {
        if (!isDataPage(bytes, start) || le(bytes, start + 4, 4) != 2)
            continue;
        const size_t rows = le(bytes, start + l.rowCount, 2);
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(start + l.rowCount + 2),
                    static_cast<std::ptrdiff_t>(2 * rows), '\0');
        return true;
    }
    return false;
}

// The second half of the pages gone, as a copy broken off half-way leaves it.
bool cutToHalf(std::string& bytes) {
    const Layout l(bytes);
    bytes.resize(bytes.size() / l.page / 2 * l.page);
    return true;
}

// Pieces of memo or OLE values stored on several pages (each piece begins with the page and row
// of the next one) made to name themselves as the next, so that their chains never end: every
// such piece, or those on one page.
bool chainsCycle(std::string& bytes, size_t onlyPage = 0) {
    const Layout l(bytes);
    auto lvalPage = [&](size_t page) {
        const size_t start = page * l.page;
        return start + l.page <= bytes.size() && isDataPage(bytes, start) &&
               bytes.compare(start + 4, 4, "LVAL") == 0;
    };
    int cycles = 0;
    for (size_t page = 1; page * l.page < bytes.size(); ++page) {
        if (!lvalPage(page) || (onlyPage != 0 && page != onlyPage))
            continue;
        const size_t start = page * l.page;
        const quint32 rows = le(bytes, start + l.rowCount, 2);
        for (quint32 row = 0; row < rows; ++row) {
            const size_t at = start + (le(bytes, start + l.rowCount + 2 + 2 * row, 2) & 0x1fff);
            const quint32 next = le(bytes, at, 4);
            if (!lvalPage(next >> 8) || (next & 0xff) >= le(bytes, (next >> 8) * l.page + l.rowCount, 2))
                continue;
            const quint32 self = static_cast<quint32>(page) << 8 | row;
            for (int i = 0; i < 4; ++i)
                bytes[at + static_cast<size_t>(i)] = static_cast<char>(self >> (8 * i));
            ++cycles;
        }
    }
    return cycles > 0;
}

// In test2V2000.mdb, the first piece of the one value of MSP_PROJECTS.RESERVED_BINARY_DATA.
constexpr size_t kValueChainPage = 53;

// In indexTestV2000.mdb, Table1's definition (page 24): its count of logical indexes (4), and the
// kind of its index `id` (0 plain, 1 primary key).
constexpr size_t kTable1LogicalIndexes = 24 * 4096 + 47;
constexpr size_t kIdIndexKind = 24 * 4096 + 537;

// One byte changed from what the genuine file holds there.
bool setByte(std::string& bytes, size_t at, char genuine, char damaged) {
    if (bytes.at(at) != genuine)
        return false;
    bytes[at] = damaged;
    return true;
}

struct DamageCase {
    const char* name;
    const char* file; // of the corpus, or of the project's own genuine files
    std::function<bool(std::string&)> damage;
    int status;
    QStringList said; // parts of the summary
};

void PrintTo(const DamageCase& c, std::ostream* out) {
    *out << c.name;
}

// The corpus, unpacked once for the tests of this file.
const fs::path& corpus() {
    static const test::TempDir dir;
    static const fs::path unpacked = unpackJetCorpus(dir.path());
    return unpacked;
}

class JetDamageTest : public ::testing::TestWithParam<DamageCase> {};

// Through the console, as a user runs it: the exit status and the summary's words.
TEST_P(JetDamageTest, NamesWhatDidNotArrive) {
    const DamageCase& c = GetParam();
    test::TempDir dir;
    const fs::path genuine = fs::exists(corpus() / c.file) ? corpus() / c.file : jetData(c.file);
    std::string bytes = test::readFile(genuine);
    ASSERT_TRUE(c.damage(bytes)) << "no place for the damage in " << c.file;
    test::writeFile(dir / "old" / c.file, bytes);
    QProcess cli;
    startImport(cli, dir.path());
    ASSERT_TRUE(cli.waitForFinished(120000));
    const QString out = QString::fromUtf8(cli.readAllStandardOutput());
    EXPECT_EQ(cli.exitCode(), c.status) << out.toStdString();
    for (const QString& words : c.said)
        EXPECT_TRUE(out.contains(words)) << words.toStdString() << "\n" << out.toStdString();
    if (c.status != 0) {
        EXPECT_FALSE(out.contains(QStringLiteral("portato per intero"))) << out.toStdString();
    }
}

const QString kPartial = QStringLiteral("portato in parte");

INSTANTIATE_TEST_SUITE_P(
    Copies, JetDamageTest,
    ::testing::Values(
        DamageCase{"untouched",
                   "testV2000.mdb",
                   [](std::string&) { return true; },
                   0,
                   {QStringLiteral("portato per intero"), QStringLiteral("archivi portati in parte: 0")}},
        DamageCase{"catalogRowsZeroed",
                   "testV2000.mdb",
                   zeroCatalogRows,
                   1,
                   {kPartial,
                    QStringLiteral("Mancante: il catalogo del file (MSysObjects): 1 sue pagine di "
                                   "dati hanno l'elenco delle righe danneggiato"),
                    QStringLiteral("archivi portati in parte: 1")}},
        DamageCase{
            "cutToHalf",
            "complexDataTestV2010.accdb",
            cutToHalf,
            1,
            {kPartial, QStringLiteral("oltre la fine del file"), QStringLiteral("il file è troncato")}},
        DamageCase{
            "jet3CutToHalf",
            "nwind.mdb",
            cutToHalf,
            1,
            {kPartial, QStringLiteral("la sua definizione è oltre la fine del file (il file è troncato)")}},
        DamageCase{
            "valueChainCycles",
            "test2V2000.mdb",
            [](std::string& bytes) { return chainsCycle(bytes, kValueChainPage); },
            1,
            {kPartial, QStringLiteral("Mancante: valori di MSP_PROJECTS.RESERVED_BINARY_DATA danneggiati, "
                                      "scritti come Null: 1 (righe n. 1); il primo: la catena delle sue "
                                      "pagine torna su una pagina già letta (pagina 53, riga 0)")}},
        // The library would follow the catalog's own chains (the objects' properties) without end.
        DamageCase{"everyChainCycles",
                   "test2V2000.mdb",
                   [](std::string& bytes) { return chainsCycle(bytes); },
                   1,
                   {QStringLiteral("test2V2000.mdb (archivio Jet 4): NON PORTATO"),
                    QStringLiteral("catena di pagine che torna su se stessa"),
                    QStringLiteral("file non portati: 1")}},
        // Table1's definition counting one index fewer, or one more, than it holds: the names are
        // then read from bytes that are not names, or the definition runs out.
        DamageCase{"indexCountLowered",
                   "indexTestV2000.mdb",
                   [](std::string& bytes) { return setByte(bytes, kTable1LogicalIndexes, 4, 3); },
                   1,
                   {kPartial, QStringLiteral("Mancante: indice Table1.ogni indice (i nomi degli indici nella "
                                             "definizione della tabella non sono nomi")}},
        DamageCase{
            "indexCountRaised",
            "indexTestV2000.mdb",
            [](std::string& bytes) { return setByte(bytes, kTable1LogicalIndexes, 4, 5); },
            1,
            {kPartial, QStringLiteral("Mancante: indice Table1.ogni indice (la definizione della tabella "
                                      "non si può leggere per intero")}}),
    [](const ::testing::TestParamInfo<DamageCase>& row) { return std::string(row.param.name); });

// Table1's plain index `id` marked a primary key as well, as one flipped bit leaves it: a second
// primary key, once dropped without a word, arrives as a unique index.
TEST(JetDamagedIndexTest, SecondPrimaryKeyArrivesAsUniqueIndex) {
    test::TempDir dir;
    std::string bytes = test::readFile(corpus() / "indexTestV2000.mdb");
    ASSERT_TRUE(setByte(bytes, kIdIndexKind, 0, 1));
    test::writeFile(dir / "old/index.mdb", bytes);
    const ImportReport report = importTree(dir / "old", dir / "new");
    ASSERT_TRUE(report.carriedWhole()) << summaryText(report).toStdString();

    test::ReadOnlyDb db(dir / "new/index.mdb");
    const std::vector<QStringList> key =
        db.rows(QStringLiteral("SELECT group_concat(name) FROM pragma_table_info('Table1') WHERE pk > 0"));
    EXPECT_EQ(key.at(0).join(u','), QStringLiteral("id"));
    const std::vector<QStringList> indexes = db.rows(QStringLiteral(
        "SELECT name, \"unique\" FROM pragma_index_list('Table1') WHERE origin = 'c' ORDER BY name"));
    ASSERT_EQ(indexes.size(), 3u);
    EXPECT_EQ(indexes.at(0), QStringList({QStringLiteral("Table1.PrimaryKey"), QStringLiteral("1")}));
}

} // namespace
} // namespace rp::import
