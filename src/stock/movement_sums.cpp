/*
 * Supplies the query text for whole and stretch-by-stretch scans of the movements, and probes of
 * the archive: its table's kind, and two readings to compare over time.
 */
#include "stock/movement_sums.h"

#include "db/database.h"
#include "db/storage.h"

#include <QStringList>
#include <sys/stat.h>

namespace rp {

namespace {

namespace mov = tables::mov_mag;

QString q(const QString& name) {
    return db::quoteIdentifier(name);
}

} // namespace

QString movementQuery(bool ranged) {
    QStringList codes;
    for (int n = 1; n <= mov::kDeposits; ++n)
        codes << QLatin1Char('\'') + mov::depositCode(n) + QLatin1Char('\'');
    // Column order matters: visitMovements and oddQuantity read code, deposit, quantity and rowid
    // as 0 to 3. With the upper bound excluded, stretches 0 to 10 and 10 to 20 read row 10 once.
    return QStringLiteral(
               "SELECT %1, %2, %3, rowid FROM %4 WHERE %1 IS NOT NULL AND %3 IS NOT NULL AND %2 IN (%5)%6")
        .arg(q(mov::CodArt), q(mov::Dep), q(mov::Qta), q(mov::Table), codes.join(QLatin1Char(',')),
             ranged ? QStringLiteral(" AND rowid >= ?1 AND rowid < ?2") : QString());
}

bool movementsArePlainTable(const db::Database& archive) {
    // Virtual tables have type 'table' too; the LIKE drops them, their text starting with CREATE
    // VIRTUAL TABLE.
    db::Statement table(archive, QStringLiteral("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND "
                                                "name = ?1 COLLATE NOCASE AND sql LIKE 'CREATE TABLE%'"));
    table.bind(1, db::Value(mov::Table));
    return table.step();
}

qint64 dataVersion(const db::Database& archive) {
    // Commits through this same handle leave the number unchanged; compare only numbers read
    // through one handle.
    db::Statement version(archive, QStringLiteral("PRAGMA data_version"));
    return version.step() ? version.columnInt64(0) : -1;
}

std::optional<FileState> fileState(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return std::nullopt;
    // Time in whole nanoseconds: 2 s and 5 ns give 2000000005.
    return FileState{{st.st_dev, st.st_ino},
                     static_cast<qint64>(st.st_size),
                     static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

} // namespace rp
