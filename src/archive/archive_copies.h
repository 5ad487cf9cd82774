#pragma once

#include "run/step_status.h"

#include <QString>

namespace rp {
class Form;

// Copies every active company's closing-year folder into its new-year folder.
// Error 76 is skipped; any other error is reported (ReportedError) and ends the copies.
// A new-year folder that is a closing-year one (newYearFolderConflict) is reported and
// passed over; the copies go on. A company the run leaves alone (Form::leftAlone) is passed
// over without a word. Each copied folder gets its record of an opening in progress.
StepStatus CREO_NUOVO_ANNO(Form& form);

// Safety copy of a folder into a new folder root + "Copia_dati_<ddmmyyyy>" (a later copy of
// the same day: "_2", "_3"...; an earlier copy is never written over). Returns false when it
// reported an error.
bool COPIO_CARTELLA_SALVATAGGIO(Form& form, const QString& folder);

} // namespace rp
