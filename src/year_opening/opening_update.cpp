#include "year_opening/opening_update.h"

#include "archive/opening_record.h"
#include "archive/tables.h"
#include "db/connection.h"
#include "db/database.h"
#include "db/statement.h"
#include "db/storage.h"
#include "db/transaction.h"
#include "platform/background_task.h"
#include "platform/years.h"
#include "run_state/company_job.h"
#include "run_state/form.h"
#include "run_state/odd_value.h"
#include "run_state/window_port.h"
#include "stock/late_articles.h"
#include "stock/stock_recomputation.h"

#include <QMap>
#include <algorithm>
#include <cmath>

namespace rp {

namespace {

namespace mov = tables::mov_mag;
namespace mc = tables::mov_cont;
namespace art = tables::anag_art;

QString q(const QString& name) {
    return db::quoteIdentifier(name);
}

// The opening's own stock movements, as the update finds them.
QString openingMovementCondition() {
    // The date first: most movements of the new year fail there, before any text is folded.
    return QStringLiteral("coalesce(substr(%3, 1, 10) = ?2 AND rp_fold(%1) = ?1 AND rp_fold(%2) = ?1, 0)")
        .arg(q(mov::TipoMov), q(mov::TipoDoc), q(mov::DataMov));
}
std::vector<db::Value> openingMovementParams() {
    return {db::Value(db::foldCase(mov::OpeningKind)),
            db::Value(QDate(newYear(), 1, 1).toString(Qt::ISODate))};
}

// Where the update's control totals belong, in the report's table of checks.
const QString kOpeningArea = QStringLiteral("Movimenti di apertura");
const QString kOwnWorkArea = QStringLiteral("Lavoro del nuovo esercizio");

// A connection that only reads, mostly whole tables in order: a small page cache does (a page is
// seldom wanted twice, and the system keeps the file's pages anyway). Its temporary tables are not
// limited by it.
void pageOnce(db::Connection& reader) {
    reader.execute(QStringLiteral("PRAGMA main.cache_size=-1024"));
}

// Count and quantity per deposit.
using DepositTotals = QMap<QString, std::pair<qint64, double>>;

DepositTotals stockMovements(db::Connection& c, bool opening) {
    DepositTotals totals;
    db::Statement s(c, QStringLiteral("SELECT %1, count(*), total(%2) FROM main.%3 WHERE %4 %5 GROUP BY %1")
                           .arg(q(mov::Dep), q(mov::Qta), q(mov::Table),
                                opening ? QString() : QStringLiteral("NOT"), openingMovementCondition()));
    s.bindAll(openingMovementParams());
    while (s.step())
        totals.insert(s.column(0).toText(), {s.columnInt64(1), s.columnDouble(2)});
    return totals;
}

// Both of the above in one pass over the movements.
struct StockTotals {
    DepositTotals opening, own;
};
StockTotals allStockMovements(db::Connection& c) {
    StockTotals totals;
    db::Statement s(c, QStringLiteral("SELECT %1, %4, count(*), total(%2) FROM main.%3 GROUP BY %1, 2")
                           .arg(q(mov::Dep), q(mov::Qta), q(mov::Table), openingMovementCondition()));
    s.bindAll(openingMovementParams());
    while (s.step())
        (s.columnInt64(1) != 0 ? totals.opening : totals.own)
            .insert(s.column(0).toText(), {s.columnInt64(2), s.columnDouble(3)});
    return totals;
}

struct AccountingTotals {
    qint64 count = 0;
    double taxable = 0, tax = 0, total = 0;
    bool operator==(const AccountingTotals& o) const {
        return count == o.count && std::abs(taxable - o.taxable) < 0.005 && std::abs(tax - o.tax) < 0.005 &&
               std::abs(total - o.total) < 0.005;
    }
};

// The new year's own accounting movements: every row that is not a copy.
AccountingTotals ownAccounting(db::Connection& c, const std::optional<NumberRanges>& copies) {
    db::Statement s(
        c, QStringLiteral(
               "SELECT count(*), total(%1), total(%2), total(%3) FROM main.%4 WHERE NOT coalesce(%5, 0)")
               .arg(q(mc::ImponibileMovCont), q(mc::ImpostaMovCont), q(mc::TotaleMovCont), q(mc::Table),
                    accountingCopiesCondition(copies)));
    s.step();
    return {s.columnInt64(0), s.columnDouble(1), s.columnDouble(2), s.columnDouble(3)};
}

// The numbers of the rows `copies` picks, as ranges.
NumberRanges rangesOf(db::Connection& c, const std::optional<NumberRanges>& copies) {
    NumberRanges ranges;
    db::Statement s(c, QStringLiteral("SELECT DISTINCT CAST(%1 AS INTEGER) FROM main.%2 WHERE %3 ORDER BY 1")
                           .arg(q(mc::ProgrMovCont), q(mc::Table), accountingCopiesCondition(copies)));
    while (s.step()) {
        if (s.isNull(0))
            continue;
        const qint64 n = s.columnInt64(0);
        if (!ranges.empty() && ranges.back().second + 1 >= n)
            ranges.back().second = std::max(ranges.back().second, n);
        else
            ranges.emplace_back(n, n);
    }
    return ranges;
}

QString number(double v) {
    return QString::number(v, 'f', 3);
}

// A window for work on a thread of its own: the messages and lines it is given wait, in order, to
// be shown by the run's own window once the work has ended; it answers every question no.
class DeferredPort final : public WindowPort {
public:
    struct Message {
        QString text;
        MessageButtons buttons;
        MessageIcon icon;
        QString title;
        QString detail;
        QString informative;
    };
    std::vector<Message> messages;
    QStringList events;

