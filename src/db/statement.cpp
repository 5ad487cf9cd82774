/*
 * Compiles SQL into one engine statement, binds values to it, steps it row by row and reads the
 * columns of the current row. A run goes bind, step until it returns false, then reset before the
 * next bind. The statement shares its database's pending-transaction record, which carries both
 * the thread check and the delayed start of the engine's transaction. Result codes that report a
 * failure go to throwEngineError, which picks the program's error number and puts the engine's
 * message into Italian.
 */
#include "db/statement.h"

#include "db/connection.h"
#include "db/database.h"
#include "db/engine.h"
#include "platform/error.h"

namespace rp::db {

namespace {

// The engine's message in Italian: the common ones in words of their own, the rest
// quoted as the engine gives them.
QString italianMessage(const QString& message) {
    struct Known {
        const char* prefix;
        const char* text; // %1: what follows the prefix
    };
    static const Known known[] = {
        {"no such table: ", "tabella inesistente: %1"},
        {"no such column: ", "colonna inesistente: %1"},
        {"database is locked", "archivio bloccato da un'altra connessione%1"},
        {"database table is locked", "tabella bloccata da un'altra connessione%1"},
        {"disk I/O error", "errore di lettura o scrittura sul disco%1"},
        {"database or disk is full", "archivio o disco pieno%1"},
        {"file is not a database", "il file non è un archivio%1"},
        {"database disk image is malformed", "archivio danneggiato%1"},
        {"attempt to write a readonly database", "archivio in sola lettura%1"},
        {"unable to open database file", "impossibile aprire il file dell'archivio%1"},
        {"UNIQUE constraint failed: ", "valore duplicato in una colonna unica: %1"},
        {"NOT NULL constraint failed: ", "valore obbligatorio mancante: %1"},
        {"CHECK constraint failed: ", "valore non ammesso dal vincolo: %1"},
        {"datatype mismatch", "tipo di dato non corrispondente%1"},
        {"interrupted", "operazione interrotta%1"},
        {"out of memory", "memoria esaurita%1"},
    };
    // The match is on the start of the message and what follows fills %1: "no such table: clienti"
    // gives "tabella inesistente: clienti". Entries without a colon usually leave %1 empty.
    for (const Known& k : known) {
        const QLatin1String prefix(k.prefix);
        if (message.startsWith(prefix))
            return QString::fromUtf8(k.text).arg(message.mid(prefix.size()));
    }
    // "table T has no column named C"
    static const QLatin1String hasNo(" has no column named ");
    // "table " is 6 characters long, so in "table clienti has no column named eta" the marker is
    // found at 13, mid(6, 7) gives "clienti" and the rest gives "eta".
    const qsizetype at = message.indexOf(hasNo);
    if (message.startsWith(QLatin1String("table ")) && at > 0)
        return QStringLiteral("la tabella %1 non ha la colonna %2")
            .arg(message.mid(6, at - 6), message.mid(at + hasNo.size()));
    return QStringLiteral("errore dell'archivio: %1").arg(message);
}

} // namespace

void throwEngineError(sqlite3* db, int code, const QString& what) {
    // Without a handle there is no last error to ask for, so the text comes from the code alone.
    const QString message =
        db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(code));
    const QString shown = italianMessage(message);
    // step() passes the engine's own message as `what`; the comparison keeps it from appearing
    // twice, once in English and once translated.
    const QString description =
        what.isEmpty() || what == message ? shown : what + QStringLiteral(": ") + shown;
    // The low byte is the primary result code; extended codes add detail above it.
    // SQLITE_IOERR_READ, 266, is 256 + 10 and so is handled as SQLITE_IOERR, 10.
    switch (code & 0xff) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_CANTOPEN: {
        // The storage itself failed: say on which file, so the administrator knows where to look.
        const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
        // The name is empty for an in-memory or temporary database, and nothing is added then or
        // when the description already holds it.
        const QString located = file && *file && !description.contains(QString::fromUtf8(file))
                                    ? description + QStringLiteral(" (file %1)").arg(QString::fromUtf8(file))
                                    : description;
        if ((code & 0xff) == SQLITE_NOTADB || (code & 0xff) == SQLITE_CANTOPEN)
            throw Error(err::CannotOpen, located);
        throw Error(err::StorageFailure, located);
    }
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        throw Error(err::Locked, description + QStringLiteral(" (archivio in uso da un altro programma)"));
    case SQLITE_READONLY:
    case SQLITE_PERM:
        throw Error(err::ReadOnly, description);
    case SQLITE_CONSTRAINT:
        throw Error(err::DuplicateOrRequired, description);
    default:
        break;
    }
    // A missing table or column comes under the general SQLITE_ERROR code, so only the text tells
    // them apart. The test reads the engine's English message, not the translated description.
    if (message.startsWith(QLatin1String("no such table")))
        throw Error(err::TableNotFound, description);
    if (message.startsWith(QLatin1String("no such column")) ||
        message.contains(QLatin1String("has no column named")))
        throw Error(err::ItemNotFound, description);
    throw Error(err::SqlError, description);
}

