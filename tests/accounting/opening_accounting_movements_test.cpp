/*
 * Runs carryAccountingMovements over small closing-year and new-year archives built on disk, then
 * reads the new archive back and compares its rows, its counter and what the window recorded. Each
 * test releases its archive builders before starting the step. The faults fall in two groups: a
 * movement that cannot be stored costs only that movement, while a fault of the step itself ends
 * the copy. The two are told apart by the procedure named at the end of the message and by whether
 * the completion signs appear.
 */
#include "accounting/opening_accounting_movements.h"
#include "accounting_fixture.h"
#include "db/connection.h"
#include "platform/error.h"

namespace rp::test {
namespace {

using db::Value;
namespace mc = tables::mov_cont;

// The tests compare window events with these texts in lower case, but the lblArt caption with the
// text exactly as written here.
const QString kStart = QStringLiteral("STO CREANDO I MOVIMENTI CONTABILI...");
const QString kDone = QStringLiteral("RIPRISTINO MOVIMENTO CONTABILI COMPLETATI...");
// Ends the message of a fault in the step itself. A movement that fails in the writer names
// GENERO_MOVIMENTO_CONTABILE instead, so this ending shows which level caught the error. The
// leading bracket closes the one opened after the error number.
const QString kStepErrorEnd =
    QStringLiteral(") in procedure CREAZIONI_MOVIMENTI_CONTABILI of Form frmRiapri");

// A closing-archive movement; the columns the copy must not take carry values of their own.
archive::Row sourceRow(const Value& date, const Value& code, const Value& docNumber, const Value& state) {
    // 900, "old id", 60 days, 5.0, 6.0 and "someone" would be visible in the new archive if they
    // were copied, because the tests expect numbers from 1, a built identifier, zeros and kUser
    // there. The blanks in " nota " and the lower case of "acq" show the writer's clean-up: they
    // must arrive as NOTA and ACQ.
    return {{mc::ProgrMovCont, Value(900)},
            {mc::IdMovCont, Value("old id")},
            {mc::DataMovCont, date},
            {mc::TipoCliFor, Value("F")},
            {mc::CodCliFor, code},
            {mc::TipoDocumento, Value("NC")},
            {mc::NumeroDocumento, docNumber},
            {mc::IdGenerico, Value("gen")},
            {mc::DescrizioneOperazione, Value(" nota ")},
            {mc::Dep, Value("02")},
            {mc::ImponibileMovCont, Value(-50.0)},
            {mc::ImpostaMovCont, Value(0.0)},
            {mc::TotaleMovCont, Value(-50.0)},
            {mc::Sezione, Value("A")},
            {mc::IdPartita, Value("P1")},
            {mc::CodAgente, Value("AG")},
            {mc::StatoPartita, state},
            {mc::TipoMov, Value("acq")},
            {mc::UltimoAggiornamento, Value("01/01/2000 00:00:00")},
            {mc::GiorniScadenza, Value(60)},
            {mc::CodCantiere, Value(5.0)},
            {mc::CodSubCantiere, Value(6.0)},
            {mc::User, Value("someone")}};
}

class OpeningAccountingTest : public AccountingFixture {
protected:
    StepStatus run() { return carryAccountingMovements(form_, job()); }

    // quote() keeps a Null apart from a text: a missing state reads as NULL and a stored one as
    // 'CHIUSA' with its quotes. Sorting by rowid lists the copies in the order they were written.
    std::vector<QStringList> copies() const {
        return rows(
            archiveFile(newYear()),
            QStringLiteral("SELECT quote(Progr_Mov_Cont), ID_Mov_Cont, quote(Data_Mov_Cont), CodCliFor, "
                           "quote(Stato_Partita) FROM MOV_CONT ORDER BY rowid"));
    }

