#pragma once

#include <QString>
#include <filesystem>

namespace rp::db {

// The workgroup file: an SQLite database of accounts whose passwords are kept
// as argon2id hashes. Every connection's logon is checked against it.

// Error(err::CannotOpen) naming the workgroup file when it is missing, is not a
// workgroup file, or the user is unknown or the password wrong. One successful
// check of a file, user and password is remembered for the rest of the process.
void checkLogon(const std::filesystem::path& workgroupFile, const QString& workgroupText, const QString& user,
                const QString& password);
// Forgets remembered checks (tests that change a workgroup file).
void forgetLogons();

// Writes a workgroup file holding one account (used by the archive builder).
void writeWorkgroupFile(const std::filesystem::path& file, const QString& user, const QString& password);

} // namespace rp::db
