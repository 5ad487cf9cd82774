#pragma once

#include <QString>
#include <optional>

namespace rp {
class Form;

// A new-year folder or archive that is in fact a closing-year one (through a link, a bind
// mount or a folder inside another) would be copied over or emptied by the run: every
// company's closing data would be at stake. These checks compare what the paths lead to.

// Why company n's new-year folder cannot be copied into: it is, contains or lies inside the
// closing-year folder of an active company, or the new-year folder of another, or it is a
// link to any other folder. Empty when it is a folder of its own.
std::optional<QString> newYearFolderConflict(const Form& form, int n);

// Error(err::PathFileAccess) when the new archive of the company is one file with the
// closing archive of an active company; called before the archive is opened to be changed.
void refuseClosingArchiveAsNew(const Form& form, const QString& companyKey);

} // namespace rp
