/*
 * Runs the step that turns the closing year's stock into opening movements of the new year, on a
 * pair of archives built for each test. A test fills the closing archive with articles and the new
 * one with article codes and counter rows, calls the step, then reads the new archive back and
 * looks at what the recording window was shown. Both archives must exist before the call. Besides
 * the ordinary result, the tests pin down when the step refuses to start, what it does with
 * nothing to carry, and what a failure leaves behind.
 */
#include "carry_over_fixture.h"
#include "stock/opening_stock_movements.h"

namespace rp::test {
namespace {

namespace art = rp::tables::anag_art;
namespace mov = rp::tables::mov_mag;
using archive::ArchiveBuilder;
using db::Value;

// The closing words of a reported error. The failure test checks the start, with its number, and
// this end, and leaves the description between them open.
const QString kProcedureEnd = QStringLiteral(" in procedure CREAZIONE_MOVIMENTI_MAGAZZINO of Form frmRiapri");

class OpeningStockMovements : public CarryOverFixture {
protected:
    // Only the code and three stock figures have to be given. The defaults leave the last cost
    // null, so the ordinary case also shows that a null cost stays null in the movement.
    struct Article {
        Value code, g1, g2, g3;
        Value iva = Value("22"), standard = Value(1.5), medio = Value(2.25), ultimo = Value();
    };

