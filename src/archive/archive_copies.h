#pragma once

#include "run/step_status.h"

#include <QString>

namespace rp {
class Form;

// Copies every active company's closing-year folder into its new-year folder.
// Error 76 is skipped; any other error is reported (ReportedError) and ends the copies.
// A new-year folder that is a closing-year one (newYearFolderConflict) is reported and
// passed over; the copies go on.
StepStatus CREO_NUOVO_ANNO(Form& form);

// Safety copy of a folder into root + "Copia_dati_<ddmmyyyy>". Returns false
// when it reported an error.
bool COPIO_CARTELLA_SALVATAGGIO(Form& form, const QString& folder);

} // namespace rp
