/*
 * Parses connection texts and turns them into an open archive. open() splits the text with
 * ConnectionText, checks the provider and the logon, then keeps the opened Database in a shared
 * Session. The other operations reach the engine through that Session and depend on isOpen(). A
 * transaction is begun, then committed or rolled back, and close() refuses while one is pending.
 */
#include "db/connection.h"

#include "db/database.h"
#include "db/session.h"
#include "db/statement.h"
#include "db/workgroup.h"
#include "platform/error.h"
#include "platform/path_mapper.h"
#include "platform/settings.h"

namespace fs = std::filesystem;

namespace rp::db {

// Reads one part per turn, with pos at its start. From Data Source="C:\a;b";User ID=x it stores
// "data source" as C:\a;b and "user id" as x. When a key is repeated, the last value replaces the
// earlier ones.
ConnectionText ConnectionText::parse(const QString& text) {
    ConnectionText result;
    const qsizetype n = text.size();
    qsizetype pos = 0;
    while (pos < n) {
        qsizetype end = text.indexOf(QLatin1Char(';'), pos);
        const qsizetype eq = text.indexOf(QLatin1Char('='), pos);
        // The '=' found may belong to a later part: in "abc;User ID=x" the ';' is at 3 and the '='
        // at 11, so "abc" is skipped and reading resumes at 4.
        if (eq < 0 || (end >= 0 && end < eq)) {
            // A part without a value is passed over.
            pos = end < 0 ? n : end + 1;
            continue;
        }
        const QString key = text.mid(pos, eq - pos).trimmed().toLower();
        pos = eq + 1;
        // Blanks are skipped first so that a quote after them is still recognised as opening the
        // value.
        while (pos < n && text[pos].isSpace())
            ++pos;
        QString value;
        if (pos < n && (text[pos] == QLatin1Char('"') || text[pos] == QLatin1Char('\''))) {
            const QChar quote = text[pos++];
            while (pos < n) {
                if (text[pos] == quote) {
                    // A doubled quote stands for one: "a""b" gives a"b. A quote never closed takes
                    // the rest of the text as its value.
                    if (pos + 1 < n && text[pos + 1] == quote) {
                        value += quote;
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    break;
                }
                value += text[pos++];
            }
            // The ';' found earlier may lie inside the quotes, so the end is searched again.
            // Whatever stands between the closing quote and that ';' is ignored.
            end = text.indexOf(QLatin1Char(';'), pos);
        } else {
            value = text.mid(pos, end < 0 ? -1 : end - pos).trimmed();
        }
        result.values_.insert(key, value);
        pos = end < 0 ? n : end + 1;
    }
    return result;
}

// Gives a text that parse() reads back to the same value. A single quote matters only at the
// front, where parse() would take it as an opening quote: d'oro stays bare, while 'oro and a;b are
// enclosed in double quotes.
QString ConnectionText::quote(const QString& value) {
    const bool plain = !value.contains(QLatin1Char(';')) && !value.contains(QLatin1Char('"')) &&
                       (value.isEmpty() || (!value.front().isSpace() && !value.back().isSpace() &&
                                            value.front() != QLatin1Char('\'')));
    if (plain)
        return value;
    QString quoted = value;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString ConnectionText::value(const QString& key) const {
    return values_.value(key.toLower());
}

namespace {

const QString kProvider = QStringLiteral("Microsoft.Jet.OLEDB.4.0");

} // namespace

Connection::Connection() = default;

// The session is closed explicitly because recordsets may share it: dropping this pointer alone
// could leave it open.
Connection::~Connection() {
    // Releasing discards a pending transaction.
    if (session_)
        session_->close();
}

void Connection::open(const QString& text) {
    if (!text.isEmpty())
        connectionString_ = text;
    if (isOpen())
        throw Error(err::SqlError, QStringLiteral("La connessione è già aperta"));

    // A text without a provider yields an empty one, which fails this comparison as well.
    const ConnectionText parts = ConnectionText::parse(connectionString_);
    if (parts.provider().compare(kProvider, Qt::CaseInsensitive) != 0)
        throw Error(err::ProviderNotFound,
                    QStringLiteral("Provider non riconosciuto: '%1'").arg(parts.provider()));
    const QString source = parts.dataSource();
    const QString workgroup = parts.systemDatabase();
    if (source.isEmpty())
        throw Error(err::CannotOpen, QStringLiteral("La connessione non indica l'archivio (Data Source)"));
    if (workgroup.isEmpty())
        throw Error(err::CannotOpen, QStringLiteral("La connessione non indica il file di gruppo di lavoro"));

    // The engine needs the mapped host path; the Windows path is passed along for openArchive to
    // show in its errors.
    const fs::path workgroupFile = toHostPath(workgroup);
    const fs::path dataFile = toHostPath(source);
    checkLogon(workgroupFile, workgroup, parts.user(), parts.password());

    // A negative cache_size counts KiB, so -32768 is a cache of 32 MiB.
    Database database = Database::openArchive(dataFile, source);
    // Freed pages are not zeroed one by one: emptying a movement table would otherwise journal and
    // rewrite every page it frees. Deleted content on pages that are written anyway is still cleared.
    database.execute(
        QStringLiteral("PRAGMA cache_size=-32768; PRAGMA temp_store=MEMORY; PRAGMA secure_delete=FAST"));
    // SQLite registers functions per handle, so this is repeated at each opening, before any
    // statement can use them.
    database.addTextFunctions();
    // Assigned last: if an earlier step throws, the connection remains closed.
    session_ = std::make_shared<detail::Session>(std::move(database), dataFile);
}

// A session whose database has been closed also counts as closed, even while the pointer is still
// held.
int Connection::state() const {
    return session_ && session_->database.isOpen() ? StateOpen : StateClosed;
}

void Connection::close() {
    if (!isOpen())
        throw Error(err::ObjectClosed, QStringLiteral("La connessione non è aperta"));
    if (session_->database.inTransaction())
        throw Error(err::CloseInTransaction,
                    QStringLiteral("Impossibile chiudere la connessione: una transazione è ancora in corso"));
    session_->close();
    session_.reset();
}

// The engine's transaction is begun by the first change (see Database::begin).
void Connection::beginTrans() {
    database().begin();
}

// A closed connection gives the same error as an open one without a transaction.
void Connection::commitTrans() {
    if (!isOpen())
        throw Error(err::SqlError, QStringLiteral("Nessuna transazione in corso"));
    session_->database.commit();
}

// Does nothing when closed or when no transaction is pending, so failure paths can call it without
// checking first.
void Connection::rollbackTrans() {
    if (isOpen())
        session_->database.rollback();
}

bool Connection::inTransaction() const {
    return isOpen() && session_->database.inTransaction();
}

int Connection::execute(const QString& sql, const std::vector<Value>& params) {
    Statement s(database(), sql);
    s.bindAll(params);
    return s.exec();
}

// In LIKE a bare underscore matches any character. The escape makes it literal, so names beginning
// with "sqlite_" are left out but "sqlitex" is listed.
QStringList Connection::tableNames() const {
    Statement s(database(),
                QStringLiteral("SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE "
                               "'sqlite\\_%' ESCAPE '\\' ORDER BY rowid"));
    QStringList names;
    while (s.step())
        names << s.columnText(0);
    return names;
}

// Each call queries the schema again, so tables just created or dropped are taken into account.
bool Connection::hasTable(const QString& name) const {
    for (const QString& t : tableNames())
        if (t.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QStringList Connection::columnNames(const QString& table) const {
    Statement s(database(), QStringLiteral("SELECT name FROM pragma_table_info(?1)"));
    s.bind(1, Value(table));
    QStringList names;
    while (s.step())
        names << s.columnText(0);
    return names;
}

fs::path Connection::hostFile() const {
    return session_ ? session_->file : fs::path();
}

// The reference belongs to the session: callers must not keep it past close() or the connection's
// end.
Database& Connection::database() const {
    if (!isOpen())
        throw Error(err::ObjectClosed, QStringLiteral("La connessione non è aperta"));
    return session_->database;
}

} // namespace rp::db
