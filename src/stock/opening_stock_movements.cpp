#include "stock/opening_stock_movements.h"

#include "archive/archive_identity.h"
#include "archive/opening_record.h"
#include "archive/tables.h"
#include "db/connection.h"
#include "db/statement.h"
#include "db/storage.h"
#include "db/transaction.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/years.h"
#include "run_state/company_job.h"
#include "run_state/odd_value.h"
#include "run_state/run_context.h"
#include "stock/stock_recomputation.h"

#include <array>
#include <optional>
#include <vector>

namespace rp {

namespace {

namespace art = rp::tables::anag_art;
namespace mov = rp::tables::mov_mag;
namespace cnt = rp::tables::contatori;

const QString kProcedure = QStringLiteral("CREAZIONE_MOVIMENTI_MAGAZZINO");

QString q(const QString& name) {
    return db::quoteIdentifier(name);
}

// Where a column of an opening movement takes its value from.
enum class Source {
    Number,     // the stock movement counter
    NewYearDay, // 1 January of the new year
    Deposit,    // "01" or "02"
    Text,       // a fixed text
    TimeOfDay,  // the time it is written
    Article,    // a column of the closing archive's article
    Stock,      // the article's stock in the deposit
};

struct OpeningColumn {
    QString name; // in MOV_MAG
    Source source;
    QString text; // the fixed text, or the article's column
};

// The columns of one opening movement, in the order they are filled.
const std::vector<OpeningColumn>& openingColumns() {
    static const std::vector<OpeningColumn> columns = {
        {mov::ProgrMovMag, Source::Number, {}},
        {mov::DataMov, Source::NewYearDay, {}},
        {mov::Dep, Source::Deposit, {}},
        {mov::CaricoScarico, Source::Text, QStringLiteral("C")},
        {mov::DescrMov, Source::Text, QStringLiteral("RIPORTO DA ESERCIZIO PRECEDENTE")},
        {mov::OraMov, Source::TimeOfDay, {}},
        {mov::TipoMov, Source::Text, mov::OpeningKind},
        {mov::CodCliFor, Source::Text, QStringLiteral("TAVREL")},
        {mov::TipoCliFor, Source::Text, QStringLiteral("F")},
        {mov::TipoDoc, Source::Text, mov::OpeningKind},
        {mov::DataDoc, Source::NewYearDay, {}},
        {mov::CodArt, Source::Article, art::CodArt},
        {mov::CodIva, Source::Article, art::CodIva},
        {mov::CostoMedio, Source::Article, art::CostoMedio},
        {mov::CostoUltimo, Source::Article, art::CostoUltimo},
        {mov::CostoStandard, Source::Article, art::CostoStandard},
        {mov::Qta, Source::Stock, {}},
        {mov::NumDoc, Source::Text, QStringLiteral("0")},
    };
    return columns;
}

// The closing archive's articles: their stock in deposits 01 and 02 and the columns
// the opening movements copy, each read as its declared type says. A value stored as
// text in a number column is named once per row and read as Null: no movement for
// such a stock, an empty column for such a price.
class ArticleReader {
public:
    // Giacenza1, Giacenza2, then the columns copied, in the order of openingColumns(), then the row id.
    static QString sql() {
        QStringList columns = {q(art::Giacenza1), q(art::Giacenza2)};
        for (const OpeningColumn& c : openingColumns())
            if (c.source == Source::Article)
                columns << q(c.text);
        columns << QStringLiteral("rowid");
        return QStringLiteral("SELECT %1 FROM %2").arg(columns.join(QLatin1Char(',')), q(art::Table));
    }

    ArticleReader(RunContext& run, db::Connection& closing, const QString& companyKey)
        : run_(run)
        , closing_(closing)
        , companyKey_(companyKey)
        , rows_(closing, sql() + QStringLiteral(" ORDER BY rowid")) {
        for (int i = 0; i + 1 < rows_.columnCount(); ++i) {
            const db::ColumnKind kind = rows_.columnKind(i);
            kinds_.push_back(kind);
            numeric_.push_back(kind == db::ColumnKind::Double || kind == db::ColumnKind::Integer);
        }
    }

