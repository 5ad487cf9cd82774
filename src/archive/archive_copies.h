#pragma once

#include "run_state/step_status.h"

#include <QString>
#include <QtGlobal>
#include <optional>

namespace rp {
class Form;

// Copies every active company's closing-year folder into its new-year folder.
// A company whose folder cannot be prepared or copied is reported (ReportedError) and left alone
// (Form::leftAlone, with the reason), so that it is never opened on a folder this run did not copy;
// the copies of the others go on. A closing-year folder that vanished since discovery is passed over
// without a word. A new-year folder that is a closing-year one (newYearFolderConflict) is reported and
// passed over. A company the run leaves alone already is passed over without a word. Each copied
// folder gets its record of an opening in progress.
StepStatus copyNewYearArchives(Form& form);

// Safety copy of a folder into a new folder root + "Copia_dati_<ddmmyyyy>" (a later copy of
// the same day: "_2", "_3"...; an earlier copy is never written over). Returns false when it
// reported an error; `copyFolder`, when given, receives the copy's folder (a Windows path).
// Before the copy, its need is measured against the free space (safetyCopySpace): a copy that
// cannot fit is not begun, and reported.
bool makeSafetyCopy(Form& form, const QString& folder, QString* copyFolder = nullptr);

// The folder the next safety copy under `root` will take, as the copy names it: the first name of
// the day that nothing has. Read-only.
QString nextSafetyFolder(const QString& root);

// What a copy of `folder` into a new folder under `root` needs, against what the file system
// holding `root` has free.
struct SpaceNeed {
    qint64 needed = 0;
    std::optional<qint64> available; // empty when the system does not say
    // Only a free space known to be too small counts as too small.
    bool fits() const { return !available || needed <= *available; }
};
SpaceNeed safetyCopySpace(const QString& root, const QString& folder);

} // namespace rp
