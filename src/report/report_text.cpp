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
    if (count)
        return expected == actual;
    const double tolerance = 0.0005 + 1e-9 * std::max(std::fabs(expected), std::fabs(actual));
    return std::fabs(expected - actual) <= tolerance;
}

int CompanyReport::discrepancies() const {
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

QString number(double value, bool count) {
    static const QLocale italian(QLocale::Italian, QLocale::Italy);
    if (count)
        return italian.toString(static_cast<qint64>(std::llround(value)));
    // Two decimals, or three when the value has a thousandth.
    const double hundredths = value * 100;
    const int decimals = std::fabs(hundredths - std::round(hundredths)) < 1e-6 ? 2 : 3;
    QString text = italian.toString(value, 'f', decimals);
    if (text == QStringLiteral("-0,00") || text == QStringLiteral("-0,000"))
        text.remove(0, 1);
    return text;
}

namespace {

QString movementsLine(const CompanyReport& c) {
    const OpeningTotals& o = c.opening;
    if (!o.read)
        return QStringLiteral("apertura magazzino non letta");
    return QStringLiteral("apertura magazzino: %1 movimenti, 01 %2, 02 %3")
        .arg(number(static_cast<double>(o.movements[0] + o.movements[1]), true), number(o.qta[0]),
             number(o.qta[1]));
}

QString accountingLine(const CompanyReport& c) {
    const AccountingTotals& a = c.accounting;
    if (!a.read)
        return QStringLiteral("contabili non letti");
    return QStringLiteral("contabili: %1 copiati su %2, %3 rifiutati, %4 non registrati, %5 numeri persi")
        .arg(QString::number(a.copies), QString::number(a.closingMovements), QString::number(a.refused),
             QString::number(a.failed), QString::number(a.numbersLost));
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
    std::vector<QStringList> rows{header};
    for (const CompanyReport& c : report.companies) {
        const AccountingTotals& a = c.accounting;
        rows.push_back(
            {QString::number(c.number),
             c.closingAfter.read ? number(static_cast<double>(c.closingAfter.articlesRebuilt), true)
                                 : QStringLiteral("-"),
             c.closingAfter.read ? number(c.closingAfter.stock[0]) : QStringLiteral("-"),
             c.closingAfter.read ? number(c.closingAfter.stock[1]) : QStringLiteral("-"),
             c.opening.read
                 ? number(static_cast<double>(c.opening.movements[0] + c.opening.movements[1]), true)
                 : QStringLiteral("-"),
             a.read ? QStringLiteral("%1/%2").arg(a.copies).arg(a.closingMovements) : QStringLiteral("-"),
             a.read ? QString::number(a.refused + a.failed) : QStringLiteral("-"),
             a.read ? QString::number(a.numbersLost) : QStringLiteral("-"),
             QString::number(c.discrepancies())});
    }
    std::vector<qsizetype> width(header.size(), 0);
    for (const QStringList& row : rows)
        for (qsizetype i = 0; i < row.size(); ++i)
            width[static_cast<size_t>(i)] = std::max(width[static_cast<size_t>(i)], row[i].size());
    QString out = QStringLiteral("Totali di controllo (%1)\n").arg(report.outcomeText);
    for (const QStringList& row : rows) {
        QStringList cells;
        for (qsizetype i = 0; i < row.size(); ++i)
            cells << (i == 0 ? row[i].leftJustified(width[static_cast<size_t>(i)])
                             : row[i].rightJustified(width[static_cast<size_t>(i)]));
        out += cells.join(QStringLiteral("  ")) + u'\n';
    }
    if (report.companies.empty())
        out += QStringLiteral("nessuna azienda elaborata\n");
    out += QStringLiteral("Discrepanze: %1\n").arg(report.discrepancies());
    for (const CompanyReport& c : report.companies) {
        for (const Check& check : c.checks)
            if (!check.agrees())
                out += QStringLiteral("  Azienda %1, %2 - %3: atteso %4, trovato %5\n")
                           .arg(QString::number(c.number), check.area, check.label,
                                number(check.expected, check.count), number(check.actual, check.count));
        for (const OddValue& v : c.oddValues)
            out += QStringLiteral("  Azienda %1: %2\n").arg(QString::number(c.number), v.line());
        for (const QString& note : c.notes)
            out += QStringLiteral("  Azienda %1: %2\n").arg(QString::number(c.number), note);
    }
    if (!report.stopReason.isEmpty())
        out += QStringLiteral("Interruzione: %1\n").arg(report.stopReason);
    return out;
}

void writeReportFile(const std::filesystem::path& file, const QByteArray& bytes) {
    writeNamedFile(file, bytes);
}

} // namespace rp::report
