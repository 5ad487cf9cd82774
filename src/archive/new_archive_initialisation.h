#pragma once

#include "run/step_status.h"

#include <QString>

namespace rp {
class Form;

// Empties a company's new-year archive of last year's movements, blocked
// articles, expired due dates and document tables, and resets its counters.
StepStatus INIZIALIZZAZIONE_FILE(Form& form, const QString& companyKey);

} // namespace rp
