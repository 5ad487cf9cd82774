/*
 * Brings the opening movements of the new archive into line with what an opening would write now,
 * touching just the rows that differ. The wanted movements are first written to a scratch table in
 * the new archive, then read back next to the stored ones and paired by article and deposit. Pairs
 * with different values are rewritten from the scratch row, stored rows without a partner are
 * deleted, and wanted rows without one are inserted with numbers from the counters table. These
 * steps share the scratch table's rowids, so it has to live until the last insert.
 */
#include "stock/opening_stock_update.h"

#include "archive/row_key.h"
#include "archive/scratch_table.h"
#include "archive/tables.h"
#include "db/connection.h"
#include "db/statement.h"
#include "db/storage.h"
#include "platform/error.h"
#include "platform/years.h"
#include "stock/article_keys.h"
#include "stock/opening_stock_movements.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace rp {

namespace {

namespace mov = tables::mov_mag;
namespace cnt = tables::contatori;

QString q(const QString& name) {
    return db::quoteIdentifier(name);
}

// The values an opening copies from the article, and its quantity: a change in any of them is a
// change of the movement. The fixed texts, the date and the time of day are not compared.
const QStringList& comparedColumns() {
    static const QStringList columns = {mov::CodArt,      mov::CodIva,        mov::CostoMedio,
                                        mov::CostoUltimo, mov::CostoStandard, mov::Qta};
    return columns;
}

struct Movement {
    qint64 rowId = 0;
    db::Value number;
    QString code;
    QString deposit;
    db::Value quantity;
    RowKey values; // of the compared columns
};

// Article (as the stock rebuild keys it) and deposit (as stored).
std::string keyOf(const Movement& m) {
    // The article key is written first because searchCodeKey fills the string it is given. The
    // separator keeps pairs apart that would otherwise run together: article "A1" in deposit "01"
    // and article "A" in deposit "101" would both give "A101".
    std::string key;
    searchCodeKey(m.code, key);
    key += '\x1f';
    key += m.deposit.toStdString();
    return key;
}

// Reads the whole result into memory, so the updates and deletes that follow don't disturb a scan
// still running on the same table.
std::vector<Movement> readMovements(db::Connection& c, const QString& from, const QString& where,
                                    const std::vector<db::Value>& params) {
    QStringList compared;
    for (const QString& column : comparedColumns())
        compared << q(column);
    std::vector<Movement> list;
    // The compared columns come last, from index 5 on, where RowKey::of starts. Qta is therefore
    // selected twice: at index 4 for the messages and again among the compared values.
    db::Statement s(c, QStringLiteral("SELECT rowid, %1, %2, %3, %4, %5 FROM %6 %7")
                           .arg(q(mov::ProgrMovMag), q(mov::CodArt), q(mov::Dep), q(mov::Qta),
                                compared.join(QLatin1Char(',')), from, where));
    s.bindAll(params);
    while (s.step()) {
        Movement m;
        m.rowId = s.columnInt64(0);
        m.number = s.column(1);
        m.code = s.column(2).toText();
        m.deposit = s.column(3).toText();
        m.quantity = s.column(4);
        m.values = RowKey::of(s, 5);
        list.push_back(std::move(m));
    }
    return list;
}

QString shown(const db::Value& v) {
    return v.isNull() ? QStringLiteral("(vuoto)") : v.toText();
}

} // namespace

