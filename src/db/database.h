#pragma once

#include <QString>
#include <filesystem>
#include <memory>

struct sqlite3;

namespace rp::db {

namespace detail {
struct PendingTransaction;
}

// One open database file: the only owner of an engine handle, closed when it goes
// out of scope (a transaction still pending is rolled back). Statements, the
// connection and transactions all work through one of these. Another process's
// lock is waited for up to five seconds before a statement fails as locked. What a
// file holds never runs as code: triggers are off and the schema is not trusted; a
// file opened in any mode but Create is in the engine's defensive mode as well.
//
// Threads: a handle, and every statement prepared on it, is used by one thread at a time. It
// is opened without the engine's own locks, so two threads stepping it at once would corrupt
// it. A thread that gives a handle to another (a reading ahead stepping a statement of the
// run's connection) hands it over first and takes it back only once the other has finished
// (HandOver below); a handle may be closed or destroyed by any thread once no other uses it.
// Builds with RIAPERTURA_THREAD_CHECKS (the default without NDEBUG) check this on every use
// and throw Error(err::WrongThread) at a use by a thread the handle was not handed to.
class Database {
public:
    enum class Mode {
        ReadWrite, // an existing file, never created
        ReadOnly,  // an existing file, nothing written
        Create,    // created when missing: a file this program makes and writes itself
    };

    Database() = default;
    // Opens the file as the mode says. Error(err::CannotOpen) with the engine's reason otherwise.
    Database(const std::filesystem::path& file, Mode mode);
    // An existing archive for the run: refuses, naming it by `shownName`, a missing or empty
    // file, a folder and a file that is not an SQLite database (saying so when it is a
    // Jet/Access file). Never creates the file.
    static Database openArchive(const std::filesystem::path& file, const QString& shownName);

    ~Database();
    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    bool isOpen() const { return db_ != nullptr; }
    // Closes now; statements still alive are reset first, a pending transaction is rolled back.
    void close() noexcept;

    // Runs SQL text of one or more statements, nothing bound and nothing read back.
    void execute(const QString& sql);
    // Adds the program's text functions and collation (db/storage.h).
    void addTextFunctions();
    // The rowid of the row the last insert added.
    qint64 lastInsertRowId() const;

    // A transaction begun through begin(): error when one is already pending. The engine's
    // own transaction is begun by the first statement that writes: until then the transaction
    // holds no lock, so one that only reads, or one left pending after a failure, never keeps
    // the file locked for another connection or program.
    void begin();
    // Error when none is pending or the engine refuses the commit (the transaction then
    // stays pending).
    void commit();
    // Discards a pending transaction; nothing when there is none.
    void rollback() noexcept;
    // Takes the write lock now for the transaction begun through begin(), before its first
    // write: from then on no other connection can change the file until the transaction ends.
    // Readers keep reading; the commit waits for them to finish (up to the busy timeout).
    // Error(err::Locked) when another connection holds the write lock past the busy timeout,
    // Error(err::SqlError) when no transaction is pending or the engine's is begun already.
    void takeWriteLock();
    // Whether a transaction begun through begin() is pending (even one the engine has
    // already rolled back itself after an I/O failure: see transactionLost()).
    bool inTransaction() const;
    // Whether the engine holds a transaction open, whoever began it.
    bool engineInTransaction() const;
    // A transaction begun through begin() that the engine has rolled back on its own (an I/O
    // or full-disk failure does that): what it held is gone and nothing is left to commit.
    bool transactionLost() const;

    // The handle belongs to no thread from now on: the next one to use it takes it (see above).
    void handOver() noexcept;

private:
    friend class Statement;
    // Error(err::ObjectClosed) once closed.
    sqlite3* handle() const;

    sqlite3* db_ = nullptr;
    // Shared with the statements prepared here, which begin it in the engine (db/engine.h).
    std::shared_ptr<detail::PendingTransaction> transaction_;
};

// A handle lent to another thread for a scope: handed over when the scope begins, so that the
// other thread may take it, and handed back when it ends, once the other thread has finished
// with it (a reading ahead is waited for before its scope ends).
class HandOver {
public:
    explicit HandOver(Database& database)
        : database_(database) {
        database_.handOver();
    }
    ~HandOver() { database_.handOver(); }
    HandOver(const HandOver&) = delete;
    HandOver& operator=(const HandOver&) = delete;

private:
    Database& database_;
};

// Whether a file's first bytes name it a Jet/Access database (bytes 4..19 read "Standard Jet
// DB" or "Standard ACE DB") or an SQLite database. Never while a handle of ours is open on it.
bool looksLikeJetFile(const std::filesystem::path& file);
bool looksLikeSqliteFile(const std::filesystem::path& file);

} // namespace rp::db
