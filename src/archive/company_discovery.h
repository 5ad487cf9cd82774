#pragma once

#include "run_state/step_status.h"

#include <QString>

namespace rp {
class Form;

// Fills the company table with every company 1..10 whose closing-year archive
// exists, adds them to the count and shows the count. Reports its own errors
// (ReportedError) and always returns.
StepStatus discoverCompanies(Form& form);

// The closing-year archive of company n under `root` as discovery spells it, when it is a regular
// file; empty when the company has none. Read-only.
QString closingArchiveFound(const QString& root, int n);

} // namespace rp
