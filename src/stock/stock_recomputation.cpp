#include "stock/stock_recomputation.h"

#include "archive/tables.h"
#include "db/connection.h"
#include "db/statement.h"
#include "db/storage.h"
#include "db/stored_text_index.h"
#include "db/transaction.h"
#include "platform/error.h"
#include "run_state/odd_value.h"
#include "run_state/run_context.h"
#include "stock/sums_source.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rp {

namespace {

namespace art = rp::tables::anag_art;
namespace mov = rp::tables::mov_mag;

QString q(const QString& name) {
    return db::quoteIdentifier(name);
}

// Names a Qta that is not a number (it is left out of the sums).
void reportOddQuantity(RunContext& run, const db::Connection& archive, const QString& companyKey,
                       const OddQuantity& quantity) {
    OddValue odd;
    odd.company = companyKey;
    odd.archive = db::ConnectionText::parse(archive.connectionString()).dataSource();
    odd.table = mov::Table;
    odd.row = quantity.row;
    odd.column = mov::Qta;
    odd.value = quantity.value;
    odd.expected = kExpectedNumber;
    odd.effect = QStringLiteral("movimento escluso dal calcolo delle giacenze");
    run.reportOddValue(odd);
}

// Giacenza1 and Giacenza2 set to 0 on every article: the rebuild's first write.
QString zeroStock() {
    return QStringLiteral("UPDATE %1 SET %2 = 0, %3 = 0")
        .arg(q(art::Table), q(art::Giacenza1), q(art::Giacenza2));
}

// The archive row an article code is searched in: the first row, in table order.
struct ArticleRow {
    qint64 rowId;
    db::Value description;
};

struct ArticleRows {
    db::StoredTextIndex byKey;
    std::vector<ArticleRow> rows;

    const ArticleRow* find(std::string_view key) const {
        const std::optional<size_t> at = byKey.find(key);
        return at ? &rows[*at] : nullptr;
    }
};

// Every article row by its folded code.
ArticleRows articleRows(db::Connection& archive) {
    db::Statement scan(archive, QStringLiteral("SELECT rowid, %1, %2 FROM %3 ORDER BY rowid")
                                    .arg(q(art::CodArt), q(art::DescrArt), q(art::Table)));
    const db::ColumnKind codeKind = scan.columnKind(1);
    const db::ColumnKind descriptionKind = scan.columnKind(2);
    // A text is read back as itself unless the column holds dates or times.
    const bool codeAsStored = codeKind != db::ColumnKind::DateTime && codeKind != db::ColumnKind::Time;
    ArticleRows rows;
    std::string key;
    while (scan.step()) {
        if (scan.isNull(1))
            continue;
        if (codeAsStored && scan.stored(1) == db::Statement::Stored::Text)
            foldedCodeKey(scan.storedBytes(1), key);
        else
            foldedCodeKey(scan.column(1, codeKind).toText(), key);
        if (rows.byKey.find(key))
            continue;
        rows.byKey.insert(key, rows.rows.size());
        rows.rows.push_back({scan.columnInt64(0), scan.column(2, descriptionKind)});
    }
    return rows;
}

// The rebuild's working state: the article being rebuilt and the sums it is given.
struct Rebuild {
    RunContext& run;
    db::Connection& archive;
    const QString& companyKey;
    SumsSource sums;
    std::optional<DepositSums> read; // once the first article asked for them
    QString code;                    // the article being rebuilt, as listed
    StockDeposits deposits{};        // its sums, per deposit

    // The movements are read once, when the first article asks for its sums.
    const DepositSums& movementSums() {
        if (!read)
            read =
                sums.take([&](const OddQuantity& odd) { reportOddQuantity(run, archive, companyKey, odd); });
        return *read;
    }
};

// The article list in code order.
std::vector<db::Value> articleList(db::Connection& archive) {
    std::vector<db::Value> list;
    db::Statement s(archive, QStringLiteral("SELECT %1 FROM %2 ORDER BY %1 COLLATE RP_NOCASE, rowid")
                                 .arg(q(art::CodArt), q(art::Table)));
    const db::ColumnKind kind = s.columnKind(0);
    while (s.step())
        list.push_back(s.column(0, kind));
    return list;
}

// The rows are saved in `saves`; it is committed before a message waits for the user.
SumsServedBy recompute(RunContext& run, db::Connection& archive, const QString& companyKey,
                       db::Transaction& saves, MovementSumsAhead* ahead, const SumsOptions& options) {
    Rebuild rebuild{run, archive, companyKey, SumsSource(archive, ahead, options), {}, {}, {}};
    archive.execute(zeroStock());

    const std::vector<db::Value> list = articleList(archive);
    if (list.empty()) {
        rebuild.sums.abandon();
        saves.commit(); // no lock held while the message waits
        run.message(QStringLiteral("Nessun Movimento trovato!"), MessageButtons::Ok, MessageIcon::Exclamation,
                    QStringLiteral("Riapertura"));
        run.setBusy(false);
        return SumsServedBy::NotNeeded;
    }
    const ArticleRows rows = articleRows(archive);

    // Stock columns 1..5 written together; a missing one fails where its own save would.
    const QStringList present = archive.columnNames(art::Table);
    int written = 0;
    while (written < art::kStockColumns && present.contains(art::giacenza(written + 1), Qt::CaseInsensitive))
        ++written;
    QStringList sets;
    for (int n = 1; n <= written; ++n)
        sets << QStringLiteral("%1 = ?%2").arg(q(art::giacenza(n))).arg(n);
    std::optional<db::Statement> save;
    if (written > 0)
        save.emplace(archive, QStringLiteral("UPDATE %1 SET %2 WHERE rowid = ?%3")
                                  .arg(q(art::Table), sets.join(QStringLiteral(", ")))
                                  .arg(written + 1));

    const QString prefix = QStringLiteral("Ripristino in corso articolo: ");
    std::string key;
    for (const db::Value& code : list) {
        run.yield();
        if (code.isNull())
            continue;
        rebuild.code = code.toText();
        const DepositSums& sums = rebuild.movementSums();
        searchCodeKey(rebuild.code, key);
        rebuild.deposits = sums.of(key);

        const ArticleRow* found = rows.find(key);
        if (!found)
            continue;
        QString line = prefix + rebuild.code + QStringLiteral(" - ");
        if (!found->description.isNull())
            line += found->description.toText();
        run.setItemLine(line);

        if (save) {
            for (int n = 1; n <= written; ++n)
                save->bind(n, db::Value(rebuild.deposits[static_cast<size_t>(n - 1)]),
                           db::ColumnKind::Double);
            save->bind(written + 1, db::Value(found->rowId));
            save->exec();
        }
        if (written < art::kStockColumns)
            throw Error(err::ItemNotFound, QStringLiteral("Elemento non trovato nell'insieme: campo '%1'")
                                               .arg(art::giacenza(written + 1)));
    }

    run.tick(Control::chkRipristinoMagazzino);
    run.setEnabled(Control::cmd, true);
    return rebuild.sums.servedBy();
}

} // namespace

SumsServedBy rebuildStock(RunContext& run, db::Connection& archive, const QString& companyKey,
                          MovementSumsAhead* ahead, const SumsOptions& options) {
    run.setBusy(true);
    // Saved in one transaction, so that the rows cost one disk sync rather than one each.
    db::Transaction saves(archive, db::Transaction::OnUnwind::Commit, db::Transaction::Begin::UnlessPending);
    const SumsServedBy servedBy = recompute(run, archive, companyKey, saves, ahead, options);
    saves.commit();
    return servedBy;
}

} // namespace rp
