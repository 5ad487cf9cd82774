#include "db/database.h"

#include "db/engine.h"
#include "platform/error.h"

#include <fstream>
#include <utility>

namespace fs = std::filesystem;

namespace rp::db {

namespace {

// The engine's memory statistics take a lock on every allocation; nothing reads
// them. Set before the engine is first used (it refuses the setting afterwards).
[[maybe_unused]] const bool kNoMemoryStatistics = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;

constexpr int kBusyTimeoutMs = 5000;

int openFlags(Database::Mode mode) {
    switch (mode) {
    // A handle is used by one thread at a time (database.h), so the engine takes no lock of its
    // own around every call.
    case Database::Mode::ReadOnly:
        return SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
    case Database::Mode::ReadWrite:
        return SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    case Database::Mode::Create:
        return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    }
    return SQLITE_OPEN_READONLY;
}

// What a file holds never runs as code on a handle: its triggers are off and the functions
// its schema may call are limited to innocuous ones. A file that comes from outside (any but
// one this program creates) is opened in the defensive mode too, which keeps any statement
// from corrupting it on purpose (editing the schema's text, writing without a journal).
void applySafeguards(sqlite3* db, Database::Mode mode) {
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    if (mode != Database::Mode::Create)
        sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
}

// Opens a handle; on failure closes it and returns the engine's code and text.
sqlite3* openHandle(const fs::path& file, Database::Mode mode, int& rc, QString& why) {
    sqlite3* db = nullptr;
    rc = sqlite3_open_v2(file.c_str(), &db, openFlags(mode), nullptr);
    if (rc == SQLITE_OK) {
        applySafeguards(db, mode);
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        sqlite3_extended_result_codes(db, 1);
        return db;
    }
    why = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return nullptr;
}

// A statement, finalised when it goes out of scope.
struct PreparedStatement {
    sqlite3_stmt* stmt = nullptr;
    ~PreparedStatement() { sqlite3_finalize(stmt); }
};

} // namespace

bool looksLikeJetFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    char header[20] = {};
    in.read(header, sizeof header);
    const std::string text(header + 4, 15);
    return text == "Standard Jet DB" || text == "Standard ACE DB";
}

bool looksLikeSqliteFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    char header[16] = {};
    in.read(header, sizeof header);
    return in.gcount() == sizeof header &&
           std::string(header, sizeof header) == std::string("SQLite format 3", 16);
}

void detail::beginBeforeWrite(PendingTransaction& transaction, sqlite3_stmt* stmt) {
    if (!transaction.pending || transaction.inEngine || sqlite3_stmt_readonly(stmt) ||
        sqlite3_get_autocommit(transaction.db) == 0)
        return;
    const int rc = sqlite3_exec(transaction.db, "BEGIN", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throwEngineError(transaction.db, rc, QStringLiteral("BEGIN"));
    transaction.inEngine = true;
}

Database::Database(const fs::path& file, Mode mode) {
    int rc = SQLITE_OK;
    QString why;
    db_ = openHandle(file, mode, rc, why);
    if (!db_)
        throw Error(err::CannotOpen, why);
    transaction_ = std::make_shared<detail::PendingTransaction>();
    transaction_->db = db_;
}

Database Database::openArchive(const fs::path& file, const QString& shownName) {
    std::error_code ec;
    const auto status = fs::status(file, ec);
    if (!fs::exists(status))
        throw Error(err::CannotOpen, QStringLiteral("Impossibile trovare il file '%1'").arg(shownName));
    if (fs::is_directory(status))
        throw Error(err::CannotOpen, QStringLiteral("'%1' è una cartella, non un archivio").arg(shownName));
    if (fs::file_size(file, ec) == 0)
        throw Error(err::CannotOpen,
                    QStringLiteral("Il file '%1' è vuoto: non è un archivio del programma").arg(shownName));

    int rc = SQLITE_OK;
    QString message;
    Database database;
    database.db_ = openHandle(file, Mode::ReadWrite, rc, message);
    if (database.db_) {
        database.transaction_ = std::make_shared<detail::PendingTransaction>();
        database.transaction_->db = database.db_;
        // The first read of the schema tells a database from anything else.
        rc = sqlite3_exec(database.db_, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK)
            return database;
        message = QString::fromUtf8(sqlite3_errmsg(database.db_));
        database.close();
    }

    const int primary = rc & 0xff;
    if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT) {
        // Only now, with the engine's handle closed, are the file's bytes read.
        if (looksLikeJetFile(file))
            throw Error(err::CannotOpen,
                        QStringLiteral("Il file '%1' è un archivio Jet/Access: va convertito in un archivio "
                                       "SQLite prima della riapertura")
                            .arg(shownName));
        throw Error(
            err::CannotOpen,
            QStringLiteral("Il file '%1' non è un archivio del programma o è danneggiato").arg(shownName));
    }
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        throw Error(err::Locked,
                    QStringLiteral("Il file '%1' è bloccato da un altro programma; chiuderlo e riprovare")
                        .arg(shownName));
    throw Error(err::CannotOpen,
                QStringLiteral("Impossibile aprire il file '%1': %2").arg(shownName, message));
}

