#pragma once

#include <QStringList>

namespace rp {
namespace db {
class Connection;
}

// The articles of the closing archive that the new archive lacks (codes compared as the stock
// rebuild compares them) and that the initialisation would have kept (not blocked), added to the
// new archive as the closing archive holds them: the new archive's own articles are not touched.
// Works inside the caller's transaction on `newArchive`; traps no error. Returns the codes added.
QStringList addLateArticles(db::Connection& closing, db::Connection& newArchive);

} // namespace rp
