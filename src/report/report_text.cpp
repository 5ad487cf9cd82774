/*
 * Turns a run's control totals into Italian text and decides which of them count as discrepancies.
 * Numbers pass through one set of formatters, so a value looks the same in the short summary lines
 * and in the aligned table. Both summaries only read the report and work out the discrepancies
 * afresh from the stored checks and odd values. A part whose totals were not read is shown as
 * unread, not as zeros.
 */
#include "platform/error.h"
#include "platform/host_path_text.h"
#include "platform/output_file.h"
#include "report/run_report.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

namespace rp::report {

// Quantities are kept to the thousandth and amounts to the cent: a difference
// below half a thousandth (or the rounding of very large sums) is no difference.
bool Check::agrees() const {
    // Counts get no tolerance: one movement too many or too few is already a discrepancy.
    if (figure == Figure::Count)
        return expected == actual;
    // The relative part takes over for large sums: around 1,000,000 the tolerance is 0.0005 +
    // 0.001 = 0.0015, while around 10 it stays practically 0.0005. Taking the larger magnitude
    // makes the result the same if expected and actual are swapped.
    const double tolerance = 0.0005 + 1e-9 * std::max(std::fabs(expected), std::fabs(actual));
    return std::fabs(expected - actual) <= tolerance;
}

int CompanyReport::discrepancies() const {
    // Each odd value weighs as much as a failed check, so a company whose checks all agree can
    // still have discrepancies. Notes are not counted.
    return static_cast<int>(
        std::count_if(checks.begin(), checks.end(), [](const Check& c) { return !c.agrees(); }) +
        static_cast<qsizetype>(oddValues.size()));
}

int RunReport::discrepancies() const {
    int n = 0;
    for (const CompanyReport& c : companies)
        n += c.discrepancies();
    return n;
}

QString stepName(Step step) {
    switch (step) {
    case Step::ClosingStock:
        return QStringLiteral("Ripristino magazzino chiusura");
    case Step::Initialisation:
        return QStringLiteral("Inizializzazione nuovo archivio");
    case Step::OpeningStock:
        return QStringLiteral("Movimenti di magazzino di apertura");
    case Step::Accounting:
        return QStringLiteral("Movimenti contabili");
    }
    // Reached only by a value outside the enumerators. Without a default label, compilers that
    // check enum switches can point out a new step left unhandled here.
    return {};
}

QString stepKey(Step step) {
    switch (step) {
    case Step::ClosingStock:
        return QStringLiteral("closing_stock");
    case Step::Initialisation:
        return QStringLiteral("initialisation");
    case Step::OpeningStock:
        return QStringLiteral("opening_stock");
    case Step::Accounting:
        return QStringLiteral("accounting");
    }
    return {};
}

QString resultText(StepResult result) {
    switch (result) {
    case StepResult::NotRun:
        return QStringLiteral("non eseguito");
    case StepResult::Ok:
        return QStringLiteral("eseguito");
    case StepResult::ReportedError:
        return QStringLiteral("con errori");
    }
    return {};
}

namespace {

// Thousands separated by ".", decimals after ",".
const QLocale& italian() {
    // Built on the first call and then shared; the language makes this initialisation thread-safe.
    static const QLocale locale(QLocale::Italian, QLocale::Italy);
    return locale;
}

// The value with that many decimals; one that rounds to zero is "0,00", never "-0,00".
QString fixed(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    // With two decimals, -0.004 scales to -0.4 and rounds to zero, so 0.0 is printed; -0.006
    // rounds to -1 and keeps its sign as "-0,01". Other values go to the locale unrounded, which
    // does the rounding itself.
    return italian().toString(std::round(value * scale) == 0 ? 0.0 : value, 'f', decimals);
}

} // namespace

QString amount(double value) {
    return fixed(value, 2);
}

QString quantity(double value) {
    // Rounded to the thousandth first, so that binary noise in a sum adds no third decimal.
    const double thousandths = std::round(value * 1000);
    // A third decimal appears only when it is not zero: 12.5 gives 12500, a multiple of 10, so
    // "12,50"; 12.345 gives 12345, so "12,345".
    return fixed(value, std::fmod(std::fabs(thousandths), 10.0) == 0 ? 2 : 3);
}

QString count(qint64 value) {
    return italian().toString(value);
}

QString figure(double value, Figure kind) {
    switch (kind) {
    case Figure::Count:
        // Checks hold counts as doubles too, so the value goes back to a whole number before it is
        // formatted.
        return count(std::llround(value));
    case Figure::Quantity:
        return quantity(value);
    case Figure::Amount:
        return amount(value);
    }
    return {};
}

namespace {

QString movementsLine(const CompanyReport& c) {
    const OpeningTotals& o = c.opening;
    if (!o.read)
        return QStringLiteral("apertura magazzino non letta");
    // The movement count is the sum of both deposits, while the quantities stay separate.
    return QStringLiteral("apertura magazzino: %1 movimenti, 01 %2, 02 %3")
        .arg(count(o.movements[0] + o.movements[1]), quantity(o.qta[0]), quantity(o.qta[1]));
}

QString accountingLine(const CompanyReport& c) {
    const AccountingTotals& a = c.accounting;
    if (!a.read)
        return QStringLiteral("contabili non letti");
    return QStringLiteral("contabili: %1 copiati su %2, %3 rifiutati, %4 non registrati, %5 numeri persi")
        .arg(count(a.copies), count(a.closingMovements), count(a.refused), count(a.failed),
             count(a.numbersLost));
}

} // namespace

QStringList summaryLines(const RunReport& report) {
    QStringList lines;
    lines << QStringLiteral("Totali di controllo:");
    for (const CompanyReport& c : report.companies) {
        const int d = c.discrepancies();
        lines << QStringLiteral("Azienda N. %1: %2; %3; %4")
                     .arg(QString::number(c.number), movementsLine(c), accountingLine(c),
                          d == 0 ? QStringLiteral("nessuna discrepanza")
                                 : (d == 1 ? QStringLiteral("1 DISCREPANZA")
                                           : QStringLiteral("%1 DISCREPANZE").arg(d)));
    }
    if (report.companies.empty())
        lines << QStringLiteral("nessuna azienda elaborata");
    const int total = report.discrepancies();
    if (total > 0)
        lines << QStringLiteral("ATTENZIONE: %1 tra totali che devono coincidere")
                     .arg(total == 1 ? QStringLiteral("1 discrepanza")
                                     : QStringLiteral("%1 discrepanze").arg(total));
    // When writing fails with an Error, the collector clears the file path and sets the reason, so
    // a path here means there is a report to point to. With neither set, no line is added.
    if (!report.htmlFile.empty())
        lines << QStringLiteral("Rapporto: %1").arg(hostPathText(report.htmlFile));
    else if (!report.notWritten.isEmpty())
        lines << QStringLiteral("Rapporto non scritto: %1").arg(report.notWritten);
    return lines;
}

QString summaryTable(const RunReport& report) {
    const QStringList header = {
        QStringLiteral("Azienda"),        QStringLiteral("Art.ricostr."), QStringLiteral("Giac.01 chius."),
        QStringLiteral("Giac.02 chius."), QStringLiteral("Mov.apertura"), QStringLiteral("Contabili"),
        QStringLiteral("Non riport."),    QStringLiteral("Num.persi"),    QStringLiteral("Discrepanze")};
    // The header is the first row, so its titles take part in the column widths.
    std::vector<QStringList> rows{header};
    for (const CompanyReport& c : report.companies) {
        const AccountingTotals& a = c.accounting;
        // Cells must match the header in number and order: the widths are sized from the header
        // and indexed by cell, so an extra cell would write past their end.
        rows.push_back(
            {QString::number(c.number),
             c.closingAfter.read ? count(c.closingAfter.articlesRebuilt) : QStringLiteral("-"),
             c.closingAfter.read ? quantity(c.closingAfter.stock[0]) : QStringLiteral("-"),
             c.closingAfter.read ? quantity(c.closingAfter.stock[1]) : QStringLiteral("-"),
             c.opening.read ? count(c.opening.movements[0] + c.opening.movements[1]) : QStringLiteral("-"),
             a.read ? QStringLiteral("%1/%2").arg(count(a.copies), count(a.closingMovements))
                    : QStringLiteral("-"),
             a.read ? count(a.refused + a.failed) : QStringLiteral("-"),
             a.read ? count(a.numbersLost) : QStringLiteral("-"), count(c.discrepancies())});
    }
    std::vector<qsizetype> width(header.size(), 0);
    for (const QStringList& row : rows)
        for (qsizetype i = 0; i < row.size(); ++i)
            width[static_cast<size_t>(i)] = std::max(width[static_cast<size_t>(i)], row[i].size());
    QString out = QStringLiteral("Totali di controllo (%1)\n").arg(report.outcomeText);
    for (const QStringList& row : rows) {
        QStringList cells;
        // The company number is aligned left and the figures right, so that their digits line up.
        for (qsizetype i = 0; i < row.size(); ++i)
            cells << (i == 0 ? row[i].leftJustified(width[static_cast<size_t>(i)])
                             : row[i].rightJustified(width[static_cast<size_t>(i)]));
        out += cells.join(QStringLiteral("  ")) + u'\n';
    }
    if (report.companies.empty())
        out += QStringLiteral("nessuna azienda elaborata\n");
    // Printed even when zero, unlike the warning in the summary lines.
    out += QStringLiteral("Discrepanze: %1\n").arg(report.discrepancies());
    for (const CompanyReport& c : report.companies) {
        // Only failed checks are listed, both values in the check's own format. All five texts go
        // in through one arg call, so a label containing a percent sign and a digit is not taken
        // for a placeholder.
        for (const Check& check : c.checks)
            if (!check.agrees())
                out += QStringLiteral("  Azienda %1, %2 - %3: atteso %4, trovato %5\n")
                           .arg(QString::number(c.number), check.area, check.label,
                                figure(check.expected, check.figure), figure(check.actual, check.figure));
        for (const OddValue& v : c.oddValues)
            out += QStringLiteral("  Azienda %1: %2\n").arg(QString::number(c.number), v.line());
        // Notes can follow a total of zero, for instance when a reading failed and its checks were
        // never made.
        for (const QString& note : c.notes)
            out += QStringLiteral("  Azienda %1: %2\n").arg(QString::number(c.number), note);
    }
    if (!report.stopReason.isEmpty())
        out += QStringLiteral("Interruzione: %1\n").arg(report.stopReason);
    return out;
}

void writeReportFile(const std::filesystem::path& file, const QByteArray& bytes) {
    // Nothing is caught here: a failure thrown while writing reaches the caller.
    writeNamedFile(file, bytes);
}

} // namespace rp::report
