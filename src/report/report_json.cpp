/*
 * Turns a run report into indented JSON text. toJson builds the root object and has company()
 * build one object per company, which in turn calls a small helper for each section: stock,
 * opening, accounting, odd values. Data flows one way, from const references into JSON values, and
 * no state is kept between calls. Amounts and quantities pass through jsonNumber on the way, and a
 * section that was not read becomes null, so a reader can tell "unknown" from zero.
 */
#include "platform/clock.h"
#include "platform/host_path_text.h"
#include "report/run_report.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace rp::report {

// Rounds to four decimals, halves away from zero, so that the noise of summing doubles stays out
// of the file: 12.34567 becomes 123456.7, then 123457, then 12.3457. A value that is not finite
// stays so, and Qt writes it as null.
double jsonNumber(double value) {
    // Adding 0.0 turns a rounded -0 into 0.
    return std::round(value * 10000.0) / 10000.0 + 0.0;
}

namespace {

// The position in the array is all that identifies a deposit: the collector keeps deposit n at
// index n - 1. Zeros must therefore stay in, or the later deposits would shift.
QJsonArray deposits(const Deposits& values) {
    QJsonArray a;
    for (double v : values)
        a.append(jsonNumber(v));
    return a;
}

// A default QJsonValue is null, so a missing figure stays distinct from a real 0.
QJsonValue optional(const std::optional<double>& v) {
    return v ? QJsonValue(jsonNumber(*v)) : QJsonValue();
}

QJsonValue rounded(const QJsonValue& v) {
    return v.isDouble() ? QJsonValue(jsonNumber(v.toDouble())) : v;
}

// Row counts take this overload and stay integers, without a trip through double or rounding.
QJsonValue optional(const std::optional<qint64>& v) {
    return v ? QJsonValue(*v) : QJsonValue();
}

QJsonObject amounts(const Amounts& a) {
    return {{QStringLiteral("imponibile"), jsonNumber(a.imponibile)},
            {QStringLiteral("imposta"), jsonNumber(a.imposta)},
            {QStringLiteral("totale"), jsonNumber(a.totale)}};
}

// With withMovements false the rebuilt and movement keys are left out altogether, not written as
// zeros. The closing stock before the rebuild is written that way, as there is nothing rebuilt to
// compare yet.
QJsonValue stock(const StockTotals& s, bool withMovements) {
    if (!s.read)
        return QJsonValue();
    QJsonObject o{{QStringLiteral("articles"), s.articles}, {QStringLiteral("stock"), deposits(s.stock)}};
    if (withMovements) {
        o.insert(QStringLiteral("articles_rebuilt"), s.articlesRebuilt);
        o.insert(QStringLiteral("stock_rebuilt"), deposits(s.stockRebuilt));
        QJsonArray kept;
        for (qint64 n : s.articlesKept)
            kept.append(n);
        o.insert(QStringLiteral("articles_kept"), kept);
        o.insert(QStringLiteral("movements"), deposits(s.movements));
        o.insert(QStringLiteral("movements_without_article"), s.movementsWithoutArticle);
        o.insert(QStringLiteral("qta_without_article"), jsonNumber(s.qtaWithoutArticle));
    }
    return o;
}

QJsonValue opening(const OpeningTotals& o) {
    if (!o.read)
        return QJsonValue();
    QJsonArray list;
    // Here the deposit is named in the object: j = 0 gives "01" and j = 1 gives "02". The literal
    // leading zero suits single digits only.
    for (size_t j = 0; j < 2; ++j)
        list.append(QJsonObject{{QStringLiteral("deposit"), QStringLiteral("0%1").arg(j + 1)},
                                {QStringLiteral("closing_articles"), o.closingArticles[j]},
                                {QStringLiteral("closing_stock"), jsonNumber(o.closingStock[j])},
                                {QStringLiteral("movements"), o.movements[j]},
                                {QStringLiteral("qta"), jsonNumber(o.qta[j])}});
    return QJsonObject{{QStringLiteral("deposits"), list}};
}

// The collector sets read after the sums and counters are in, so a reading that throws earlier
// gives null here, even though attempted, stored, refused and failed were already counted. The
// reason is then found among the company's notes.
QJsonValue accounting(const AccountingTotals& a) {
    if (!a.read)
        return QJsonValue();
    QJsonArray missing;
    for (const NotCarried& n : a.notCarried)
        missing.append(QJsonObject{
            {QStringLiteral("source_row"), n.sourceRow},
            {QStringLiteral("rowid"), n.rowId},
            {QStringLiteral("outcome"), n.refused ? QStringLiteral("refused") : QStringLiteral("failed")},
            {QStringLiteral("reason"), n.reason},
            {QStringLiteral("identifier"), n.identifier},
            {QStringLiteral("date"), n.date},
            {QStringLiteral("document"), n.document},
            {QStringLiteral("counterpart"), n.counterpart},
            {QStringLiteral("description"), n.description},
            {QStringLiteral("amounts"), amounts(n.amounts)}});
    // stored counts what the writer reported, while copies is the growth in rows of the new
    // archive, so the two can differ. numbers_lost is the counter's rise less the copies: from 100
    // to 110 with 8 copies gives 2. It is worked out only when both counters were read.
    return QJsonObject{{QStringLiteral("closing_movements"), a.closingMovements},
                       {QStringLiteral("attempted"), a.attempted},
                       {QStringLiteral("stored"), a.stored},
                       {QStringLiteral("copies"), a.copies},
                       {QStringLiteral("refused"), a.refused},
                       {QStringLiteral("failed"), a.failed},
                       {QStringLiteral("numbers_lost"), a.numbersLost},
                       {QStringLiteral("counter_before"), optional(a.counterBefore)},
                       {QStringLiteral("counter_after"), optional(a.counterAfter)},
                       {QStringLiteral("source_carried"), amounts(a.sourceCarried)},
                       {QStringLiteral("copies_amounts"), amounts(a.copiesAmounts)},
                       {QStringLiteral("not_carried"), missing}};
}

// The values go out as they were met, without rounding. The company is not repeated, since the
// list sits inside that company's object.
QJsonArray oddValues(const std::vector<OddValue>& values) {
    QJsonArray list;
    for (const OddValue& v : values)
        list.append(QJsonObject{{QStringLiteral("archive"), v.archive},
                                {QStringLiteral("table"), v.table},
                                {QStringLiteral("row"), v.row},
                                {QStringLiteral("column"), v.column},
                                {QStringLiteral("value"), v.value},
                                {QStringLiteral("expected"), v.expected},
                                {QStringLiteral("effect"), v.effect}});
    return list;
}

QJsonObject company(const CompanyReport& c) {
    QJsonObject steps;
    // Every step gets a key, whether it ran or not. The index is cast to Step, just as the
    // collector casts Step to an index, so the enum values must run from 0 to kSteps - 1 without
    // gaps.
    for (int s = 0; s < kSteps; ++s) {
        const StepResult r = c.steps[static_cast<size_t>(s)];
        steps.insert(stepKey(static_cast<Step>(s)), r == StepResult::Ok ? QStringLiteral("ok")
                                                    : r == StepResult::ReportedError
                                                        ? QStringLiteral("reported_error")
                                                        : QStringLiteral("not_run"));
    }
    QJsonArray tables;
    for (const TableRows& t : c.initialisation) {
        QJsonObject o{{QStringLiteral("table"), t.table},
                      {QStringLiteral("before"), optional(t.before)},
                      {QStringLiteral("after"), optional(t.after)}};
        // The key is present only when both counts are known: 120 rows before and 5 after give
        // 115. A table that gained rows gives a negative number.
        if (t.before && t.after)
            o.insert(QStringLiteral("removed"), *t.before - *t.after);
        tables.append(o);
    }
    QJsonArray counters;
    for (const CounterValues& v : c.counters)
        counters.append(QJsonObject{{QStringLiteral("name"), v.name},
                                    {QStringLiteral("before"), rounded(v.before)},
                                    {QStringLiteral("after"), rounded(v.after)}});
    QJsonArray checks;
    // The difference is taken from the full values and rounded afterwards, so it may not match the
    // printed figures: 1.00004 expected and 1.00006 actual print as 1 and 1.0001, with a
    // difference of 0. A positive difference means more was found than expected.
    for (const Check& k : c.checks)
        checks.append(QJsonObject{{QStringLiteral("area"), k.area},
                                  {QStringLiteral("label"), k.label},
                                  {QStringLiteral("expected"), jsonNumber(k.expected)},
                                  {QStringLiteral("actual"), jsonNumber(k.actual)},
                                  {QStringLiteral("difference"), jsonNumber(k.actual - k.expected)},
                                  {QStringLiteral("agrees"), k.agrees()}});
    // Companies that were never started pass through here too, so the set of keys is the same for
    // all of them.
    return {{QStringLiteral("number"), c.number},
            {QStringLiteral("key"), c.key},
            {QStringLiteral("name"), c.name},
            {QStringLiteral("closing_archive"), c.closingArchive},
            {QStringLiteral("new_archive"), c.newArchive},
            {QStringLiteral("steps"), steps},
            {QStringLiteral("closing_stock_before"), stock(c.closingBefore, false)},
            {QStringLiteral("closing_stock_after"), stock(c.closingAfter, true)},
            {QStringLiteral("initialisation"),
             QJsonObject{{QStringLiteral("tables"), tables}, {QStringLiteral("counters"), counters}}},
            {QStringLiteral("opening_stock"), opening(c.opening)},
            {QStringLiteral("new_stock"), stock(c.newStock, true)},
            {QStringLiteral("accounting"), accounting(c.accounting)},
            {QStringLiteral("checks"), checks},
            {QStringLiteral("discrepancies"), c.discrepancies()},
            {QStringLiteral("odd_values"), oddValues(c.oddValues)},
            {QStringLiteral("state"), c.state},
            {QStringLiteral("updated"), c.updated},
            {QStringLiteral("notes"), QJsonArray::fromStringList(c.notes)}};
}

// Who ran the run, where, when and with what; the end is the report's own time.
QJsonObject runDetails(const RunReport& report) {
    const RunDetails& r = report.run;
    // An invalid time becomes null instead of an empty or meaningless text.
    const auto moment = [](const QDateTime& t) {
        return t.isValid() ? QJsonValue(isoMomentText(t)) : QJsonValue();
    };
    // Dividing by 1000.0 keeps the fraction of a second: 90500 ms gives 90.5. Without a valid
    // start there is no duration, hence null. An empty safety copy path is null as well, while the
    // other texts are written even when empty.
    return {
        {QStringLiteral("started_at"), moment(r.started)},
        {QStringLiteral("ended_at"), moment(report.generatedAt)},
        {QStringLiteral("duration_seconds"),
         r.started.isValid() ? QJsonValue(r.started.msecsTo(report.generatedAt) / 1000.0) : QJsonValue()},
        {QStringLiteral("user"), r.user},
        {QStringLiteral("host"), r.host},
        {QStringLiteral("version"), r.version},
        {QStringLiteral("years"), r.years},
        {QStringLiteral("settings_file"), r.settingsFile},
        {QStringLiteral("safety_copy"), r.safetyCopy.isEmpty() ? QJsonValue() : QJsonValue(r.safetyCopy)}};
}

} // namespace

