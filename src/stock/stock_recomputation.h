#pragma once

#include <QString>

namespace rp {
class Form;
namespace db {
class Connection;
}

// The key an article code is summed and searched by: blanks off both ends, upper
// case, then folded as every text comparison is.
QString articleSearchKey(const QString& code);

// Rebuilds Giacenza1..5 of every article of the archive behind `Db` from its
// stock movements. Traps no error: failures reach the caller.
void RIPRISTINA_MAGAZZINO(Form& form, db::Connection& Db, const QString& NUMERO_AZIENDA);

} // namespace rp