OpeningStockChanges reconcileOpeningStock(RunContext& run, db::Connection& closing,
                                          db::Connection& newArchive, const QString& companyKey) {
    OpeningStockChanges changes;
    // What an opening would write now, written as it would be into a table of MOV_MAG's columns.
    const ScratchTable now(newArchive, mov::Table, QStringLiteral("rp_apertura_attuale"));
    // A throwaway count for the scratch rows. The real counter is read further down, and only when
    // a movement has to be added, so a run that adds none uses up no numbers.
    db::Value numbers(0);
    appendOpeningMovements(run, closing, newArchive, now.name(), companyKey, numbers, false);

    const std::vector<Movement> wanted =
        readMovements(newArchive, now.qualified(), QStringLiteral("ORDER BY rowid"), {});
    // Only the first ten characters of the date are compared, so a stored time of day doesn't
    // matter: for new year 2025 the text sought is "2025-01-01". Ordering by number makes the
    // lowest numbered of several equal keys the first to be paired, and so the one kept.
    const std::vector<Movement> present = readMovements(
        newArchive, QStringLiteral("main.") + q(mov::Table),
        QStringLiteral(
            "WHERE rp_fold(%1) = ?1 AND rp_fold(%2) = ?1 AND substr(%3, 1, 10) = ?2 ORDER BY %4, rowid")
            .arg(q(mov::TipoMov), q(mov::TipoDoc), q(mov::DataMov), q(mov::ProgrMovMag)),
        {db::Value(db::foldCase(mov::OpeningKind)), db::Value(QDate(newYear(), 1, 1).toString(Qt::ISODate))});

    // Each article and deposit leads to its first movement left; each movement to the next of the same.
    struct Chain {
        qsizetype first = -1;
        qsizetype last = -1;
    };
    std::unordered_map<std::string, Chain> byKey;
    byKey.reserve(present.size());
    // Links rows of equal key by index, -1 ending the chain. With rows 2 and 5 under one key,
    // first is 2, nextSame[2] is 5 and nextSame[5] is -1.
    std::vector<qsizetype> nextSame(present.size(), -1);
    for (size_t i = 0; i < present.size(); ++i) {
        Chain& chain = byKey[keyOf(present[i])];
        if (chain.last >= 0)
            nextSame[static_cast<size_t>(chain.last)] = static_cast<qsizetype>(i);
        else
            chain.first = static_cast<qsizetype>(i);
        chain.last = static_cast<qsizetype>(i);
    }

    QStringList sets;
    for (const QString& c : comparedColumns())
        sets << q(c);
    // Copies only the compared columns from the scratch row ?2 to the stored row ?1; number, date
    // and fixed texts stay as they are.
    db::Statement rewrite(newArchive,
                          QStringLiteral("UPDATE main.%1 SET (%2) = (SELECT %2 FROM %3 WHERE rowid = ?2) "
                                         "WHERE rowid = ?1")
                              .arg(q(mov::Table), sets.join(QLatin1Char(',')), now.qualified()));
    // Points into `wanted`, which is const and outlives the list.
    std::vector<const Movement*> missing;
    std::vector<bool> kept(present.size(), false);
    for (const Movement& w : wanted) {
        auto found = byKey.find(keyOf(w));
        // A negative first means that earlier wanted movements have used up the stored ones of
        // this key, so this one is added.
        if (found == byKey.end() || found->second.first < 0) {
            missing.push_back(&w);
            continue;
        }
        const auto at = static_cast<size_t>(found->second.first);
        const Movement& p = present[at];
        kept[at] = true;
        // Takes the paired row off its chain, so no stored movement is matched twice.
        found->second.first = nextSame[at];
        if (p.values == w.values) {
            ++changes.unchanged;
            continue;
        }
        rewrite.reset();
        rewrite.bind(1, db::Value(p.rowId));
        rewrite.bind(2, db::Value(w.rowId));
        rewrite.exec();
        ++changes.updated;
        changes.lines << QStringLiteral(
                             "aggiornato il movimento di apertura n. %1 (articolo %2, deposito %3): "
                             "quantità da %4 a %5")
                             .arg(shown(p.number), w.code, w.deposit, shown(p.quantity), shown(w.quantity));
    }

    // What was never paired goes, including surplus rows of a key still wanted: with rows 2 and 5
    // stored and one movement wanted, row 2 is kept and row 5 deleted.
    for (size_t i = 0; i < present.size(); ++i) {
        if (kept[i])
            continue;
        newArchive.execute(QStringLiteral("DELETE FROM main.%1 WHERE rowid = ?1").arg(q(mov::Table)),
                           {db::Value(present[i].rowId)});
        ++changes.removed;
        changes.lines << QStringLiteral("tolto il movimento di apertura n. %1 (articolo %2, deposito %3, "
                                        "quantità %4): l'articolo non ha più giacenza nel deposito")
                             .arg(shown(present[i].number), present[i].code, present[i].deposit,
                                  shown(present[i].quantity));
    }

    if (!missing.empty()) {
        // The counter: the first row of the counters table holds the number of the next movement.
        std::optional<qint64> counterRow;
        db::Value counter;
        {
            db::Statement s(newArchive, QStringLiteral("SELECT rowid, %1 FROM main.%2 ORDER BY rowid LIMIT 1")
                                            .arg(q(cnt::ProgrMovMag), q(cnt::Table)));
            if (s.step()) {
                counterRow = s.columnInt64(0);
                counter = s.column(1);
            }
        }
        // By now updates and deletions have been executed; undoing them is up to the caller's
        // transaction.
        if (!counterRow)
            throw Error(err::NoCurrentRecord,
                        QStringLiteral("Nessun record corrente nella tabella dei contatori"));
        const QStringList columns = openingMovementColumns();
        QStringList quoted;
        for (const QString& c : columns)
            quoted << q(c);
        QStringList copied = quoted;
        // Relies on openingMovementColumns listing the number first. The other columns are copied
        // from the scratch row by name.
        copied[0] = QStringLiteral("?1"); // the number, from the counter
        db::ColumnKind numberKind = db::ColumnKind::Any;
        {
            db::Statement probe(
                newArchive,
                QStringLiteral("SELECT %1 FROM main.%2 LIMIT 0").arg(q(mov::ProgrMovMag), q(mov::Table)));
            // LIMIT 0 returns no row; the statement is prepared just to learn the column's kind,
            // with which the number is then bound.
            numberKind = probe.columnKind(0);
        }
        db::Statement insert(newArchive,
                             QStringLiteral("INSERT INTO main.%1 (%2) SELECT %3 FROM %4 WHERE rowid = ?2")
                                 .arg(q(mov::Table), quoted.join(QLatin1Char(',')),
                                      copied.join(QLatin1Char(',')), now.qualified()));
        for (const Movement* w : missing) {
            insert.reset();
            insert.bind(1, counter, numberKind);
            insert.bind(2, db::Value(w->rowId));
            insert.exec();
            ++changes.added;
            changes.lines << QStringLiteral(
                                 "aggiunto il movimento di apertura n. %1 (articolo %2, deposito %3): "
                                 "quantità %4")
                                 .arg(shown(counter), w->code, w->deposit, shown(w->quantity));
            counter = db::plusOne(counter);
        }
        // Written once after the loop: with the counter at 57 and three movements missing, they
        // get 57, 58 and 59, and 60 is stored.
        db::Statement save(newArchive, QStringLiteral("UPDATE main.%1 SET %2 = ?1 WHERE rowid = ?2")
                                           .arg(q(cnt::Table), q(cnt::ProgrMovMag)));
        save.bind(1, counter);
        save.bind(2, db::Value(*counterRow));
        save.exec();
    }
    return changes;
}

} // namespace rp
