/*
 * Tests how an accounting movement becomes a row of MOV_CONT in the new year's archive, numbered
 * from the counter in CONTATORI. A test builds an archive, lets go of the builder, writes through
 * a connection, then reads the result back through a separate read-only handle, so what it sees
 * has been committed. The three outcomes differ in what they leave behind: Stored adds a row and
 * uses a number, Refused does neither, and Failed adds no row but may have used a number. Message
 * boxes go to the recording window, where their text, icon and moment can be checked.
 */
#include "accounting/accounting_movement_writer.h"
#include "accounting/movement_rules.h"
#include "accounting_fixture.h"
#include "db/connection.h"
#include "platform/error.h"

#include <functional>

namespace rp::test {
namespace {

using db::Value;

// Compared whole, so the accents, the double line break and the final full stop all count.
const QString kMissingText = QStringLiteral(
    "Attenzione!!!Non è stato possibile registrare questo movimento contabile per problemi interni "
    "al programma, si prega di contattare il Gestore!\r\n\r\nDETTAGLIO ERRORE: Non si è potuto "
    "creare l'ID del Movimento Contabile (Nome File:MOV_CONT), per mancanza parametri.");
// The error boxes are checked by their start, which carries the error number, and by this ending;
// the description between the two is left free.
const QString kWriterErrorEnd = QStringLiteral(") in procedure GENERO_MOVIMENTO_CONTABILE of Form frmRiapri");

// A movement of 15 March of the closing year with every value present.
AccountingMovement sampleMovement() {
    AccountingMovement m;
    m.date = Value(QDate(closingYear(), 3, 15));
    m.dueDays = Value(30);
    m.partyKind = Value("C");
    m.partyCode = Value("731");
    m.documentType = Value("FT");
    m.documentNumber = Value("45");
    m.genericReference = Value("G-1");
    // The outer blanks and lower case are there to be normalised: the row gets 'FATTURA N. 45'.
    m.description = Value("  fattura n. 45 ");
    m.deposit = Value("01");
    m.taxable = Value(100.0);
    m.tax = Value(22.0);
    m.total = Value(122.0);
    m.section = Value("D");
    m.openItem = Value("P-9");
    m.movementKind = Value(" vendita ");
    // The site column is numeric: "12/B" is stored as 12.0, the number the text begins with, and
    // the "7" below as 7.0.
    m.site = Value("12/B");
    m.subSite = Value("7");
    m.agent = Value("AG1");
    m.openItemState = Value("APERTA");
    return m;
}

// The sample movement is dated in the closing year although it is written to the new year's
// archive, so its identifier and date begin with this text.
QString year() {
    return closingYearText();
}

class WriterTest : public AccountingFixture {
protected:
    // Opens the new archive; the test then writes through the connection.
    void openNew() { connection_.open(connectionText(newYear())); }

    // Runs one movement through the free function, with no writer object kept between calls. The
    // counter column is spelt here in another case than in the queries, which SQLite does not
    // distinguish.
    MovementOutcome writeOne(const AccountingMovement& m, const QString& table = tables::mov_cont::Table) {
        return writeAccountingMovement(form_, table, connection_, QStringLiteral("Progr_mov_cont"), m);
    }

    // Ordering by rowid gives the rows as they were inserted, so back() is the movement written
    // last. The read uses its own handle and misses anything still uncommitted on connection_.
    std::vector<QStringList> stored(const QString& columns) const {
        return rows(archiveFile(newYear()),
                    QStringLiteral("SELECT %1 FROM MOV_CONT ORDER BY rowid").arg(columns));
    }

