#include "sample/archive_builder.h"

#include "archive/tables.h"
#include "db/statement.h"
#include "platform/error.h"

#include <QHash>
#include <sqlite3.h>

namespace fs = std::filesystem;

namespace rp::archive {

namespace {

QString shownPath(const fs::path& file) {
    return QString::fromStdString(file.string());
}

// Removes a database file and whatever journal the engine may have left beside it.
void removeDatabaseFile(const fs::path& file) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        std::error_code ec;
        fs::path p = file;
        p += suffix;
        fs::remove(p, ec);
        if (ec)
            throw Error(err::PermissionDenied, QStringLiteral("Cannot replace %1: %2")
                                                   .arg(shownPath(p), QString::fromStdString(ec.message())));
    }
}

void exec(sqlite3* db, const QString& sql) {
    db::Statement(db, sql).exec();
}

// Writes n as `digits` decimal digits with leading zeros.
void putDigits(char* out, int n, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + n % 10);
        n /= 10;
    }
}

// "yyyy-MM-dd" and "HH:mm:ss", the storage forms of dates and times; return the length.
int putDate(char* out, const QDate& d) {
    int year = 0, month = 0, day = 0;
    d.getDate(&year, &month, &day);
    putDigits(out, year, 4);
    out[4] = '-';
    putDigits(out + 5, month, 2);
    out[7] = '-';
    putDigits(out + 8, day, 2);
    return 10;
}

int putTime(char* out, const QTime& t) {
    putDigits(out, t.hour(), 2);
    out[2] = ':';
    putDigits(out + 3, t.minute(), 2);
    out[5] = ':';
    putDigits(out + 6, t.second(), 2);
    return 8;
}

void bindAscii(sqlite3_stmt* stmt, int index, const char* text, int length) {
    sqlite3_bind_text(stmt, index, text, length, SQLITE_TRANSIENT);
}

// Stores a value as the database layer does (db::bindValue), with the common
// cases done without building intermediate texts: bulk inserts spend most of
// their time here.
void bindFast(db::Statement& statement, int index, const db::Value& v, db::ColumnKind kind) {
    using K = db::ColumnKind;
    using V = db::Value::Kind;
    sqlite3_stmt* stmt = statement.handle();
    switch (v.kind()) {
    case V::Null:
        sqlite3_bind_null(stmt, index);
        return;
    case V::Text:
        if (kind == K::Text || kind == K::Any) {
            const QString& text = v.text();
            sqlite3_bind_text16(stmt, index, text.utf16(), static_cast<int>(text.size() * 2),
                                SQLITE_TRANSIENT);
            return;
        }
        break;
    case V::Integer:
        if (kind == K::Integer || kind == K::Any) {
            sqlite3_bind_int64(stmt, index, v.integer());
            return;
        }
        if (kind == K::Double) {
            sqlite3_bind_double(stmt, index, static_cast<double>(v.integer()));
            return;
        }
        break;
    case V::Double:
        if (kind == K::Double || kind == K::Any) {
            sqlite3_bind_double(stmt, index, v.real());
            return;
        }
        break;
    case V::Boolean:
        if (kind == K::Boolean || kind == K::Any) {
            sqlite3_bind_int(stmt, index, v.boolean() ? -1 : 0);
            return;
        }
        break;
    case V::DateTime:
        if (kind == K::DateTime || kind == K::Any) {
            const QDate d = v.dateTime().date();
            const QTime t = v.dateTime().time();
            if (d.isValid() && d.year() >= 1 && d.year() <= 9999) {
                char text[20];
                int n = putDate(text, d);
                if (t != QTime(0, 0)) {
                    text[n++] = ' ';
                    n += putTime(text + n, t);
                }
                bindAscii(stmt, index, text, n);
                return;
            }
        }
        break;
    case V::Time:
        if ((kind == K::Time || kind == K::Any) && v.time().isValid()) {
            char text[8];
            bindAscii(stmt, index, text, putTime(text, v.time()));
            return;
        }
        break;
    }
    statement.bind(index, v, kind);
}

} // namespace

ArchiveBuilder::ArchiveBuilder(Mode mode, const fs::path& file)
    : file_(file) {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (mode == Mode::CreateEmpty) {
        if (file.has_parent_path()) {
            std::error_code ec;
            fs::create_directories(file.parent_path(), ec);
            if (ec)
                throw Error(err::PathNotFound,
                            QStringLiteral("Cannot create the folder of %1: %2")
                                .arg(shownPath(file), QString::fromStdString(ec.message())));
        }
        removeDatabaseFile(file);
        flags |= SQLITE_OPEN_CREATE;
    }
    const int rc = sqlite3_open_v2(file.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        const QString message = QString::fromUtf8(sqlite3_errmsg(db_));
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw Error(err::CannotOpen, QStringLiteral("Cannot open %1: %2").arg(shownPath(file), message));
    }
    // Throw-away files: no syncing, the rollback journal in memory.
    exec(db_, QStringLiteral("PRAGMA synchronous=OFF"));
    exec(db_, QStringLiteral("PRAGMA journal_mode=MEMORY"));
    exec(db_, QStringLiteral("PRAGMA cache_size=-65536"));
}