Statement::Statement(const Database& database, const QString& sql)
    : db_(database.handle())
    , transaction_(database.transaction_) {
    // The length is in bytes, two for each UTF-16 unit: 10 units give 20. The null tail pointer
    // means that only the first statement in the text is compiled and anything after it is
    // ignored. On failure the engine leaves stmt_ null, so throwing here leaks nothing.
    const int rc = sqlite3_prepare16_v2(db_, sql.utf16(), static_cast<int>(sql.size() * 2), &stmt_, nullptr);
    if (rc != SQLITE_OK)
        throwEngineError(db_, rc, {});
}

Statement::Statement(const Connection& connection, const QString& sql)
    : Statement(connection.database(), sql) {}

Statement::~Statement() {
    // Finalizing null does nothing, which is what a moved-from statement relies on.
    sqlite3_finalize(stmt_);
}

// The source loses both its statement and its share of the transaction record, so afterwards it
// may be destroyed but not bound, stepped or reset.
Statement::Statement(Statement&& other) noexcept
    : db_(other.db_)
    , transaction_(std::move(other.transaction_))
    , stmt_(other.stmt_)
    , kinds_(std::move(other.kinds_)) {
    other.stmt_ = nullptr;
}

void Statement::bind(int index, const Value& v, ColumnKind kind) {
    transaction_->owner.check();
    bindValue(stmt_, index, v, kind);
}

