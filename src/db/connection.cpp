#include "db/connection.h"

#include "db/session.h"
#include "db/statement.h"
#include "db/storage.h"
#include "db/workgroup.h"
#include "platform/error.h"
#include "platform/path_mapper.h"
#include "platform/settings.h"

#include <fstream>
#include <sqlite3.h>

namespace fs = std::filesystem;

namespace rp::db {

ConnectionText ConnectionText::parse(const QString& text) {
    ConnectionText result;
    const qsizetype n = text.size();
    qsizetype pos = 0;
    while (pos < n) {
        qsizetype end = text.indexOf(QLatin1Char(';'), pos);
        const qsizetype eq = text.indexOf(QLatin1Char('='), pos);
        if (eq < 0 || (end >= 0 && end < eq)) {
            // A part without a value is passed over.
            pos = end < 0 ? n : end + 1;
            continue;
        }
        const QString key = text.mid(pos, eq - pos).trimmed().toLower();
        pos = eq + 1;
        while (pos < n && text[pos].isSpace())
            ++pos;
        QString value;
        if (pos < n && (text[pos] == QLatin1Char('"') || text[pos] == QLatin1Char('\''))) {
            const QChar quote = text[pos++];
            while (pos < n) {
                if (text[pos] == quote) {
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
            end = text.indexOf(QLatin1Char(';'), pos);
        } else {
            value = text.mid(pos, end < 0 ? -1 : end - pos).trimmed();
        }
        result.values_.insert(key, value);
        pos = end < 0 ? n : end + 1;
    }
    return result;
}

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

// The engine's memory statistics take a lock on every allocation; nothing reads
// them. Set before the engine is first used (it refuses the setting afterwards).
[[maybe_unused]] const bool kNoMemoryStatistics = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;

// Bytes 4..19 of a Jet/Access file name its format.
bool looksLikeJetFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    char header[20] = {};
    in.read(header, sizeof header);
    const std::string text(header + 4, 15);
    return text == "Standard Jet DB" || text == "Standard ACE DB";
}

} // namespace

sqlite3* openDatabaseFile(const fs::path& file, const QString& shownName) {
    std::error_code ec;
    const auto status = fs::status(file, ec);
    if (!fs::exists(status))
        throw Error(err::CannotOpen, QStringLiteral("Impossibile trovare il file '%1'").arg(shownName));
    if (fs::is_directory(status))
        throw Error(err::CannotOpen, QStringLiteral("'%1' è una cartella, non un archivio").arg(shownName));
    if (fs::file_size(file, ec) == 0)
        throw Error(err::CannotOpen,
                    QStringLiteral("Il file '%1' è vuoto: non è un archivio del programma").arg(shownName));

    sqlite3* db = nullptr;
    // A connection is used by one thread at a time (the run's), so the engine takes
    // no lock of its own around every call.
    int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_extended_result_codes(db, 1);
        // The first read of the schema tells a database from anything else.
        rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK)
        return db;

    const int primary = rc & 0xff;
    const QString message = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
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
    if (primary == SQLITE_CANTOPEN || primary == SQLITE_PERM || primary == SQLITE_READONLY)
        throw Error(err::CannotOpen,
                    QStringLiteral("Impossibile aprire il file '%1': %2").arg(shownName, message));
    throw Error(err::CannotOpen,
                QStringLiteral("Impossibile aprire il file '%1': %2").arg(shownName, message));
}

Connection::Connection() = default;

Connection::~Connection() {
    // Releasing discards a pending transaction.
    if (session_)
        session_->close(true);
}

void Connection::open(const QString& text) {
    if (!text.isEmpty())
        connectionString_ = text;
    if (isOpen())
        throw Error(err::SqlError, QStringLiteral("La connessione è già aperta"));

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

    const fs::path workgroupFile = toHostPath(workgroup);
    const fs::path dataFile = toHostPath(source);
    checkLogon(workgroupFile, workgroup, parts.user(), parts.password());

    sqlite3* db = openDatabaseFile(dataFile, source);
    sqlite3_exec(db, "PRAGMA cache_size=-32768; PRAGMA temp_store=MEMORY", nullptr, nullptr, nullptr);
    registerTextFunctions(db);
    session_ = std::make_shared<detail::Session>(db, dataFile);
}

int Connection::state() const {
    return session_ && session_->db ? StateOpen : StateClosed;
}

void Connection::close() {
    if (!isOpen())
        throw Error(err::ObjectClosed, QStringLiteral("La connessione non è aperta"));
    if (session_->inTransaction)
        throw Error(err::CloseInTransaction,
                    QStringLiteral("Impossibile chiudere la connessione: una transazione è ancora in corso"));
    session_->close(false);
    session_.reset();
}

void Connection::beginTrans() {
    if (!isOpen())
        throw Error(err::ObjectClosed, QStringLiteral("La connessione non è aperta"));
    if (session_->inTransaction)
        throw Error(err::SqlError, QStringLiteral("Una transazione è già in corso"));
    execute(QStringLiteral("BEGIN"));
    session_->inTransaction = true;
}

void Connection::commitTrans() {
    if (!isOpen() || !session_->inTransaction)
        throw Error(err::SqlError, QStringLiteral("Nessuna transazione in corso"));
    execute(QStringLiteral("COMMIT"));
    session_->inTransaction = false;
}

void Connection::rollbackTrans() {
    if (isOpen() && session_->inTransaction) {
        sqlite3_exec(session_->db, "ROLLBACK", nullptr, nullptr, nullptr);
        session_->inTransaction = false;
    }
}

bool Connection::inTransaction() const {
    return isOpen() && session_->inTransaction;
}

int Connection::execute(const QString& sql, const std::vector<Value>& params) {
    Statement s(handle(), sql);
    s.bindAll(params);
    return s.exec();
}

QStringList Connection::tableNames() const {
    Statement s(handle(),
                QStringLiteral("SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE "
                               "'sqlite\\_%' ESCAPE '\\' ORDER BY rowid"));
    QStringList names;
    while (s.step())
        names << s.columnText(0);
    return names;
}

bool Connection::hasTable(const QString& name) const {
    for (const QString& t : tableNames())
        if (t.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QStringList Connection::columnNames(const QString& table) const {
    Statement s(handle(), QStringLiteral("SELECT name FROM pragma_table_info(?1)"));
    s.bind(1, Value(table));
    QStringList names;
    while (s.step())
        names << s.columnText(0);
    return names;
}

fs::path Connection::hostFile() const {
    return session_ ? session_->file : fs::path();
}

sqlite3* Connection::handle() const {
    if (!isOpen())
        throw Error(err::ObjectClosed, QStringLiteral("La connessione non è aperta"));
    return session_->db;
}

} // namespace rp::db
