#pragma once

#include "run/step_status.h"

#include <QString>

namespace rp {
class Form;
class AccountingMovementObserver;

// Stores every accounting movement of the closing archive again in the new
// archive, each through the accounting movement writer.
StepStatus CREAZIONE_MOVIMENTI_CONTABILI(Form& form, const QString& NUMERO_AZIENDA,
                                         AccountingMovementObserver* observer = nullptr);

} // namespace rp
