#pragma once

#include "installation/run_history.h"

#include <QString>

namespace rp::history {

// The history as a table for people, oldest first: what, when it started, how long it took, who and
// where, the version, the years, how it ended, the safety copy and the report. Control characters of
// the values are shown as \xHH. "Nessuna riapertura registrata" when there is none.
QString tableText(const std::vector<Entry>& entries);

// An outcome's key ("completed", "interrupted", "restored"...) in words: "eseguita", "interrotta"...
QString outcomeText(const QString& outcome);

} // namespace rp::history
