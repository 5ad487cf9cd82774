#pragma once

#include "accounting/accounting_movement_writer.h"
#include "report/run_report.h"

#include <QString>

namespace rp::report {

// What the report says of an accounting movement the writer did not store: its values as the
// report shows them and why (`failure`, or the required values that are empty when it was refused
// without one). `sourceRow` is its place among the movements handed to the writer, from 1.
NotCarried notCarried(const AccountingMovement& movement, MovementOutcome outcome, const QString& failure,
                      qint64 sourceRow);

} // namespace rp::report
