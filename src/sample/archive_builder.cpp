/*
 * Creates or opens one SQLite file and fills it through cached INSERT statements. Rows go from
 * insert() or insertGenerated() to prepareInsert(), which looks up how the table declares the
 * named columns, and then to bindRow(), which binds each value by that kind and runs the
 * statement. Everything shares one connection and at most one transaction, so begin() has to come
 * before the rows it should group. Statements and transaction are let go before the connection, in
 * close() and in the destructor alike.
 */
#include "sample/archive_builder.h"

#include "archive/tables.h"
#include "db/database.h"
#include "db/statement.h"
#include "db/transaction.h"
#include "platform/error.h"
#include "platform/host_path_text.h"
#include "platform/system_error_text.h"

#include <QHash>

namespace fs = std::filesystem;

namespace rp::archive {

namespace {

QString shownPath(const fs::path& file) {
    return hostPathText(file);
}

// Removes a database file and whatever journal the engine may have left beside it.
void removeDatabaseFile(const fs::path& file) {
    // An absent file is no error: fs::remove returns false and leaves ec clear. The suffix is
    // appended to the name itself, so a.db gives a.db-wal. A leftover journal has to go too,
    // because SQLite could replay it into the new file of the same name.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        std::error_code ec;
        fs::path p = file;
        p += suffix;
        fs::remove(p, ec);
        if (ec)
            throw Error(
                err::PermissionDenied,
                QStringLiteral("Impossibile sostituire %1: %2").arg(shownPath(p), systemErrorText(ec)));
    }
}

} // namespace

ArchiveBuilder::ArchiveBuilder(Mode mode, const fs::path& file)
    : file_(file) {
    if (mode == Mode::CreateEmpty) {
        // A bare file name has no parent path, so there is no folder to create.
        if (file.has_parent_path()) {
            std::error_code ec;
            fs::create_directories(file.parent_path(), ec);
            if (ec)
                throw Error(err::PathNotFound, QStringLiteral("Impossibile creare la cartella di %1: %2")
                                                   .arg(shownPath(file), systemErrorText(ec)));
        }
        removeDatabaseFile(file);
    }
    try {
        database_ = std::make_unique<db::Database>(
            file, mode == Mode::CreateEmpty ? db::Database::Mode::Create : db::Database::Mode::ReadWrite);
    } catch (const Error& e) {
        throw Error(err::CannotOpen,
                    QStringLiteral("Impossibile aprire %1: %2").arg(shownPath(file), e.description()));
    }
    // Throw-away files: no syncing, the rollback journal in memory.
    database_->execute(
        QStringLiteral("PRAGMA synchronous=OFF; PRAGMA journal_mode=MEMORY; PRAGMA cache_size=-65536"));
}

ArchiveBuilder::ArchiveBuilder(const fs::path& file, const SchemaOptions& options)
    : ArchiveBuilder(Mode::CreateEmpty, file) {
    // One transaction around the DDL spares a commit per table. If a statement throws, the
    // destructor still runs, because the delegated constructor has already finished.
    begin();
    for (const QString& sql : companyArchiveDdl(options))
        execute(sql);
    commit();
}

ArchiveBuilder ArchiveBuilder::open(const fs::path& file) {
    return ArchiveBuilder(Mode::OpenExisting, file);
}

ArchiveBuilder ArchiveBuilder::createEmpty(const fs::path& file) {
    return ArchiveBuilder(Mode::CreateEmpty, file);
}

// Defaulted here, where the types behind the unique_ptrs are complete; the header only
// forward-declares them. The Database keeps its heap address when the builder moves.
ArchiveBuilder::ArchiveBuilder(ArchiveBuilder&& other) noexcept = default;

ArchiveBuilder::~ArchiveBuilder() {
    inserts_.clear();
    transaction_.reset(); // commits what was inserted
}

void ArchiveBuilder::close() {
    if (!database_)
        return;
    // Committing first lets a failure throw while the database is still open. A second close()
    // returns above.
    commit();
    inserts_.clear();
    database_.reset();
}

db::Database& ArchiveBuilder::database() const {
    if (!database_)
        throw Error(err::ObjectClosed, QStringLiteral("L'archivio %1 è già chiuso").arg(shownPath(file_)));
    return *database_;
}

void ArchiveBuilder::createTable(const TableDef& table, const SchemaOptions& options) {
    execute(createTableSql(table, options));
}

void ArchiveBuilder::createDocumentTables(const QString& name, bool withDetail) {
    createTable(documentHeaderTable(name));
    if (withDetail)
        createTable(documentDetailTable(name));
}

void ArchiveBuilder::execute(const QString& sql) {
    db::Statement(database(), sql).exec();
}

void ArchiveBuilder::begin() {
    // Transactions do not nest: a begin() while one is open changes nothing, and the first
    // commit() ends it.
    if (!transaction_)
        transaction_ = std::make_unique<db::Transaction>(database(), db::Transaction::OnUnwind::Commit);
}

void ArchiveBuilder::commit() {
    if (!transaction_)
        return;
    transaction_->commit();
    transaction_.reset();
}