    // As a member of the derived class it is destroyed before the fixture's dir_, so the
    // connection is gone before the folder object that holds its archive.
    db::Connection connection_;
};

TEST_F(WriterTest, StoresEveryColumnOfTheRowNormalised) {
    // The builder is closed before the connection opens the same file; the other tests keep this
    // order too.
    newArchive().close();
    openNew();
    EXPECT_EQ(writeOne(sampleMovement()), MovementOutcome::Stored);

    const auto r = stored(QStringLiteral(
        "quote(Progr_Mov_Cont), quote(ID_Mov_Cont), quote(Data_Mov_Cont), quote(Descrizione_Operazione), "
        "quote(Tipo_Mov), quote(Tipo_Documento), quote(Numero_Documento), quote(UltimoAggiornamento), "
        "quote(TipoCliFor), quote(CodCliFor), quote(CodAgente), quote(ID_Generico), quote(Sezione), "
        "quote(Imponibile_Mov_Cont), quote(Imposta_Mov_Cont), quote(Totale_Mov_Cont), quote(Dep), "
        "quote(Giorni_Scadenza), quote(ID_PArtita), quote(Stato_Partita), quote(Cod_Cantiere), "
        "quote(Cod_SubCantiere), quote(User), quote(Numero_Registrazione), quote(Note)"));
    ASSERT_EQ(r.size(), 1u);
    // Not all of these come from the movement: the number is the counter's, the update time comes
    // from the fixed clock and the user from the settings, while the last two, 0 and an empty
    // text, have no counterpart in sampleMovement().
    const QStringList expected = {"1",
                                  "'" + year() + "*C*731*FT*45'",
                                  "'" + year() + "-03-15'",
                                  "'FATTURA N. 45'",
                                  "'VENDITA'",
                                  "'FT'",
                                  "'45'",
                                  "'" + nowText() + "'",
                                  "'C'",
                                  "'731'",
                                  "'AG1'",
                                  "'G-1'",
                                  "'D'",
                                  "100.0",
                                  "22.0",
                                  "122.0",
                                  "'01'",
                                  "30",
                                  "'P-9'",
                                  "'APERTA'",
                                  "12.0",
                                  "7.0",
                                  "'Contabile'",
                                  "0",
                                  "''"};
    EXPECT_EQ(r.front(), expected);
    EXPECT_EQ(counter(), "1");
    EXPECT_TRUE(window_.boxes.empty());
}

// A change is applied to a fresh complete sample, so a case has a single fault and the refusal can
// have no other cause.
struct MissingCase {
    const char* name;
    std::function<void(AccountingMovement&)> change;
};

// Empty and blank texts are refused, but Null is not treated as missing: a Null kind or code is
// stored, and a Null document number fails later, as the tests below show.
TEST_F(WriterTest, MissingRequiredValueIsRefusedWithoutUsingANumber) {
    const std::vector<MissingCase> cases = {
        {"empty document type",
         [](AccountingMovement& m) {
             m.documentType = Value("");
         }},
        {"blank date",
         [](AccountingMovement& m) {
             m.date = Value("   ");
         }},
        {"blank kind",
         [](AccountingMovement& m) {
             m.partyKind = Value("  ");
         }},
        {"empty code",
         [](AccountingMovement& m) {
             m.partyCode = Value("");
         }},
        {"blank document number",
         [](AccountingMovement& m) {
             m.documentNumber = Value(" ");
         }},
    };
    newArchive().close();
    openNew();
    for (const MissingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The window and the archive are shared by the cases. Boxes are cleared so that the count
        // of one belongs to this case, while the counter must still be 0 after all five.
        window_.boxes.clear();
        AccountingMovement m = sampleMovement();
        c.change(m);
        EXPECT_EQ(writeOne(m), MovementOutcome::Refused);
        ASSERT_EQ(window_.boxes.size(), 1u);
        EXPECT_EQ(window_.boxes[0].text, kMissingText);
        EXPECT_EQ(window_.boxes[0].title, "CONTATTARE IL GESTORE - ");
        EXPECT_EQ(window_.boxes[0].icon, MessageIcon::Critical);
        EXPECT_EQ(window_.boxes[0].buttons, MessageButtons::Ok);
        // Still 0 because the required values are checked before a number is taken.
        EXPECT_EQ(counter(), "0");
        EXPECT_EQ(movementCount(), 0);
    }
}

// Keeps the identifier apart from the columns built from the same values, since the two follow
// different rules: "12/B" stays whole in the identifier while Numero_Documento gets '12'.
struct IdentifierCase {
    const char* name;
    std::function<void(AccountingMovement&)> change;
    QString identifier;          // after the year
    QString numero;              // stored Numero_Documento
    QStringList kindCodeDocType; // stored TipoCliFor, CodCliFor, Tipo_Documento
    QString date;                // stored Data_Mov_Cont
};

// The identifier is year*kind*code*type*number, with the year taken from the movement's own date.
// A Null part leaves its place empty but keeps the asterisks, as in year**731*FT*45.
// Numero_Documento keeps the leading number as text, so "B12", which starts with a letter, gives
// '0'.
TEST_F(WriterTest, IdentifierAndDocumentNumberFollowTheFieldRules) {
    const QString y = year();
    const QString prior = QString::number(closingYear() - 1);
    const QStringList plain = {"'C'", "'731'", "'FT'"};
    const QString march = "'" + y + "-03-15'";
    const std::vector<IdentifierCase> cases = {
        {"plain", [](AccountingMovement&) {}, y + "*C*731*FT*45", "'45'", plain, march},
        {"12/B", [](AccountingMovement& m) { m.documentNumber = Value("12/B"); }, y + "*C*731*FT*12/B",
         "'12'", plain, march},
        {"B12", [](AccountingMovement& m) { m.documentNumber = Value("B12"); }, y + "*C*731*FT*B12", "'0'",
         plain, march},
        {"number held as a number", [](AccountingMovement& m) { m.documentNumber = Value(45); },
         y + "*C*731*FT*45", "'45'", plain, march},
        {"code keeps its blanks",
         [](AccountingMovement& m) { m.partyCode = Value(" 731  "); },
         y + "*C* 731  *FT*45",
         "'45'",
         {"'C'", "' 731  '", "'FT'"},
         march},
        {"kind, type and number stripped in the identifier only",
         [](AccountingMovement& m) {
             // Kind and type lose their blanks in the identifier but keep them in their columns.
             // The party code differs: the case above keeps its blanks in both places.
             m.partyKind = Value(" C ");
             m.documentType = Value(" FT ");
             m.documentNumber = Value(" 45 ");
         },
         y + "*C*731*FT*45",
         "'45'",
         {"' C '", "'731'", "' FT '"},
         march},
        {"Null kind adds nothing",
         [](AccountingMovement& m) { m.partyKind = Value(); },
         y + "**731*FT*45",
         "'45'",
         {"NULL", "'731'", "'FT'"},
         march},
        {"Null code adds nothing",
         [](AccountingMovement& m) { m.partyCode = Value(); },
         y + "*C**FT*45",
         "'45'",
         {"'C'", "NULL", "'FT'"},
         march},
        {"movement of the year before",
         [](AccountingMovement& m) { m.date = Value(QDate(closingYear() - 1, 12, 20)); },
         prior + "*C*731*FT*45", "'45'", plain, "'" + prior + "-12-20'"},
        {"date written as text",
         [](AccountingMovement& m) { m.date = Value(dateOf(closingYear() - 1, 12, 20)); },
         prior + "*C*731*FT*45", "'45'", plain, "'" + prior + "-12-20'"},
    };
    // One archive serves all the cases and its rows pile up, which is why the check below looks at
    // the last row.
    newArchive().close();
    openNew();
    for (const IdentifierCase& c : cases) {
        SCOPED_TRACE(c.name);
        AccountingMovement m = sampleMovement();
        c.change(m);
        // The rule is checked by itself before the write, so a failure here points to the rule and
        // one further down to the writer.
        EXPECT_EQ(movement_rules::movementIdentifier(m), c.identifier);
        ASSERT_EQ(writeOne(m), MovementOutcome::Stored);
        const auto r =
            stored(QStringLiteral("quote(ID_Mov_Cont), quote(Numero_Documento), quote(TipoCliFor), "
                                  "quote(CodCliFor), quote(Tipo_Documento), quote(Data_Mov_Cont)"));
        // Joined in the order of the columns selected above: identifier, number, kind, code, type,
        // date.
        const QStringList expected =
            QStringList{"'" + c.identifier + "'", c.numero} + c.kindCodeDocType + QStringList{c.date};
        EXPECT_EQ(r.back(), expected);
    }
    // Covers the Null kind and Null code cases as well: they are stored without any message.
    EXPECT_TRUE(window_.boxes.empty());
}

// The order matters: stripping first would leave 298 characters, and the cut at 254 would then
// keep the four blanks and two of the b's. Cutting first leaves 2 blanks, 248 letters and 4
// blanks, hence 248 letters once stripped.
TEST_F(WriterTest, DescriptionIsCutBeforeItIsUpperCasedAndStripped) {
    // ASCII takes a way of its own to the row; a letter beyond it the general one.
    for (const auto& [letter, upper] : {std::pair{u'a', u'A'}, std::pair{u'\u00e0', u'\u00c0'}}) {
        SCOPED_TRACE(QString(letter).toStdString());
        newArchive().close();
        openNew();
        AccountingMovement m = sampleMovement();
        // 300 characters; the first 254 end in four blanks, which the strip then removes.
        m.description = Value("  " + QString(248, letter) + "    " + QString(46, u'b'));
        ASSERT_EQ(m.description.text().size(), 300);
        m.movementKind = Value();
        ASSERT_EQ(writeOne(m), MovementOutcome::Stored);
        const auto r = stored(QStringLiteral("Descrizione_Operazione, quote(Tipo_Mov)"));
        // The accented letter takes two bytes in UTF-8, so getting all 248 back also shows that
        // the cut counts characters and not bytes.
        EXPECT_EQ(r[0][0], QString(248, upper));
        // A Null kind of movement stays NULL and does not become an empty text.
        EXPECT_EQ(r[0][1], "NULL");
        // The next round builds its archive at the same path and reads row 0, so the file must be
        // let go here.
        connection_.close();
    }
}

struct AmountCase {
    const char* name;
    Value imponibile, imposta, totale;
    QStringList expected;
};

// Zero and Null amounts are not written at all, so the column default stands. With a default of 0
// the two behaviours would look the same.
TEST_F(WriterTest, AmountsOfZeroOrNullLeaveTheColumnDefault) {
    // Amount columns whose default (999) tells "left alone" from "written 0".
    archive::TableDef movements = *archive::findCompanyTable(tables::mov_cont::Table);
    const QStringList amounts = {tables::mov_cont::ImponibileMovCont, tables::mov_cont::ImpostaMovCont,
                                 tables::mov_cont::TotaleMovCont};
    // movements is a copy, so the definition that the lookup gave keeps its own defaults.
    for (archive::ColumnDef& c : movements.columns)
        if (amounts.contains(c.name))
            c.defaultValue = QStringLiteral("999");
    {
        // The first list leaves MOV_CONT out of the schema, so that the altered table can be
        // created in its place. The counter row is still inserted by newArchive(), and the block
        // ends the builder before the connection opens.
        archive::ArchiveBuilder b = newArchive({{tables::mov_cont::Table}, {}});
        b.createTable(movements);
    }
    // Zero counts as absent whether it is held as an integer or as a double, but a negative amount
    // is written like any other. The columns hold reals, so the integer 2 reads back as 2.0.
    const std::vector<AmountCase> cases = {
        {"zero, Null, negative", Value(0), Value(), Value(-12.5), {"999.0", "999.0", "-12.5"}},
        {"double zero and integer zero",
         Value(100.25),
         Value(0.0),
         Value(qint64{0}),
         {"100.25", "999.0", "999.0"}},
        {"all present", Value(-1.0), Value(2), Value(1.5), {"-1.0", "2.0", "1.5"}},
    };
    openNew();
    for (const AmountCase& c : cases) {
        SCOPED_TRACE(c.name);
        AccountingMovement m = sampleMovement();
        m.taxable = c.imponibile;
        m.tax = c.imposta;
        m.total = c.totale;
        ASSERT_EQ(writeOne(m), MovementOutcome::Stored);
        const auto r = stored(
            QStringLiteral("quote(Imponibile_Mov_Cont), quote(Imposta_Mov_Cont), quote(Totale_Mov_Cont)"));
        EXPECT_EQ(r.back(), c.expected);
    }
}

// Null passes the check that stops a blank number and fails only once the row is being prepared,
// when the counter has already moved from 0 to 1.
TEST_F(WriterTest, NullDocumentNumberFailsAfterTheCounterAdvanced) {
    newArchive().close();
    openNew();
    AccountingMovement m = sampleMovement();
    m.documentNumber = Value();
    EXPECT_EQ(writeOne(m), MovementOutcome::Failed);
    ASSERT_EQ(window_.boxes.size(), 1u);
    EXPECT_TRUE(window_.boxes[0].text.startsWith("Error 94 (")) << window_.boxes[0].text.toStdString();
    EXPECT_TRUE(window_.boxes[0].text.endsWith(kWriterErrorEnd));
    // An error box has no icon, whereas the refusal for a missing value shows the critical one.
    EXPECT_EQ(window_.boxes[0].icon, MessageIcon::None);
    EXPECT_EQ(window_.boxes[0].buttons, MessageButtons::Ok);
    EXPECT_EQ(counter(), "1");
    EXPECT_EQ(movementCount(), 0);

    // The number is lost: the next movement takes the one after it.
    EXPECT_EQ(writeOne(sampleMovement()), MovementOutcome::Stored);
    EXPECT_EQ(stored(QStringLiteral("Progr_Mov_Cont")), (std::vector<QStringList>{{"2"}}));
}

struct TargetFaultCase {
    const char* name;
    archive::SchemaOptions options;
    // The name handed to the writer, not a change to the archive: in the "table missing" case
    // MOV_CONT itself exists, so its rows can still be counted.
    QString table;
    bool withCounterRow;
    long error;
    QString counterAfter; // "<no row>" when CONTATORI is empty
};

// The counter left behind shows how far the writer got: a missing table is found before a number
// is taken (0), a missing column after it (1).
TEST_F(WriterTest, ArchiveFaultsAreReportedAndTheMovementIsNotStored) {
    const std::vector<TargetFaultCase> cases = {
        {"empty counters table", {}, QStringLiteral("MOV_CONT"), false, err::NoCurrentRecord, "<no row>"},
        {"table missing", {}, QStringLiteral("MOV_CONTABILI"), true, err::TableNotFound, "0"},
        // The column is missed only when the row is set, after the number was taken.
        {"column missing",
         {{}, {"MOV_CONT.Sezione"}},
         QStringLiteral("MOV_CONT"),
         true,
         err::ItemNotFound,
         "1"},
    };
    for (const TargetFaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        window_.boxes.clear();
        {
            // Built directly because newArchive() always inserts the counter row, which the first
            // case must do without.
            archive::ArchiveBuilder b(archiveFile(newYear()), c.options);
            if (c.withCounterRow)
                b.insertCounters(0);
        }
        db::Connection connection;
        connection.open(connectionText(newYear()));
        EXPECT_EQ(writeAccountingMovement(form_, c.table, connection, QStringLiteral("Progr_mov_cont"),
                                          sampleMovement()),
                  MovementOutcome::Failed);
        ASSERT_EQ(window_.boxes.size(), 1u);
        EXPECT_TRUE(window_.boxes[0].text.startsWith(QStringLiteral("Error %1 (").arg(c.error)))
            << window_.boxes[0].text.toStdString();
        EXPECT_TRUE(window_.boxes[0].text.endsWith(kWriterErrorEnd));
        // Closed before the archive is read back, and before the next case builds another at the
        // same path.
        connection.close();
        EXPECT_EQ(counter(), c.counterAfter);
        EXPECT_EQ(movementCount(), 0);
    }
}

// A writer kept for several movements must have committed its earlier work whenever a box appears,
// since the user may be looking at it for a long time.
TEST_F(WriterTest, EverythingStoredBeforeAFailureIsInTheArchiveWhenTheUserIsTold) {
    newArchive().close();
    openNew();
    std::vector<std::pair<long, QString>> seenAtBoxes; // rows and counter another reader sees
    // Runs while the box is being shown and reads through handles of its own, so it records what
    // is committed at that moment.
    window_.onBox = [&](const RecordingWindow::Box&) {
        seenAtBoxes.emplace_back(movementCount(), counter());
    };
    {
        AccountingMovementWriter writer(form_, connection_, tables::mov_cont::Table,
                                        QStringLiteral("Progr_mov_cont"));
        AccountingMovement failing = sampleMovement();
        failing.documentNumber = Value();
        AccountingMovement refused = sampleMovement();
        refused.partyCode = Value(" ");

        EXPECT_EQ(writer.write(sampleMovement()), MovementOutcome::Stored);
        EXPECT_EQ(writer.write(sampleMovement()), MovementOutcome::Stored);
        EXPECT_EQ(writer.write(failing), MovementOutcome::Failed);
        EXPECT_EQ(writer.write(sampleMovement()), MovementOutcome::Stored);
        EXPECT_EQ(writer.write(refused), MovementOutcome::Refused);
        // No box follows this movement, so the reads after the block are what show that it reached
        // the archive.
        EXPECT_EQ(writer.write(sampleMovement()), MovementOutcome::Stored);
        EXPECT_EQ(writer.stored(), 4);
    }
    // At the first box two rows are stored and the failing movement has taken number 3. Then
    // number 4 is stored, and the refused movement takes none, so the second box sees three rows
    // and a counter of 4.
    EXPECT_EQ(seenAtBoxes, (std::vector<std::pair<long, QString>>{{2, "3"}, {3, "4"}}));
    // Equal identifiers are not looked for: every copy has the same one.
    EXPECT_EQ(stored(QStringLiteral("Progr_Mov_Cont, ID_Mov_Cont")),
              (std::vector<QStringList>{{"1", year() + "*C*731*FT*45"},
                                        {"2", year() + "*C*731*FT*45"},
                                        {"4", year() + "*C*731*FT*45"},
                                        {"5", year() + "*C*731*FT*45"}}));
    EXPECT_EQ(counter(), "5");
    // Once the writer is gone the connection must be left with no transaction open.
    EXPECT_FALSE(connection_.inTransaction());
}

// When the caller already has a transaction open, committing is left to the caller.
TEST_F(WriterTest, WorksInsideTheCallersTransactionWithoutCommittingIt) {
    newArchive().close();
    openNew();
    connection_.beginTrans();
    EXPECT_EQ(writeOne(sampleMovement()), MovementOutcome::Stored);
    EXPECT_TRUE(connection_.inTransaction());
    connection_.rollbackTrans();
    // The rollback undoes the row and the counter together, so here no number is lost, unlike
    // after a failed write.
    EXPECT_EQ(movementCount(), 0);
    EXPECT_EQ(counter(), "0");
}

} // namespace
} // namespace rp::test