    bool next() {
        if (!rows_.step())
            return false;
        odd_.assign(kinds_.size(), false);
        for (size_t i = 0; i < kinds_.size(); ++i)
            if (numeric_[i] && notANumber(rows_, static_cast<int>(i)))
                reportOdd(static_cast<int>(i));
        return true;
    }
    // The stock of deposit 1 or 2.
    db::Value stock(int deposit) const { return value(deposit - 1); }
    // The n-th copied column, in the order of openingColumns().
    db::Value copied(int n) const { return value(2 + n); }

private:
    db::Value value(int i) const {
        if (odd_[static_cast<size_t>(i)])
            return {};
        return rows_.column(i, kinds_[static_cast<size_t>(i)]);
    }

    void reportOdd(int i) {
        odd_[static_cast<size_t>(i)] = true;
        OddValue odd;
        odd.company = companyKey_;
        odd.archive = db::ConnectionText::parse(closing_.connectionString()).dataSource();
        odd.table = art::Table;
        odd.row = rowKey(closing_, art::Table, art::Key, rows_.columnInt64(static_cast<int>(kinds_.size())));
        odd.column = rows_.columnName(i);
        odd.value = shownValue(rows_, i);
        odd.expected = kExpectedNumber;
        odd.effect = i < 2 ? QStringLiteral("nessun movimento di apertura per questa giacenza")
                           : QStringLiteral("colonna lasciata vuota nel movimento di apertura");
        run_.reportOddValue(odd);
    }

    RunContext& run_;
    db::Connection& closing_;
    QString companyKey_;
    db::Statement rows_;
    std::vector<db::ColumnKind> kinds_;
    std::vector<bool> numeric_;
    std::vector<bool> odd_;
};

// Appends the opening movements to MOV_MAG through one prepared statement,
// converting each value to its column's kind as the table would.
class MovementWriter {
public:
    MovementWriter(db::Connection& archive, const QString& table)
        : archive_(archive)
        , table_(table) {}

    // One movement of an article's stock in a deposit, numbered `number`. The columns that are
    // the same in every movement are bound with the first one and stay bound.
    void write(const db::Value& number, const ArticleReader& article, int deposit, const db::Value& stock) {
        const bool first = !insert_;
        if (first)
            prepare();
        int copied = 0;
        int param = 0;
        for (const OpeningColumn& c : openingColumns()) {
            ++param;
            switch (c.source) {
            case Source::NewYearDay:
                if (first)
                    bind(param, db::Value(QDate(newYear(), 1, 1)));
                break;
            case Source::Text:
                if (first)
                    bind(param, db::Value(c.text));
                break;
            case Source::Number:
                bind(param, number);
                break;
            case Source::Deposit:
                bind(param, depositCodes_[static_cast<size_t>(deposit - 1)]);
                break;
            case Source::TimeOfDay:
                bind(param, db::Value(Clock::timeOfDay()));
                break;
            case Source::Article:
                bind(param, article.copied(copied++));
                break;
            case Source::Stock:
                bind(param, stock);
                break;
            }
        }
        insert_->exec();
    }

private:
    void bind(int param, const db::Value& v) {
        insert_->bind(param, v, kinds_[static_cast<size_t>(param - 1)]);
    }

    void prepare() {
        QStringList names, marks;
        for (const OpeningColumn& c : openingColumns()) {
            names << q(c.name);
            marks << QStringLiteral("?%1").arg(names.size());
        }
        {
            db::Statement probe(
                archive_,
                QStringLiteral("SELECT %1 FROM %2 LIMIT 0").arg(names.join(QLatin1Char(',')), q(table_)));
            for (int i = 0; i < probe.columnCount(); ++i)
                kinds_.push_back(probe.columnKind(i));
        }
        insert_.emplace(archive_,
                        QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                            .arg(q(table_), names.join(QLatin1Char(',')), marks.join(QLatin1Char(','))));
    }

