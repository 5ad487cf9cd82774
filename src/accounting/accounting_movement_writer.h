#pragma once

#include "db/storage.h"
#include "db/value.h"

#include <QString>
#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace rp {
class Form;
namespace db {
class Connection;
class Statement;
} // namespace db

// The values of one accounting movement, as read from an archive (any may be Null).
struct AccountingMovement {
    db::Value Data_Movimento;
    db::Value Giorni_Scadenza;
    db::Value Tp_CLI_FOR;
    db::Value Cod_CLIFOR;
    db::Value Tipo_Documento;
    db::Value Num_Documento;
    db::Value ID_Generico;
    db::Value DESCRIZIONE_OPERAZIONE;
    db::Value DEPOSITO;
    db::Value Imponibile;
    db::Value Imposta;
    db::Value Totale;
    db::Value Sezione;
    db::Value ID_PArtita;
    db::Value Tipo_Mov;
    db::Value Cod_Cantiere;
    db::Value Cod_SubCantiere;
    db::Value CodAgente;
    db::Value Partita_Chiusa;
};

// What became of one movement.
enum class MovementOutcome {
    Stored,  // counter raised and row appended
    Refused, // a required value was missing: message shown, nothing touched
    Failed,  // an error after the check: message shown, a counter increment already stored stays
};

// Told what became of each movement given to a writer (the run report listens
// through the observer the run gives the step). `failure` is "Error N (description)" for a
// failed movement, empty otherwise.
class AccountingMovementObserver {
public:
    virtual void movementWritten(const QString& table, const AccountingMovement& movement,
                                 MovementOutcome outcome, const QString& failure) = 0;

protected:
    ~AccountingMovementObserver() = default;
};

// Appends accounting movements to one movements table of an archive, numbering
// each from a counter column of CONTATORI. Every failure is reported in a message
// box of its own and the writer goes on with the next movement.
//
// The statements are prepared once per writer. Movements are stored inside a
// transaction of the writer's own that is committed every few thousand movements,
// before any message is shown, by flush() and when the writer is released, so the
// outcome is the same as storing each counter increment and each row at once:
// whatever was stored before a failure stays. When the connection already has a
// transaction of its caller's, the writer works inside that one and commits nothing.
// The connection stays open while the writer lives.
class AccountingMovementWriter {
public:
    AccountingMovementWriter(Form& form, db::Connection& Connessione, const QString& NOME_FILE,
                             const QString& Nome_Progressivo, AccountingMovementObserver* observer = nullptr);
    ~AccountingMovementWriter(); // commits what is pending; never throws
    AccountingMovementWriter(const AccountingMovementWriter&) = delete;
    AccountingMovementWriter& operator=(const AccountingMovementWriter&) = delete;

    MovementOutcome write(const AccountingMovement& movement);

    // Commits what the writer has stored so far. Error when the commit fails.
    void flush();

    // Movements stored through this writer.
    long stored() const { return stored_; }

    // The identifier of a movement: year*kind*code*document type*document number.
    static QString movementIdentifier(const AccountingMovement& movement);
    // A required value is missing when, stripped of blanks, it is the empty text. Null is
    // not, nor a date.
    static bool isMissing(const db::Value& value);

private:
    MovementOutcome store(const AccountingMovement& movement);
    void report(long number, const QString& description);
    void prepareTarget();
    void prepareCounter();
    db::Value raiseCounter();
    bool counterKept() const;
    void storeKeptCounter();
    void forgetKeptCounter();
    void appendRow(const db::Value& number, const AccountingMovement& m);
    db::Statement& insertStatement(unsigned amountMask);
    void beginIfNeeded();
    void commitOwn();
    bool keepWhatIsStored();

    Form& form_;
    db::Connection& connection_;
    AccountingMovementObserver* observer_;
    QString table_;
    QString counterColumn_;

    bool targetReady_ = false;
    std::vector<std::optional<db::ColumnKind>> columnKinds_; // per row column; empty when the table lacks it
    std::unique_ptr<db::Statement> counterRead_;
    std::unique_ptr<db::Statement> counterWrite_;
    std::optional<db::ColumnKind> counterKind_;
    // The first counters row and its value, while the writer keeps the counter.
    qint64 counterRowId_ = 0;
    db::Value counterValue_;
    bool counterHeld_ = false;  // counterValue_ is what the row holds, or will at the next commit
    bool counterDirty_ = false; // counterValue_ is not stored yet

    // The text of the update stamp, formatted once for the rows that share it.
    QDate stampDay_;
    int stampSecond_ = -1;
    QString stamp_;
    // One insert per set of amount columns that are written (0 and Null leave the default).
    std::array<std::unique_ptr<db::Statement>, 8> inserts_;

    bool ownTransaction_ = false;
    int pending_ = 0; // movements since the last commit
    long stored_ = 0;
    QString failure_; // the failure of the movement being written, for the observer
};

// One movement through a writer of its own (prepares, stores, commits).
MovementOutcome GENERO_MOVIMENTO_CONTABILE(Form& form, const QString& NOME_FILE, db::Connection& Connessione,
                                           const QString& Nome_Progressivo,
                                           const AccountingMovement& movement);

} // namespace rp
