#pragma once

#include "run/step_status.h"

#include <QString>

namespace rp {
class Form;
class AccountingMovementObserver;

// Stores every accounting movement of the closing archive again in the new
// archive, each through the accounting movement writer. `companyKey` is
// "Azienda_" + the company number.
StepStatus CREAZIONE_MOVIMENTI_CONTABILI(Form& form, const QString& companyKey,
                                         AccountingMovementObserver* observer = nullptr);

} // namespace rp
