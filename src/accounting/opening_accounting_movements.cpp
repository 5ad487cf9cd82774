#include "accounting/opening_accounting_movements.h"

#include "accounting/accounting_movement_writer.h"
#include "accounting/movement_rules.h"
#include "accounting/plain_movement_row.h"
#include "archive/archive_identity.h"
#include "archive/tables.h"
#include "db/connection.h"
#include "db/database.h"
#include "db/statement.h"
#include "platform/error.h"
#include "platform/read_ahead.h"
#include "platform/years.h"
#include "run_state/company_job.h"
#include "run_state/odd_value.h"
#include "run_state/run_context.h"

#include <QByteArray>
#include <QHash>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace rp {

namespace {

namespace mc = tables::mov_cont;

// The step's name as its error message gives it.
const QString kProcedure = QStringLiteral("CREAZIONI_MOVIMENTI_CONTABILI");
const QString kCounterColumn = QStringLiteral("Progr_mov_cont");

// One movement of the source query as it was read: its values, and the columns whose
// values are odd with what to report of each (reported where the movement is written).
struct SourceRow {
    AccountingMovement movement;
    QStringList oddColumns;
    std::vector<OddValue> oddValues;
    // A column the table lacks: the movement fails with this error once its odd values are reported.
    std::optional<Error> failure;
    // The storage of the row's text values, one per field, kept from one use of the row to the next.
    std::vector<QString> texts;
};

// Reads the movements of the source query: finds the carried columns once and
// reads each row's values as their declared types say. A value stored as text in a
// number column, or a text that is no date in a date column, is odd: the row's odd
// values are named and the movement is not carried.
class SourceReader {
public:
    // Column 0 of `source` is the row id; columns of the table follow.
    SourceReader(const db::Statement& source, const db::Connection& closing, const QString& companyKey)
        : source_(source)
        , closing_(closing)
        , companyKey_(companyKey)
        , archive_(db::ConnectionText::parse(closing.connectionString()).dataSource()) {
        for (const mc::Column& c : mc::columns()) {
            if (!c.value)
                continue;
            Field field{c.value, c.carried ? &c.name : nullptr, -1, db::ColumnKind::Any};
            if (c.carried) {
                const QString wanted = db::foldCase(c.name);
                for (int i = 1; i < source.columnCount(); ++i) {
                    if (db::foldCase(source.columnName(i)) == wanted) {
                        field.index = i;
                        field.kind = source.columnKind(i);
                        break;
                    }
                }
            }
            fields_.push_back(field);
        }
    }

    // Per column of the movement row, the index of its value in the source's rows; -1 for
    // a value that is not carried or that the table lacks.
    std::vector<int> columnsOfRow() const {
        std::vector<int> indexes;
        size_t field = 0;
        for (const mc::Column& c : mc::columns())
            indexes.push_back(c.value ? fields_[field++].index : -1);
        return indexes;
    }

    // The movement of the current row into `row`. A column the table lacks fails the row at
    // its turn; the values that are not carried are 0.
    void read(SourceRow& row) {
        row.oddColumns.clear();
        row.oddValues.clear();
        row.failure.reset();
        row.texts.resize(fields_.size());
        for (size_t i = 0; i < fields_.size(); ++i) {
            const Field& f = fields_[i];
            db::Value& value = row.movement.*f.value;
            if (!f.column) {
                value = db::Value(0);
                continue;
            }
            if (f.index < 0) {
                row.failure = Error(err::ItemNotFound,
                                    QStringLiteral("Elemento non trovato in questa raccolta: colonna "
                                                   "%1 della tabella %2")
                                        .arg(*f.column, mc::Table));
                return;
            }
            readInto(f, value, row.texts[i]);
            checkKind(f, value, row);
        }
    }

private:
    struct Field {
        db::Value AccountingMovement::*value;
        const QString* column; // null for a value that is not carried
        int index;             // in the source row; -1 when the table lacks the column
        db::ColumnKind kind;
    };

