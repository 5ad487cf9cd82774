/*
 * Checks that the short way of reading plain movements gives the same result as the general way. A
 * table of cases supplies ordinary and awkward column values and says which of them
 * PlainMovementRow accepts. The step then runs over the same movements with the short way switched
 * on and off, and the stored rows, messages and observer reports of the two passes must match. The
 * switch outlives a test, so the fixture turns it back on.
 */
#include "accounting/accounting_movement_writer.h"
#include "accounting/movement_rules.h"
#include "accounting/opening_accounting_movements.h"
#include "accounting/plain_movement_row.h"
#include "accounting_fixture.h"
#include "db/connection.h"

#include <filesystem>

namespace rp::test {
namespace {

using db::Value;
namespace mc = tables::mov_cont;

// A closing-archive movement: plain values, then the case's own.
archive::Row movement(const archive::Row& changes) {
    // Every column a case wants to change must already be in this row.
    archive::Row row = {{mc::DataMovCont, Value(QDate(closingYear(), 5, 5))},
                        {mc::TipoCliFor, Value("C")},
                        {mc::CodCliFor, Value("K1")},
                        {mc::TipoDocumento, Value("FT")},
                        {mc::NumeroDocumento, Value("17")},
                        {mc::IdGenerico, Value("g")},
                        {mc::DescrizioneOperazione, Value("vendita")},
                        {mc::Dep, Value("01")},
                        {mc::ImponibileMovCont, Value(100.0)},
                        {mc::ImpostaMovCont, Value(22.0)},
                        {mc::TotaleMovCont, Value(122.0)},
                        {mc::Sezione, Value("D")},
                        {mc::IdPartita, Value("P")},
                        {mc::CodAgente, Value("A")},
                        {mc::StatoPartita, Value("APERTA")},
                        {mc::TipoMov, Value("ven")}};
    // Changes are matched by column name. One naming a column absent from the base row is dropped
    // without a sign, and the case would then test the plain movement instead.
    for (const auto& [column, value] : changes)
        for (auto& [name, old] : row)
            if (name == column)
                old = value;
    return row;
}

// One movement and the reading expected for it. The text in what is printed when the reading
// differs.
struct Case {
    const char* what;
    archive::Row changes;
    // What PlainMovementRow::read() must answer. It concerns only how the row is read: a plain row
    // can still fail when it is stored, as the last test shows.
    bool plain;
    // Values no value the builder binds is stored as, set afterwards.
    const char* stored = nullptr;
};

// The order of the list matters: the movements are inserted in this order, and the first test
// walks the table and the list side by side.
const std::vector<Case>& cases() {
    // The text has 261 characters: 250 letters, ten blanks and an x. A cut at 255, for example,
    // would leave five blanks at the end, so cutting and trimming in a different order would give
    // different results.
    const QString longText = QString(250, QLatin1Char('a')) + QString(10, QLatin1Char(' ')) + "x";
    // Document numbers get the most cases because only their leading number is stored. Signs,
    // leading zeros, decimals, an exponent and text without digits are all places where two
    // readings of a number could disagree. To add a case, set plain to what read() should answer.
    // If its movement cannot be stored, the counts in the first test change too.
    static const std::vector<Case> list = {
        {"plain", {}, true},
        {"blanks and case",
         {{mc::DescrizioneOperazione, Value("  Vendita a Rossi  ")},
          {mc::TipoMov, Value(" ft ")},
          {mc::TipoDocumento, Value(" nc ")},
          {mc::CodCliFor, Value(" K 1 ")},
          {mc::TipoCliFor, Value(" c ")}},
         true},
        {"description cut inside blanks", {{mc::DescrizioneOperazione, Value(longText)}}, true},
        {"empty, blank and Null optional texts",
         {{mc::IdGenerico, Value("")},
          {mc::Dep, Value()},
          {mc::Sezione, Value("  ")},
          {mc::TipoMov, Value("  ")}},
         true},
        {"signed number with zeros", {{mc::NumeroDocumento, Value("  -0012")}}, true},
        {"number and letters", {{mc::NumeroDocumento, Value("+7x")}}, true},
        {"fifteen digits", {{mc::NumeroDocumento, Value("123456789012345")}}, true},
        {"sixteen digits", {{mc::NumeroDocumento, Value("1234567890123456")}}, true},
        {"decimals", {{mc::NumeroDocumento, Value("12.5/B")}}, true},
        {"exponent", {{mc::NumeroDocumento, Value("1e3")}}, true},
        {"sign alone", {{mc::NumeroDocumento, Value("-")}}, true},
        {"no number", {{mc::NumeroDocumento, Value("B12")}}, true},
        {"minus zero", {{mc::NumeroDocumento, Value("-0")}}, true},
        {"amounts whole, zero and Null",
         {{mc::ImponibileMovCont, Value(5)}, {mc::ImpostaMovCont, Value(0)}, {mc::TotaleMovCont, Value()}},
         true},
        {"amounts odd",
         {{mc::ImponibileMovCont, Value(-0.0)},
          {mc::ImpostaMovCont, Value(0.25)},
          {mc::TotaleMovCont, Value(1e20)}},
         true},
        {"Null date", {{mc::DataMovCont, Value()}}, true},
        {"date with a time",
         {{mc::DataMovCont, Value(QDateTime(QDate(closingYear(), 5, 5), QTime(13, 45)))}},
         true},
        // Rows the general way takes.
        {"date out of the usual years", {{mc::DataMovCont, Value(QDate(999, 1, 1))}}, false},
        {"letters beyond ASCII", {{mc::DescrizioneOperazione, Value("caffè")}}, false},
        {"blank required value", {{mc::TipoCliFor, Value("   ")}}, false},
        {"Null document number", {{mc::NumeroDocumento, Value()}}, false},
        {"text in an amount column", {}, false, "Imponibile_Mov_Cont = '12,5'"},
        {"bytes in a text column", {}, false, "CodAgente = X'4142'"},
    };
    return list;
}

class PlainMovementRowTest : public AccountingFixture {
protected:
    // Both tests finish with the short way switched off, and the setting is not part of the
    // fixture. Without this call, tests run later in the same process would take the general way.
    void TearDown() override {
        takePlainMovementRowsForTests(true);
        AccountingFixture::TearDown();
    }