void Statement::bindBytes(int index, QByteArrayView bytes) {
    // A zero-length blob is still a blob, not a Null: the pointer must not be null.
    static const char kEmpty = 0;
    // SQLITE_TRANSIENT makes the engine copy the bytes before returning, so the caller's buffer
    // may go at once.
    const int rc = sqlite3_bind_blob64(stmt_, index, bytes.isEmpty() ? &kEmpty : bytes.data(),
                                       static_cast<sqlite3_uint64>(bytes.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        throwEngineError(db_, rc, {});
}

// SQLITE_STATIC means no copy is made: the caller keeps the text alive and unchanged until the
// parameter is bound again or cleared, or the statement is destroyed.
void Statement::bindTextInPlace(int index, std::string_view utf8) {
    // Empty text is still text, not a Null: the pointer must not be null.
    const int rc = sqlite3_bind_text64(stmt_, index, utf8.empty() ? "" : utf8.data(),
                                       static_cast<sqlite3_uint64>(utf8.size()), SQLITE_STATIC, SQLITE_UTF8);
    if (rc != SQLITE_OK)
        throwEngineError(db_, rc, {});
}

// Engine parameters count from 1, so values[0] goes to parameter 1. Parameters beyond the end of
// the list keep what they had.
void Statement::bindAll(const std::vector<Value>& values) {
    for (size_t i = 0; i < values.size(); ++i)
        bind(static_cast<int>(i) + 1, values[i]);
}

// Returns true with a row ready to read and false at the end. The busy test is true between the
// first row and the end or a reset, so later steps of the same run skip the transaction start.
bool Statement::step() {
    transaction_->owner.check();
    // A statement that writes, about to start: a pending transaction of its database is begun now.
    if (!sqlite3_stmt_busy(stmt_))
        detail::beginBeforeWrite(*transaction_, stmt_);
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Leave the statement reusable; the error text is read before the reset.
    const QString message = QString::fromUtf8(sqlite3_errmsg(db_));
    sqlite3_reset(stmt_);
    throwEngineError(db_, rc, message);
}

// Rows produced are discarded. The count is that of the connection's latest completed INSERT,
// UPDATE or DELETE, so it means nothing after a statement of another sort. Bindings survive,
// unlike after reset().
int Statement::exec() {
    while (step()) {
    }
    const int changed = sqlite3_changes(db_);
    sqlite3_reset(stmt_);
    return changed;
}

void Statement::reset() {
    transaction_->owner.check();
    sqlite3_reset(stmt_);
    // The engine's reset keeps bound values; clearing them makes parameters not bound again Null
    // in the next run.
    sqlite3_clear_bindings(stmt_);
}

int Statement::columnCount() const {
    return sqlite3_column_count(stmt_);
}

QString Statement::columnName(int i) const {
    return QString::fromUtf8(sqlite3_column_name(stmt_, i));
}

// Declared kinds are worked out for all columns at the first call and kept, so reading many rows
// parses the declarations once. A column that is an expression, such as count(*), has no declared
// type and becomes Any. An index out of range throws from at().
ColumnKind Statement::columnKind(int i) const {
    if (kinds_.empty()) {
        const int n = columnCount();
        kinds_.reserve(static_cast<size_t>(n));
        for (int c = 0; c < n; ++c) {
            const char* decl = sqlite3_column_decltype(stmt_, c);
            kinds_.push_back(decl ? columnKindOf(QString::fromUtf8(decl)) : ColumnKind::Any);
        }
    }
    return kinds_.at(static_cast<size_t>(i));
}

Value Statement::column(int i) const {
    return readColumn(stmt_, i, columnKind(i));
}
// Takes the caller's kind and leaves the cached declarations alone.
Value Statement::column(int i, ColumnKind kind) const {
    return readColumn(stmt_, i, kind);
}
// Ask before reading the same column as another type: after the engine converts a value, the type
// it reports is undefined.
Statement::Stored Statement::stored(int i) const {
    switch (sqlite3_column_type(stmt_, i)) {
    case SQLITE_INTEGER:
        return Stored::Integer;
    case SQLITE_FLOAT:
        return Stored::Double;
    case SQLITE_TEXT:
        return Stored::Text;
    case SQLITE_BLOB:
        return Stored::Blob;
    default:
        return Stored::Null;
    }
}

bool Statement::isNull(int i) const {
    return sqlite3_column_type(stmt_, i) == SQLITE_NULL;
}
// A Null reads as 0 here and in columnInt64; isNull() tells it from a stored zero.
double Statement::columnDouble(int i) const {
    return sqlite3_column_double(stmt_, i);
}
qint64 Statement::columnInt64(int i) const {
    return sqlite3_column_int64(stmt_, i);
}

// The text is fetched before its size because fetching may convert the value to UTF-8, and the
// size must be that of the converted form.
QString Statement::columnText(int i) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    return QString::fromUtf8(p, sqlite3_column_bytes(stmt_, i));
}

// The view points into the engine's memory and holds only until the next step, reset or conversion
// of this column, or the statement's end. Null gives an empty view.
std::string_view Statement::storedBytes(int i) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, i)))
             : std::string_view("");
}

// Copies the bytes, so the result outlives the row. Null and a zero-length blob both come back
// empty.
QByteArray Statement::columnBytes(int i) const {
    const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, i));
    return QByteArray(p, sqlite3_column_bytes(stmt_, i));
}

} // namespace rp::db