    void checkKind(const Field& f, const db::Value& read, SourceRow& row) const {
        QString expected;
        if ((f.kind == db::ColumnKind::Double || f.kind == db::ColumnKind::Integer) &&
            notANumber(source_, f.index))
            expected = kExpectedNumber;
        else if (f.kind == db::ColumnKind::DateTime && read.kind() == db::Value::Kind::Text &&
                 !movement_rules::isMissing(read)) // a blank date is a missing value
            expected = kExpectedDate;
        if (expected.isEmpty())
            return;
        row.oddColumns << *f.column;
        OddValue odd;
        odd.company = companyKey_;
        odd.archive = archive_;
        odd.table = mc::Table;
        odd.row = rowKey(closing_, mc::Table, mc::Key, source_.columnInt64(0));
        odd.column = *f.column;
        odd.value = shownValue(source_, f.index);
        odd.expected = expected;
        odd.effect = QStringLiteral("movimento non riportato nel nuovo esercizio");
        row.oddValues.push_back(std::move(odd));
    }

    // Reads the column of `f` into `value` as the column's declared kind says. Stored
    // text is copied into `text`, which keeps its storage from one use of the row to the
    // next; dates repeat from row to row and turning their text into a date value costs
    // a time-zone look-up, so each stored text is read once.
    void readInto(const Field& f, db::Value& value, QString& text) {
        if (source_.stored(f.index) != db::Statement::Stored::Text) {
            value = source_.column(f.index, f.kind);
            return;
        }
        const std::string_view bytes = source_.storedBytes(f.index);
        if (f.kind == db::ColumnKind::DateTime) {
            const QByteArray key =
                QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
            const auto known = dates_.constFind(key);
            if (known != dates_.constEnd()) {
                value = *known;
                return;
            }
            if (dates_.size() >= kKnownDates)
                dates_.clear();
            value = source_.column(f.index, f.kind);
            dates_.insert(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), value);
            return;
        }
        if (f.kind == db::ColumnKind::Time || !db::isAscii(bytes)) {
            value = source_.column(f.index, f.kind);
            return;
        }
        // Any other kind reads stored text as the text itself.
        value = db::Value(); // the row's string is no longer shared
        text.resize(static_cast<qsizetype>(bytes.size()));
        char16_t* out = reinterpret_cast<char16_t*>(text.data());
        for (const char c : bytes)
            *out++ = static_cast<char16_t>(c);
        value = db::Value(text);
    }

    static constexpr qsizetype kKnownDates = 4096;

    const db::Statement& source_;
    const db::Connection& closing_;
    QString companyKey_;
    QString archive_;
    std::vector<Field> fields_;
    QHash<QByteArray, db::Value> dates_; // by the stored text
};

// The movements' row ids and the table's columns that are carried, as the table names
// them: the engine then decodes no other column of each row.
QString sourceQuery(const db::Connection& closing, bool oneRow = false) {
    QStringList carried;
    for (const mc::Column& c : mc::columns())
        if (c.carried)
            carried << db::foldCase(c.name);
    const QString table = db::quoteIdentifier(mc::Table);
    QStringList selected{QStringLiteral("rowid")};
    const db::Statement probe(closing, QStringLiteral("SELECT * FROM ") + table);
    for (int i = 0; i < probe.columnCount(); ++i) {
        const QString name = probe.columnName(i);
        if (carried.contains(db::foldCase(name)))
            selected << db::quoteIdentifier(name);
    }
    return QStringLiteral("SELECT %1 FROM %2 %3")
        .arg(selected.join(QLatin1Char(',')), table,
             oneRow ? QStringLiteral("WHERE rowid = ?1") : QStringLiteral("ORDER BY rowid"));
}

// A movement of the source as the step reads it: the values of a plain row, or the
// movement of any other.
struct CarriedRow {
    qint64 rowId = 0;
    bool plain = false;
    std::vector<PlainMovementRow::Bound> values; // their texts in `texts`
    std::string texts;
    SourceRow general;
};

// A row's movement read again by its row id, on a connection of its own: for the rare
// plain row that the writer does not store, whose movement the observer is told.
class AgainByRowId {
public:
    AgainByRowId(const db::Connection& closing, const QString& companyKey)
        : closing_(closing)
        , companyKey_(companyKey) {}

    const AccountingMovement& movement(qint64 rowId) {
        if (!statement_) {
            connection_.setConnectionString(closing_.connectionString());
            connection_.open();
            statement_.emplace(connection_, sourceQuery(connection_, true));
            reader_.emplace(*statement_, connection_, companyKey_);
        }
        statement_->reset();
        statement_->bind(1, db::Value(rowId));
        if (!statement_->step())
            throw Error(
                err::NoCurrentRecord,
                QStringLiteral("Movimento %1 non più presente nella tabella %2").arg(rowId).arg(mc::Table));
        reader_->read(row_);
        return row_.movement;
    }

private:
    const db::Connection& closing_;
    QString companyKey_;
    db::Connection connection_;
    std::optional<db::Statement> statement_;
    std::optional<SourceReader> reader_;
    SourceRow row_;
};