    void closing(const std::vector<Article>& list) {
        ArchiveBuilder b(archiveFile(closingYear()));
        for (const Article& a : list)
            b.insert(art::Table, {{art::CodArt, a.code},
                                  {art::Giacenza1, a.g1},
                                  {art::Giacenza2, a.g2},
                                  {art::Giacenza3, a.g3},
                                  {art::CodIva, a.iva},
                                  {art::CostoStandard, a.standard},
                                  {art::CostoMedio, a.medio},
                                  {art::CostoUltimo, a.ultimo}});
    }
    // The new archive as the initialisation leaves it, holding these article codes.
    ArchiveBuilder fresh(const QStringList& codes, int counterRows = 1) {
        // The builder is returned so that a test can add rows of its own. Where the result is
        // ignored it is destroyed at the end of that statement; tests that keep it do so in an
        // inner block, so it is gone before the step runs.
        ArchiveBuilder b(archiveFile(newYear()));
        // The third and fourth stock figures start at 4.0 on purpose: a rebuild that failed to
        // reset the third would leave 4.0 where the first test expects 0.0.
        for (const QString& code : codes)
            b.insert(art::Table, {{art::CodArt, code}, {art::Giacenza3, 4.0}, {art::Giacenza4, 4.0}});
        for (int i = 0; i < counterRows; ++i)
            b.insertCounters(0);
        return b;
    }
    std::filesystem::path newFile() const { return archiveFile(newYear()); }
    QString counter() const {
        return scalar(newFile(),
                      "SELECT group_concat(Progr_Mov_Mag) FROM (SELECT Progr_Mov_Mag FROM CONTATORI ORDER "
                      "BY rowid)");
    }
};

TEST_F(OpeningStockMovements, OneMovementPerArticleAndDepositWithStockNumberedFromTheCounter) {
    // Deposits 01 and 02 come from the first two stock figures; null and zero give no movement,
    // and the third figure is ignored. So A gives one movement, neg one, C two, NONE none despite
    // its 6.0, and BLOCKED one: five in all.
    closing({{Value("A"), Value(5.0), Value(0.0), Value(9.0)},
             {Value("neg"), Value(-3.0), Value(), Value()},
             {Value("C"), Value(2.0), Value(7.5), Value(), Value(), Value(), Value(), Value(3.0)},
             {Value("NONE"), Value(), Value(), Value(6.0)},
             {Value("BLOCKED"), Value(1.0), Value(0.0), Value()}});
    // NEG differs in case from the closing archive's neg, and BLOCKED is left out. The movement
    // keeps the closing spelling, yet the rebuilt stock of NEG is -3.0, so the two are matched
    // without regard to case. BLOCKED still gets its movement.
    fresh({"A", "NEG", "C", "NONE"});

    EXPECT_EQ(writeOpeningStock(form_, job()), StepStatus::Ok);
    EXPECT_TRUE(window_.boxes.empty()) << window_.boxTexts().join('\n').toStdString();

    const QString day = QStringLiteral("%1-01-01").arg(newYear());
    const auto moved =
        rows(newFile(), "SELECT Progr_Mov_Mag, DataMov, Dep, Carico_Scarico, DescrMov, OraMov, TipoMov, "
                        "CodCliFor, TipoCliFor, TipoDoc, DataDoc, CodArt, CodIva, CostoMedio, "
                        "CostoUltimo, CostoStandard, quote(Qta), NumDoc FROM MOV_MAG ORDER BY rowid");
    // Fills in the columns that are the same for every opening movement; the time is that of the
    // fixture's fixed clock. The costs must follow the order of the SELECT: VAT code, average,
    // last, standard.
    auto movement = [&](const char* n, const char* dep, const char* code, QStringList costs,
                        const char* qta) {
        return QStringList{n,          day,          dep,      "C", "RIPORTO DA ESERCIZIO PRECEDENTE",
                           "10:30:05", "RIAPERTURA", "TAVREL", "F", "RIAPERTURA",
                           day,        code} +
               costs + QStringList{qta, "0"};
    };
    const QStringList usual{"22", "2.25", "NULL", "1.5"};
    EXPECT_EQ(text(moved), text({movement("0", "01", "A", usual, "5.0"),
                                 movement("1", "01", "neg", usual, "-3.0"), // a load, whatever the sign
                                 movement("2", "01", "C", {"NULL", "NULL", "3.0", "NULL"}, "2.0"),
                                 movement("3", "02", "C", {"NULL", "NULL", "3.0", "NULL"}, "7.5"),
                                 movement("4", "01", "BLOCKED", usual, "1.0")}));
    // Numbers 0 to 4 were used, so the counter now holds the next free one.
    EXPECT_EQ(counter(), "5");

    // The new archive's stock rebuilt from them; Giacenza3..5 are not carried.
    EXPECT_EQ(text(rows(newFile(), "SELECT CodArt, quote(Giacenza1), quote(Giacenza2), quote(Giacenza3), "
                                   "quote(Giacenza5) FROM ANAG_ART ORDER BY rowid")),
              "A|5.0|0.0|0.0|0.0\nNEG|-3.0|0.0|0.0|0.0\nC|2.0|7.5|0.0|0.0\nNONE|0.0|0.0|0.0|0.0");
    EXPECT_EQ(window_.values.value(Control::chkCreazioneMagazzino), 1);
    EXPECT_EQ(window_.values.value(Control::chkRipristinoMagazzino), 1);
    EXPECT_FALSE(window_.busy_);
    EXPECT_EQ(window_.events.first(), "sto creando i movimenti di magazzino nel nuovo db");
    EXPECT_EQ(window_.captions.value(Control::lblArt), "Riapertura Magazzino completata!");
    // On success the closing connection is left open but with no transaction pending, unlike after
    // a failure.
    EXPECT_TRUE(job().closing.isOpen());
    EXPECT_FALSE(job().closing.inTransaction());
    // The closing archive is left as it was.
    EXPECT_EQ(count(archiveFile(closingYear()), "MOV_MAG"), 0);
}

TEST_F(OpeningStockMovements, NumbersFollowTheCounterAndOnlyItsFirstRow) {
    closing({{Value("A"), Value(1.0), Value(2.0), Value()}, {Value("B"), Value(0.0), Value(3.0), Value()}});
    fresh({"A", "B"}, 2);
    EXPECT_EQ(writeOpeningStock(form_, job()), StepStatus::Ok);
    // Each piece is number, deposit and article run together: 102A is movement 1, deposit 02,
    // article A. B has zero in deposit 01, so its only movement is 202B.
    EXPECT_EQ(scalar(newFile(), "SELECT group_concat(Progr_Mov_Mag || Dep || CodArt, ' ') FROM MOV_MAG"),
              "001A 102A 202B");
    // Three movements take the first counter row from 0 to 3, while the second row keeps its 0.
    EXPECT_EQ(counter(), "3,0");
}

TEST_F(OpeningStockMovements, TheGuardEndsTheProgramWithoutWritingAnything) {
    closing({{Value("A"), Value(1.0), Value(), Value()}});
    {
        ArchiveBuilder b = fresh({"A"});
        // The kind is written in mixed case here, while the step itself writes it in capitals: the
        // guard must recognise it all the same.
        b.insert(mov::Table, {{mov::TipoMov, "Riapertura"},
                              {mov::CodArt, "OLD"},
                              {mov::DataMov, QStringLiteral("%1-01-01").arg(newYear())}});
    }
    // The guard leaves by an exception, not by a status, so a caller that only looks at the
    // returned value would not see it.
    EXPECT_THROW(writeOpeningStock(form_, job()), ProgramEnded);
    ASSERT_EQ(window_.boxes.size(), 1u);
    EXPECT_EQ(window_.boxes[0].text, "Ripertura Magazzino Già esistente, impossibile continuare!");
    EXPECT_EQ(window_.boxes[0].title, "Tavrel");
    EXPECT_EQ(window_.boxes[0].icon, MessageIcon::Exclamation);
    EXPECT_FALSE(window_.busy_);
    EXPECT_EQ(count(newFile(), "MOV_MAG"), 1);
    EXPECT_EQ(counter(), "0");
}

// The closing year's own opening movements, still in an archive that was not emptied, are no opening
// of the new year: the guard lets them be.
TEST_F(OpeningStockMovements, TheGuardLooksOnlyAtOpeningMovementsOfTheNewYear) {
    closing({{Value("A"), Value(1.0), Value(), Value()}});
    {
        ArchiveBuilder b = fresh({"A"});
        b.insert(mov::Table, {{mov::TipoMov, "RIAPERTURA"},
                              {mov::CodArt, "OLD"},
                              {mov::DataMov, QStringLiteral("%1-01-01").arg(closingYear())}});
    }
    EXPECT_EQ(writeOpeningStock(form_, job()), StepStatus::Ok);
    // The old movement plus the one for article A.
    EXPECT_EQ(count(newFile(), "MOV_MAG"), 2);
}

TEST_F(OpeningStockMovements, AClosingArchiveWithoutArticlesWritesNothing) {
    closing({});
    fresh({"A"});
    // An empty closing archive is reported in a message box but still counts as Ok. The two check
    // marks stay at 0, which is how this differs from a completed step.
    EXPECT_EQ(writeOpeningStock(form_, job()), StepStatus::Ok);
    ASSERT_EQ(window_.boxes.size(), 1u);
    EXPECT_EQ(window_.boxes[0].text, "Nessun Articolo trovato");
    EXPECT_EQ(window_.boxes[0].title, "Tavrel");
    EXPECT_EQ(window_.boxes[0].icon, MessageIcon::Exclamation);
    EXPECT_EQ(count(newFile(), "MOV_MAG"), 0);
    EXPECT_EQ(window_.values.value(Control::chkCreazioneMagazzino), 0);
    EXPECT_EQ(window_.values.value(Control::chkRipristinoMagazzino), 0);
}

TEST_F(OpeningStockMovements, AFailureDiscardsEveryMovementOfTheCompany) {
    // Two articles are needed: in the second case below the first movement is accepted and the
    // second refused, so there is something to discard.
    closing({{Value("A"), Value(1.0), Value(), Value()}, {Value("B"), Value(2.0), Value(), Value()}});
    const struct {
        const char* name;
        std::function<void()> spoil;
        long number;
    } cases[] = {
        {"CONTATORI without rows", [&] { fresh({"A"}, 0); }, err::NoCurrentRecord},
        {"a movement the table refuses",
         [&] {
             ArchiveBuilder b = fresh({"A"});
             // The second opening movement (article B) repeats the first one's kind.
             b.execute("CREATE UNIQUE INDEX refuse ON MOV_MAG(TipoMov)");
         },
         err::DuplicateOrRequired},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window_.boxes.clear();
        // The previous case left a transaction pending on the closing connection. It is ended
        // before the job is dropped, and the next call of job() then builds a new one.
        job().closing.rollbackTrans();
        job_.reset();
        c.spoil();
        EXPECT_EQ(writeOpeningStock(form_, job()), StepStatus::ReportedError);
        ASSERT_EQ(window_.boxes.size(), 1u);
        EXPECT_TRUE(window_.boxes[0].text.startsWith(QStringLiteral("Error %1 (").arg(c.number)))
            << window_.boxes[0].text.toStdString();
        EXPECT_TRUE(window_.boxes[0].text.endsWith(kProcedureEnd)) << window_.boxes[0].text.toStdString();
        // In the second case A's movement had already been inserted when B's was refused, so zero
        // rows shows that the whole company is undone.
        EXPECT_EQ(count(newFile(), "MOV_MAG"), 0);
        EXPECT_EQ(window_.values.value(Control::chkCreazioneMagazzino), 0);
        // The closing connection stays open with its (empty) transaction pending.
        EXPECT_TRUE(job().closing.inTransaction());
    }
    // ...so the next use of it cannot close it.
    window_.boxes.clear();
    // The job is kept this time, so the step meets the transaction left by the last case and
    // reports that instead of doing its work.
    EXPECT_EQ(writeOpeningStock(form_, job()), StepStatus::ReportedError);
    ASSERT_EQ(window_.boxes.size(), 1u);
    EXPECT_TRUE(window_.boxes[0].text.startsWith(QStringLiteral("Error %1 (").arg(err::CloseInTransaction)));
    // Ends the pending transaction before the fixture's teardown destroys the job.
    job().closing.rollbackTrans();
}

} // namespace
} // namespace rp::test
