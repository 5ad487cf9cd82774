/*
 * Opens one database file, optionally has the engine check it, then lists its tables and counts
 * their rows. The connection lasts for this one call and closes on return. A failure at any step
 * leaves as an exception, so a caller gets the complete list or none.
 */
#include "db/database_check.h"

#include "db/database.h"
#include "db/statement.h"
#include "db/storage.h"
#include "platform/error.h"

namespace rp::db {

namespace {

// The engine's verdict: empty when the database is sound, else its first finding.
QString integrityProblem(const Database& db, const QString& shownName) {
    try {
        // The argument 1 stops the check at its first finding, so a single row carries either "ok"
        // or the problem.
        Statement check(db, QStringLiteral("PRAGMA integrity_check(1)"));
        if (!check.step())
            return QStringLiteral("nessun esito");
        const QString verdict = check.columnText(0);
        return verdict == QStringLiteral("ok") ? QString() : verdict;
    } catch (const Error& e) {
        // A database damaged enough makes the check itself fail.
        return e.description().isEmpty() ? shownName : e.description();
    }
}

} // namespace

std::vector<TableRows> inspectDatabaseFile(const std::filesystem::path& file, const QString& shownName,
                                           IntegrityCheck check) {
    const Database db = Database::openArchive(file, shownName);
    if (check == IntegrityCheck::Run) {
        const QString problem = integrityProblem(db, shownName);
        if (!problem.isEmpty())
            throw Error(err::CannotOpen,
                        QStringLiteral("Il file '%1' è danneggiato (controllo di integrità: %2)")
                            .arg(shownName, problem));
    }
    std::vector<TableRows> tables;
    {
        // An underscore is a wildcard in LIKE; escaping it hides the engine's own sqlite_ tables
        // but keeps one named, say, sqlitedata.
        Statement names(db, QStringLiteral("SELECT name FROM sqlite_schema WHERE type = 'table' AND "
                                           "name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name"));
        while (names.step())
            tables.push_back({names.columnText(0), 0});
    }
    // Counting starts once the name query is finished and destroyed.
    for (TableRows& t : tables) {
        Statement count(db, QStringLiteral("SELECT count(*) FROM ") + quoteIdentifier(t.table));
        if (count.step())
            t.rows = count.columnInt64(0);
    }
    return tables;
}

} // namespace rp::db
