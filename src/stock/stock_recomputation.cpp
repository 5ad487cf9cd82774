#include "stock/stock_recomputation.h"

#include "archive/tables.h"
#include "db/connection.h"
#include "db/statement.h"
#include "db/storage.h"
#include "db/stored_text_index.h"
#include "db/transaction.h"
#include "platform/error.h"
#include "run/form.h"
#include "run/odd_value.h"

#include <QHash>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace rp {

namespace {

namespace art = rp::tables::anag_art;
namespace mov = rp::tables::mov_mag;

using Deposits = std::array<double, mov::kDeposits>;

QString q(const QString& name) {
    return db::quoteIdentifier(name);
}

// Names a Qta that is not a number (it is left out of the sums).
void reportOddQuantity(Form& form, db::Connection& archive, const QString& companyKey,
                       const db::Statement& row, int qta, int rowId) {
    OddValue odd;
    odd.company = companyKey;
    odd.archive = db::ConnectionText::parse(archive.connectionString()).dataSource();
    odd.table = mov::Table;
    odd.row = rowKey(archive, mov::Table, mov::Key, row.columnInt64(rowId));
    odd.column = mov::Qta;
    odd.value = shownValue(row, qta);
    odd.expected = kExpectedNumber;
    odd.effect = QStringLiteral("movimento escluso dal calcolo delle giacenze");
    form.reportOddValue(odd);
}

// Every deposit sum of every article code, from one pass over the movements:
// folded code -> Qta summed per deposit "01".."10" (Null quantities left out; a
// quantity stored as text is named and left out too, never read as 0).
QHash<QString, Deposits> depositSums(Form& form, db::Connection& archive, const QString& companyKey) {
    QStringList codes;
    for (int n = 1; n <= mov::kDeposits; ++n)
        codes << QLatin1Char('\'') + mov::depositCode(n) + QLatin1Char('\'');
    db::Statement scan(
        archive,
        QStringLiteral(
            "SELECT %1, %2, %3, rowid FROM %4 WHERE %1 IS NOT NULL AND %3 IS NOT NULL AND %2 IN (%5)")
            .arg(q(mov::CodArt), q(mov::Dep), q(mov::Qta), q(mov::Table), codes.join(QLatin1Char(','))));
    QHash<QString, size_t> byKey;
    std::vector<Deposits> totals;
    // The same stored code comes back many times: it is folded once.
    db::StoredTextIndex byStoredCode;
    while (scan.step()) {
        // "01".."10" as the filter lets them through (a numeric column could let "1" through too: not a
        // deposit).
        const std::string_view dep = scan.storedBytes(1);
        if (dep.size() != 2 || dep[0] < '0' || dep[0] > '1' || dep[1] < '0' || dep[1] > '9')
            continue;
        const int deposit = (dep[0] - '0') * 10 + (dep[1] - '0');
        if (deposit < 1 || deposit > mov::kDeposits)
            continue;
        if (notANumber(scan, 2)) {
            reportOddQuantity(form, archive, companyKey, scan, 2, 3);
            continue;
        }
        const std::string_view code = scan.storedBytes(0);
        std::optional<size_t> at = byStoredCode.find(code);
        if (!at) {
            const QString key =
                db::foldCase(QString::fromUtf8(code.data(), static_cast<qsizetype>(code.size())));
            auto slot = byKey.constFind(key);
            if (slot == byKey.constEnd()) {
                slot = byKey.insert(key, totals.size());
                totals.emplace_back();
            }
            byStoredCode.insert(code, *slot);
            at = *slot;
        }
        totals[*at][static_cast<size_t>(deposit - 1)] += scan.columnDouble(2);
    }
    QHash<QString, Deposits> result;
    result.reserve(byKey.size());
    for (auto it = byKey.constBegin(); it != byKey.constEnd(); ++it)
        result.insert(it.key(), totals[*it]);
    return result;
}

// Fills the ten deposit slots of the current article from the sums.
void fillDepositStock(Form& form, const QHash<QString, Deposits>& sums) {
    const auto it = sums.constFind(articleSearchKey(form.Codice_Articolo));
    form.Qta_Deposito = it == sums.constEnd() ? Deposits{} : *it;
}

// The archive row an article code is searched in: the first row, in table order.
struct ArticleRow {
    qint64 rowId;
    db::Value description;
};

QHash<QString, ArticleRow> articleRows(db::Connection& archive) {
    db::Statement scan(archive, QStringLiteral("SELECT rowid, %1, %2 FROM %3 ORDER BY rowid")
                                    .arg(q(art::CodArt), q(art::DescrArt), q(art::Table)));
    const db::ColumnKind codeKind = scan.columnKind(1);
    const db::ColumnKind descriptionKind = scan.columnKind(2);
    QHash<QString, ArticleRow> rows;
    while (scan.step()) {
        if (scan.isNull(1))
            continue;
        const QString key = db::foldCase(scan.column(1, codeKind).toText());
        if (!rows.contains(key))
            rows.insert(key, {scan.columnInt64(0), scan.column(2, descriptionKind)});
    }
    return rows;
}

// The rows are saved in `saves`; it is committed before a message waits for the user.
void recompute(Form& form, db::Connection& archive, const QString& companyKey, db::Transaction& saves) {
    archive.execute(QStringLiteral("UPDATE %1 SET %2 = 0, %3 = 0")
                        .arg(q(art::Table), q(art::Giacenza1), q(art::Giacenza2)));

    for (db::Recordset* rs : {&form.rsElencoArticoli, &form.rsArticoli, &form.rsSomma})
        if (rs->isOpen())
            rs->close();

    // The article list in code order.
    std::vector<db::Value> list;
    {
        db::Statement s(archive, QStringLiteral("SELECT %1 FROM %2 ORDER BY %1 COLLATE RP_NOCASE, rowid")
                                     .arg(q(art::CodArt), q(art::Table)));
        const db::ColumnKind kind = s.columnKind(0);
        while (s.step())
            list.push_back(s.column(0, kind));
    }
    if (list.empty()) {
        saves.commit(); // no lock held while the message waits
        form.message(QStringLiteral("Nessun Movimento trovato!"), MessageButtons::Ok,
                     MessageIcon::Exclamation, QStringLiteral("Riapertura"));
        form.setBusy(false);
        return;
    }

    // The movements are read once, when the first article asks for its sums.
    std::optional<QHash<QString, Deposits>> sums;
    const QHash<QString, ArticleRow> rows = articleRows(archive);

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
    for (const db::Value& code : list) {
        form.yield();
        if (code.isNull())
            continue;
        form.Codice_Articolo = code.toText();
        if (!sums)
            sums = depositSums(form, archive, companyKey);
        fillDepositStock(form, *sums);

        const auto found = rows.constFind(articleSearchKey(form.Codice_Articolo));
        if (found == rows.constEnd())
            continue;
        QString line = prefix + form.Codice_Articolo + QStringLiteral(" - ");
        if (!found->description.isNull())
            line += found->description.toText();
        form.setItemLine(line);

        if (save) {
            for (int n = 1; n <= written; ++n)
                save->bind(n, db::Value(form.Qta_Deposito[static_cast<size_t>(n - 1)]),
                           db::ColumnKind::Double);
            save->bind(written + 1, db::Value(found->rowId));
            save->exec();
        }
        if (written < art::kStockColumns)
            throw Error(err::ItemNotFound, QStringLiteral("Elemento non trovato nell'insieme: campo '%1'")
                                               .arg(art::giacenza(written + 1)));
    }

    form.tick(Control::chkRipristinoMagazzino);
    form.setEnabled(Control::cmd, true);
}

} // namespace

QString articleSearchKey(const QString& code) {
    return db::foldCase(db::upperCase(db::trimBlanks(code)));
}

void RIPRISTINA_MAGAZZINO(Form& form, db::Connection& archive, const QString& companyKey) {
    form.setBusy(true);
    // Saved in one transaction, so that the rows cost one disk sync rather than one each.
    db::Transaction saves(archive, db::Transaction::OnUnwind::Commit, db::Transaction::Begin::UnlessPending);
    recompute(form, archive, companyKey, saves);
    saves.commit();
}

} // namespace rp
