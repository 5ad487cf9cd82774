#pragma once

#include <QString>

namespace rp {

// Who runs the program and where, as the trail of runs and restores names them.
// The account of the effective user (its name in the password database, else $USER, else its number).
QString currentUserName();
// This computer's host name; "?" when the system does not say.
QString currentHostName();

} // namespace rp
