#pragma once

#include "db/storage.h"
#include "db/value.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace rp::db {

class Connection;
class Database;
class Statement;
namespace detail {
struct Session;
}

// Field changes waiting for update(), kept sorted by column. A flat vector that
// keeps its capacity from row to row: appending many rows allocates nothing.
class PendingChanges {
public:
    using Entry = std::pair<int, Value>;
    const Value* find(int column) const;
    Value& operator[](int column);
    void clear() { entries_.clear(); }
    bool empty() const { return entries_.empty(); }
    size_t size() const { return entries_.size(); }
    std::vector<Entry>::iterator begin() { return entries_.begin(); }
    std::vector<Entry>::iterator end() { return entries_.end(); }
    std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
    std::vector<Entry>::const_iterator end() const { return entries_.end(); }

private:
    std::vector<Entry> entries_;
};

enum class CursorType { ForwardOnly, Keyset, Dynamic, Static };
enum class LockType { ReadOnly, Pessimistic, Optimistic, BatchOptimistic };

// A cursor over a query or a table, with the operations the steps use: end test,
// move first/next, record count, find, field read and write by name (any letter
// case), add new and update. It is lazy: opening reads nothing, rows are fetched
// as the cursor moves, and a table opened only to append rows is never read.
// Updates and new rows are stored at once by row id.
class Recordset {
public:
    static constexpr int StateClosed = 0;
    static constexpr int StateOpen = 1;

    Recordset();
    ~Recordset();
    Recordset(const Recordset&) = delete;
    Recordset& operator=(const Recordset&) = delete;

    // A query in the engine's dialect; values bound in order. Read-only.
    void open(const QString& sql, Connection& connection, CursorType cursor, LockType lock,
              const std::vector<Value>& params = {});
    // A whole table by name, in its stored order; updatable unless the lock is read-only.
    void openTable(const QString& table, Connection& connection, CursorType cursor, LockType lock);
    // Some columns of a table, in its stored order; updatable like openTable.
    void openColumns(const QString& table, const QStringList& columns, Connection& connection,
                     CursorType cursor, LockType lock);

    int state() const;
    bool isOpen() const { return state() == StateOpen; }
    // Error(err::ObjectClosed) when not open. Pending changes are dropped.
    void close();

    bool eof();
    void moveFirst();
    // Error(err::NoCurrentRecord) when already past the end.
    void moveNext();
    // Rows of the result; -1 for a forward-only cursor.
    long recordCount();

    // Searches from the first row forward for the first row whose column equals
    // the value (text without regard to case); leaves eof() true when none does.
    // Repeated finds on one recordset cost O(1) each.
    void find(const QString& column, const Value& value);

    int fieldCount() const;
    QString fieldName(int i) const;
    bool hasField(const QString& name) const;
    // Error(err::ItemNotFound) for an unknown name, Error(err::NoCurrentRecord) past the end.
    Value field(const QString& name);
    void setField(const QString& name, const Value& v);
    void addNew();
    void update();

private:
    struct Column {
        QString name;
        ColumnKind kind;
    };

    void openImpl(Connection& connection, CursorType cursor, LockType lock);
    void requireOpen() const;
    void requireUpdatable() const;
    Database& database() const;
    void startStream(std::optional<qint64> afterRowId);
    void fetch();
    void loadTableColumns();
    int columnIndex(const QString& name) const;
    void loadRow(qint64 rowId);
    Statement& cachedStatement(const QString& sql);
    Statement& writeStatement(bool insert);
    void forgetFindIndexes();

    std::shared_ptr<detail::Session> session_;
    unsigned generation_ = 0;
    CursorType cursor_ = CursorType::ForwardOnly;
    LockType lock_ = LockType::ReadOnly;

    QString table_;      // base table when updatable
    QString selectList_; // "*" or quoted column list, after the row id
    QString sql_;        // query text when opened on SQL
    std::vector<Value> params_;
    bool hasRowId_ = false; // column 0 of the stream is the row id

    std::unique_ptr<Statement> stream_;
    bool fetched_ = false; // current row loaded (or eof decided)
    bool eof_ = false;
    std::vector<Column> columns_;                  // visible columns (row id excluded)
    QHash<QString, int> columnByName_;             // folded name -> index
    mutable QHash<QString, int> columnBySpelling_; // names as the callers spell them
    std::vector<Value> row_;
    std::optional<qint64> rowId_;
    bool staleRow_ = false; // row_ differs from what the table stored; read again on demand
    std::optional<long> count_;

    // Pending edit.
    bool adding_ = false;
    PendingChanges changes_;

    // Find index per column: folded text key -> first row id.
    QHash<QString, QHash<QString, qint64>> findIndex_;
    std::map<QString, std::unique_ptr<Statement>> statements_;
    std::map<std::vector<int>, std::unique_ptr<Statement>> writeStatements_;
};

} // namespace rp::db
