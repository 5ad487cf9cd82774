/*
 * Builds the whole report as one HTML page with its style and script inside, from the values
 * already gathered in RunReport. toHtml writes the header and the summary table, then adds a
 * section for each company that was reached; companySection joins the fragments made by the
 * smaller functions. Those functions return finished markup, so plain text has to be escaped when
 * it enters a fragment and a fragment must not be escaped again. Parts that were not read show a
 * dash or a short sentence, so that they are not mistaken for zero.
 */
#include "archive/safety_copy_record.h"
#include "archive/tables.h"
#include "report/run_report.h"
#include "report/stock_chart.h"
#include "run_state/progress_meter.h"

#include <QJsonValue>
#include <algorithm>
#include <cmath>
#include <utility>

namespace rp::report {

namespace {

// Double quotes are escaped too, so the result also fits inside a double-quoted attribute.
QString esc(const QString& text) {
    return text.toHtmlEscaped();
}

// The text is escaped here, so callers pass it plain; escaping it beforehand would show the
// entities on the page. The class goes in as it is and must be a plain name.
QString cell(const QString& text, const QString& cls = {}) {
    return cls.isEmpty() ? QStringLiteral("<td>%1</td>").arg(esc(text))
                         : QStringLiteral("<td class=\"%1\">%2</td>").arg(cls, esc(text));
}

// A figure as written by amount(), quantity() or count(), right-aligned.
QString num(const QString& figure) {
    return QStringLiteral("<td class=\"n\">%1</td>").arg(esc(figure));
}

// A counter holds a whole number, unless the archive says otherwise.
QString counterText(const QJsonValue& v) {
    // A difference below 1e-9 from the nearest whole number counts as rounding noise: 42.0 goes to
    // count() as 42, while 42.5 goes to quantity() with its decimals.
    if (v.isDouble())
        return std::fabs(v.toDouble() - std::round(v.toDouble())) < 1e-9 ? count(std::llround(v.toDouble()))
                                                                         : quantity(v.toDouble());
    // Text stored in a counter is returned unescaped, so the callers have to escape the result.
    if (v.isString())
        return v.toString();
    // Null, and whatever else is neither a number nor a string, ends here.
    return QStringLiteral("-");
}

QString optionalCount(const std::optional<qint64>& v) {
    // An empty value means the table is absent from the archive, which is not the same as a table
    // with 0 rows.
    return v ? count(*v) : QStringLiteral("assente");
}

// The class names are the ones written by the functions below, so a name must change in both
// places. In print the coloured backgrounds are replaced by white, and bad and warn rows are told
// apart by a thick left border instead. The print rules also undo the flex layout and try to keep
// rows and charts from being split between pages.
const char* kStyle = R"(
body{font:14px/1.45 "DejaVu Sans","Liberation Sans",Arial,sans-serif;margin:0;background:#f4f5f7;color:#1d232a}
header{background:#ff8000;color:#fff;padding:18px 28px}
header h1{margin:0 0 6px;font-size:22px}
header.cut{background:#f0b400;color:#2b1d00}
header p{margin:2px 0}
main{padding:8px 28px 28px}
section{background:#fff;border:1px solid #d8dce1;border-radius:6px;margin:18px 0;padding:10px 20px 16px}
section.bad{border-color:#c62828;box-shadow:0 0 0 2px #f4c7c7}
h2{font-size:18px;margin:8px 0}
h3{font-size:15px;margin:16px 0 6px;color:#34495e}
table{border-collapse:collapse;margin:4px 0 8px}
th,td{border:1px solid #d8dce1;padding:3px 8px;text-align:left;vertical-align:top}
th{background:#eef1f4;font-weight:600}
td.n{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}
tr.bad td{background:#fde2e2;color:#8e1010;font-weight:600}
tr.warn td{background:#fff3cd}
.badge{display:inline-block;border-radius:10px;padding:1px 10px;font-weight:600;font-size:13px}
.ok{background:#d9f2dd;color:#1b5e20}.ko{background:#c62828;color:#fff}.err{background:#fff3cd;color:#7a4f00}
.muted{color:#66707a}
.flex{display:flex;flex-wrap:wrap;gap:24px;align-items:flex-start}
ul.notes li{color:#8e1010}
tr.warn td.mark{font-weight:600}
@media print{
@page{size:A4}
body{background:#fff;font-size:10.5pt}
header{background:#fff;color:#1d232a;border-bottom:3px solid #ff8000;padding:0 0 8px}
main{padding:0}
section,section.bad{border:0;border-top:1px solid #8a939c;border-radius:0;box-shadow:none;margin:14px 0;padding:6px 0}
section.bad{border-top:3px solid #8e1010}
.badge{background:#fff;border:1px solid currentColor}
.ok{color:#1b5e20}.ko{color:#8e1010}.err{color:#7a4f00}
tr.bad td,tr.warn td{background:#fff}
tr.bad td:first-child{border-left:4px solid #8e1010}
tr.warn td:first-child{border-left:4px solid #b07d00}
thead{display:table-header-group}
.flex{display:block}
tr,svg{break-inside:avoid;page-break-inside:avoid}
h2,h3{break-after:avoid;page-break-after:avoid}
details>summary{list-style:none}
details::details-content{content-visibility:visible;display:contents}
a{color:inherit;text-decoration:none}
}
)";

// Printing opens every collapsed section, and closes again those that were closed.
const char* kPrintScript = R"(
addEventListener('beforeprint',()=>document.querySelectorAll('details:not([open])').forEach(d=>{d.open=true;d.dataset.printed='1'}));
addEventListener('afterprint',()=>document.querySelectorAll('details[data-printed]').forEach(d=>{d.open=false;delete d.dataset.printed}));
)";

// "05/03/2024 09:30:00 (CET, UTC+01:00)": the moment with its time zone.
QString momentText(const QDateTime& moment) {
    // The offset is in seconds and its sign is written apart, so the divisions work on the
    // absolute value. For -12600 the hours are 12600 / 3600 = 3 and the minutes 1800 / 60 = 30,
    // which gives "UTC-03:30".
    const int offset = moment.offsetFromUtc();
    const QString utc = QStringLiteral("UTC%1%2:%3")
                            .arg(QChar(offset < 0 ? u'-' : u'+'))
                            .arg(std::abs(offset) / 3600, 2, 10, QLatin1Char('0'))
                            .arg(std::abs(offset) % 3600 / 60, 2, 10, QLatin1Char('0'));
    // A zone's own name ("CET") is worth showing; "UTC", "GMT+1" or "+04" only repeat the offset.
    const QString zone = moment.timeZoneAbbreviation();
    // An empty abbreviation has no letter either, so it too leaves the offset alone in the
    // brackets.
    const bool named = !zone.startsWith(QStringLiteral("UTC")) && !zone.startsWith(QStringLiteral("GMT")) &&
                       std::any_of(zone.begin(), zone.end(), [](QChar c) { return c.isLetter(); });
    return moment.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")) +
           (named ? QStringLiteral(" (%1, %2)").arg(zone, utc) : QStringLiteral(" (%1)").arg(utc));
}

QString discrepancyText(int n) {
    // Italian needs the singular for 1 alone; the other numbers, 0 included, take the plural.
    return n == 1 ? QStringLiteral("1 discrepanza") : QStringLiteral("%1 discrepanze").arg(n);
}

// Who ran the run, where, when and with what.
QString runDetails(const RunReport& report) {
    const RunDetails& r = report.run;
    // Without a valid start there is no duration to work out, so the whole block is left out.
    if (!r.started.isValid())
        return {};
    // The run is taken to end when the report is generated. If the clock was set back meanwhile
    // the difference is negative, and it is shown as a duration of 0.
    const qint64 ms = r.started.msecsTo(report.generatedAt);
    // The seven values go into a single arg() call, which fills the places in one pass. With
    // chained calls, a "%5" inside a user or host name would be taken for a place to fill.
    QString h =
        QStringLiteral("<p>Eseguita da %1 su %2, versione %3, esercizi %4: dalle %5 alle %6 (durata %7)</p>")
            .arg(esc(r.user), esc(r.host), esc(r.version), esc(r.years), esc(momentText(r.started)),
                 esc(momentText(report.generatedAt)), esc(durationText(std::max<qint64>(ms, 0))));
    h +=
        QStringLiteral("<p>Impostazioni: %1 &ndash; copia di sicurezza: %2</p>")
            .arg(esc(r.settingsFile), r.safetyCopy.isEmpty() ? QStringLiteral("nessuna") : esc(r.safetyCopy));
    return h;
}

// Callers pass both texts whatever the result, and only the one that applies is shown. The result
// is markup, to be inserted without esc().
QString badge(bool good, const QString& goodText, const QString& badText) {
    return good ? QStringLiteral("<span class=\"badge ok\">%1</span>").arg(esc(goodText))
                : QStringLiteral("<span class=\"badge ko\">%1</span>").arg(esc(badText));
}

QString stockTable(const CompanyReport& c) {
    QString h = QStringLiteral("<table><thead><tr><th>Deposito</th><th>Chiusura prima del ripristino</th>"
                               "<th>Chiusura dopo il ripristino</th><th>Nuovo archivio</th></tr></thead>");
    // The arrays count deposits from 0 and depositCode() from 1, hence d + 1 for the code and i
    // for the figures.
    for (int d = 0; d < kStockDeposits; ++d) {
        const size_t i = static_cast<size_t>(d);
        h += QStringLiteral("<tr>") + cell(tables::mov_mag::depositCode(d + 1));
        // The column order here must match the headings above: closing before, closing after, new
        // archive. An archive that was not read gets a dash, since a 0 would pass for an empty
        // stock.
        for (const StockTotals* s : {&c.closingBefore, &c.closingAfter, &c.newStock})
            h += s->read ? num(quantity(s->stock[i])) : cell(QStringLiteral("-"));
        h += QStringLiteral("</tr>");
    }
    h += QStringLiteral("<tr><th>Articoli</th>");
    for (const StockTotals* s : {&c.closingBefore, &c.closingAfter, &c.newStock})
        h += s->read ? num(count(s->articles)) : cell(QStringLiteral("-"));
    // The column before the recomputation is left blank, because nothing has been rebuilt at that
    // point; the loop that follows fills the other two.
    h += QStringLiteral("</tr><tr><th>Articoli ricostruiti</th>") + cell(QString());
    for (const StockTotals* s : {&c.closingAfter, &c.newStock})
        h += s->read ? num(count(s->articlesRebuilt)) : cell(QStringLiteral("-"));
    return h + QStringLiteral("</tr></table>");
}

QString withoutArticleNote(const CompanyReport& c) {
    QString h;
    // The read flag comes first: the count has a meaning only once the new archive's stock was
    // read.
    if (c.newStock.read && c.newStock.movementsWithoutArticle > 0)
        h += QStringLiteral(
                 "<p class=\"muted\">%1 movimenti di apertura (Qta %2) riguardano articoli che il nuovo "
                 "archivio non ha più (articoli bloccati tolti dall'inizializzazione).</p>")
                 .arg(count(c.newStock.movementsWithoutArticle), esc(quantity(c.newStock.qtaWithoutArticle)));
    return h;
}

// Where a deposit's stock after the recomputation is not the sum it rebuilt, the articles it
// does not rewrite are why: they keep their stock.
QString keptStockNotes(const CompanyReport& c) {
    QString h;
    // The closing archive before its recomputation is left out, since the note speaks of the stock
    // found afterwards.
    const std::pair<const StockTotals*, QString> archives[] = {
        {&c.closingAfter, QStringLiteral("archivio di chiusura")},
        {&c.newStock, QStringLiteral("nuovo archivio")},
    };
    for (const auto& [s, archive] : archives) {
        if (!s->read)
            continue;
        for (int d = 0; d < kStockDeposits; ++d) {
            const size_t i = static_cast<size_t>(d);
            // The comparison goes through Check so that it follows the same rule as the checks
            // table: a difference that counts as agreement there gets no note here. A deposit
            // whose articles were all rewritten is skipped as well.
            if (s->articlesKept[i] == 0 ||
                Check{{}, {}, s->movements[i], s->stock[i], Figure::Quantity}.agrees())
                continue;
            // With a stock of 15, movements that sum to 12, a rebuilt stock of 12 and one article
            // kept, the note gives 15 and 12 and ends with 15 - 12 = 3, the part held by the kept
            // article. The verb changes with the number of articles, so both words are chosen by
            // the same test.
            h += QStringLiteral(
                     "<p class=\"muted\">Deposito %1, %2: la giacenza dopo il ripristino (%3) "
                     "non è la somma ricostruita dai movimenti (%4) perché %5 che il ripristino non "
                     "tocca %6 la propria giacenza: %7 in tutto.</p>")
                     .arg(tables::mov_mag::depositCode(d + 1), archive, esc(quantity(s->stock[i])),
                          esc(quantity(s->movements[i])),
                          s->articlesKept[i] == 1
                              ? QStringLiteral("1 articolo")
                              : QStringLiteral("%1 articoli").arg(count(s->articlesKept[i])),
                          s->articlesKept[i] == 1 ? QStringLiteral("conserva") : QStringLiteral("conservano"),
                          esc(quantity(s->stock[i] - s->stockRebuilt[i])));
        }
    }
    return h;
}

QString checksTable(const CompanyReport& c) {
    // An empty list is stated in words, because a table without rows could be read as a set of
    // checks that passed.
    if (c.checks.empty())
        return QStringLiteral("<p class=\"muted\">Nessun controllo eseguito.</p>");
    QString h =
        QStringLiteral("<table><thead><tr><th>Passo</th><th>Controllo</th><th>Atteso</th><th>Trovato</th>"
                       "<th>Differenza</th><th>Esito</th></tr></thead>");
    for (const Check& k : c.checks) {
        // The verdict comes from agrees() and not from the figures as printed, and it decides both
        // the row's colour and its last cell.
        const bool ok = k.agrees();
        // The difference is found minus expected: 100 expected and 98 found gives -2, so a
        // negative figure means something is lacking.
        h += QStringLiteral("<tr%1>").arg(ok ? QString() : QStringLiteral(" class=\"bad\"")) + cell(k.area) +
             cell(k.label) + num(figure(k.expected, k.figure)) + num(figure(k.actual, k.figure)) +
             num(figure(k.actual - k.expected, k.figure)) +
             cell(ok ? QStringLiteral("OK") : QStringLiteral("DISCREPANZA")) + QStringLiteral("</tr>");
    }
    return h + QStringLiteral("</table>");
}

QString openingTable(const CompanyReport& c) {
    const OpeningTotals& o = c.opening;
    if (!o.read)
        return QStringLiteral("<p class=\"muted\">Non letti.</p>");
    QString h = QStringLiteral(
        "<table><thead><tr><th>Deposito</th><th>Articoli con giacenza in chiusura</th>"
        "<th>Giacenza di chiusura</th><th>Movimenti di apertura</th><th>Qta</th></tr></thead>");
    // Opening movements are followed in deposits 01 and 02 alone, so the code is made from the
    // index: j = 0 gives "01".
    for (size_t j = 0; j < 2; ++j)
        h += QStringLiteral("<tr>") + cell(QStringLiteral("0%1").arg(j + 1)) +
             num(count(o.closingArticles[j])) + num(quantity(o.closingStock[j])) +
             num(count(o.movements[j])) + num(quantity(o.qta[j])) + QStringLiteral("</tr>");
    return h + QStringLiteral("</table>");
}

QString accountingSection(const CompanyReport& c) {
    const AccountingTotals& a = c.accounting;
    if (!a.read)
        return QStringLiteral("<p class=\"muted\">Non letti.</p>");
    // Escapes both label and value, so the lines below can hand over counter text straight from
    // the archive.
    auto row = [](const QString& label, const QString& value) {
        return QStringLiteral("<tr><th>%1</th><td class=\"n\">%2</td></tr>").arg(esc(label), esc(value));
    };
    QString h = QStringLiteral("<div class=\"flex\"><table>");
    h += row(QStringLiteral("Movimenti nell'archivio di chiusura"), count(a.closingMovements));
    h += row(QStringLiteral("Copiati nel nuovo archivio"), count(a.copies));
    h += row(QStringLiteral("Rifiutati (valori mancanti)"), count(a.refused));
    h += row(QStringLiteral("Non registrati (errore)"), count(a.failed));
    h += row(QStringLiteral("Numeri persi"), count(a.numbersLost));
    // Each counter may be missing on its own: one that was not read shows a dash beside the
    // other's value.
    h += row(
        QStringLiteral("Contatore prima / dopo"),
        QStringLiteral("%1 / %2").arg(a.counterBefore ? counterText(*a.counterBefore) : QStringLiteral("-"),
                                      a.counterAfter ? counterText(*a.counterAfter) : QStringLiteral("-")));
    h += QStringLiteral(
        "</table><table><thead><tr><th></th><th>Movimenti copiati (origine)</th><th>Copie</th></tr></thead>");
    // The source column holds the amounts of the movements that were carried over, so it can be
    // compared line by line with the copies even when others were left behind.
    h += QStringLiteral("<tr><th>Imponibile</th>") + num(amount(a.sourceCarried.imponibile)) +
         num(amount(a.copiesAmounts.imponibile)) + QStringLiteral("</tr><tr><th>Imposta</th>") +
         num(amount(a.sourceCarried.imposta)) + num(amount(a.copiesAmounts.imposta)) +
         QStringLiteral("</tr><tr><th>Totale</th>") + num(amount(a.sourceCarried.totale)) +
         num(amount(a.copiesAmounts.totale)) + QStringLiteral("</tr></table></div>");
    // The table of movements left behind appears only when there are some.
    if (!a.notCarried.empty()) {
        h += QStringLiteral(
            "<h3>Movimenti non riportati</h3><table><thead><tr><th>Riga</th><th>rowid</th><th>Esito</th>"
            "<th>Motivo</th><th>Identificativo</th><th>Data</th><th>Documento</th>"
            "<th>Cliente/fornitore</th><th>Descrizione</th><th>Totale</th></tr></thead>");
        // The first figure is the movement's place among those handed to the writer, from 1, and
        // the second is its rowid in the archive; the two can differ. The refused flag separates a
        // movement turned down for missing values from one that failed with an error.
        for (const NotCarried& n : a.notCarried)
            h += QStringLiteral("<tr class=\"warn\">") + num(count(n.sourceRow)) + num(count(n.rowId)) +
                 cell(n.refused ? QStringLiteral("rifiutato") : QStringLiteral("non registrato")) +
                 cell(n.reason) + cell(n.identifier) + cell(n.date) + cell(n.document) + cell(n.counterpart) +
                 cell(n.description) + num(amount(n.amounts.totale)) + QStringLiteral("</tr>");
        h += QStringLiteral("</table>");
    }
    return h;
}

QString initialisationSection(const CompanyReport& c) {
    if (c.initialisation.empty())
        return QStringLiteral("<p class=\"muted\">Non letta.</p>");
    QString h = QStringLiteral("<div class=\"flex\"><table><thead><tr><th>Tabella</th><th>Righe prima</th>"
                               "<th>Righe dopo</th><th>Tolte</th></tr></thead>");
    // A missing count reads differently on the two sides: before, it means the table is absent;
    // after, it gives a dash, since the second reading may not have taken place.
    for (const TableRows& t : c.initialisation) {
        h += QStringLiteral("<tr>") + cell(t.table) +
             QStringLiteral("<td class=\"n\">%1</td>").arg(optionalCount(t.before)) +
             QStringLiteral("<td class=\"n\">%1</td>")
                 .arg(t.after ? optionalCount(t.after) : QStringLiteral("-"));
        // Needs both counts: 120 rows before and 20 after give 100 removed. A table that grew
        // would show a negative number.
        h += t.before && t.after ? num(count(*t.before - *t.after)) : cell(QStringLiteral("-"));
        h += QStringLiteral("</tr>");
    }
    // The counters are collapsed on screen to keep the section short; the print script opens them
    // on paper.
    h += QStringLiteral(
        "</table><details><summary>Contatori prima e dopo</summary><table><thead><tr><th>Contatore</th>"
        "<th>Prima</th><th>Dopo</th></tr></thead>");
    // counterText() can return text stored in the archive, so it is escaped here.
    for (const CounterValues& v : c.counters)
        h += QStringLiteral("<tr>") + cell(v.name) +
             QStringLiteral("<td class=\"n\">%1</td><td class=\"n\">%2</td></tr>")
                 .arg(esc(counterText(v.before)), esc(counterText(v.after)));
    return h + QStringLiteral("</table></details></div>");
}

// The values not of their column's kind that the company's steps met.
QString oddValuesList(const CompanyReport& c) {
    // Returns nothing at all, heading included, so callers can add the result without testing it.
    if (c.oddValues.empty())
        return {};
    QString h = QStringLiteral("<h3>Valori non validi</h3><ul class=\"notes\">");
    for (const OddValue& v : c.oddValues)
        h += QStringLiteral("<li>%1</li>").arg(esc(v.line()));
    return h + QStringLiteral("</ul>");
}

// An update of an opened year: what it changed, then the totals it checked.
QString updateSection(const CompanyReport& c) {
    // The notes of an update say what it changed, so this list goes without the "notes" class,
    // which would colour them red as problems.
    QString h = QStringLiteral("<h3>Aggiornamento</h3><ul>");
    for (const QString& n : c.notes)
        h += QStringLiteral("<li>%1</li>").arg(esc(n));
    h += QStringLiteral("</ul>");
    h += oddValuesList(c);
    return h + QStringLiteral("<h3>Controlli</h3>") + checksTable(c);
}

QString companySection(const CompanyReport& c) {
    const int d = c.discrepancies();
    // The id is the target of the link in the summary table; the two must keep the same form,
    // "azienda-" and the company's number.
    QString h = QStringLiteral("<section id=\"azienda-%1\"%2>")
                    .arg(c.number)
                    .arg(d > 0 ? QStringLiteral(" class=\"bad\"") : QString());
    // The number is turned into text so that the three values fit in one arg() call, and a "%3" in
    // the company's name is left as it is. The badge is already markup and is not escaped.
    h += QStringLiteral("<h2>Azienda N. %1 &ndash; %2 %3</h2>")
             .arg(QString::number(c.number), esc(c.name),
                  badge(d == 0, QStringLiteral("nessuna discrepanza"), discrepancyText(d)));
    h += QStringLiteral("<p class=\"muted\">Archivio di chiusura %1<br>Nuovo archivio %2</p>")
             .arg(esc(c.closingArchive), esc(c.newArchive));
    // An updated company ends here with its own short section. The step badges and the stock,
    // opening, accounting and initialisation tables belong to an opening alone.
    if (c.updated)
        return h + updateSection(c) + QStringLiteral("</section>");
    h += QStringLiteral("<p>");
    for (int s = 0; s < kSteps; ++s) {
        const StepResult r = c.steps[static_cast<size_t>(s)];
        // Ok is green and a reported error yellow; the remaining results share the muted style, so
        // their text is what tells them apart.
        const QString cls = r == StepResult::Ok              ? QStringLiteral("ok")
                            : r == StepResult::ReportedError ? QStringLiteral("err")
                                                             : QStringLiteral("muted");
        h += QStringLiteral("<span class=\"badge %1\">%2: %3</span> ")
                 .arg(cls, esc(stepName(static_cast<Step>(s))), esc(resultText(r)));
    }
    h += QStringLiteral("</p>");
    if (!c.notes.isEmpty()) {
        h += QStringLiteral("<ul class=\"notes\">");
        for (const QString& n : c.notes)
            h += QStringLiteral("<li>%1</li>").arg(esc(n));
        h += QStringLiteral("</ul>");
    }
    h += oddValuesList(c);
    h += QStringLiteral("<h3>Controlli</h3>") + checksTable(c);
    // The table and the chart share a flex container to stand side by side on screen. The
    // explanatory notes follow outside it, at full width.
    h += QStringLiteral("<h3>Giacenze per deposito</h3><div class=\"flex\">") + stockTable(c) +
         stockChart(c) + QStringLiteral("</div>") + keptStockNotes(c) + withoutArticleNote(c);
    h += QStringLiteral("<h3>Movimenti di magazzino di apertura</h3>") + openingTable(c);
    h += QStringLiteral("<h3>Movimenti contabili</h3>") + accountingSection(c);
    h += QStringLiteral("<h3>Inizializzazione del nuovo archivio</h3>") + initialisationSection(c);
    return h + QStringLiteral("</section>");
}

} // namespace

QByteArray toHtml(const RunReport& report) {
    const int d = report.discrepancies();
    // The year goes in first and on its own, then the style and the script together in one call.
    // In this order neither of the two long texts is searched for places to fill.
    QString h = QStringLiteral("<!DOCTYPE html><html lang=\"it\"><head><meta charset=\"utf-8\">"
                               "<title>Riapertura %1 - rapporto</title><style>%2</style><script>%3</script>"
                               "</head><body>")
                    .arg(report.newYear)
                    .arg(QString::fromUtf8(kStyle), QString::fromUtf8(kPrintScript));
    // A run that did not end by itself is not shown in the colours of one that did.
    const bool cutShort = report.outcome == QStringLiteral("interrupted") ||
                          report.outcome == QStringLiteral("stopped") ||
                          report.outcome == QStringLiteral("program_ended");
    // The arg() calls can be chained here because the inserted values are fixed words and years,
    // with no text from an archive among them.
    h += QStringLiteral("<header%1><h1>%2 %3 &rarr; %4</h1>")
             .arg(cutShort ? QStringLiteral(" class=\"cut\"") : QString())
             .arg(report.update ? QStringLiteral("Aggiornamento dell'apertura")
                                : QStringLiteral("Riapertura esercizio"))
             .arg(report.closingYear)
             .arg(report.newYear);
    // Only a run interrupted by the user gets this extra badge; the other two outcomes that cut a
    // run short are told by the header's colours and the outcome text. The trailing space
    // separates it from that text, as the format below has none.
    const QString state = report.outcome == QStringLiteral("interrupted")
                              ? QStringLiteral("<span class=\"badge err\">Interrotta</span> ")
                              : QString();
    // The state is ready markup or empty and goes in as it is, while the outcome text is escaped.
    h += QStringLiteral("<p>Generato il %1 &ndash; %2%3 %4</p>")
             .arg(esc(momentText(report.generatedAt)), state, esc(report.outcomeText),
                  badge(d == 0, QStringLiteral("nessuna discrepanza"), discrepancyText(d)));
    if (!report.root.isEmpty())
        h += QStringLiteral("<p>Installazione: %1</p>").arg(esc(report.root));
    h += runDetails(report);
    if (!report.note.isEmpty())
        h += QStringLiteral("<p><strong>%1</strong></p>").arg(esc(report.note));
    if (!report.stopReason.isEmpty())
        h += QStringLiteral("<p><strong>Interruzione: %1</strong></p>").arg(esc(report.stopReason));
    h += QStringLiteral("</header><main>");

    h += QStringLiteral("<section><h2>Riepilogo</h2>");
    if (report.companies.empty()) {
        h += QStringLiteral("<p>Nessuna azienda elaborata.</p>");
    } else {
        h += QStringLiteral(
            "<table><thead><tr><th>Azienda</th><th>Ragione sociale</th><th>Giacenza 01 / 02 chiusura</th>"
            "<th>Movimenti di apertura</th><th>Contabili copiati</th><th>Non riportati</th>"
            "<th>Discrepanze</th><th>Stato</th></tr></thead>");
        for (const CompanyReport& c : report.companies) {
            const int cd = c.discrepancies();
            // A company with movements left behind is marked even without a discrepancy.
            const qsizetype left =
                c.accounting.read ? static_cast<qsizetype>(c.accounting.notCarried.size()) : 0;
            // A discrepancy takes precedence: with 1 discrepancy and 4 movements left behind the
            // row is "bad", with 0 and 4 it is "warn". The count left is 0 when the accounting was
            // not read, so such a row is not marked on that ground.
            h += QStringLiteral("<tr%1>").arg(cd > 0     ? QStringLiteral(" class=\"bad\"")
                                              : left > 0 ? QStringLiteral(" class=\"warn\"")
                                                         : QString());
            // One arg() call fills both places marked %1, so company 3 links to "#azienda-3" and
            // shows 3.
            h += QStringLiteral("<td><a href=\"#azienda-%1\">%1</a></td>").arg(c.number) + cell(c.name);
            // Elements 0 and 1 are deposits 01 and 02, taken from the closing archive after its
            // recomputation, in line with the column's heading.
            h += c.closingAfter.read ? cell(quantity(c.closingAfter.stock[0]) + QStringLiteral(" / ") +
                                            quantity(c.closingAfter.stock[1]))
                                     : cell(QStringLiteral("-"));
            h += c.opening.read ? num(count(c.opening.movements[0] + c.opening.movements[1]))
                                : cell(QStringLiteral("-"));
            // With 118 copies out of 120 closing movements the cell reads "118 su 120".
            h += c.accounting.read
                     ? cell(QStringLiteral("%1 su %2")
                                .arg(count(c.accounting.copies), count(c.accounting.closingMovements)))
                     : cell(QStringLiteral("-"));
            // There are three cases: a dash when the accounting was not read, the warning sign
            // with the number when movements were left behind, and a plain 0 otherwise. The sign
            // also stays on rows marked "bad", where the colour speaks of discrepancies.
            h +=
                !c.accounting.read ? cell(QStringLiteral("-"))
                : left > 0
                    ? QStringLiteral("<td class=\"n mark\" title=\"movimenti non riportati\">&#9888; %1</td>")
                          .arg(esc(count(left)))
                    : num(count(0));
            // The state is more than a label: the loop further down compares it with
            // fateText(CompanyFate::NotStarted) to leave out the section, so the wording must come
            // from the same function.
            h += num(count(cd)) + cell(c.state.isEmpty() ? QStringLiteral("-") : c.state) +
                 QStringLiteral("</tr>");
        }
        h += QStringLiteral("</table>");
    }
    h += QStringLiteral(
        "<p class=\"muted\">Ogni totale è letto dagli archivi dopo il passo che lo riguarda. Una "
        "discrepanza è una differenza tra due totali che devono coincidere.</p></section>");
    // A company the run never reached has nothing to show but its row.
    for (const CompanyReport& c : report.companies)
        if (c.state != fateText(CompanyFate::NotStarted))
            h += companySection(c);
    h += QStringLiteral("</main></body></html>\n");
    // The encoding has to agree with the charset declared in the page's head.
    return h.toUtf8();
}

} // namespace rp::report
