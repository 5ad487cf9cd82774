#include "stock/opening_stock_movements.h"

#include "archive/tables.h"
#include "db/connection.h"
#include "db/statement.h"
#include "db/storage.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/years.h"
#include "run/form.h"
#include "run/layout.h"
#include "stock/stock_recomputation.h"

#include <optional>

namespace rp {

namespace {

namespace art = rp::tables::anag_art;
namespace mov = rp::tables::mov_mag;
namespace cnt = rp::tables::contatori;

const QString kProcedure = QStringLiteral("CREAZIONE_MOVIMENTI_MAGAZZINO");
const QString kTitle = QStringLiteral("Tavrel");

QString q(const QString& name) {
    return db::quoteIdentifier(name);
}

// The columns of one opening movement, in the order they are filled.
const QStringList& movementColumns() {
    static const QStringList columns = {
        mov::ProgrMovMag, mov::DataMov,    mov::Dep,         mov::CaricoScarico, mov::DescrMov, mov::OraMov,
        mov::TipoMov,     mov::CodCliFor,  mov::TipoCliFor,  mov::TipoDoc,       mov::DataDoc,  mov::CodArt,
        mov::CodIva,      mov::CostoMedio, mov::CostoUltimo, mov::CostoStandard, mov::Qta,      mov::NumDoc};
    return columns;
}

// Appends the opening movements to MOV_MAG through one prepared statement,
// converting each value to its column's kind as the table would.
class MovementWriter {
public:
    explicit MovementWriter(db::Connection& cn)
        : cn_(cn) {}

    void write(const std::vector<db::Value>& values) {
        if (!insert_)
            prepare();
        for (size_t i = 0; i < values.size(); ++i)
            insert_->bind(static_cast<int>(i) + 1, values[i], kinds_[i]);
        insert_->exec();
    }

private:
    void prepare() {
        QStringList names, marks;
        for (const QString& c : movementColumns()) {
            names << q(c);
            marks << QStringLiteral("?%1").arg(names.size());
        }
        {
            db::Statement probe(
                cn_.handle(),
                QStringLiteral("SELECT %1 FROM %2 LIMIT 0").arg(names.join(QLatin1Char(',')), q(mov::Table)));
            for (int i = 0; i < probe.columnCount(); ++i)
                kinds_.push_back(probe.columnKind(i));
        }
        insert_.emplace(cn_.handle(),
                        QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                            .arg(q(mov::Table), names.join(QLatin1Char(',')), marks.join(QLatin1Char(','))));
    }

