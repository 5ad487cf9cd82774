#pragma once

#include <QString>
#include <system_error>

namespace rp {

// Why a file operation failed, in Italian: the C library's own texts are English.
// Common causes get words of their own; anything else is "errore di sistema N".
QString systemErrorText(int errorNumber);
QString systemErrorText(const std::error_code& ec);

} // namespace rp
