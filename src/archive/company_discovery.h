#pragma once

#include "run/step_status.h"

namespace rp {
class Form;

// Fills the company table with every company 1..10 whose closing-year archive
// exists, adds them to the count and shows the count. Reports its own errors
// (ReportedError) and always returns.
StepStatus CONTROLLO_AZIENDE(Form& form);

} // namespace rp
