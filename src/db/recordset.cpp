/*
 * Runs a cursor over a streamed SQL query or over a table read by row id, and writes field changes
 * back through that row id. Opening only prepares a stream; fetch() later takes one row from it
 * into row_, and fetched_ records that this was done. A table cursor may drop its stream and
 * reopen it just past rowId_, which is how moving on works after a find, an insert or a reread.
 * setField() gathers values in changes_; update() writes them and marks the row stale, so the next
 * field() reads what the table stored. The session and its generation decide whether the cursor
 * still counts as open.
 */
#include "db/recordset.h"

#include "db/connection.h"
#include "db/database.h"
#include "db/session.h"
#include "db/statement.h"
#include "platform/error.h"

#include <algorithm>

namespace rp::db {

// The pointer refers into the vector, so it holds only until the changes are next added to or
// cleared.
const Value* PendingChanges::find(int column) const {
    for (const Entry& e : entries_)
        if (e.first == column)
            return &e.second;
    return nullptr;
}

// GCC 12 reports the Value moved inside vector::insert as maybe uninitialized; it is not.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Inserts at the sorted place: setting column 2 and then 0 leaves the entries as 0, 2. update()
// relies on this order to pair values with parameters. A reference returned earlier may dangle
// after an insert.
Value& PendingChanges::operator[](int column) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), column,
                               [](const Entry& e, int c) { return e.first < c; });
    if (it == entries_.end() || it->first != column)
        it = entries_.insert(it, Entry(column, Value()));
    return it->second;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

QString nameKey(const QString& name) {
    return name.toCaseFolded();
}

// Finds compare folded text, so values of different kinds match when their text is the same.
QString keyText(const Value& v) {
    return foldCase(v.toText());
}

} // namespace

Recordset::Recordset() = default;
// Defined here because the header only forward-declares Statement, which unique_ptr must see
// complete to destroy. Members go in reverse order, so the statements are destroyed before
// session_ is released.
Recordset::~Recordset() = default;

void Recordset::open(const QString& sql, Connection& connection, CursorType cursor, LockType lock,
                     const std::vector<Value>& params) {
    table_.clear();
    sql_ = sql;
    params_ = params;
    // Without a row id there is no way to address a row, so a query cannot be updated or resumed
    // midway.
    hasRowId_ = false;
    openImpl(connection, cursor, lock);
}

void Recordset::openTable(const QString& table, Connection& connection, CursorType cursor, LockType lock) {
    openColumns(table, {}, connection, cursor, lock);
}

void Recordset::openColumns(const QString& table, const QStringList& columns, Connection& connection,
                            CursorType cursor, LockType lock) {
    table_ = table;
    QStringList quoted;
    for (const QString& c : columns)
        quoted << quoteIdentifier(c);
    // The list follows "rowid, " in the SELECT; an empty column list therefore reads the whole
    // table as "rowid, *".
    selectList_ = columns.isEmpty() ? QStringLiteral("*") : quoted.join(QLatin1Char(','));
    sql_.clear();
    params_.clear();
    hasRowId_ = true;
    openImpl(connection, cursor, lock);
}

void Recordset::openImpl(Connection& connection, CursorType cursor, LockType lock) {
    if (isOpen())
        throw Error(err::SqlError, QStringLiteral("Il recordset è già aperto"));
    session_ = connection.session();
    if (!session_ || !session_->database.isOpen())
        throw Error(err::ObjectClosed, QStringLiteral("La connessione non è aperta"));
    // Remembered so that state() reports this cursor closed once the session's generation moves
    // on, even if its database is open.
    generation_ = session_->generation;
    cursor_ = cursor;
    lock_ = lock;
    stream_.reset();
    statements_.clear();
    writeStatements_.clear();
    findIndex_.clear();
    fetched_ = false;
    eof_ = false;
    adding_ = false;
    changes_.clear();
    rowId_.reset();
    count_.reset();
    row_.clear();
    columns_.clear();
    columnByName_.clear();
    columnBySpelling_.clear();
    try {
        // Preparing reads the schema only, which tells the columns and their kinds.
        startStream(std::nullopt);
        const int offset = hasRowId_ ? 1 : 0;
        // Skips the row id in a table stream: stream column 1 becomes field 0. If a query returns
        // two names that fold alike, lookup by name reaches the later one.
        for (int i = offset; i < stream_->columnCount(); ++i) {
            columns_.push_back({stream_->columnName(i), stream_->columnKind(i)});
            columnByName_.insert(nameKey(stream_->columnName(i)), i - offset);
        }
    } catch (...) {
        // Without a session state() reports closed, so a failed open can be tried again on the
        // same object.
        session_.reset();
        stream_.reset();
        throw;
    }
}

