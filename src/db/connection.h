#pragma once

#include "db/value.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <memory>
#include <vector>

namespace rp::db {

class Database;

// The parts of a connection text ("Key=Value;..."), keys without regard to case.
class ConnectionText {
public:
    // Values may be enclosed in double or single quotes (the quote doubled inside), so that
    // they can hold ';', quotes or blanks at their ends.
    static ConnectionText parse(const QString& text);
    // A value as a connection text writes it: quoted only when it needs to be.
    static QString quote(const QString& value);
    QString value(const QString& key) const; // empty when absent
    QString provider() const { return value(QStringLiteral("Provider")); }
    QString dataSource() const { return value(QStringLiteral("Data Source")); }
    QString user() const { return value(QStringLiteral("User ID")); }
    QString password() const { return value(QStringLiteral("Password")); }
    QString systemDatabase() const { return value(QStringLiteral("Jet OLEDB:System database")); }

private:
    QMap<QString, QString> values_; // lower-case key -> value
};

namespace detail {
struct Session; // the open engine handle, shared with the recordsets opened on it
}

// A connection to one archive. Opening checks the provider, maps the Windows
// paths of the text through the path mapper, checks the logon against the
// workgroup file and opens the database without ever creating it. A connection
// released while a transaction is pending discards that transaction. Like its database
// (db/database.h), it is used by one thread at a time and handed over only after
// (db::HandOver on database()).
class Connection {
public:
    static constexpr int StateClosed = 0;
    static constexpr int StateOpen = 1;

    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void setConnectionString(const QString& text) { connectionString_ = text; }
    const QString& connectionString() const { return connectionString_; }

    // Opens with the given text, or with the text already set when it is empty.
    void open(const QString& text = {});
    int state() const;
    bool isOpen() const { return state() == StateOpen; }
    // Error(err::CloseInTransaction) while a transaction is pending; the connection stays open.
    void close();

    void beginTrans();
    void commitTrans();
    bool inTransaction() const;
    // Not one of the application's own operations: discards a pending transaction
    // (used where a step's failure must leave nothing behind).
    void rollbackTrans();

    // Executes one statement with bound values; returns the rows changed.
    int execute(const QString& sql, const std::vector<Value>& params = {});
    // The ordinary user tables of the database, in the engine's order.
    QStringList tableNames() const;
    bool hasTable(const QString& name) const;
    // Column names of a table as the archive spells them (empty when the table is missing).
    QStringList columnNames(const QString& table) const;

    // Host file behind the connection (empty when closed).
    std::filesystem::path hostFile() const;
    // The open database, for statements and transactions. Error(err::ObjectClosed) when closed.
    Database& database() const;
    std::shared_ptr<detail::Session> session() const { return session_; }

private:
    QString connectionString_;
    std::shared_ptr<detail::Session> session_;
};

} // namespace rp::db
