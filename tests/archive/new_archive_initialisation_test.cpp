/*
 * Fills a new-year SQLite archive with known rows, runs emptyNewArchive on it and counts what is
 * left. build() prepares the data, and its options leave out tables or columns to provoke a skip
 * or a failure; rowsOf, firstCounters and counterTotals read the file afterwards, and the window
 * records messages, events and the check box. Two kinds of deletion behave differently when a
 * later step fails: movements, articles and due dates come back, while document rows that were
 * already deleted stay deleted.
 */
#include "archive/new_archive_initialisation.h"
#include "stock/carry_over_fixture.h"

namespace rp::test {
namespace {

namespace t = rp::tables;
using archive::ArchiveBuilder;
using db::Value;

// Contains a double quote and a second statement, so pasting it unescaped between quotes in SQL
// would end the name early and drop the articles table.
const QString kHostile = QStringLiteral("X\"; DROP TABLE ANAG_ART; --");

class Initialisation : public CarryOverFixture {
protected:
    struct Causal {
        Value table;
        bool active;
    };

    // A new archive holding a row in every table the step empties or keeps.
    void build(const archive::SchemaOptions& options = {}, std::vector<Causal> causals = defaultCausals(),
               int counterRows = 2) {
        ArchiveBuilder b(archiveFile(newYear()), options);
        // One row per movement table, filled with column defaults, so 0 afterwards means emptied
        // and 1 means kept. A table the options leave out is skipped because the insert would
        // fail.
        for (const QString& table : t::movementTables())
            if (!archive::omitsTable(options, table))
                b.execute(QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(table));
        for (const auto& [code, blocked] : std::vector<std::pair<QString, Value>>{{"KEEP0", Value(false)},
                                                                                  {"KEEPNULL", Value()},
                                                                                  {"BLOCK", Value(true)},
                                                                                  {"BLOCK1", Value(true)}})
            b.insert(t::anag_art::Table,
                     {{t::anag_art::CodArt, code}, {t::anag_art::ArticoloBloccato, blocked}});
        // Stores the flag as the number 1, so that a blocked article is also recognised in this
        // form and not just in the one insert() writes for true.
        b.execute(QStringLiteral("UPDATE ANAG_ART SET ArticoloBloccato = 1 WHERE CodArt = 'BLOCK1'"));
        if (!archive::omitsTable(options, t::scadenziario::Table)) {
            const int y = closingYear();
            // With the text row below, eight due dates: four fall before 31 December and go, four
            // stay (31 December, the same day at 10:00, 1 January, null). Compared as plain text,
            // '30/12/...' would sort after a date that starts with 2 and would stay.
            for (const Value& due :
                 {Value(QDate(y, 12, 30)), Value(QDateTime(QDate(y, 12, 30), QTime(23, 59, 59))),
                  Value(QDate(y - 1, 3, 1)), Value(QDate(y, 12, 31)),
                  Value(QDateTime(QDate(y, 12, 31), QTime(10, 0))), Value(QDate(y + 1, 1, 1)), Value()})
                b.insert(t::scadenziario::Table, {{t::scadenziario::Scadenza, due}});
            // A due date stored in day-first text is still a date.
            b.execute(QStringLiteral("INSERT INTO SCADENZIARIO (Scadenza) VALUES ('30/12/%1')").arg(y));
        }
        if (!archive::omitsTable(options, t::causali::Table))
            for (const Causal& c : causals)
                b.insert(t::causali::Table, {{t::causali::TipoCausale, "V"},
                                             {t::causali::NomeTabellaArchiviazione, c.table},
                                             {t::causali::AttivazioneCausale, Value(c.active)}});
        // Document tables: name, with detail table.
        for (const auto& [name, detail] : std::vector<std::pair<QString, bool>>{{"FATTURE", true},
                                                                                {"DDT", false},
                                                                                {"PREVENTIVI", true},
                                                                                {"ORDINE_CLIENTE", true},
                                                                                {"sconti_clienti", true},
                                                                                {"A\"B", true}}) {
            b.createDocumentTables(name, detail);
            b.insert(t::documents::headerTable(name), {{"Numero_Documento", "1"}});
            if (detail)
                b.insert(t::documents::detailTable(name), {{"Numero_Documento", "1"}});
        }
        // A detail table without its header table: C_MISSING exists, T_MISSING does not, and the
        // step must cope with the half pair.
        b.createTable(archive::documentDetailTable(QStringLiteral("MISSING")));
        b.insert(QStringLiteral("C_MISSING"), {{"Numero_Documento", "1"}});
        if (!archive::omitsTable(options, t::contatori::Table)) {
            // Row i holds 7 + i in its reset counters: 7 in the first row, 8 in the second, so the
            // rows can be told apart.
            for (int i = 0; i < counterRows; ++i) {
                archive::Row row;
                for (const QString& name : t::contatori::resetCounters())
                    if (!options.omitColumns.contains("CONTATORI." + name))
                        row.emplace_back(name, Value(7 + i));
                b.insert(t::contatori::Table, row);
            }
        }
    }