int Recordset::state() const {
    return session_ && session_->database.isOpen() && session_->generation == generation_ ? StateOpen
                                                                                          : StateClosed;
}

void Recordset::requireOpen() const {
    if (!isOpen())
        throw Error(err::ObjectClosed, QStringLiteral("Operazione non consentita: il recordset è chiuso"));
}

void Recordset::requireUpdatable() const {
    requireOpen();
    if (lock_ == LockType::ReadOnly || table_.isEmpty())
        throw Error(err::ReadOnly, QStringLiteral("Il recordset non consente modifiche"));
}

Database& Recordset::database() const {
    return session_->database;
}

void Recordset::close() {
    requireOpen();
    // Statements are dropped before the session, since this may be the last reference keeping
    // their database alive.
    stream_.reset();
    statements_.clear();
    writeStatements_.clear();
    session_.reset();
    adding_ = false;
    changes_.clear();
}

// Prepares the stream without stepping it. For a table, afterRowId resumes past a known row: with
// 7, the next step yields the first row id above 7, which is right only because rows are ordered
// by rowid. A query ignores it and starts from its first row.
void Recordset::startStream(std::optional<qint64> afterRowId) {
    stream_.reset();
    if (hasRowId_) {
        QString sql = QStringLiteral("SELECT rowid, %1 FROM %2").arg(selectList_, quoteIdentifier(table_));
        if (afterRowId)
            sql += QStringLiteral(" WHERE rowid > ?1");
        sql += QStringLiteral(" ORDER BY rowid");
        stream_ = std::make_unique<Statement>(database(), sql);
        if (afterRowId)
            stream_->bind(1, Value(*afterRowId));
    } else {
        stream_ = std::make_unique<Statement>(database(), sql_);
        stream_->bindAll(params_);
    }
}

// Loads the current row at most once: until a move clears fetched_, repeated calls from eof() or
// field() do not advance the stream.
void Recordset::fetch() {
    if (fetched_)
        return;
    // The stream is missing after moveFirst(), loadRow() or an insert; rowId_ then tells where to
    // continue, and an empty one means the first row.
    if (!stream_)
        startStream(rowId_);
    fetched_ = true;
    staleRow_ = false;
    if (!stream_->step()) {
        eof_ = true;
        row_.clear();
        rowId_.reset();
        stream_.reset(); // a finished query holds no lock
        return;
    }
    eof_ = false;
    const int offset = hasRowId_ ? 1 : 0;
    row_.resize(columns_.size());
    for (size_t i = 0; i < columns_.size(); ++i)
        row_[i] = stream_->column(static_cast<int>(i) + offset, columns_[i].kind);
    if (hasRowId_)
        rowId_ = stream_->columnInt64(0);
}

// Makes one table row current by its id, or leaves the cursor at the end when that row no longer
// exists. Needs a table cursor, as the SQL is built from table_ and selectList_.
void Recordset::loadRow(qint64 rowId) {
    Statement& s = cachedStatement(QStringLiteral("SELECT rowid, %1 FROM %2 WHERE rowid = ?1")
                                       .arg(selectList_, quoteIdentifier(table_)));
    s.reset();
    s.bind(1, Value(rowId));
    // The old stream stands at another position; dropping it makes the next move continue after
    // this row.
    stream_.reset();
    fetched_ = true;
    staleRow_ = false;
    if (!s.step()) {
        eof_ = true;
        row_.clear();
        rowId_.reset();
        return;
    }
    eof_ = false;
    row_.resize(columns_.size());
    for (size_t i = 0; i < columns_.size(); ++i)
        row_[i] = s.column(static_cast<int>(i) + 1, columns_[i].kind);
    rowId_ = rowId;
    // Ends the read now, because the cached statement outlives this call and would otherwise stay
    // active.
    s.reset();
}

Statement& Recordset::cachedStatement(const QString& sql) {
    auto it = statements_.find(sql);
    if (it == statements_.end())
        it = statements_.emplace(sql, std::make_unique<Statement>(database(), sql)).first;
    return *it->second;
}

bool Recordset::eof() {
    requireOpen();
    // A row being added counts as current, and answering here keeps an append-only cursor from
    // reading the table.
    if (adding_)
        return false;
    fetch();
    return eof_;
}

