#pragma once

#include "report/run_report.h"

#include <QString>

namespace rp::report {

// Bars of the stock per deposit, as an inline SVG picture: the closing archive before and after its
// recomputation, and the new archive.
QString stockChart(const CompanyReport& company);

} // namespace rp::report