// A row that is not plain: its odd values reported, then stored or refused.
MovementOutcome writeGeneral(RunContext& run, AccountingMovementWriter& writer, const SourceRow& row) {
    for (const OddValue& odd : row.oddValues)
        run.reportOddValue(odd);
    if (row.failure)
        throw *row.failure;
    if (row.oddColumns.isEmpty())
        return writer.write(row.movement);
    return writer.refuse(
        row.movement,
        QStringLiteral("valori non validi in %1").arg(row.oddColumns.join(QStringLiteral(", "))));
}

} // namespace

bool giveMovementsToWriter(RunContext& run, db::Connection& closingArchive, AccountingMovementWriter& writer,
                           const QString& companyKey, const std::function<bool(qint64)>& wanted,
                           const std::function<void(qint64, MovementOutcome)>& told) {
    bool everyMovementStored = true;
    // Every movement, in the order the table holds them. The closing archive is read on
    // a thread of its own, a batch ahead of the rows being stored. A plain row comes as
    // the values the writer binds; any other is read as a movement, its odd values
    // reported here in the rows' order.
    db::Statement source(closingArchive, sourceQuery(closingArchive));
    SourceReader reader(source, closingArchive, companyKey);
    PlainMovementRow plain(source, reader.columnsOfRow());
    const bool plainRows = writer.takesPlainRows();
    AgainByRowId again(closingArchive, companyKey);
    // The closing archive is the reading thread's until the reading has ended.
    const db::HandOver lent(closingArchive.database());
    ReadAhead<CarriedRow> rows([&](CarriedRow& row) {
        do {
            if (!source.step())
                return false;
            row.rowId = source.columnInt64(0);
        } while (wanted && !wanted(row.rowId));
        row.plain = plainRows && plain.read();
        if (row.plain)
            plain.copyTo(row.values, row.texts);
        else
            reader.read(row.general);
        return true;
    });
    while (const CarriedRow* row = rows.next()) {
        run.yield();
        const auto movement = [&]() -> const AccountingMovement& {
            return again.movement(row->rowId);
        };
        const MovementOutcome outcome =
            row->plain ? writer.write(row->values, movement) : writeGeneral(run, writer, row->general);
        if (told)
            told(row->rowId, outcome);
        if (outcome != MovementOutcome::Stored)
            everyMovementStored = false;
    }
    return everyMovementStored;
}

namespace {

StepStatus carry(RunContext& run, CompanyJob& job, AccountingMovementObserver* observer) {
    db::Connection closingArchive;
    db::Connection newArchive;
    std::optional<AccountingMovementWriter> writer;
    bool everyMovementStored = true;
    try {
        run.setProgressLine(QStringLiteral("STO CREANDO I MOVIMENTI CONTABILI..."));
        // The opening stock movements leave the shared closing-archive connection open.
        if (job.closing.isOpen())
            job.closing.close();

        closingArchive.setConnectionString(job.closingConnection);
        newArchive.setConnectionString(job.newConnection);
        refuseClosingArchiveAsNew(job);
        closingArchive.open();
        newArchive.open();

        writer.emplace(run, newArchive, mc::Table, kCounterColumn, observer);
        everyMovementStored = giveMovementsToWriter(run, closingArchive, *writer, job.key);
        writer->flush();
        writer.reset();

        run.setProgressLine(QStringLiteral("RIPRISTINO MOVIMENTO CONTABILI COMPLETATI..."));
        run.tick(Control::chkCreazioneMovimContabili);
        closingArchive.close();
        newArchive.close();
    } catch (const Error&) {
        // The movements copied so far stay.
        if (writer) {
            try {
                writer->flush();
            } catch (const Error&) {
                newArchive.rollbackTrans();
            }
            writer.reset();
        }
        throw;
    }
    return everyMovementStored ? StepStatus::Ok : StepStatus::ReportedError;
}

} // namespace

StepStatus carryAccountingMovements(RunContext& run, CompanyJob& job, AccountingMovementObserver* observer) {
    try {
        return carry(run, job, observer);
    } catch (const Error& e) {
        run.reportStepError(e.number(), e.description(), kProcedure);
        return StepStatus::ReportedError;
    }
}

} // namespace rp