// Only rewinds the state; the query runs again at the next fetch. The cached count and find
// indexes are kept.
void Recordset::moveFirst() {
    requireOpen();
    adding_ = false;
    changes_.clear();
    stream_.reset();
    rowId_.reset();
    fetched_ = false;
    eof_ = false;
}

void Recordset::moveNext() {
    // eof() loads the current row if nothing has yet, so moveNext() straight after opening passes
    // row 1 and lands on row 2. Changes not stored with update() are dropped.
    if (eof())
        throw Error(err::NoCurrentRecord, QStringLiteral("Nessun record corrente"));
    changes_.clear();
    fetched_ = false;
    fetch();
}

long Recordset::recordCount() {
    requireOpen();
    if (cursor_ == CursorType::ForwardOnly)
        return -1;
    // Counted once and kept until the next open; update() adds one for each row inserted through
    // this cursor.
    if (!count_) {
        if (hasRowId_) {
            Statement s(database(), QStringLiteral("SELECT count(*) FROM %1").arg(quoteIdentifier(table_)));
            s.step();
            count_ = static_cast<long>(s.columnInt64(0));
        } else {
            Statement s(database(), QStringLiteral("SELECT count(*) FROM (%1)").arg(sql_));
            s.bindAll(params_);
            s.step();
            count_ = static_cast<long>(s.columnInt64(0));
        }
    }
    return *count_;
}

void Recordset::find(const QString& column, const Value& value) {
    requireOpen();
    const int index = columnIndex(column);
    adding_ = false;
    changes_.clear();
    const QString wanted = value.isNull() ? QString() : keyText(value);

    if (!hasRowId_) {
        // A query result has no row ids to index: scan it from the first row.
        moveFirst();
        while (!eof()) {
            const Value& here = row_[static_cast<size_t>(index)];
            if (!value.isNull() && !here.isNull() && keyText(here) == wanted)
                return;
            moveNext();
        }
        return;
    }

    const QString key = nameKey(column);
    auto indexIt = findIndex_.find(key);
    if (indexIt == findIndex_.end()) {
        // One pass over the column; each key remembers the first row that holds it.
        QHash<QString, qint64> firsts;
        // Scanning in row id order makes the first hit the lowest id: if rows 3 and 8 hold "Roma"
        // and "ROMA", the key maps to 3. Nulls are not indexed.
        Statement scan(database(), QStringLiteral("SELECT rowid, %1 FROM %2 ORDER BY rowid")
                                       .arg(quoteIdentifier(columns_[static_cast<size_t>(index)].name),
                                            quoteIdentifier(table_)));
        while (scan.step()) {
            const Value v = scan.column(1, columns_[static_cast<size_t>(index)].kind);
            if (!v.isNull()) {
                const QString k = keyText(v);
                if (!firsts.contains(k))
                    firsts.insert(k, scan.columnInt64(0));
            }
        }
        indexIt = findIndex_.insert(key, std::move(firsts));
    }
    // A null matches no row, as in the scan of a query, so the cursor is left past the end.
    if (value.isNull()) {
        stream_.reset();
        fetched_ = true;
        eof_ = true;
        row_.clear();
        rowId_.reset();
        return;
    }
    const auto hit = indexIt->constFind(wanted);
    if (hit == indexIt->constEnd()) {
        stream_.reset();
        fetched_ = true;
        eof_ = true;
        row_.clear();
        rowId_.reset();
        return;
    }
    loadRow(*hit);
}

int Recordset::fieldCount() const {
    return static_cast<int>(columns_.size());
}
QString Recordset::fieldName(int i) const {
    return columns_.at(static_cast<size_t>(i)).name;
}
bool Recordset::hasField(const QString& name) const {
    return columnByName_.contains(nameKey(name));
}

int Recordset::columnIndex(const QString& name) const {
    requireOpen();
    // Callers repeat the same few spellings, so an exact match here saves folding the name on
    // every field access. Unknown names throw before anything is cached.
    const auto spelled = columnBySpelling_.constFind(name);
    if (spelled != columnBySpelling_.constEnd())
        return *spelled;
    const auto it = columnByName_.constFind(nameKey(name));
    if (it == columnByName_.constEnd())
        throw Error(err::ItemNotFound,
                    QStringLiteral("Elemento non trovato nell'insieme: campo '%1'").arg(name));
    columnBySpelling_.insert(name, *it);
    return *it;
}

