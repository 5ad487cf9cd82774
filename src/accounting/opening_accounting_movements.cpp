#include "accounting/opening_accounting_movements.h"

#include "accounting/accounting_movement_writer.h"
#include "archive/tables.h"
#include "db/connection.h"
#include "db/statement.h"
#include "platform/error.h"
#include "platform/years.h"
#include "run/form.h"
#include "run/layout.h"

#include <QHash>
#include <array>
#include <optional>
#include <sqlite3.h>

namespace rp {

namespace {

namespace mc = tables::mov_cont;

// The step's name as its error message gives it.
const QString kProcedure = QStringLiteral("CREAZIONI_MOVIMENTI_CONTABILI");
const QString kCounterColumn = QStringLiteral("Progr_mov_cont");

// The source columns read for every movement, in the order they are read.
enum Source {
    sData,
    sTipoCliFor,
    sCodCliFor,
    sTipoDocumento,
    sNumeroDocumento,
    sIdGenerico,
    sDescrizione,
    sDep,
    sImponibile,
    sImposta,
    sTotale,
    sSezione,
    sIdPartita,
    sCodAgente,
    sTipoMov,
    sStatoPartita,
    kSourceColumns
};

const std::array<QString, kSourceColumns>& sourceNames() {
    static const std::array<QString, kSourceColumns> names = {mc::DataMovCont,
                                                              mc::TipoCliFor,
                                                              mc::CodCliFor,
                                                              mc::TipoDocumento,
                                                              mc::NumeroDocumento,
                                                              mc::IdGenerico,
                                                              mc::DescrizioneOperazione,
                                                              mc::Dep,
                                                              mc::ImponibileMovCont,
                                                              mc::ImpostaMovCont,
                                                              mc::TotaleMovCont,
                                                              mc::Sezione,
                                                              mc::IdPartita,
                                                              mc::CodAgente,
                                                              mc::TipoMov,
                                                              mc::StatoPartita};
    return names;
}

// Reads the movements of the source query: finds the sixteen columns once and
// reads each row's values as their declared types say.
class SourceReader {
public:
    explicit SourceReader(const db::Statement& source)
        : source_(source) {
        index_.fill(-1);
        kind_.fill(db::ColumnKind::Any);
        for (size_t s = 0; s < kSourceColumns; ++s) {
            const QString wanted = db::foldCase(sourceNames()[s]);
            for (int i = 0; i < source.columnCount(); ++i) {
                if (db::foldCase(source.columnName(i)) == wanted) {
                    index_[s] = i;
                    kind_[s] = source.columnKind(i);
                    break;
                }
            }
        }
    }

    // The movement of the current row. A column the table lacks fails at its turn.
    AccountingMovement read() {
        std::array<db::Value, kSourceColumns> v;
        for (size_t s = 0; s < kSourceColumns; ++s) {
            if (index_[s] < 0)
                throw Error(err::ItemNotFound,
                            QStringLiteral("Elemento non trovato in questa raccolta: colonna "
                                           "%1 della tabella %2")
                                .arg(sourceNames()[s], mc::Table));
            v[s] = column(index_[s], kind_[s]);
        }
        AccountingMovement m;
        m.Data_Movimento = std::move(v[sData]);
        m.Giorni_Scadenza = db::Value(0);
        m.Tp_CLI_FOR = std::move(v[sTipoCliFor]);
        m.Cod_CLIFOR = std::move(v[sCodCliFor]);
        m.Tipo_Documento = std::move(v[sTipoDocumento]);
        m.Num_Documento = std::move(v[sNumeroDocumento]);
        m.ID_Generico = std::move(v[sIdGenerico]);
        m.DESCRIZIONE_OPERAZIONE = std::move(v[sDescrizione]);
        m.DEPOSITO = std::move(v[sDep]);
        m.Imponibile = std::move(v[sImponibile]);
        m.Imposta = std::move(v[sImposta]);
        m.Totale = std::move(v[sTotale]);
        m.Sezione = std::move(v[sSezione]);
        m.ID_PArtita = std::move(v[sIdPartita]);
        m.Tipo_Mov = std::move(v[sTipoMov]);
        m.Cod_Cantiere = db::Value(0);
        m.Cod_SubCantiere = db::Value(0);
        m.CodAgente = std::move(v[sCodAgente]);
        m.Partita_Chiusa = std::move(v[sStatoPartita]);
        return m;
    }

private:
    // Dates repeat from row to row and turning their text into a date value costs a
    // time-zone look-up, so each stored text is read once.
    db::Value column(int i, db::ColumnKind kind) {
        if (kind != db::ColumnKind::DateTime || sqlite3_column_type(source_.handle(), i) != SQLITE_TEXT)
            return source_.column(i, kind);
        const QString text = source_.columnText(i);
        const auto known = dates_.constFind(text);
        if (known != dates_.constEnd())
            return *known;
        if (dates_.size() >= kKnownDates)
            dates_.clear();
        const db::Value value = source_.column(i, kind);
        dates_.insert(text, value);
        return value;
    }

    static constexpr qsizetype kKnownDates = 4096;

    const db::Statement& source_;
    std::array<int, kSourceColumns> index_;
    std::array<db::ColumnKind, kSourceColumns> kind_;
    QHash<QString, db::Value> dates_;
};

} // namespace

StepStatus CREAZIONE_MOVIMENTI_CONTABILI(Form& form, const QString& NUMERO_AZIENDA,
                                         AccountingMovementObserver* observer) {
    db::Connection cnOld;
    db::Connection cnNew;
    std::optional<AccountingMovementWriter> writer;
    bool everyMovementStored = true;
    try {
        form.setProgressLine(QStringLiteral("STO CREANDO I MOVIMENTI CONTABILI..."));
        // The opening stock movements leave the shared closing-archive connection open.
        if (form.cnDbOld.isOpen())
            form.cnDbOld.close();

        cnOld.setConnectionString(
            layout::stepConnectionText(form.root, NUMERO_AZIENDA, kClosingYear, form.workgroup));
        cnNew.setConnectionString(
            layout::stepConnectionText(form.root, NUMERO_AZIENDA, kNewYear, form.workgroup));
        cnOld.open();
        cnNew.open();

        writer.emplace(form, cnNew, mc::Table, kCounterColumn, observer);
        {
            // Every movement, in the order the table holds them.
            db::Statement source(
                cnOld.handle(),
                QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(db::quoteIdentifier(mc::Table)));
            SourceReader reader(source);
            while (source.step()) {
                form.yield();
                if (writer->write(reader.read()) != MovementOutcome::Stored)
                    everyMovementStored = false;
            }
        }
        writer->flush();
        writer.reset();

        form.setProgressLine(QStringLiteral("RIPRISTINO MOVIMENTO CONTABILI COMPLETATI..."));
        form.tick(Control::chkCreazioneMovimContabili);
        cnOld.close();
        cnNew.close();
    } catch (const Error& e) {
        // The movements copied so far stay.
        if (writer) {
            try {
                writer->flush();
            } catch (const Error&) {
                cnNew.rollbackTrans();
            }
            writer.reset();
        }
        form.reportStepError(e.number(), e.description(), kProcedure);
        return StepStatus::ReportedError;
    }
    return everyMovementStored ? StepStatus::Ok : StepStatus::ReportedError;
}

} // namespace rp
