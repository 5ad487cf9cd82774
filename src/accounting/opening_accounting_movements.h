#pragma once

#include "run_state/step_status.h"

#include <QString>

namespace rp {
class Form;
class AccountingMovementObserver;

// Stores every accounting movement of the closing archive again in the new
// archive, each through the accounting movement writer. `companyKey` is
// "Azienda_" + the company number.
StepStatus carryAccountingMovements(Form& form, const QString& companyKey,
                                    AccountingMovementObserver* observer = nullptr);

} // namespace rp