Value Recordset::field(const QString& name) {
    const int index = columnIndex(name);
    // A pending change hides the stored value until update() or a move; a field not yet set on a
    // new row reads as a default Value.
    if (const Value* change = changes_.find(index))
        return *change;
    if (adding_)
        return {};
    if (eof())
        throw Error(err::NoCurrentRecord, QStringLiteral("Nessun record corrente"));
    if (staleRow_ && rowId_)
        loadRow(*rowId_); // read back what the table stored
    staleRow_ = false;
    return row_[static_cast<size_t>(index)];
}

void Recordset::setField(const QString& name, const Value& v) {
    requireUpdatable();
    const int index = columnIndex(name);
    // Besides testing for the end, eof() loads the row, which gives update() the rowId_ it needs.
    if (!adding_ && eof())
        throw Error(err::NoCurrentRecord, QStringLiteral("Nessun record corrente"));
    changes_[index] = v;
}

void Recordset::addNew() {
    requireUpdatable();
    // An unsaved edit of the current row is stored first, because clearing changes_ below would
    // lose it.
    if (!adding_ && !changes_.empty())
        update();
    adding_ = true;
    changes_.clear();
}

// The key is 1 for insert or 0 for update, followed by the column numbers. Writing columns 0 and 2
// gives {1,0,2} for an insert with ?1 and ?2, and {0,0,2} for an update with ?3 as the row id.
// Sorted changes give the same key whatever order the fields were set in.
Statement& Recordset::writeStatement(bool insert) {
    // One statement per set of columns written, prepared once.
    std::vector<int> signature;
    signature.reserve(changes_.size() + 1);
    signature.push_back(insert ? 1 : 0);
    for (const auto& change : changes_)
        signature.push_back(change.first);
    auto it = writeStatements_.find(signature);
    if (it != writeStatements_.end())
        return *it->second;

    QStringList names, marks;
    int n = 1;
    for (const auto& change : changes_) {
        names << quoteIdentifier(columns_[static_cast<size_t>(change.first)].name);
        marks << QStringLiteral("?%1").arg(n++);
    }
    QString sql;
    // SQL has no form for an empty column list, so a new row with no field set needs DEFAULT
    // VALUES.
    if (insert && names.isEmpty()) {
        sql = QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(quoteIdentifier(table_));
    } else if (insert) {
        sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                  .arg(quoteIdentifier(table_), names.join(QLatin1Char(',')), marks.join(QLatin1Char(',')));
    } else {
        QStringList sets;
        for (int i = 0; i < names.size(); ++i)
            sets << names[i] + QLatin1Char('=') + marks[i];
        sql = QStringLiteral("UPDATE %1 SET %2 WHERE rowid = ?%3")
                  .arg(quoteIdentifier(table_), sets.join(QLatin1Char(',')))
                  .arg(n);
    }
    it = writeStatements_.emplace(std::move(signature), std::make_unique<Statement>(database(), sql)).first;
    return *it->second;
}

// Drops only the indexes of the columns in changes_, so it must run before they are cleared.
void Recordset::forgetFindIndexes() {
    // A written key column must be indexed again by the next find.
    if (findIndex_.isEmpty())
        return;
    for (const auto& change : changes_)
        findIndex_.remove(nameKey(columns_[static_cast<size_t>(change.first)].name));
}

void Recordset::update() {
    requireUpdatable();
    if (!adding_ && changes_.empty())
        return;
    Statement& s = writeStatement(adding_);
    s.reset();
    int n = 1;
    // Binds in the order writeStatement() numbered its marks; n ends one past the last value,
    // which is the row id's mark in an UPDATE.
    for (const auto& [index, value] : changes_)
        s.bind(n++, value, columns_[static_cast<size_t>(index)].kind);
    if (!adding_)
        s.bind(n, Value(*rowId_));
    // If this throws, adding_ and changes_ are untouched and the edit is still pending.
    s.exec();
    forgetFindIndexes();

    if (adding_) {
        if (count_)
            ++*count_;
        adding_ = false;
        // The new row becomes the current one; it is read only if asked for.
        stream_.reset();
        // Taken right after the insert, before another one on this connection can replace it.
        // Moving on then looks for ids above this one.
        rowId_ = database().lastInsertRowId();
        fetched_ = true;
        eof_ = false;
    } else {
        for (auto& [index, value] : changes_)
            row_[static_cast<size_t>(index)] = std::move(value);
    }
    // Storing may convert a value, such as a date given as text, so field() reloads the row before
    // showing it.
    staleRow_ = true;
    changes_.clear();
}

} // namespace rp::db
