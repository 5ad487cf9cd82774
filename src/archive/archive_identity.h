#pragma once

#include <QString>
#include <optional>

namespace rp {
class Form;
struct CompanyJob;

// A new-year folder or archive that is in fact a closing-year one (through a link, a bind
// mount or a folder inside another) would be copied over or emptied by the run: every
// company's closing data would be at stake. These checks compare what the paths lead to.

// Why company n's new-year folder cannot be copied into: it is, contains or lies inside the
// closing-year folder of an active company, or the new-year folder of another, or it is a
// link to any other folder. Empty when it is a folder of its own.
std::optional<QString> newYearFolderConflict(const Form& form, int n);

// Data reached through a link that leads outside the data folder are refused, never written: the
// run would change files that its safety copy does not hold and that a restore cannot put back,
// and a dry run would change them on the installation instead of its scratch copy.

// Why company n cannot be worked on: "esercizi", its company folder, its closing-year folder or
// closing archive is a symbolic link that leads outside the data folder (root + "dati"), or the
// closing archive, which the run changes in place, has a second name (a hard link). Empty when
// none is. The new-year folder is never a link (newYearFolderConflict), and its archive is
// replaced by the copy, never written through. Read-only.
std::optional<QString> linkLeadingOutside(const QString& root, int n);

// Why no run can start on the installation: the data folder, or the log folder inside it, is a
// symbolic link that leads outside the installation root. Empty when neither is. Read-only.
std::optional<QString> dataFolderLeadsOutside(const QString& root);

// Error(err::PathFileAccess) when the new archive of the company is one file with the
// closing archive of an active company; called before the archive is opened to be changed.
void refuseClosingArchiveAsNew(const CompanyJob& job);

} // namespace rp