ArchiveBuilder::ArchiveBuilder(const fs::path& file, const SchemaOptions& options)
    : ArchiveBuilder(Mode::CreateEmpty, file) {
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

ArchiveBuilder::ArchiveBuilder(ArchiveBuilder&& other) noexcept
    : file_(std::move(other.file_))
    , db_(other.db_)
    , inTransaction_(other.inTransaction_)
    , inserts_(std::move(other.inserts_)) {
    other.db_ = nullptr;
    other.inTransaction_ = false;
}

ArchiveBuilder::~ArchiveBuilder() {
    if (!db_)
        return;
    inserts_.clear();
    if (inTransaction_)
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db_);
}

void ArchiveBuilder::close() {
    if (!db_)
        return;
    if (inTransaction_)
        commit();
    inserts_.clear();
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

sqlite3* ArchiveBuilder::db() const {
    if (!db_)
        throw Error(err::ObjectClosed,
                    QStringLiteral("The archive %1 is already closed").arg(shownPath(file_)));
    return db_;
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
    exec(db(), sql);
}

void ArchiveBuilder::begin() {
    if (inTransaction_)
        return;
    exec(db(), QStringLiteral("BEGIN"));
    inTransaction_ = true;
}

void ArchiveBuilder::commit() {
    if (!inTransaction_)
        return;
    exec(db(), QStringLiteral("COMMIT"));
    inTransaction_ = false;
}

ArchiveBuilder::PreparedInsert& ArchiveBuilder::prepareInsert(const QString& table,
                                                              const QStringList& columns) {
    const QString key =
        table.toCaseFolded() + QLatin1Char('\n') + columns.join(QLatin1Char('\n')).toCaseFolded();
    auto found = inserts_.find(key);
    if (found != inserts_.end())
        return found->second;

    // Declared types decide how each value is stored.
    QHash<QString, db::ColumnKind> declared;
    {
        db::Statement info(db(), QStringLiteral("SELECT name, type FROM pragma_table_info(?1)"));
        info.bind(1, db::Value(table));
        while (info.step())
            declared.insert(info.columnText(0).toCaseFolded(), db::columnKindOf(info.columnText(1)));
    }
    if (declared.isEmpty())
        throw Error(err::TableNotFound,
                    QStringLiteral("The archive %1 has no table %2").arg(shownPath(file_), table));

    PreparedInsert insert;
    QStringList names;
    QStringList marks;
    for (const QString& column : columns) {
        const auto kind = declared.constFind(column.toCaseFolded());
        if (kind == declared.constEnd())
            throw Error(err::ItemNotFound,
                        QStringLiteral("The table %1 has no column %2").arg(table, column));
        insert.kinds.push_back(*kind);
        names << db::quoteIdentifier(column);
        marks << QStringLiteral("?");
    }
    const QString sql = columns.isEmpty()
                            ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(db::quoteIdentifier(table))
                            : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                  .arg(db::quoteIdentifier(table), names.join(QLatin1Char(',')),
                                       marks.join(QLatin1Char(',')));
    insert.statement = std::make_unique<db::Statement>(db(), sql);
    return inserts_.emplace(key, std::move(insert)).first->second;
}

void ArchiveBuilder::bindRow(PreparedInsert& insert, const std::vector<db::Value>& values) {
    for (size_t i = 0; i < values.size(); ++i)
        bindFast(*insert.statement, static_cast<int>(i) + 1, values[i], insert.kinds[i]);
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
    const bool own = !inTransaction_;
    begin();
    try {
        std::vector<db::Value> row(static_cast<size_t>(columns.size()));
        for (qint64 i = 0; i < count; ++i) {
            fill(i, row);
            if (row.size() != static_cast<size_t>(columns.size()))
                throw Error(err::SqlError, QStringLiteral("Row %1 of %2 does not have %3 values")
                                               .arg(i)
                                               .arg(table)
                                               .arg(columns.size()));
            bindRow(insert, row);
        }
    } catch (...) {
        if (own) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            inTransaction_ = false;
        }
        throw;
    }
    if (own)
        commit();
}

void ArchiveBuilder::insertCounters(qint64 value) {
    Row row;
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
