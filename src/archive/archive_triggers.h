#pragma once

#include <QStringList>

namespace rp {
namespace db {
class Connection;
}

// The triggers an archive defines, each as "<name> (<table>)", in the archive's order. The
// program's connections never run them; the run tells the user that they are there.
QStringList archiveTriggers(db::Connection& connection);

} // namespace rp
