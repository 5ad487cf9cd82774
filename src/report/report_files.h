#pragma once

#include "report/run_report.h"

#include <QString>

namespace rp::report {

// Writes the report beside the log file, as a fresh pair of files (HTML and JSON) that no one
// had made before; a folder that is not there is not made. Where they cannot be written, or
// `noFiles` gives a reason not to write them, `report.notWritten` says why.
void writeReportFiles(RunReport& report, const QString& noFiles);

} // namespace rp::report
