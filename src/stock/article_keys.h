#pragma once

#include <QString>
#include <string>
#include <string_view>

// Article codes matched by keys of bytes: the UTF-8 of the folded text. An ASCII code is
// folded byte by byte; any other goes through the text functions, which give the same
// bytes for the same code, so both kinds meet in one table of keys.
namespace rp {

// The key an article code is summed and searched by: blanks off both ends, upper
// case, then folded as every text comparison is.
QString articleSearchKey(const QString& code);

// db::foldCase of a code, into `key`; of a code stored as these (UTF-8) bytes too.
void foldedCodeKey(const QString& code, std::string& key);
void foldedCodeKey(std::string_view stored, std::string& key);

// articleSearchKey of a code, into `key`; of a code stored as these bytes too.
void searchCodeKey(const QString& code, std::string& key);
void searchCodeKey(std::string_view stored, std::string& key);

} // namespace rp