    db::Connection& cn_;
    std::vector<db::ColumnKind> kinds_;
    std::optional<db::Statement> insert_;
};

StepStatus carryStock(Form& form, const QString& company) {
    form.setProgressLine(QStringLiteral("STO CREANDO I MOVIMENTI DI MAGAZZINO NEL NUOVO DB"));

    if (form.cnDbOld.isOpen())
        form.cnDbOld.close();
    form.cnDbOld.setConnectionString(
        layout::stepConnectionText(form.root, company, kClosingYear, form.workgroup));
    form.cnDbOld.open();

    db::Connection cnNew; // released without commit on any failure before the commit below
    cnNew.setConnectionString(layout::stepConnectionText(form.root, company, kNewYear, form.workgroup));
    cnNew.open();

    // Guard: the new archive already holds opening movements.
    bool alreadyOpened = false;
    {
        db::Statement guard(cnNew.handle(), QStringLiteral("SELECT 1 FROM %1 WHERE rp_fold(%2) = ?1 LIMIT 1")
                                                .arg(q(mov::Table), q(mov::TipoMov)));
        guard.bind(1, db::Value(db::foldCase(mov::OpeningKind)));
        alreadyOpened = guard.step();
    }
    if (alreadyOpened) {
        form.message(QStringLiteral("Ripertura Magazzino Già esistente, impossibile continuare!"),
                     MessageButtons::Ok, MessageIcon::Exclamation, kTitle);
        form.setBusy(false);
        form.endProgram();
    }

    // The counter: the first row of the counters table (it may have none).
    std::optional<qint64> counterRow;
    db::Value counter;
    {
        db::Statement s(cnNew.handle(), QStringLiteral("SELECT rowid, %1 FROM %2 ORDER BY rowid LIMIT 1")
                                            .arg(q(cnt::ProgrMovMag), q(cnt::Table)));
        if (s.step()) {
            counterRow = s.columnInt64(0);
            counter = s.column(1);
        }
    }

    const QString articlesSql =
        QStringLiteral("SELECT %1, %2, %3, %4, %5, %6, %7 FROM %8")
            .arg(q(art::CodArt), q(art::Giacenza1), q(art::Giacenza2), q(art::CodIva), q(art::CostoStandard),
                 q(art::CostoMedio), q(art::CostoUltimo), q(art::Table));
    qint64 articleCount = 0;
    {
        db::Statement count(form.cnDbOld.handle(),
                            QStringLiteral("SELECT count(*) FROM (%1)").arg(articlesSql));
        count.step();
        articleCount = count.columnInt64(0);
    }
    if (articleCount <= 0) {
        form.message(QStringLiteral("Nessun Articolo trovato"), MessageButtons::Ok, MessageIcon::Exclamation,
                     kTitle);
        return StepStatus::Ok;
    }

    form.cnDbOld.beginTrans();
    cnNew.beginTrans();
    form.setBusy(true);

    const db::Value date(QDate(kNewYear, 1, 1));
    MovementWriter writer(cnNew);
    qint64 written = 0;
    {
        // Table order; numbering follows it, deposit "01" before "02".
        db::Statement articles(form.cnDbOld.handle(), articlesSql + QStringLiteral(" ORDER BY rowid"));
        std::vector<db::ColumnKind> kinds;
        for (int i = 0; i < articles.columnCount(); ++i)
            kinds.push_back(articles.columnKind(i));
        auto column = [&](int i) {
            return articles.column(i, kinds[static_cast<size_t>(i)]);
        };
        while (articles.step()) {
            form.yield();
            for (int j = 1; j <= 2; ++j) {
                const db::Value stock = column(j);
                if (stock.isNull() || stock.toDouble() == 0)
                    continue;
                if (!counterRow)
                    throw Error(err::NoCurrentRecord,
                                QStringLiteral("Nessun record corrente nella tabella dei contatori"));
                writer.write({counter, date, mov::depositCode(j), QStringLiteral("C"),
                              QStringLiteral("RIPORTO DA ESERCIZIO PRECEDENTE"),
                              db::Value(Clock::timeOfDay()), mov::OpeningKind, QStringLiteral("TAVREL"),
                              QStringLiteral("F"), mov::OpeningKind, date, column(0), column(3), column(5),
                              column(6), column(4), stock, QStringLiteral("0")});
                counter = db::plusOne(counter);
                ++written;
            }
        }
    }
    if (written > 0) {
        // The counter holds the number of the next movement.
        db::Statement save(
            cnNew.handle(),
            QStringLiteral("UPDATE %1 SET %2 = ?1 WHERE rowid = ?2").arg(q(cnt::Table), q(cnt::ProgrMovMag)));
        save.bind(1, counter);
        save.bind(2, db::Value(*counterRow));
        save.exec();
    }

    form.cnDbOld.commitTrans();
    cnNew.commitTrans();

    RIPRISTINA_MAGAZZINO(form, cnNew, company);

    form.tick(Control::chkCreazioneMagazzino);
    form.setBusy(false);
    form.setProgressLine(QStringLiteral("Riapertura Magazzino completata!"));
    return StepStatus::Ok;
}

} // namespace

StepStatus CREAZIONE_MOVIMENTI_MAGAZZINO(Form& form, const QString& NUMERO_AZIENDA) {
    try {
        return carryStock(form, NUMERO_AZIENDA);
    } catch (const Error& e) {
        form.reportStepError(e.number(), e.description(), kProcedure);
        return StepStatus::ReportedError;
    }
}

} // namespace rp
