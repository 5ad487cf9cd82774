#pragma once

#include "stock/article_keys.h"

#include <QString>

namespace rp {
class Form;
namespace db {
class Connection;
}

// Rebuilds Giacenza1..5 of every article of the archive behind `archive` from its
// stock movements (`companyKey`, "Azienda_" + number, names the company in the message
// about a quantity that is not a number: such a movement is left out). Inside the caller's transaction the
// rows are saved there; otherwise in one transaction of its own, which keeps what was saved when an error
// passes through. Traps no error: failures reach the caller.
void RIPRISTINA_MAGAZZINO(Form& form, db::Connection& archive, const QString& companyKey);

// For tests: the movements are read in stretches however few they are, the background reading
// reading at most its first `backgroundStretches` and leaving the others to the connection; a
// negative number brings back the default (stretches for large tables only, no limit).
void splitMovementReadingForTests(int backgroundStretches);

} // namespace rp
