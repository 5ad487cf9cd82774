#include "report/not_carried.h"

#include "accounting/movement_rules.h"
#include "platform/error.h"

namespace rp::report {

namespace {

// A value as the report shows it: Null (or a value that has no text) shows nothing.
QString shown(const db::Value& v) {
    if (v.isNull())
        return {};
    try {
        return v.toText();
    } catch (const Error&) {
        return {};
    }
}

double amountOf(const db::Value& v) {
    if (v.isNull())
        return 0;
    try {
        return v.toDouble();
    } catch (const Error&) {
        return 0;
    }
}

// Why the writer refused a movement: the required values that are empty.
QString missingValues(const AccountingMovement& m) {
    return QStringLiteral("Valori obbligatori vuoti: %1")
        .arg(movement_rules::missingValues(m).join(QStringLiteral(", ")));
}

QString joined(const QString& a, const QString& b) {
    if (a.trimmed().isEmpty())
        return b;
    if (b.trimmed().isEmpty())
        return a;
    return a + u' ' + b;
}

} // namespace

NotCarried notCarried(const AccountingMovement& m, MovementOutcome outcome, const QString& failure,
                      qint64 sourceRow) {
    NotCarried d;
    d.sourceRow = sourceRow;
    d.refused = outcome == MovementOutcome::Refused;
    d.reason = d.refused && failure.isEmpty() ? missingValues(m) : failure;
    try {
        d.identifier = movement_rules::movementIdentifier(m);
    } catch (const Error&) {
    }
    d.date = shown(m.date);
    d.document = joined(shown(m.documentType), shown(m.documentNumber));
    d.counterpart = joined(shown(m.partyKind), shown(m.partyCode));
    d.description = shown(m.description);
    d.amounts = {amountOf(m.taxable), amountOf(m.tax), amountOf(m.total)};
    return d;
}

} // namespace rp::report