ArchiveBuilder::PreparedInsert& ArchiveBuilder::prepareInsert(const QString& table,
                                                              const QStringList& columns) {
    // The key ignores letter case but not column order: the same columns in another order get a
    // statement of their own, since values are bound by position.
    const QString key =
        table.toCaseFolded() + QLatin1Char('\n') + columns.join(QLatin1Char('\n')).toCaseFolded();
    auto found = inserts_.find(key);
    if (found != inserts_.end())
        return found->second;

    // Declared types decide how each value is stored.
    QHash<QString, db::ColumnKind> declared;
    {
        db::Statement info(database(), QStringLiteral("SELECT name, type FROM pragma_table_info(?1)"));
        info.bind(1, db::Value(table));
        while (info.step())
            declared.insert(info.columnText(0).toCaseFolded(), db::columnKindOf(info.columnText(1)));
    }
    // SQLite returns no rows, not an error, for the columns of an unknown table, so an empty
    // result means the table is missing.
    if (declared.isEmpty())
        throw Error(err::TableNotFound,
                    QStringLiteral("L'archivio %1 non ha la tabella %2").arg(shownPath(file_), table));

    PreparedInsert insert;
    QStringList names;
    QStringList marks;
    for (const QString& column : columns) {
        const auto kind = declared.constFind(column.toCaseFolded());
        if (kind == declared.constEnd())
            throw Error(err::ItemNotFound,
                        QStringLiteral("La tabella %1 non ha la colonna %2").arg(table, column));
        insert.kinds.push_back(*kind);
        names << db::quoteIdentifier(column);
        marks << QStringLiteral("?");
    }
    // An empty column list needs its own form, because SQLite does not accept empty parentheses
    // here.
    const QString sql = columns.isEmpty()
                            ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(db::quoteIdentifier(table))
                            : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                  .arg(db::quoteIdentifier(table), names.join(QLatin1Char(',')),
                                       marks.join(QLatin1Char(',')));
    insert.statement = std::make_unique<db::Statement>(database(), sql);
    // Only a fully prepared insert is cached, so a failed lookup leaves nothing behind. Map
    // entries do not move, so the returned reference survives later additions.
    return inserts_.emplace(key, std::move(insert)).first->second;
}

void ArchiveBuilder::bindRow(PreparedInsert& insert, const std::vector<db::Value>& values) {
    // SQLite numbers parameters from 1, the vectors from 0. There must be no more values than
    // kinds.
    for (size_t i = 0; i < values.size(); ++i)
        insert.statement->bind(static_cast<int>(i) + 1, values[i], insert.kinds[i]);
    insert.statement->exec();
}

void ArchiveBuilder::insert(const QString& table, const Row& row) {
    QStringList columns;
    std::vector<db::Value> values;
    for (const auto& [column, value] : row) {
        columns << column;
        values.push_back(value);
    }
    bindRow(prepareInsert(table, columns), values);
}

void ArchiveBuilder::insertRows(const QString& table, const QStringList& columns,
                                const std::vector<std::vector<db::Value>>& rows) {
    insertGenerated(
        table, columns, static_cast<qint64>(rows.size()),
        [&rows](qint64 index, std::vector<db::Value>& row) { row = rows[static_cast<size_t>(index)]; });
}

void ArchiveBuilder::insertGenerated(const QString& table, const QStringList& columns, qint64 count,
                                     const std::function<void(qint64, std::vector<db::Value>&)>& fill) {
    PreparedInsert& insert = prepareInsert(table, columns);
    // Only a transaction opened here is committed or rolled back here. Inside a caller's begin(),
    // a failure leaves the earlier rows in that transaction for the caller to decide on.
    const bool own = !transaction_;
    begin();
    try {
        std::vector<db::Value> row(static_cast<size_t>(columns.size()));
        for (qint64 i = 0; i < count; ++i) {
            fill(i, row);
            // The callback may resize the row, and insertRows() replaces it whole, so the length
            // is checked for each row before binding.
            if (row.size() != static_cast<size_t>(columns.size()))
                throw Error(err::SqlError, QStringLiteral("La riga %1 di %2 non ha %3 valori")
                                               .arg(i)
                                               .arg(table)
                                               .arg(columns.size()));
            bindRow(insert, row);
        }
    } catch (...) {
        if (own) {
            transaction_->rollback();
            transaction_.reset();
        }
        throw;
    }
    if (own)
        commit();
}

void ArchiveBuilder::insertCounters(qint64 value) {
    Row row;
    // Columns outside this list, such as Anno_Esercizio in the reference schema, keep their
    // defaults.
    for (const QString& name : tables::contatori::resetCounters())
        row.emplace_back(name, db::Value(value));
    insert(tables::contatori::Table, row);
}

void writeSystemDatabase(const fs::path& file, const db::Value& percorso) {
    ArchiveBuilder builder = ArchiveBuilder::createEmpty(file);
    builder.createTable(systemTable());
    builder.insert(tables::system_db::Table, {{tables::system_db::Percorso, percorso}});
    builder.close();
}

} // namespace rp::archive