Database::~Database() {
    close();
}

Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr))
    , transaction_(std::move(other.transaction_)) {}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        transaction_ = std::move(other.transaction_);
    }
    return *this;
}

void Database::close() noexcept {
    if (!db_)
        return;
    // Statements still held elsewhere are reset so that none keeps a lock on the file;
    // they are finalised by their owners, and the handle closes once they are.
    for (sqlite3_stmt* s = sqlite3_next_stmt(db_, nullptr); s; s = sqlite3_next_stmt(db_, s))
        sqlite3_reset(s);
    rollback();
    sqlite3_close_v2(db_);
    db_ = nullptr;
    transaction_->db = nullptr;
}

sqlite3* Database::handle() const {
    if (!db_)
        throw Error(err::ObjectClosed, QStringLiteral("La connessione non è aperta"));
    transaction_->owner.check();
    return db_;
}

void Database::handOver() noexcept {
    if (transaction_)
        transaction_->owner.handOver();
}

void Database::takeWriteLock() {
    sqlite3* db = handle();
    if (!transaction_->pending || transaction_->inEngine || sqlite3_get_autocommit(db) == 0)
        throw Error(err::SqlError, QStringLiteral("Nessuna transazione in attesa della sua prima scrittura"));
    const int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throwEngineError(db, rc, QStringLiteral("BEGIN IMMEDIATE"));
    transaction_->inEngine = true;
}

// Statement by statement, so that the first one that writes begins a pending transaction.
void Database::execute(const QString& sql) {
    sqlite3* db = handle();
    const QByteArray text = sql.toUtf8();
    const char* rest = text.constData();
    while (*rest != '\0') {
        PreparedStatement s;
        int rc = sqlite3_prepare_v2(db, rest, -1, &s.stmt, &rest);
        if (rc != SQLITE_OK)
            throwEngineError(db, rc, {});
        if (!s.stmt)
            continue; // blanks or a comment
        detail::beginBeforeWrite(*transaction_, s.stmt);
        while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) {
            const QString message = QString::fromUtf8(sqlite3_errmsg(db));
            throwEngineError(db, rc, message);
        }
    }
}

void Database::addTextFunctions() {
    registerTextFunctions(handle());
}

qint64 Database::lastInsertRowId() const {
    return sqlite3_last_insert_rowid(handle());
}

void Database::begin() {
    handle();
    if (transaction_->pending)
        throw Error(err::SqlError, QStringLiteral("Una transazione è già in corso"));
    transaction_->pending = true;
    transaction_->inEngine = false;
}

void Database::commit() {
    if (!db_ || !transaction_->pending)
        throw Error(err::SqlError, QStringLiteral("Nessuna transazione in corso"));
    if (transaction_->inEngine)
        execute(QStringLiteral("COMMIT"));
    transaction_->pending = false;
    transaction_->inEngine = false;
}

void Database::rollback() noexcept {
    if (!db_)
        return;
    if (transaction_->pending && transaction_->inEngine)
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    transaction_->pending = false;
    transaction_->inEngine = false;
}

bool Database::inTransaction() const {
    return db_ && transaction_->pending;
}

bool Database::engineInTransaction() const {
    return db_ && sqlite3_get_autocommit(db_) == 0;
}

bool Database::transactionLost() const {
    return inTransaction() && transaction_->inEngine && !engineInTransaction();
}

} // namespace rp::db