    void setCaption(Control, const QString&) override {}
    void setValue(Control, int) override {}
    void setEnabled(Control, bool) override {}
    void setLocked(Control, bool) override {}
    int selectedPosition(Control) override { return 0; }
    int value(Control) override { return 0; }
    void appendEvent(const QString& line) override { events << line; }
    MessageAnswer messageBox(const QString& text, MessageButtons buttons, MessageIcon icon,
                             const QString& title, const QString& detail,
                             const QString& informative) override {
        messages.push_back({text, buttons, icon, title, detail, informative});
        return buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
    }
    void setBusyPointer(bool) override {}
    void yield() override {}
};

// The odd values met on that thread, to be told where the run hears of them.
class DeferredOddValues final : public OddValueSink {
public:
    std::vector<OddValue> met;
    bool oddValueMet(const OddValue& value) override {
        met.push_back(value);
        return false;
    }
};

struct DeferredMatch {
    AccountingMatch match;
    DeferredPort port;
    DeferredOddValues odd;

    // What the work met, told now on the run's thread.
    void replay(RunContext& form) const {
        for (const OddValue& value : odd.met)
            form.reportOddValue(value);
        for (const DeferredPort::Message& m : port.messages)
            form.message(m.text, m.buttons, m.icon, m.title, m.detail, m.informative);
    }
};

} // namespace

QString CompanyUpdate::summary() const {
    if (!changed() && accounting.listed.isEmpty())
        return QStringLiteral("nessuna modifica");
    QStringList parts;
    const auto part = [&](qint64 n, const QString& one, const QString& many) {
        if (n > 0)
            parts << (n == 1 ? one : many.arg(n));
    };
    part(stock.updated, QStringLiteral("1 movimento di apertura aggiornato"),
         QStringLiteral("%1 movimenti di apertura aggiornati"));
    part(stock.added, QStringLiteral("1 movimento di apertura aggiunto"),
         QStringLiteral("%1 movimenti di apertura aggiunti"));
    part(stock.removed, QStringLiteral("1 movimento di apertura tolto"),
         QStringLiteral("%1 movimenti di apertura tolti"));
    part(articlesAdded.size(), QStringLiteral("1 articolo aggiunto"), QStringLiteral("%1 articoli aggiunti"));
    part(accounting.updated, QStringLiteral("1 copia contabile aggiornata"),
         QStringLiteral("%1 copie contabili aggiornate"));
    part(accounting.carried, QStringLiteral("1 movimento contabile riportato"),
         QStringLiteral("%1 movimenti contabili riportati"));
    part(accounting.listed.size(), QStringLiteral("1 copia contabile senza movimento (lasciata com'è)"),
         QStringLiteral("%1 copie contabili senza movimento (lasciate com'è)"));
    return parts.join(QStringLiteral(", "));
}

QStringList CompanyUpdate::lines() const {
    QStringList all;
    all << QStringLiteral("Aggiornamento dell'apertura: %1").arg(summary());
    all << QStringLiteral("Movimenti di apertura: %1 invariati, %2 aggiornati, %3 aggiunti, %4 tolti")
               .arg(stock.unchanged)
               .arg(stock.updated)
               .arg(stock.added)
               .arg(stock.removed);
    all << QStringLiteral(
               "Movimenti contabili: %1 invariati, %2 copie aggiornate, %3 riportati, %4 copie senza "
               "movimento")
               .arg(accounting.matched)
               .arg(accounting.updated)
               .arg(accounting.carried)
               .arg(accounting.listed.size());
    // The changes one by one, so many at most: the counts above hold them all.
    constexpr qsizetype kShown = 200;
    QStringList details = stock.lines;
    for (const QString& code : articlesAdded)
        details << QStringLiteral("aggiunto l'articolo %1").arg(code);
    details << accounting.lines;
    for (qsizetype i = 0; i < details.size() && i < kShown; ++i)
        all << details[i];
    if (details.size() > kShown)
        all << QStringLiteral("... e altre %1 modifiche").arg(details.size() - kShown);
    all << accounting.listed;
    for (const QString& check : checks)
        all << (discrepancies.contains(check) ? QStringLiteral("DISCREPANZA: ") + check
                                              : QStringLiteral("controllo: ") + check);
    return all;
}

CompanyUpdate updateOpenedYear(Form& form, const CompanyJob& job, bool apply, MovementSumsAhead* ahead) {
    CompanyUpdate update;
    const int n = job.number;
    const QString& key = job.key;
    const QString& closingText = job.closingConnection;
    const QString& newText = job.newConnection;
    const std::optional<NumberRanges> copies = recordedAccountingCopies(form.root, n);

    // 5, worked out meanwhile: the accounting copies against what the writer would store now, on
    // connections of its own that only read the archives (the writer fills temporary tables). Its
    // messages wait for this thread. The connections are opened here, used there until it ends.
    db::Connection closingReader;
    closingReader.open(closingText);
    pageOnce(closingReader);
    db::Connection newReader;
    newReader.open(newText);
    pageOnce(newReader);
    db::Connection copiesReader;
    copiesReader.open(newText);
    pageOnce(copiesReader);
    // The new year's own work before anything changes, for the control totals: read meanwhile too.
    db::Connection totalsReader;
    totalsReader.open(newText);
    // Each reader is the thread's it is lent to until that thread has ended.
    const db::HandOver lentTotals(totalsReader.database());
    const db::HandOver lentClosing(closingReader.database());
    const db::HandOver lentNew(newReader.database());
    const db::HandOver lentCopies(copiesReader.database());
    BackgroundTask<std::pair<DepositTotals, AccountingTotals>> ownBefore(
        [&totalsReader, copies](const std::atomic<bool>&) {
            return std::pair(stockMovements(totalsReader, false), ownAccounting(totalsReader, copies));
        });
    BackgroundTask<DeferredMatch> accounting([&closingReader, &newReader, &copiesReader, key, copies,
                                              root = form.root,
                                              workgroup = form.workgroup](const std::atomic<bool>&) {
        DeferredMatch deferred;
        RunContext quiet(deferred.port);
        quiet.root = root;
        quiet.workgroup = workgroup;
        quiet.oddValues = &deferred.odd;
        deferred.match = matchAccounting(quiet, closingReader, newReader, copiesReader, key, copies);
        return deferred;
    });

    // 1. The closing stock, rebuilt from its movements as the opening rebuilds it.
    db::Connection closing;
    closing.open(closingText);
    db::Transaction closingChanges(closing, db::Transaction::OnUnwind::RollBack);
    form.setProgressLine(
        QStringLiteral("AGGIORNAMENTO APERTURA AZIENDA N. %1: RIPRISTINO MAGAZZINO...").arg(n));
    rebuildStock(form, closing, key, ahead);

    db::Connection newArchive;
    newArchive.open(newText);
    db::Transaction changes(newArchive, db::Transaction::OnUnwind::RollBack);

    // 2. and 3. The opening stock movements and the articles.
    form.setProgressLine(
        QStringLiteral("AGGIORNAMENTO APERTURA AZIENDA N. %1: MOVIMENTI DI MAGAZZINO...").arg(n));
    update.stock = reconcileOpeningStock(form, closing, newArchive, key);
    update.articlesAdded = addLateArticles(closing, newArchive);
    // 4. The new year's stock from all its movements.
    rebuildStock(form, newArchive, key);
    // 5. The accounting copies.
    form.setProgressLine(
        QStringLiteral("AGGIORNAMENTO APERTURA AZIENDA N. %1: MOVIMENTI CONTABILI...").arg(n));
    const auto [ownStockBefore, ownAccountingBefore] = ownBefore.get();
    DeferredMatch deferred = accounting.get();
    deferred.replay(form);

    update.accounting = applyAccounting(newArchive, deferred.match);
    NumberRanges copiesNow = copies ? *copies : rangesOf(newArchive, copies);
    if (update.accounting.carriedNumbers)
        copiesNow.push_back(*update.accounting.carriedNumbers);

    // 6. Control totals: the opening carries the closing stock, the new year's own work is as it was.
    const auto [opening, ownStockAfter] = allStockMovements(newArchive);
    double closingStocks[2] = {};
    {
        db::Statement s(closing, QStringLiteral("SELECT total(%1), total(%2) FROM %3")
                                     .arg(q(art::giacenza(1)), q(art::giacenza(2)), q(art::Table)));
        s.step();
        closingStocks[0] = s.columnDouble(0);
        closingStocks[1] = s.columnDouble(1);
    }
    for (int deposit = 1; deposit <= 2; ++deposit) {
        const double closingStock = closingStocks[deposit - 1];
        const double carried = opening.value(mov::depositCode(deposit)).second;
        const QString line = QStringLiteral("deposito %1: movimenti di apertura %2, giacenza di chiusura %3")
                                 .arg(mov::depositCode(deposit), number(carried), number(closingStock));
        update.checks << line;
        update.controls.push_back(
            {kOpeningArea,
             QStringLiteral("Deposito %1: Qta dei movimenti di apertura = Giacenza%2 di chiusura")
                 .arg(mov::depositCode(deposit))
                 .arg(deposit),
             closingStock, carried, report::Figure::Quantity});
        if (std::abs(carried - closingStock) > 0.0005)
            update.discrepancies << line;
    }
    QStringList deposits = ownStockBefore.keys() + ownStockAfter.keys();
    deposits.removeDuplicates();
    for (const QString& d : deposits) {
        const auto before = ownStockBefore.value(d);
        const auto after = ownStockAfter.value(d);
        const QString line =
            QStringLiteral("deposito %1: movimenti del nuovo esercizio %2 (quantità %3) prima, %4 "
                           "(quantità %5) dopo")
                .arg(d)
                .arg(before.first)
                .arg(number(before.second))
                .arg(after.first)
                .arg(number(after.second));
        update.checks << line;
        update.controls.push_back(
            {kOwnWorkArea, QStringLiteral("Deposito %1: movimenti, prima = dopo").arg(d),
             static_cast<double>(before.first), static_cast<double>(after.first), report::Figure::Count});
        update.controls.push_back({kOwnWorkArea,
                                   QStringLiteral("Deposito %1: Qta dei movimenti, prima = dopo").arg(d),
                                   before.second, after.second, report::Figure::Quantity});
        if (before.first != after.first || std::abs(before.second - after.second) > 0.0005)
            update.discrepancies << line;
    }
    const AccountingTotals ownAccountingAfter = ownAccounting(newArchive, copiesNow);
    const QString accountingLine =
        QStringLiteral("movimenti contabili del nuovo esercizio: %1 (totale %2) prima, %3 (totale %4) dopo")
            .arg(ownAccountingBefore.count)
            .arg(QString::number(ownAccountingBefore.total, 'f', 2))
            .arg(ownAccountingAfter.count)
            .arg(QString::number(ownAccountingAfter.total, 'f', 2));
    update.checks << accountingLine;
    update.controls.push_back({kOwnWorkArea, QStringLiteral("Movimenti contabili: numero, prima = dopo"),
                               static_cast<double>(ownAccountingBefore.count),
                               static_cast<double>(ownAccountingAfter.count), report::Figure::Count});
    update.controls.push_back({kOwnWorkArea, QStringLiteral("Movimenti contabili: totale, prima = dopo"),
                               ownAccountingBefore.total, ownAccountingAfter.total, report::Figure::Amount});
    if (!(ownAccountingBefore == ownAccountingAfter))
        update.discrepancies << accountingLine;

    if (!apply)
        return update; // both transactions discard what they hold
    closingChanges.commit();
    // The record first: an update committed without it would carry its movements again.
    recordOpeningUpdated(form.root, n, copiesNow, update.summary());
    changes.commit();
    return update;
}

} // namespace rp