    // Both signs are required. A step that stops early shows the start caption but neither ticks
    // the box nor reaches the final caption.
    bool completed() const {
        return window_.values.value(Control::chkCreazioneMovimContabili) == 1 &&
               window_.captions.value(Control::lblArt) == kDone;
    }
};

// An empty source is a normal outcome: the start and end captions still appear, nothing is yielded
// because there is no row, and the counter stays at 0.
TEST_F(OpeningAccountingTest, EmptySourceCompletesWithoutMovements) {
    closingArchive().close();
    newArchive().close();
    EXPECT_EQ(run(), StepStatus::Ok);
    EXPECT_EQ(window_.events, (QStringList{kStart.toLower(), kDone.toLower()}));
    EXPECT_TRUE(completed());
    EXPECT_TRUE(window_.boxes.empty());
    EXPECT_EQ(window_.yields, 0);
    EXPECT_EQ(movementCount(), 0);
    EXPECT_EQ(counter(), "0");
}

// The DISTINCT query below must give a single row, which proves that all three copies hold the
// same fixed values and not merely that one of them does.
TEST_F(OpeningAccountingTest, CopiesEveryMovementInSourceOrderNumberedFromOne) {
    const QString y = closingYearText();
    const QString prior = QString::number(closingYear() - 1);
    {
        archive::ArchiveBuilder b = closingArchive();
        // Dates out of order, so that only the table's own order explains the numbering.
        b.insert(mc::Table, sourceRow(Value(QDate(closingYear(), 11, 30)), Value("B7"), Value("3"), Value()));
        b.insert(mc::Table,
                 sourceRow(Value(QDate(closingYear(), 2, 1)), Value("A1 "), Value("12/B"), Value("CHIUSA")));
        b.insert(mc::Table, sourceRow(Value(QDate(closingYear() - 1, 12, 20)), Value("C3"), Value("B12"),
                                      Value("APERTA")));
    }
    newArchive().close();

    EXPECT_EQ(run(), StepStatus::Ok);
    // The identifier takes its year from the movement's own date, so the third row starts with the
    // prior year. It also keeps the code and document number as they were in the source: "A1 "
    // keeps its trailing blank and "12/B" stays whole.
    EXPECT_EQ(copies(), (std::vector<QStringList>{
                            {"1", y + "*F*B7*NC*3", "'" + y + "-11-30'", "B7", "NULL"},
                            {"2", y + "*F*A1 *NC*12/B", "'" + y + "-02-01'", "A1 ", "'CHIUSA'"},
                            {"3", prior + "*F*C3*NC*B12", "'" + prior + "-12-20'", "C3", "'APERTA'"},
                        }));
    // The counter holds the last number given out, so it matches the highest Progr_Mov_Cont.
    EXPECT_EQ(counter(), "3");
    // Fixed arguments and the writer's own columns, whatever the source held.
    EXPECT_EQ(
        rows(archiveFile(newYear()),
             QStringLiteral("SELECT DISTINCT quote(Giorni_Scadenza), quote(Cod_Cantiere), "
                            "quote(Cod_SubCantiere), UltimoAggiornamento, User, Descrizione_Operazione, "
                            "Tipo_Mov, quote(Imponibile_Mov_Cont), quote(Imposta_Mov_Cont) FROM MOV_CONT")),
        (std::vector<QStringList>{{"0", "0.0", "0.0", nowText(), kUser, "NOTA", "ACQ", "-50.0", "0.0"}}));
    // The column keeps only the leading number of the text, although the identifier keeps all of
    // it: "12/B" is stored as 12, and "B12", which starts with a letter, as 0.
    EXPECT_EQ(rows(archiveFile(newYear()),
                   QStringLiteral("SELECT quote(Numero_Documento) FROM MOV_CONT ORDER BY rowid")),
              (std::vector<QStringList>{{"'3'"}, {"'12'"}, {"'0'"}}));
    // The step yields once for each source row.
    EXPECT_EQ(window_.yields, 3);
    EXPECT_TRUE(completed());
    EXPECT_EQ(window_.events, (QStringList{kStart.toLower(), kDone.toLower()}));
    EXPECT_TRUE(window_.boxes.empty());
}

TEST_F(OpeningAccountingTest, MovementsTheWriterCannotStoreMakeTheStepReportAnErrorAndTheCopyGoesOn) {
    {
        archive::ArchiveBuilder b = closingArchive();
        const Value date(QDate(closingYear(), 5, 5));
        b.insert(mc::Table, sourceRow(date, Value("A1"), Value("1"), Value()));
        b.insert(mc::Table, sourceRow(date, Value("A2"), Value(""), Value())); // refused: no number used
        b.insert(mc::Table, sourceRow(date, Value("A3"), Value(), Value()));   // fails: its number is lost
        b.insert(mc::Table, sourceRow(date, Value("A4"), Value("4"), Value()));
    }
    newArchive().close();

    // The status tells that something was reported, not that the step stopped: completed() is
    // still true at the end of this test.
    EXPECT_EQ(run(), StepStatus::ReportedError);
    // The boxes come in source order, first the refusal of A2, then the failure of A3.
    ASSERT_EQ(window_.boxes.size(), 2u);
    EXPECT_TRUE(window_.boxes[0].text.endsWith("(Nome File:MOV_CONT), per mancanza parametri."));
    EXPECT_TRUE(window_.boxes[1].text.startsWith("Error 94 ("));
    EXPECT_TRUE(
        window_.boxes[1].text.endsWith(") in procedure GENERO_MOVIMENTO_CONTABILE of Form frmRiapri"));
    // A1 takes number 1. A2 is refused before a number is drawn, A3 draws 2 and then fails, so A4
    // gets 3 and the new archive has a gap at 2.
    EXPECT_EQ(rows(archiveFile(newYear()),
                   QStringLiteral("SELECT Progr_Mov_Cont, CodCliFor FROM MOV_CONT ORDER BY rowid")),
              (std::vector<QStringList>{{"1", "A1"}, {"3", "A4"}}));
    // The counter follows the numbers drawn, not the rows stored: it reads 3 with two movements in
    // the table.
    EXPECT_EQ(counter(), "3");
    EXPECT_TRUE(completed());
}

TEST_F(OpeningAccountingTest, SharedClosingConnectionIsClosedOrItsPendingTransactionStopsTheStep) {
    for (const bool pending : {false, true}) {
        SCOPED_TRACE(pending ? "transaction pending" : "no transaction");
        // Both passes share one fixture, so the boxes, captions and events of the first must be
        // dropped before the second is checked.
        window_ = RecordingWindow();
        {
            archive::ArchiveBuilder b = closingArchive();
            b.insert(mc::Table,
                     sourceRow(Value(QDate(closingYear(), 5, 5)), Value("A1"), Value("1"), Value()));
        }
        newArchive().close();
        // The connection is opened on the job before the step runs, so the step meets one that it
        // did not open itself.
        job().closing.open(connectionText(closingYear()));
        if (pending)
            job().closing.beginTrans();

        const StepStatus status = run();
        if (pending) {
            EXPECT_EQ(status, StepStatus::ReportedError);
            ASSERT_EQ(window_.boxes.size(), 1u);
            // Closing a connection with a transaction pending raises this error. The step meets it
            // before it copies anything, hence no movements and only the start event.
            EXPECT_TRUE(
                window_.boxes[0].text.startsWith(QStringLiteral("Error %1 (").arg(err::CloseInTransaction)));
            EXPECT_TRUE(window_.boxes[0].text.endsWith(kStepErrorEnd));
            EXPECT_EQ(movementCount(), 0);
            EXPECT_FALSE(completed());
            EXPECT_EQ(window_.events, QStringList{kStart.toLower()});
            // The step leaves the connection open in this case. The rollback has to come first,
            // since closing with the transaction still pending is the very error provoked above.
            job().closing.rollbackTrans();
            job().closing.close();
        } else {
            EXPECT_EQ(status, StepStatus::Ok);
            // Without a pending transaction the step closes the shared connection itself and then
            // copies as usual.
            EXPECT_FALSE(job().closing.isOpen());
            EXPECT_EQ(movementCount(), 1);
            EXPECT_TRUE(completed());
        }
    }
}

struct StepFaultCase {
    const char* name;
    // The first list names tables to leave out, the second names columns as table.column.
    archive::SchemaOptions closingOptions;
    bool closingExists;
    long error;
};

TEST_F(OpeningAccountingTest, FaultsOfTheStepItselfEndItWithItsOwnMessage) {
    const std::vector<StepFaultCase> cases = {
        {"source lacks a column", {{}, {"MOV_CONT.CodAgente"}}, true, err::ItemNotFound},
        {"closing archive lacks the table", {{"MOV_CONT"}, {}}, true, err::TableNotFound},
        {"closing archive missing", {}, false, err::CannotOpen},
    };
    for (const StepFaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        window_ = RecordingWindow();
        // Each case needs its own closing archive, and the last one needs none. Removing a file
        // that is not there is not an error for std::filesystem::remove.
        std::filesystem::remove(archiveFile(closingYear()));
        if (c.closingExists) {
            archive::ArchiveBuilder b = closingArchive(c.closingOptions);
            // A row can only be inserted when the table exists, so the case without MOV_CONT
            // leaves the archive without movements.
            if (!archive::omitsTable(c.closingOptions, mc::Table)) {
                archive::Row row =
                    sourceRow(Value(QDate(closingYear(), 5, 5)), Value("A1"), Value("1"), Value());
                // The first case has no CodAgente column, and an insert naming it would fail in
                // the set-up instead of in the step. The cell is dropped in every case to keep one
                // code path.
                std::erase_if(row, [](const auto& p) { return p.first == mc::CodAgente; });
                b.insert(mc::Table, row);
            }
        }
        newArchive().close();

        EXPECT_EQ(run(), StepStatus::ReportedError);
        ASSERT_EQ(window_.boxes.size(), 1u);
        EXPECT_TRUE(window_.boxes[0].text.startsWith(QStringLiteral("Error %1 (").arg(c.error)))
            << window_.boxes[0].text.toStdString();
        EXPECT_TRUE(window_.boxes[0].text.endsWith(kStepErrorEnd));
        // The source has a movement ready in the first case, so a count of 0 shows that the fault
        // comes before any copying.
        EXPECT_EQ(movementCount(), 0);
        EXPECT_EQ(counter(), "0");
        EXPECT_FALSE(completed());
    }
}

// A window whose n-th yield fails, standing for a failure while moving through the source.
class FailingYieldWindow : public RecordingWindow {
public:
    // Counted from 1. With 0 no yield fails, because the count is already at least 1 when it is
    // compared.
    long failAt = 0;
    void yield() override {
        // The base class counts the call first, so yields already includes the current one when
        // the comparison is made.
        RecordingWindow::yield();
        if (yields == failAt)
            throw Error(err::NoCurrentRecord, QStringLiteral("nessun record corrente"));
    }
};

// With five movements and a fault at the fourth yield, movements 1 to 3 must remain and neither 4
// nor 5 may appear.
TEST_F(OpeningAccountingTest, MovementsCopiedBeforeAStepFailureStayAndTheArchiveIsReleased) {
    {
        archive::ArchiveBuilder b = closingArchive();
        for (int i = 1; i <= 5; ++i)
            b.insert(mc::Table,
                     sourceRow(Value(QDate(closingYear(), 5, i)), Value(QStringLiteral("A%1").arg(i)),
                               Value(QString::number(i)), Value()));
    }
    newArchive().close();

    FailingYieldWindow window;
    window.failAt = 4;
    // Starts at -1 so that a box that never opens cannot be mistaken for one that opened on an
    // empty table.
    long seenAtBox = -1;
    // Counts the movements while the message is being shown, which proves the earlier copies are
    // already readable at that moment and not only after the step returns.
    window.onBox = [&](const RecordingWindow::Box&) {
        seenAtBox = movementCount();
    };
    // The fixture's form is tied to its own window, so a second form is needed for the failing
    // one. It takes over root and workgroup to reach the same archives.
    Form form(window);
    form.root = form_.root;
    form.workgroup = form_.workgroup;

    CompanyJob job = form.job(1);
    EXPECT_EQ(carryAccountingMovements(form, job), StepStatus::ReportedError);
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].text,
              QStringLiteral("Error %1 (nessun record corrente").arg(err::NoCurrentRecord) + kStepErrorEnd);
    EXPECT_EQ(seenAtBox, 3);
    EXPECT_EQ(window.values.value(Control::chkCreazioneMovimContabili), 0);
    // Nothing holds the new archive any more: another writer gets in at once.
    archive::ArchiveBuilder::open(archiveFile(newYear()))
        .execute(QStringLiteral("DELETE FROM MOV_CONT WHERE 0"));
    EXPECT_EQ(
        rows(archiveFile(newYear()), QStringLiteral("SELECT Progr_Mov_Cont FROM MOV_CONT ORDER BY rowid")),
        (std::vector<QStringList>{{"1"}, {"2"}, {"3"}}));
    // The counter agrees with the last stored number even though the step was cut short, so later
    // numbering would not collide with the copies that stayed.
    EXPECT_EQ(counter(), "3");
}

} // namespace
} // namespace rp::test