    // Covers the names the step has to sort out: trailing spaces ("DDT  " still empties T_DDT), an
    // inactive row, a null, a name with a quote, one without a header table, and FATTURE twice,
    // where the second pass finds nothing left.
    static std::vector<Causal> defaultCausals() {
        return {{Value("FATTURE"), true},        {Value("DDT  "), true},
                {Value("PREVENTIVI"), false},    {Value("ORDINE_CLIENTE"), true},
                {Value("sconti_clienti"), true}, {Value(), true},
                {Value(kHostile), true},         {Value("A\"B"), true},
                {Value("MISSING"), true},        {Value("FATTURE"), true}};
    }

    long rowsOf(const QString& table) const { return count(archiveFile(newYear()), table); }
    // Adds up the reset counters of the first row. A counter left at its seed makes the sum differ
    // from 0, and a null one makes the whole sum null.
    QString firstCounters() const {
        QStringList sum;
        for (const QString& c : t::contatori::resetCounters())
            sum << c;
        return scalar(archiveFile(newYear()),
                      QStringLiteral("SELECT %1 FROM CONTATORI ORDER BY rowid LIMIT 1").arg(sum.join('+')));
    }
    // One text per counter row, as the sum of three counters and the year: 7 + 7 + 7 gives "21/0"
    // for an untouched first row.
    QStringList counterTotals() const {
        QStringList totals;
        for (const QStringList& r :
             rows(archiveFile(newYear()), QStringLiteral("SELECT Progr_Mov_Mag + Progr_20 + Progr_Mov_Iva, "
                                                         "Anno_Esercizio FROM CONTATORI ORDER BY rowid")))
            totals << r.join('/');
        return totals;
    }
};

TEST_F(Initialisation, EmptiesTheNewArchiveAndResetsTheFirstCounterRow) {
    build();
    EXPECT_EQ(emptyNewArchive(form_, job()), StepStatus::Ok);

    EXPECT_TRUE(window_.boxes.empty()) << window_.boxTexts().join('\n').toStdString();
    for (const QString& table : t::movementTables())
        EXPECT_EQ(rowsOf(table), 0) << table.toStdString();
    EXPECT_EQ(rows(archiveFile(newYear()),
                   "SELECT group_concat(CodArt) FROM (SELECT CodArt FROM ANAG_ART ORDER BY 1)"),
              (std::vector<QStringList>{{"KEEP0,KEEPNULL"}}));
    // Before 31 December of the closing year goes, by date; that day, later and no date stay.
    EXPECT_EQ(scalar(archiveFile(newYear()),
                     "SELECT group_concat(coalesce(Scadenza, 'none'), '|') FROM SCADENZIARIO"),
              QStringLiteral("%1-12-31|%1-12-31 10:00:00|%2-01-01|none").arg(closingYear()).arg(newYear()));

    // Rows expected in each document table; build() put one in each of them, so 1 means the step
    // left the table alone.
    const struct {
        const char* table;
        long rows;
    } documents[] = {{"T_FATTURE", 0},        {"C_FATTURE", 0},        {"T_DDT", 0},
                     {"T_PREVENTIVI", 1},     {"C_PREVENTIVI", 1},     // inactive causal
                     {"T_ORDINE_CLIENTE", 1}, {"C_ORDINE_CLIENTE", 1}, // kept name
                     {"T_sconti_clienti", 0}, {"C_sconti_clienti", 0}, // kept names compare exactly
                     {"T_A\"B", 0},           {"C_A\"B", 0},           // a quote is part of the name
                     {"C_MISSING", 0}};                                // T_MISSING absent: skipped
    for (const auto& d : documents)
        EXPECT_EQ(rowsOf(QString::fromUtf8(d.table)), d.rows) << d.table;

    EXPECT_EQ(firstCounters(), "0");
    EXPECT_EQ(counterTotals(), (QStringList{"0/0", "24/0"})); // only the first row is reset
    EXPECT_EQ(window_.values.value(Control::chkInizializzazione), 1);
    EXPECT_EQ(window_.events,
              (QStringList{"sto inizializzando il nuovo archivio...", "sto resettando i progressivi..."}));
}

TEST_F(Initialisation, AMissingMovementOrDueDateTableIsSkippedSilently) {
    for (const char* missing : {"MOV_TRASP", "SCADENZIARIO", "MOV_MAG"}) {
        SCOPED_TRACE(missing);
        // The window is shared by the turns of the loop, so the earlier boxes and the ticked check
        // box are cleared; otherwise a stale 1 would satisfy the last check.
        window_.boxes.clear();
        window_.values.remove(Control::chkInizializzazione);
        build({{QString::fromUtf8(missing)}, {}});
        EXPECT_EQ(emptyNewArchive(form_, job()), StepStatus::Ok);
        EXPECT_TRUE(window_.boxes.empty()) << window_.boxTexts().join('\n').toStdString();
        EXPECT_EQ(rowsOf("MOV_CONT"), 0);
        EXPECT_EQ(rowsOf("T_FATTURE"), 0);
        EXPECT_EQ(firstCounters(), "0");
        EXPECT_EQ(window_.values.value(Control::chkInizializzazione), 1);
    }
}

TEST_F(Initialisation, AFailureDiscardsTheMovementDeletionsAndKeepsTheDocumentDeletions) {
    const struct {
        const char* name;
        archive::SchemaOptions options;
        std::vector<Causal> causals;
        int counterRows;
        long number;
        // 1 when the step fails before it reaches the document tables, 0 when it fails later, at
        // the counters.
        long documentRowsLeft; // T_FATTURE
    } cases[] = {
        {"no active causal", {}, {{Value("FATTURE"), false}}, 1, err::NoCurrentRecord, 1},
        {"no CAUSALI", {{"CAUSALI"}, {}}, {}, 1, err::ObjectClosed, 1},
        {"no Progr_17", {{}, {"CONTATORI.Progr_17"}}, defaultCausals(), 1, err::ItemNotFound, 0},
        {"CONTATORI without rows", {}, defaultCausals(), 0, err::NoCurrentRecord, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window_.boxes.clear();
        build(c.options, c.causals, c.counterRows);
        EXPECT_EQ(emptyNewArchive(form_, job()), StepStatus::ReportedError);

        ASSERT_EQ(window_.boxes.size(), 1u);
        const auto& box = window_.boxes.front();
        EXPECT_TRUE(box.text.startsWith(QStringLiteral("Error %1 (").arg(c.number)))
            << box.text.toStdString();
        EXPECT_TRUE(box.text.endsWith(") in procedure INIZIALIZZAZIONE_FILE of Form frmRiapri"));
        EXPECT_EQ(box.icon, MessageIcon::None);
        EXPECT_EQ(box.title, kApplicationTitle);

        // Movements, articles and due dates are back at the numbers build() inserted: 1 per table,
        // 4 and 8.
        for (const QString& table : t::movementTables())
            EXPECT_EQ(rowsOf(table), 1) << table.toStdString();
        EXPECT_EQ(rowsOf("ANAG_ART"), 4);
        EXPECT_EQ(rowsOf("SCADENZIARIO"), 8);
        EXPECT_EQ(rowsOf("T_FATTURE"), c.documentRowsLeft);
        if (c.counterRows > 0) {
            // The first row still has its seeds, 3 x 7 = 21, even where a counter column is
            // missing.
            EXPECT_EQ(counterTotals().value(0), "21/0");
        }
        // value() gives 0 for a missing key too, so this also holds if the box was never set.
        EXPECT_EQ(window_.values.value(Control::chkInizializzazione), 0);
    }
}

TEST_F(Initialisation, AHostileDocumentTableNameTouchesNothingElse) {
    build({}, {{Value(kHostile), true}, {Value("T_X\" ; DELETE FROM \"MOV_MAG"), true}});
    {
        ArchiveBuilder b = ArchiveBuilder::open(archiveFile(newYear()));
        b.execute(QStringLiteral("DELETE FROM CAUSALI WHERE rowid > 2"));
    }
    EXPECT_EQ(emptyNewArchive(form_, job()), StepStatus::Ok);
    EXPECT_TRUE(window_.boxes.empty()) << window_.boxTexts().join('\n').toStdString();
    EXPECT_EQ(rowsOf("ANAG_ART"), 2); // only the blocked articles went
    // No row of CAUSALI names FATTURE here, so its pair stays; the two odd names match no table
    // and are passed over without a message.
    EXPECT_EQ(rowsOf("T_FATTURE"), 1);
    EXPECT_EQ(rowsOf("C_FATTURE"), 1);
    EXPECT_EQ(firstCounters(), "0");
}

} // namespace
} // namespace rp::test
