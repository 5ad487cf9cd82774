#pragma once

#include "accounting/accounting_update.h"
#include "report/run_report.h"
#include "run_state/step_status.h"
#include "stock/opening_stock_update.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace rp {
class Form;
struct CompanyJob;
class MovementSumsAhead;

// What an update of one company's opened year found and, when applied, did.
struct CompanyUpdate {
    OpeningStockChanges stock;
    QStringList articlesAdded;
    AccountingChanges accounting;
    QStringList checks;                  // the control totals, one line each
    QStringList discrepancies;           // the control totals that disagree
    std::vector<report::Check> controls; // the same as the report's checks
    // Something changed, or would change.
    bool changed() const {
        return stock.changed() > 0 || !articlesAdded.isEmpty() || accounting.changed() > 0;
    }
    // Copies left without a movement or totals that disagree: the company ends with errors.
    bool needsAttention() const { return !accounting.listed.isEmpty() || !discrepancies.isEmpty(); }
    // One line: what changed, "nessuna modifica" when nothing did.
    QString summary() const;
    // Every line of the update for the event list, the log and the report.
    QStringList lines() const;
};

// Brings the company's opened year up to date with late entries in its closing year, keeping the new
// year's own work: the closing stock rebuilt from its movements; the opening stock movements brought
// to what an opening would write now; the closing year's articles the new archive lacks added; the
// new archive's stock rebuilt from all its movements; the accounting copies brought up to date; the
// control totals read. All the new archive's changes are made in one transaction, so that a run cut
// short leaves it as it was. With `apply` false (a check) every change is worked out and discarded,
// and nothing is written anywhere. When applied, the opening record notes the update before the
// changes are committed. `ahead`, when given, may hold the closing archive's movements summed
// already. Errors pass on to the caller.
CompanyUpdate updateOpenedYear(Form& form, const CompanyJob& job, bool apply,
                               MovementSumsAhead* ahead = nullptr);

} // namespace rp
