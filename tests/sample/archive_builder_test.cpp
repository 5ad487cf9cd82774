/*
 * Archives written by ArchiveBuilder are read back here through db::Connection and db::Recordset,
 * or with the fixture's scalar(), to show that kinds, defaults, omissions and bulk rows arrive as
 * asked. In each archive test the builder is finished first, by leaving its scope or by close(),
 * and only then is the file read. The last test opens no archive: it compares the fixed list of
 * reset counters with the columns the table catalogue knows.
 */
#include "archive/tables.h"
#include "db/connection.h"
#include "db/db_fixture.h"
#include "db/recordset.h"
#include "platform/error.h"
#include "sample/archive_builder.h"
#include "sample/reference_schema.h"

#include <QSet>

using namespace rp;
using namespace rp::archive;
using db::Value;
namespace t = rp::tables;

namespace {

// The connection is a member, so the reference open() returns stays valid for the whole test body.
class ArchiveBuilderTest : public test::DbFixture {
protected:
    db::Connection& open() {
        connection_.open(connectionText());
        return connection_;
    }
    db::Connection connection_;
};

TEST_F(ArchiveBuilderTest, ValuesReadBackThroughTheLayerWithTheirKindsAndDefaults) {
    {
        // The block ends the builder's life before open() reads the same file.
        ArchiveBuilder b(hostArchive());
        // Giacenza3, DescrArt and UnitaMisura are left out on purpose: the cases below read them
        // back as 0.0, null and "PZ".
        b.insert(t::anag_art::Table, {{t::anag_art::CodArt, Value("O'NEIL")},
                                      {t::anag_art::Giacenza1, Value(2.5)},
                                      {t::anag_art::Giacenza2, Value(3)},
                                      {t::anag_art::ArticoloBloccato, Value(true)}});
        // Qta is given an explicit null and must come back null, while Note is not given at all
        // and comes back as an empty text.
        b.insert(t::mov_mag::Table, {{t::mov_mag::ProgrMovMag, Value(7)},
                                     {t::mov_mag::DataMov, Value(QDate(2023, 12, 31))},
                                     {t::mov_mag::OraMov, Value(QTime(9, 5, 30))},
                                     {t::mov_mag::Qta, Value()}});
        b.insertCounters(4);
    }
    db::Connection& c = open();

    struct Case {
        QString table, column;
        Value expected;
    };
    // Two cases depend on leniency: the integer 7 is expected back as a qint64, and "oRAMov" must
    // find the column whatever the case of its letters.
    const Case cases[] = {
        {t::anag_art::Table, t::anag_art::CodArt, Value("O'NEIL")},
        {t::anag_art::Table, t::anag_art::Giacenza1, Value(2.5)},
        {t::anag_art::Table, t::anag_art::Giacenza2, Value(3.0)}, // an integer stored in a DOUBLE column
        {t::anag_art::Table, t::anag_art::Giacenza3, Value(0.0)}, // default
        {t::anag_art::Table, t::anag_art::ArticoloBloccato, Value(true)},
        {t::anag_art::Table, t::anag_art::DescrArt, Value()},
        {t::anag_art::Table, QStringLiteral("UnitaMisura"), Value("PZ")}, // default of a column no step sets
        {t::mov_mag::Table, t::mov_mag::ProgrMovMag, Value(qint64{7})},
        {t::mov_mag::Table, t::mov_mag::DataMov, Value(QDate(2023, 12, 31))},
        {t::mov_mag::Table, QStringLiteral("oRAMov"), Value(QTime(9, 5, 30))},
        {t::mov_mag::Table, t::mov_mag::Qta, Value()},
        {t::mov_mag::Table, QStringLiteral("Note"), Value("")},
        {t::contatori::Table, t::contatori::progr(17), Value(qint64{4})},
        {t::contatori::Table, t::contatori::ProgrMovIva, Value(qint64{4})},
    };
    // Each table holds a single row, so the row current after opening is the one inserted above.
    // The eof() check comes first because there is no field to read without a row.
    for (const Case& k : cases) {
        db::Recordset rs;
        rs.openTable(k.table, c, db::CursorType::Keyset, db::LockType::ReadOnly);
        ASSERT_FALSE(rs.eof()) << k.table.toStdString();
        EXPECT_EQ(rs.field(k.column), k.expected) << k.table.toStdString() << "." << k.column.toStdString()
                                                  << ": " << rs.field(k.column).debugText().toStdString();
    }
}

TEST_F(ArchiveBuilderTest, OmittedTablesAndColumnsAreMissing) {
    SchemaOptions options;
    // Whole tables are named alone, a column as table and column joined by a dot.
    options.omitTables = {QStringLiteral("mov_trasp"), QStringLiteral("Scadenziario")};
    options.omitColumns = {QStringLiteral("contatori.PROGR_17")};
    ArchiveBuilder(hostArchive(), options).close();
    db::Connection& c = open();

    EXPECT_FALSE(c.hasTable(t::mov_trasp::Table));
    EXPECT_FALSE(c.hasTable(t::scadenziario::Table));
    for (const QString& table :
         {t::mov_mag::Table, t::mov_cont::Table, t::mov_iva::Table, t::mov_provv::Table, t::causali::Table,
          t::contatori::Table, t::aziende::Table, t::anag_art::Table})
        EXPECT_TRUE(c.hasTable(table)) << table.toStdString();
    const QStringList counters = c.columnNames(t::contatori::Table);
    // Column 17 must go and its neighbour 16 must stay, which shows that the omission hits just
    // the column named.
    EXPECT_FALSE(counters.contains(t::contatori::progr(17), Qt::CaseInsensitive));
    EXPECT_TRUE(counters.contains(t::contatori::progr(16), Qt::CaseInsensitive));
}

TEST_F(ArchiveBuilderTest, BulkInsertsShareOneStatementAndUnknownColumnsFail) {
    ArchiveBuilder b(hostArchive());
    // Article and deposit both follow i % 10, so they run in step: i = 3 gives A3 in deposit 4, i
    // = 9 gives A9 in deposit 10. The 1000 rows fall into ten groups of 100.
    b.insertGenerated(t::mov_mag::Table, {t::mov_mag::CodArt, t::mov_mag::Dep, t::mov_mag::Qta}, 1000,
                      [](qint64 i, std::vector<Value>& row) {
                          row = {Value(QStringLiteral("A%1").arg(i % 10)),
                                 Value(t::mov_mag::depositCode(1 + i % 10)), Value(0.5)};
                      });
    try {
        // The refusal comes after the bulk rows and before close(), so the sums below also show
        // that a failed insert does not cost the rows already written.
        b.insert(t::mov_mag::Table, {{QStringLiteral("NoSuchColumn"), Value(1)}});
        ADD_FAILURE() << "an unknown column was accepted";
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), err::ItemNotFound);
    }
    b.close();
    EXPECT_EQ(scalar("SELECT count(*) FROM MOV_MAG WHERE Dep = '10'"), "100");
    // 100 rows of 0.5 make 50.0, with no rounding since 0.5 is exact in binary.
    EXPECT_EQ(scalar("SELECT sum(Qta) FROM MOV_MAG WHERE CodArt = 'A3'"), "50.0");
}

TEST(ArchiveTables, ResetCountersAreTheThirtyTwoColumnsOfTheCounterTable) {
    const QStringList& counters = t::contatori::resetCounters();
    ASSERT_EQ(counters.size(), 32);
    EXPECT_EQ(counters.front(), QStringLiteral("Progr_Fatture"));
    // Positions matter as well as names: Progr_1 at index 5 and Progr_20 at index 24 leave room
    // for exactly twenty numbered counters, with five entries before them and seven after.
    EXPECT_EQ(counters[5], QStringLiteral("Progr_1"));
    EXPECT_EQ(counters[24], QStringLiteral("Progr_20"));
    EXPECT_EQ(counters.back(), QStringLiteral("Progr_Mov_Iva"));
    QSet<QString> folded;
    for (const QString& name : counters) {
        // Names are folded before they enter the set, so two that differ only in case would count
        // once and bring the final size below 32.
        folded.insert(name.toCaseFolded());
        EXPECT_TRUE(findCompanyTable(t::contatori::Table)->hasColumn(name)) << name.toStdString();
    }
    EXPECT_EQ(folded.size(), 32);
}

} // namespace
