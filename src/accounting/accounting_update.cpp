/*
 * Brings the accounting copies of a new archive in line with the closing archive's movements, in
 * two steps joined by a plain result, AccountingMatch. matchAccounting has the writer store the
 * movements into a temporary table while a second thread reads the copies, then sorts the
 * movements into equal, to rewrite and to carry. applyAccounting turns that result into updates
 * and inserts on the main schema and words the report. The result holds row ids of the new
 * archive, so those rows must keep their ids between the two steps. Its value lists follow the
 * order of AccountingMatch::columns, which both steps rely on when they bind.
 */
#include "accounting/accounting_update.h"

#include "accounting/accounting_movement_writer.h"
#include "accounting/opening_accounting_movements.h"
#include "archive/accounting_movement.h"
#include "archive/row_key.h"
#include "archive/scratch_table.h"
#include "archive/tables.h"
#include "db/connection.h"
#include "db/database.h"
#include "db/statement.h"
#include "db/storage.h"
#include "platform/background_task.h"
#include "platform/error.h"
#include "platform/years.h"

#include <QHash>
#include <algorithm>
#include <bit>
#include <cstdint>
#include <deque>
#include <string_view>
#include <unordered_map>

namespace rp {

namespace {

namespace mc = tables::mov_cont;
namespace cnt = tables::contatori;

const QString kCounterColumn = QStringLiteral("Progr_mov_cont");

QString q(const QString& name) {
    return db::quoteIdentifier(name);
}

// The columns a copy and what the writer would store now are compared on: all the writer sets but
// the number and the update stamp, as the new archive's table has them.
QStringList comparedColumns(db::Connection& newArchive) {
    // The names come back in the table's own spelling but in the order of mc::columns(), so both
    // sides of the comparison select the same list. A column the table lacks is left out, not
    // reported.
    const QStringList present = newArchive.columnNames(mc::Table);
    QStringList columns;
    for (const mc::Column& c : mc::columns()) {
        if (c.rule == mc::Rule::Number || c.rule == mc::Rule::UpdateStamp)
            continue;
        for (const QString& p : present)
            if (p.compare(c.name, Qt::CaseInsensitive) == 0)
                columns << p;
    }
    return columns;
}

struct Counter {
    // Empty when the counters table has no row.
    std::optional<qint64> row;
    db::Value value;
};

// Takes the row with the lowest rowid, the same one MovementCounter numbers from, so carried
// movements continue the writer's sequence.
Counter readCounter(db::Connection& c) {
    Counter counter;
    db::Statement s(c, QStringLiteral("SELECT rowid, %1 FROM main.%2 ORDER BY rowid LIMIT 1")
                           .arg(q(kCounterColumn), q(cnt::Table)));
    if (s.step()) {
        counter.row = s.columnInt64(0);
        counter.value = s.column(1);
    }
    return counter;
}

// The counter must come from a readCounter() that found a row: the row id is dereferenced without
// a check.
void writeCounter(db::Connection& c, const Counter& counter) {
    c.execute(
        QStringLiteral("UPDATE main.%1 SET %2 = ?1 WHERE rowid = ?2").arg(q(cnt::Table), q(kCounterColumn)),
        {counter.value, db::Value(*counter.row)});
}

// Null counts as 0 and a fraction is cut toward zero. Used for the reported range only; the
// numbers stored come from db::plusOne().
qint64 asNumber(const db::Value& v) {
    return v.isNull() ? 0 : static_cast<qint64>(v.toDouble());
}

QString shown(const db::Value& v) {
    return v.isNull() ? QStringLiteral("(vuoto)") : v.toText();
}

// The copies, in number order, by their compared values: each key leads to its first copy left,
// and each copy to the next of the same key.
struct Copy {
    qint64 rowId;
    qint64 number;
    RowKey key;
    bool taken = false;
    // Position in CopyIndex::rows, not a row id; -1 ends the chain. Positions stay valid because
    // the rows are sorted before they are chained.
    qsizetype nextSame = -1;
};
struct Chain {
    qsizetype first = -1;
    qsizetype last = -1;
};
struct CopyIndex {
    std::vector<Copy> rows;
    std::unordered_map<RowKey, Chain, RowKeyHash> byValues;
};

// Runs on the background thread of matchAccounting, so it touches nothing but its own connection
// and its arguments.
CopyIndex readCopies(db::Connection& archive, const QStringList& selected,
                     const std::optional<NumberRanges>& copies) {
    CopyIndex index;
    {
        db::Statement s(archive, QStringLiteral("SELECT rowid, %1, %2 FROM main.%3 WHERE %4")
                                     .arg(q(mc::ProgrMovCont), selected.join(QLatin1Char(',')), q(mc::Table),
                                          accountingCopiesCondition(copies)));
        while (s.step())
            index.rows.push_back(
                {s.columnInt64(0), static_cast<qint64>(s.columnDouble(1)), RowKey::of(s, 2), false, -1});
    }
    // The row id settles equal numbers, so that pairing does not depend on the order in which the
    // query returns rows.
    std::stable_sort(index.rows.begin(), index.rows.end(), [](const Copy& x, const Copy& y) {
        return x.number != y.number ? x.number < y.number : x.rowId < y.rowId;
    });
    index.byValues.reserve(index.rows.size());
    for (qsizetype i = 0; i < static_cast<qsizetype>(index.rows.size()); ++i) {
        // A key seen for the first time gets an empty chain here. With equal values at positions
        // 0, 2 and 5, first becomes 0, last becomes 5, and nextSame leads 0 to 2, 2 to 5 and 5 to
        // -1.
        Chain& chain = index.byValues[index.rows[static_cast<size_t>(i)].key];
        if (chain.last >= 0)
            index.rows[static_cast<size_t>(chain.last)].nextSame = i;
        else
            chain.first = i;
        chain.last = i;
    }
    return index;
}

} // namespace

QString accountingCopiesCondition(const std::optional<NumberRanges>& copies) {
    if (copies) {
        // An empty list means that no copies were written, unlike a missing list, which falls back
        // to the dates. Without this case the joined condition would be an empty string and the
        // WHERE clause invalid.
        if (copies->empty())
            return QStringLiteral("0");
        QStringList ranges;
        for (const auto& [first, last] : *copies)
            ranges << QStringLiteral("(%1 BETWEEN %2 AND %3)").arg(q(mc::ProgrMovCont)).arg(first).arg(last);
        return ranges.join(QStringLiteral(" OR "));
    }
    // A date written "dd/mm/yyyy" into a text column is read as the date it is.
    const QString d = q(mc::DataMovCont);
    // Both branches yield year-month-day text, which sorts as dates do. "31/12/2024" becomes
    // "2024-12-31", below "2025-01-01" when the new year is 2025, so the row is picked;
    // "02/01/2025" becomes "2025-01-02" and is not. A Null date makes the comparison Null, which
    // leaves the row out.
    return QStringLiteral(
               "(CASE WHEN %1 LIKE '__/__/____%' THEN substr(%1, 7, 4) || '-' || substr(%1, 4, 2) || '-' || "
               "substr(%1, 1, 2) ELSE substr(%1, 1, 10) END) < '%2-01-01'")
        .arg(d, newYearText());
}

AccountingMatch matchAccounting(RunContext& run, db::Connection& closing, db::Connection& newArchive,
                                db::Connection& copiesReader, const QString& companyKey,
                                const std::optional<NumberRanges>& copies) {
    AccountingMatch match;
    const QStringList columns = comparedColumns(newArchive);
    QStringList selected;
    for (const QString& c : columns)
        selected << q(c);
    match.columns = columns;
    match.columns << mc::UltimoAggiornamento;
    // The copies are read meanwhile, on a connection and a thread of their own.
    copiesReader.database().handOver(); // the copies' thread's until it has ended
    // The column list and the ranges are captured by value and only the connection by reference,
    // so this function must not use copiesReader until get() has returned.
    BackgroundTask<CopyIndex> copiesRead([&copiesReader, selected, copies](const std::atomic<bool>&) {
        return readCopies(copiesReader, selected, copies);
    });

    // What the writer would store now for every movement, into a scratch table of MOV_CONT's columns.
    // The writer numbers from a counters table of the temporary schema, which its statements find
    // before the archive's own: the archive's counter is not touched, and the writer keeps the counter
    // in its own transaction, which holds nothing but temporary tables.
    const ScratchTable now(newArchive, mc::Table, QStringLiteral("rp_contabili_attuali"),
                           ScratchTable::Ending::WithConnection);
    {
        const ScratchTable counters(newArchive, cnt::Table, cnt::Table);
        // The counter needs one row to start from, since raising it on an empty table is an error.
        // It is set to 0 explicitly because the column's default may differ. The numbers given
        // here go no further: the number column is neither compared nor part of match.columns.
        newArchive.execute(QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(counters.qualified()));
        newArchive.execute(
            QStringLiteral("UPDATE %1 SET %2 = 0").arg(counters.qualified(), q(kCounterColumn)));
        AccountingMovementWriter writer(run, newArchive, now.name(), kCounterColumn);
        giveMovementsToWriter(run, closing, writer, companyKey, {}, [&](qint64, MovementOutcome outcome) {
            if (outcome != MovementOutcome::Stored)
                ++match.notStored;
        });
        // Flushed before the scratch table is read below, so that rows the writer still holds back
        // are not missed.
        writer.flush();
    }

    CopyIndex index = copiesRead.get();
    std::vector<Copy>& copyRows = index.rows;
    // Each movement, in order, takes the first copy left of its values: equal rows pair off in order.
    struct Unmatched {
        qint64 rowId;
        QString identifier;
    };
    std::vector<Unmatched> unmatched;
    {
        db::Statement s(newArchive,
                        QStringLiteral("SELECT rowid, %1, %2 FROM %3 ORDER BY rowid")
                            .arg(q(mc::IdMovCont), selected.join(QLatin1Char(',')), now.qualified()));
        while (s.step()) {
            // Column 2 is where the compared values start, here as in readCopies(), and both
            // queries list them in the same order; otherwise equal rows would give different keys.
            const auto found = index.byValues.find(RowKey::of(s, 2));
            // A used-up chain stays in the map with first at -1. With three equal movements and
            // two such copies, the first two movements take the copies and the third goes on as
            // unmatched.
            if (found != index.byValues.end() && found->second.first >= 0) {
                Copy& copy = copyRows[static_cast<size_t>(found->second.first)];
                copy.taken = true;
                found->second.first = copy.nextSame;
                ++match.matched;
                continue;
            }
            unmatched.push_back({s.columnInt64(0), s.column(1).toText()});
        }
    }
    index.byValues = {};

    // The copies left, by identifier in number order.
    struct Left {
        qint64 rowId;
        qint64 number;
        bool taken = false;
    };
    std::vector<Left> left;
    QHash<QString, std::deque<size_t>> byIdentifier;
    {
        // Identifiers are looked up one row at a time, and just for the copies no movement took.
        db::Statement identifier(
            newArchive,
            QStringLiteral("SELECT %1 FROM main.%2 WHERE rowid = ?1").arg(q(mc::IdMovCont), q(mc::Table)));
        for (const Copy& c : copyRows) {
            if (c.taken)
                continue;
            left.push_back({c.rowId, c.number});
            identifier.reset();
            identifier.bind(1, db::Value(c.rowId));
            byIdentifier[identifier.step() ? identifier.column(0).toText() : QString()].push_back(
                left.size() - 1);
        }
    }
    copyRows.clear();

    // A movement whose identifier matches exactly one copy left rewrites that copy in place; the others
    // are carried. Either way with the row the writer wrote for it.
    db::Statement values(
        newArchive, QStringLiteral("SELECT %1, %2 FROM %3 WHERE rowid = ?1")
                        .arg(selected.join(QLatin1Char(',')), q(mc::UltimoAggiornamento), now.qualified()));
    // The order is that of match.columns: the compared columns, then the update stamp.
    // applyAccounting binds the values by position, so the two must change together.
    const auto valuesOf = [&](qint64 rowId) {
        std::vector<db::Value> row;
        values.reset();
        values.bind(1, db::Value(rowId));
        if (values.step())
            for (int i = 0; i < values.columnCount(); ++i)
                row.push_back(values.column(i));
        return row;
    };
    for (const Unmatched& u : unmatched) {
        const auto found = byIdentifier.find(u.identifier);
        // Taking the copy out of the queue keeps a second movement from rewriting it. With one
        // copy left and two movements of its identifier, the first rewrites it and the second
        // finds size 0 and is carried. With two copies left and one movement, size 2 gives no
        // single choice: the movement is carried and both copies are listed.
        if (found != byIdentifier.end() && found->size() == 1) {
            Left& copy = left[found->front()];
            copy.taken = true;
            found->pop_front();
            match.rewrites.push_back({copy.rowId, copy.number, u.identifier, valuesOf(u.rowId)});
            continue;
        }
        match.carries.push_back(valuesOf(u.rowId));
    }
    for (const Left& copy : left)
        if (!copy.taken)
            match.leftCopies.push_back(copy.rowId);
    return match;
}

AccountingChanges applyAccounting(db::Connection& newArchive, const AccountingMatch& match) {
    AccountingChanges changes;
    changes.matched = match.matched;
    changes.notStored = match.notStored;
    QStringList quoted, marks;
    for (const QString& c : match.columns) {
        quoted << q(c);
        // Values start at ?2 because ?1 is the row id in the update and the new number in the
        // insert.
        marks << QStringLiteral("?%1").arg(marks.size() + 2);
    }

    if (!match.rewrites.empty()) {
        db::Statement rewrite(
            newArchive, QStringLiteral("UPDATE main.%1 SET (%2) = (%3) WHERE rowid = ?1")
                            .arg(q(mc::Table), quoted.join(QLatin1Char(',')), marks.join(QLatin1Char(','))));
        for (const AccountingMatch::Rewrite& r : match.rewrites) {
            rewrite.reset();
            rewrite.bind(1, db::Value(r.copyRowId));
            for (size_t i = 0; i < r.values.size(); ++i)
                rewrite.bind(static_cast<int>(i) + 2, r.values[i]);
            rewrite.exec();
            ++changes.updated;
            changes.lines << QStringLiteral(
                                 "aggiornata la copia n. %1 (%2): il movimento è cambiato nell'anno di "
                                 "chiusura")
                                 .arg(r.copyNumber)
                                 .arg(r.identifier);
        }
    }

    // The movements carried now, numbered from the counter as the writer numbers (the counter raised by
    // one for each and stored).
    if (!match.carries.empty()) {
        // Read from the main schema by name, so a temporary table of the same name cannot stand in
        // for the archive's counter.
        Counter counter = readCounter(newArchive);
        if (!counter.row)
            throw Error(
                err::NoCurrentRecord,
                QStringLiteral("La tabella %1 non ha righe: nessun contatore da cui numerare il movimento")
                    .arg(cnt::Table));
        db::ColumnKind numberKind = db::ColumnKind::Any;
        {
            // The statement is never stepped: it is prepared just to learn the declared kind of
            // the number column, which decides how the number is bound.
            const db::Statement probe(
                newArchive,
                QStringLiteral("SELECT %1 FROM main.%2 LIMIT 0").arg(q(mc::ProgrMovCont), q(mc::Table)));
            numberKind = probe.columnKind(0);
        }
        db::Statement insert(newArchive,
                             QStringLiteral("INSERT INTO main.%1 (%2, %3) VALUES (?1, %4)")
                                 .arg(q(mc::Table), q(mc::ProgrMovCont), quoted.join(QLatin1Char(',')),
                                      marks.join(QLatin1Char(','))));
        // Taken before the loop raises the counter. From 41, three movements get 42, 43 and 44,
        // the row is left at 44 and the range reported is 42 to 44.
        const qint64 first = asNumber(counter.value) + 1;
        for (const std::vector<db::Value>& row : match.carries) {
            counter.value = db::plusOne(counter.value);
            insert.reset();
            insert.bind(1, counter.value, numberKind);
            for (size_t i = 0; i < row.size(); ++i)
                insert.bind(static_cast<int>(i) + 2, row[i]);
            insert.exec();
        }
        // One write after the last insert leaves the same value as one write per movement. It
        // belongs in the same transaction as the inserts, or a failure between them would let
        // numbers be given twice.
        writeCounter(newArchive, counter);
        changes.carried = static_cast<qint64>(match.carries.size());
        changes.carriedNumbers = std::pair(first, asNumber(counter.value));
        db::Statement s(newArchive,
                        QStringLiteral("SELECT %1, %2, %3 FROM main.%4 WHERE %1 >= ?1 ORDER BY %1")
                            .arg(q(mc::ProgrMovCont), q(mc::IdMovCont), q(mc::TotaleMovCont), q(mc::Table)));
        s.bind(1, db::Value(first));
        while (s.step())
            changes.lines << QStringLiteral("riportato il movimento %1 (totale %2) come n. %3")
                                 .arg(shown(s.column(1)), shown(s.column(2)), shown(s.column(0)));
    }

    // Copies without a movement: named with what they hold, never changed.
    db::Statement s(newArchive, QStringLiteral("SELECT %1, %2, %3, %4, %5 FROM main.%6 WHERE rowid = ?1")
                                    .arg(q(mc::ProgrMovCont), q(mc::IdMovCont), q(mc::DataMovCont),
                                         q(mc::DescrizioneOperazione), q(mc::TotaleMovCont), q(mc::Table)));
    for (const qint64 rowId : match.leftCopies) {
        s.reset();
        s.bind(1, db::Value(rowId));
        // A row id that no longer finds a row is passed over without a line.
        if (!s.step())
            continue;
        // The five texts go in with a single arg() call, so a "%1" inside a description is not
        // taken for a placeholder.
        changes.listed << QStringLiteral(
                              "copia n. %1 senza movimento nell'anno di chiusura, lasciata com'è: %2, "
                              "data %3, \"%4\", totale %5")
                              .arg(shown(s.column(0)), shown(s.column(1)), shown(s.column(2)),
                                   shown(s.column(3)), shown(s.column(4)));
    }
    return changes;
}

} // namespace rp
