#pragma once

#include "run_state/step_status.h"

#include <QString>

namespace rp {
class Form;

// Writes one opening movement per article and deposit "01"/"02" carrying the
// closing stock into the new archive, then rebuilds the new archive's stock.
// `companyKey` is "Azienda_" + the company number. May end the program
// (Form::endProgram) when the new archive already holds them.
StepStatus writeOpeningStock(Form& form, const QString& companyKey);

} // namespace rp