    db::Connection& archive_;
    QString table_;
    std::vector<db::ColumnKind> kinds_;
    std::optional<db::Statement> insert_;
    const std::array<db::Value, 2> depositCodes_{db::Value(mov::depositCode(1)),
                                                 db::Value(mov::depositCode(2))};
};

StepStatus carryStock(RunContext& run, CompanyJob& job) {
    run.setProgressLine(QStringLiteral("STO CREANDO I MOVIMENTI DI MAGAZZINO NEL NUOVO DB"));

    if (job.closing.isOpen())
        job.closing.close();
    job.closing.setConnectionString(job.closingConnection);
    job.closing.open();

    refuseClosingArchiveAsNew(job);
    db::Connection newArchive;
    newArchive.setConnectionString(job.newConnection);
    newArchive.open();

    // Guard: the new archive already holds opening movements of the new year (those of the closing
    // year are still there when the emptying did not happen, and are no opening of this year).
    if (newYearOpeningDate(newArchive)) {
        run.message(QStringLiteral("Ripertura Magazzino Già esistente, impossibile continuare!"),
                    MessageButtons::Ok, MessageIcon::Exclamation, kRunTitle);
        run.setBusy(false);
        run.endProgram();
    }

    // The counter: the first row of the counters table (it may have none).
    std::optional<qint64> counterRow;
    db::Value counter;
    {
        db::Statement s(newArchive, QStringLiteral("SELECT rowid, %1 FROM %2 ORDER BY rowid LIMIT 1")
                                        .arg(q(cnt::ProgrMovMag), q(cnt::Table)));
        if (s.step()) {
            counterRow = s.columnInt64(0);
            counter = s.column(1);
        }
    }

    qint64 articleCount = 0;
    {
        db::Statement count(job.closing,
                            QStringLiteral("SELECT count(*) FROM (%1)").arg(ArticleReader::sql()));
        count.step();
        articleCount = count.columnInt64(0);
    }
    if (articleCount <= 0) {
        run.message(QStringLiteral("Nessun Articolo trovato"), MessageButtons::Ok, MessageIcon::Exclamation,
                    kRunTitle);
        return StepStatus::Ok;
    }

    // The closing archive's transaction stays pending on the shared connection when an
    // error passes; the new archive's movements are discarded.
    job.closing.beginTrans();
    db::Transaction movements(newArchive, db::Transaction::OnUnwind::RollBack);
    run.setBusy(true);

    const qint64 written =
        appendOpeningMovements(run, job.closing, newArchive, mov::Table, job.key, counter, !counterRow);
    if (written > 0) {
        // The counter holds the number of the next movement.
        db::Statement save(
            newArchive,
            QStringLiteral("UPDATE %1 SET %2 = ?1 WHERE rowid = ?2").arg(q(cnt::Table), q(cnt::ProgrMovMag)));
        save.bind(1, counter);
        save.bind(2, db::Value(*counterRow));
        save.exec();
    }

    job.closing.commitTrans();
    movements.commit();

    rebuildStock(run, newArchive, job.key);

    run.tick(Control::chkCreazioneMagazzino);
    run.setBusy(false);
    run.setProgressLine(QStringLiteral("Riapertura Magazzino completata!"));
    return StepStatus::Ok;
}

} // namespace

QStringList openingMovementColumns() {
    QStringList names;
    for (const OpeningColumn& c : openingColumns())
        names << c.name;
    return names;
}

qint64 appendOpeningMovements(RunContext& run, db::Connection& closing, db::Connection& target,
                              const QString& table, const QString& companyKey, db::Value& counter,
                              bool noCounterRow) {
    MovementWriter writer(target, table);
    qint64 written = 0;
    // Table order; numbering follows it, deposit "01" before "02".
    ArticleReader article(run, closing, companyKey);
    while (article.next()) {
        run.yield();
        for (int deposit = 1; deposit <= 2; ++deposit) {
            const db::Value stock = article.stock(deposit);
            if (stock.isNull() || stock.toDouble() == 0)
                continue;
            if (noCounterRow)
                throw Error(err::NoCurrentRecord,
                            QStringLiteral("Nessun record corrente nella tabella dei contatori"));
            writer.write(counter, article, deposit, stock);
            counter = db::plusOne(counter);
            ++written;
        }
    }
    return written;
}

StepStatus writeOpeningStock(RunContext& run, CompanyJob& job) {
    try {
        return carryStock(run, job);
    } catch (const Error& e) {
        run.reportStepError(e.number(), e.description(), kProcedure);
        return StepStatus::ReportedError;
    }
}

} // namespace rp
