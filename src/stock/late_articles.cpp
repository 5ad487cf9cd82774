/*
 * Copies into the new archive the unblocked articles of the closing archive whose codes it lacks.
 * Codes already in the new archive are gathered first as folded search keys, then the closing rows
 * are read in rowid order and checked against that set. Rows go in column by column, limited to
 * the columns both tables share, and the codes added are returned in insertion order.
 */
#include "stock/late_articles.h"

#include "archive/tables.h"
#include "db/connection.h"
#include "db/statement.h"
#include "db/storage.h"
#include "stock/article_keys.h"

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace rp {

namespace {

namespace art = tables::anag_art;

QString q(const QString& name) {
    return db::quoteIdentifier(name);
}

// The new archive's columns that take a copied value: all but a key the database assigns.
QStringList copiedColumns(db::Connection& newArchive, const QStringList& closingColumns) {
    QStringList columns;
    db::Statement info(newArchive,
                       QStringLiteral("SELECT name, type, pk FROM pragma_table_info(?1, 'main')"));
    info.bind(1, db::Value(art::Table));
    while (info.step()) {
        const QString name = info.columnText(0);
        // pk is 0 for a column outside the primary key. An INTEGER key is left out so that the
        // insert gives the row a fresh number instead of colliding with one in use; a text key is
        // still copied.
        if (info.columnInt64(2) != 0 &&
            info.columnText(1).compare(QStringLiteral("INTEGER"), Qt::CaseInsensitive) == 0)
            continue;
        if (closingColumns.contains(name, Qt::CaseInsensitive))
            columns << name;
    }
    return columns;
}

} // namespace

QStringList addLateArticles(db::Connection& closing, db::Connection& newArchive) {
    std::unordered_set<std::string> present;
    {
        db::Statement codes(newArchive,
                            QStringLiteral("SELECT %1 FROM main.%2").arg(q(art::CodArt), q(art::Table)));
        std::string key;
        while (codes.step()) {
            if (codes.isNull(0))
                continue;
            searchCodeKey(codes.columnText(0), key);
            present.insert(key);
        }
    }
    const QStringList columns = copiedColumns(newArchive, closing.columnNames(art::Table));
    QStringList quoted, marks;
    int codeAt = -1;
    for (const QString& c : columns) {
        if (c.compare(art::CodArt, Qt::CaseInsensitive) == 0)
            codeAt = static_cast<int>(quoted.size());
        quoted << q(c);
        // Numbered from ?1 in step with quoted, so result column i binds to parameter i + 1.
        marks << QStringLiteral("?%1").arg(marks.size() + 1);
    }
    QStringList added;
    if (codeAt < 0)
        return added;
    // The articles the initialisation keeps: those not blocked.
    db::Statement rows(closing,
                       QStringLiteral("SELECT %1 FROM %2 WHERE NOT coalesce(%3 <> 0, 0) ORDER BY rowid")
                           .arg(quoted.join(QLatin1Char(',')), q(art::Table), q(art::ArticoloBloccato)));
    std::optional<db::Statement> insert;
    std::string key;
    // A Null blocked flag counts as not blocked, through the coalesce.
    while (rows.step()) {
        if (rows.isNull(codeAt))
            continue;
        const QString code = rows.columnText(codeAt);
        searchCodeKey(code, key);
        // The insert also records the key, so of closing codes "ab1" and " AB1" only the first by
        // rowid is copied.
        if (!present.insert(key).second)
            continue;
        if (!insert)
            insert.emplace(newArchive, QStringLiteral("INSERT INTO main.%1 (%2) VALUES (%3)")
                                           .arg(q(art::Table), quoted.join(QLatin1Char(',')),
                                                marks.join(QLatin1Char(','))));
        insert->reset();
        for (int i = 0; i < rows.columnCount(); ++i)
            insert->bind(i + 1, rows.column(i));
        insert->exec();
        added << code;
    }
    return added;
}

} // namespace rp