    // The closing archive with one movement per case, and a fresh new archive.
    void makeArchives() {
        // The first test calls this three times. Both files are removed so that no pass finds rows
        // or numbers left by the one before.
        std::filesystem::remove(archiveFile(closingYear()));
        std::filesystem::remove(archiveFile(newYear()));
        {
            archive::ArchiveBuilder b = closingArchive();
            for (const Case& c : cases()) {
                b.insert(mc::Table, movement(c.changes));
                // last_insert_rowid() means the movement just inserted, so this update must follow
                // its own insert before the next case is added.
                if (c.stored)
                    b.execute(QStringLiteral("UPDATE MOV_CONT SET %1 WHERE rowid = last_insert_rowid()")
                                  .arg(QString::fromUtf8(c.stored)));
            }
        }
        newArchive().close();
    }

    // Every column of every row of the new archive, with its storage class.
    std::vector<QStringList> stored() const {
        // Quoting keeps apart values that would look alike as plain text: the integer 5 reads as
        // 5, the real as 5.0 and the text as '5', while Null and an empty text also differ.
        QStringList columns;
        for (const mc::Column& c : mc::columns())
            columns << QStringLiteral("quote(\"%1\")").arg(c.name);
        return rows(archiveFile(newYear()),
                    QStringLiteral("SELECT %1 FROM MOV_CONT ORDER BY rowid").arg(columns.join(',')));
    }
};

TEST_F(PlainMovementRowTest, PlainRowsAreStoredAsTheGeneralWayStoresTheirMovements) {
    makeArchives();
    {
        // Which rows are plain, read as the step reads them.
        db::Connection closing;
        // The enclosing block ends this connection and its statement before makeArchives() removes
        // the file for the two passes.
        closing.setConnectionString(connectionText(closingYear()));
        closing.open();
        QStringList names;
        std::vector<int> indexes;
        for (const mc::Column& c : mc::columns()) {
            // Maps each table column to its place in the SELECT, or -1 when it is not carried. The
            // size is taken before the name is added, so it is the place that name is about to
            // get: with columns not carried, carried, carried the list is -1, 0, 1.
            indexes.push_back(c.carried ? static_cast<int>(names.size()) : -1);
            if (c.carried)
                names << c.name;
        }
        // The names must be selected in exactly the order in which they were collected, since the
        // indexes refer to those places.
        db::Statement source(closing,
                             QStringLiteral("SELECT %1 FROM MOV_CONT ORDER BY rowid").arg(names.join(',')));
        PlainMovementRow plain(source, indexes);
        for (const Case& c : cases()) {
            // read() looks at the statement's current row, so each step has to come first. The
            // assertion stops the test if the table has fewer rows than the list has cases.
            ASSERT_TRUE(source.step());
            EXPECT_EQ(plain.read(), c.plain) << c.what;
        }
    }

    std::vector<std::vector<QStringList>> results;
    std::vector<QStringList> boxes;
    for (const bool takePlain : {true, false}) {
        makeArchives();
        // The window is shared by both passes, so without this the second list of boxes would
        // begin with those of the first.
        window_.boxes.clear();
        takePlainMovementRowsForTests(takePlain);
        // Both passes report an error because the list deliberately holds movements that cannot be
        // stored.
        EXPECT_EQ(carryAccountingMovements(form_, job()), StepStatus::ReportedError);
        results.push_back(stored());
        boxes.push_back(window_.boxTexts());
    }
    // Two refused and one failed; the rest stored.
    EXPECT_EQ(results[0].size(), cases().size() - 3);
    // The size check above matters here: two empty results would also be equal.
    EXPECT_EQ(results[0], results[1]);
    // Three movements are not stored but only two boxes appear, so the number of boxes does not
    // tell how many movements were left out.
    EXPECT_EQ(boxes[0].size(), 2);
    EXPECT_EQ(boxes[0], boxes[1]);
}

// What the observer hears of the movements not stored.
class NotStored final : public AccountingMovementObserver {
public:
    void movementStored(const QString&) override { ++stored; }
    void movementNotStored(const QString&, const AccountingMovement& m, MovementOutcome outcome,
                           const QString& failure) override {
        // Only the part of the failure before the first bracket is kept, such as "Error 94 " from
        // "Error 94 (...)". The four texts go into one arg() call, so a percent sign inside a
        // value is not taken for a placeholder.
        told << QStringLiteral("%1 %2 %3 %4 %5")
                    .arg(int(outcome))
                    .arg(movement_rules::movementIdentifier(m), m.description.toText(),
                         m.documentNumber.toText(), failure.section(QLatin1Char('('), 0, 0));
    }
    int stored = 0;
    QStringList told;
};

TEST_F(PlainMovementRowTest, APlainRowTheWriterCannotStoreIsToldWithItsMovement) {
    std::vector<QStringList> told;
    for (const bool takePlain : {true, false}) {
        // The archives of the first pass are removed so that the second starts from the same
        // state.
        std::filesystem::remove(archiveFile(closingYear()));
        std::filesystem::remove(archiveFile(newYear()));
        {
            archive::ArchiveBuilder b = closingArchive();
            b.insert(mc::Table, movement({{mc::DescrizioneOperazione, Value(" prima ")}}));
            // The blanks, the leading zeros and the small letter are there to show whether the
            // observer gets the source values or the cleaned ones.
            b.insert(mc::Table, movement({{mc::DescrizioneOperazione, Value(" seconda ")},
                                          {mc::NumeroDocumento, Value(" 0018/b")}}));
            // Has a code of its own, so it must still be stored after the failure before it.
            b.insert(mc::Table, movement({{mc::CodCliFor, Value("K2")}}));
        }
        {
            // The second movement repeats the first one's code, which this archive wants unique.
            archive::ArchiveBuilder b = newArchive();
            b.execute(QStringLiteral("CREATE UNIQUE INDEX one_each ON MOV_CONT (CodCliFor)"));
        }
        takePlainMovementRowsForTests(takePlain);
        NotStored observer;
        EXPECT_EQ(carryAccountingMovements(form_, job(), &observer), StepStatus::ReportedError);
        // The first and third movements are stored. The second breaks the unique index and does
        // not stop the copy.
        EXPECT_EQ(observer.stored, 2);
        told.push_back(observer.told);
    }
    ASSERT_EQ(told[0].size(), 1);
    // The observer gets the source text untouched. " seconda " ends with a blank, the format adds
    // one and " 0018/b" starts with one, which makes the three blanks in the middle.
    EXPECT_TRUE(told[0][0].contains(" seconda   0018/b ")) << told[0][0].toStdString();
    EXPECT_EQ(told[0], told[1]);
}

} // namespace
} // namespace rp::test
