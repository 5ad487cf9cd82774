#include "accounting/accounting_movement_writer.h"

#include "accounting/movement_rules.h"
#include "db/connection.h"
#include "db/transaction.h"
#include "platform/error.h"
#include "run_state/run_context.h"

namespace rp {

namespace {

const QString kProcedure = QStringLiteral("GENERO_MOVIMENTO_CONTABILE");

// Movements stored between two commits of the writer's own transaction. Each commit
// syncs the journal and the archive (a few milliseconds here, many more on a shared
// folder); a run cut short redoes the company whatever was committed.
constexpr int kCommitEvery = 100000;

QString missingValuesText(const QString& table) {
    return QStringLiteral(
               "Attenzione!!!Non è stato possibile registrare questo movimento contabile per problemi "
               "interni al programma, si prega di contattare il Gestore!\r\n\r\n"
               "DETTAGLIO ERRORE: Non si è potuto creare l'ID del Movimento Contabile (Nome File:") +
           table + QStringLiteral("), per mancanza parametri.");
}

} // namespace

AccountingMovementWriter::AccountingMovementWriter(RunContext& run, db::Connection& connection,
                                                   const QString& table, const QString& counterColumn,
                                                   AccountingMovementObserver* observer)
    : run_(run)
    , connection_(connection)
    , observer_(observer)
    , table_(table)
    , rows_(connection, table)
    , counter_(connection, counterColumn) {}

AccountingMovementWriter::~AccountingMovementWriter() {
    try {
        commitOwn();
    } catch (...) {
        dropTransaction();
    }
}

bool AccountingMovementWriter::ownsTransaction() const {
    return transaction_ && transaction_->owns();
}

// Discards what the own transaction holds, and the counter kept for it.
void AccountingMovementWriter::dropTransaction() {
    if (transaction_)
        transaction_->rollback();
    transaction_.reset();
    pending_ = 0;
    counter_.forgetKept();
}

MovementOutcome AccountingMovementWriter::write(const AccountingMovement& m) {
    failure_.clear();
    const MovementOutcome outcome = store(m);
    tellObserver(outcome, [&m]() -> const AccountingMovement& { return m; });
    return outcome;
}

bool AccountingMovementWriter::takesPlainRows() {
    try {
        rows_.prepare();
    } catch (const Error&) {
        return false; // each movement then meets the failure through the general way
    }
    return rows_.takesPlainRows();
}

MovementOutcome AccountingMovementWriter::write(std::span<const PlainMovementRow::Bound> row,
                                                const std::function<const AccountingMovement&()>& movement) {
    failure_.clear();
    // A plain row has every required value.
    const MovementOutcome outcome = storeRow([&](const db::Value& number) { rows_.append(number, row); });
    tellObserver(outcome, movement);
    return outcome;
}

MovementOutcome AccountingMovementWriter::refuse(const AccountingMovement& m, const QString& reason) {
    failure_ = reason;
    if (observer_)
        observer_->movementNotStored(table_, m, MovementOutcome::Refused, failure_);
    return MovementOutcome::Refused;
}

void AccountingMovementWriter::tellObserver(MovementOutcome outcome,
                                            const std::function<const AccountingMovement&()>& movement) {
    if (!observer_)
        return;
    if (outcome == MovementOutcome::Stored)
        observer_->movementStored(table_);
    else
        observer_->movementNotStored(table_, movement(), outcome, failure_);
}

MovementOutcome AccountingMovementWriter::store(const AccountingMovement& m) {
    if (movement_rules::lacksRequiredValue(m)) {
        // What was stored before is in the archive before the user is told.
        keepWhatIsStored();
        run_.message(missingValuesText(table_), MessageButtons::Ok, MessageIcon::Critical,
                     QStringLiteral("CONTATTARE IL GESTORE - "));
        return MovementOutcome::Refused;
    }
    return storeRow([&](const db::Value& number) { rows_.append(number, m); });
}

// Numbers the movement and appends its row with `append`.
template <typename Append> MovementOutcome AccountingMovementWriter::storeRow(Append append) {
    try {
        beginIfNeeded();
        rows_.prepare();
        counter_.prepare();
        const db::Value number = counter_.raise(counter_.keptIn(ownsTransaction()));
        // From here on the number is used up, whatever follows.
        ++pending_;
        append(number);
    } catch (const Error& e) {
        report(e.number(), e.description());
        return MovementOutcome::Failed;
    }
    ++stored_;
    if (ownsTransaction() && pending_ >= kCommitEvery && !keepWhatIsStored())
        return MovementOutcome::Failed;
    return MovementOutcome::Stored;
}

void AccountingMovementWriter::flush() {
    commitOwn();
}

void AccountingMovementWriter::report(long number, const QString& description) {
    failure_ = QStringLiteral("Error %1 (%2)").arg(QString::number(number), description);
    keepWhatIsStored();
    run_.reportStepError(number, description, kProcedure);
}

// A transaction of the writer's own unless the caller has one pending, which the
// writer then works in. What the own one holds is kept if it is left on an error.
void AccountingMovementWriter::beginIfNeeded() {
    if (ownsTransaction())
        return;
    transaction_.reset();
    transaction_ = std::make_unique<db::Transaction>(connection_, db::Transaction::OnUnwind::Commit,
                                                     db::Transaction::Begin::UnlessPending);
    pending_ = 0;
}

void AccountingMovementWriter::commitOwn() {
    if (!ownsTransaction())
        return;
    if (!connection_.isOpen()) {
        // Closing the connection discarded the transaction.
        dropTransaction();
        return;
    }
    counter_.storeKept();
    transaction_->commit();
    transaction_.reset();
    pending_ = 0;
}

// Commits what the writer has stored so far. When the engine itself dropped the
// transaction (an I/O or full-disk failure does), or the commit fails, the pending
// movements are lost: a commit failure is reported, and the answer is false.
bool AccountingMovementWriter::keepWhatIsStored() {
    if (!ownsTransaction())
        return true;
    try {
        if (connection_.isOpen() && transaction_->lost()) {
            dropTransaction();
            return true;
        }
        commitOwn();
        return true;
    } catch (const Error& e) {
        dropTransaction();
        failure_ = QStringLiteral("Error %1 (%2)").arg(QString::number(e.number()), e.description());
        run_.reportStepError(e.number(), e.description(), kProcedure);
        return false;
    }
}

MovementOutcome writeAccountingMovement(RunContext& run, const QString& table, db::Connection& connection,
                                        const QString& counterColumn, const AccountingMovement& movement) {
    AccountingMovementWriter writer(run, connection, table, counterColumn);
    const MovementOutcome outcome = writer.write(movement);
    try {
        writer.flush();
    } catch (const Error& e) {
        run.reportStepError(e.number(), e.description(), kProcedure);
        return MovementOutcome::Failed;
    }
    return outcome;
}

} // namespace rp
