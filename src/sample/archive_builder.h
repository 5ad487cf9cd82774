#pragma once

#include "db/storage.h"
#include "db/value.h"
#include "sample/reference_schema.h"

#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace rp::db {
class Database;
class Statement;
class Transaction;
} // namespace rp::db

namespace rp::archive {

// Column name and value of one row to insert.
using Row = std::vector<std::pair<QString, db::Value>>;

// Writes archive files directly (not through the program's database layer), for
// tests, the sample installation and benchmarks. Values are stored as the
// column's declared type says (dates as ISO text, booleans as -1/0), exactly as
// the layer stores them. Errors are rp::Error.
class ArchiveBuilder {
public:
    // Creates a company archive at a host path with the reference schema, less
    // what the options omit. Missing folders are created; a file already there
    // is replaced, together with any journal beside it.
    explicit ArchiveBuilder(const std::filesystem::path& file, const SchemaOptions& options = {});
    // Opens an existing database file to add tables or rows.
    static ArchiveBuilder open(const std::filesystem::path& file);
    // Creates a database file without any table.
    static ArchiveBuilder createEmpty(const std::filesystem::path& file);

    ArchiveBuilder(ArchiveBuilder&& other) noexcept;
    ArchiveBuilder& operator=(ArchiveBuilder&&) = delete;
    ArchiveBuilder(const ArchiveBuilder&) = delete;
    ArchiveBuilder& operator=(const ArchiveBuilder&) = delete;
    // Closes the file; a transaction still open is committed.
    ~ArchiveBuilder();

    const std::filesystem::path& file() const { return file_; }

    void createTable(const TableDef& table, const SchemaOptions& options = {});
    // "T_" + name and, when asked, "C_" + name.
    void createDocumentTables(const QString& name, bool withDetail = true);
    // Any statement, for what the helpers do not cover (dropping a column, an index...).
    void execute(const QString& sql);

    // One row; columns not named take the table's defaults.
    void insert(const QString& table, const Row& row);
    // Many rows with the same columns, through one prepared statement in one transaction.
    void insertRows(const QString& table, const QStringList& columns,
                    const std::vector<std::vector<db::Value>>& rows);
    // `count` rows produced one at a time by `fill`, which receives the row index and a
    // row of columns.size() values to overwrite (it keeps the previous row's values).
    void insertGenerated(const QString& table, const QStringList& columns, qint64 count,
                         const std::function<void(qint64 index, std::vector<db::Value>& row)>& fill);
    // One CONTATORI row with every counter at `value`.
    void insertCounters(qint64 value = 0);

    // Groups the following inserts in one transaction (the bulk inserts open their own otherwise).
    void begin();
    void commit();

    // Closes the file now; nothing may be called afterwards.
    void close();

private:
    enum class Mode { CreateEmpty, OpenExisting };
    ArchiveBuilder(Mode mode, const std::filesystem::path& file);
    db::Database& database() const;
    struct PreparedInsert {
        std::unique_ptr<db::Statement> statement;
        std::vector<db::ColumnKind> kinds; // declared kind of each bound column
    };
    PreparedInsert& prepareInsert(const QString& table, const QStringList& columns);
    void bindRow(PreparedInsert& insert, const std::vector<db::Value>& values);

    std::filesystem::path file_;
    std::unique_ptr<db::Database> database_;
    std::unique_ptr<db::Transaction> transaction_; // of begin(), committed when the builder closes
    std::map<QString, PreparedInsert> inserts_;
};

// Writes a system database holding the table `system` with one row whose
// Percorso is `percorso` (Null allowed). Replaces a file already there.
void writeSystemDatabase(const std::filesystem::path& file, const db::Value& percorso);

} // namespace rp::archive