// generatedAt must be set before the call, as finish() does, because it supplies generated_at,
// ended_at and the end of the duration.
QByteArray toJson(const RunReport& report) {
    QJsonArray companies;
    // The array keeps the order in which the collector added the companies.
    for (const CompanyReport& c : report.companies)
        companies.append(company(c));
    const QJsonObject root{
        {QStringLiteral("format"), QStringLiteral("riapertura-run-report/1")},
        {QStringLiteral("generated_at"), isoMomentText(report.generatedAt)},
        {QStringLiteral("closing_year"), report.closingYear},
        {QStringLiteral("new_year"), report.newYear},
        {QStringLiteral("outcome"), report.outcome},
        {QStringLiteral("kind"), report.update ? QStringLiteral("update") : QStringLiteral("run")},
        {QStringLiteral("run"), runDetails(report)},
        {QStringLiteral("stop_reason"), report.stopReason},
        {QStringLiteral("note"), report.note},
        {QStringLiteral("root"), report.root},
        {QStringLiteral("discrepancies"), report.discrepancies()},
        {QStringLiteral("html_file"), hostPathText(report.htmlFile)},
        {QStringLiteral("json_file"), hostPathText(report.jsonFile)},
        {QStringLiteral("companies"), companies},
    };
    // QJsonObject keeps its keys sorted, so the text follows the alphabet and not the order
    // written above: closing_year comes before format. Readers must look values up by key. The
    // bytes are UTF-8.
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

} // namespace rp::report
