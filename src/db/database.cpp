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
    case Database::Mode::ReadOnly:
        return SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX;
    case Database::Mode::ReadWrite:
        // A handle is used by one thread at a time, so the engine takes no lock of its own around every call.
        return SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    case Database::Mode::Create:
        return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    }
    return SQLITE_OPEN_READONLY;
}

// Opens a handle; on failure closes it and returns the engine's code and text.
sqlite3* openHandle(const fs::path& file, int flags, int& rc, QString& why) {
    sqlite3* db = nullptr;
    rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        sqlite3_extended_result_codes(db, 1);
        return db;
    }
    why = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return nullptr;
}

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

Database::Database(const fs::path& file, Mode mode) {
    int rc = SQLITE_OK;
    QString why;
    db_ = openHandle(file, openFlags(mode), rc, why);
    if (!db_)
        throw Error(err::CannotOpen, why);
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
    database.db_ = openHandle(file, openFlags(Mode::ReadWrite), rc, message);
    if (database.db_) {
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
    , inTransaction_(std::exchange(other.inTransaction_, false)) {}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        inTransaction_ = std::exchange(other.inTransaction_, false);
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
}

sqlite3* Database::handle() const {
    if (!db_)
        throw Error(err::ObjectClosed, QStringLiteral("La connessione non è aperta"));
    return db_;
}

void Database::execute(const QString& sql) {
    sqlite3* db = handle();
    const QByteArray text = sql.toUtf8();
    const int rc = sqlite3_exec(db, text.constData(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throwEngineError(db, rc, {});
}

void Database::addTextFunctions() {
    registerTextFunctions(handle());
}

qint64 Database::lastInsertRowId() const {
    return sqlite3_last_insert_rowid(handle());
}

void Database::begin() {
    if (inTransaction_)
        throw Error(err::SqlError, QStringLiteral("Una transazione è già in corso"));
    execute(QStringLiteral("BEGIN"));
    inTransaction_ = true;
}

void Database::commit() {
    if (!db_ || !inTransaction_)
        throw Error(err::SqlError, QStringLiteral("Nessuna transazione in corso"));
    execute(QStringLiteral("COMMIT"));
    inTransaction_ = false;
}

void Database::rollback() noexcept {
    if (db_ && inTransaction_)
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    inTransaction_ = false;
}

bool Database::engineInTransaction() const {
    return db_ && sqlite3_get_autocommit(db_) == 0;
}

} // namespace rp::db
