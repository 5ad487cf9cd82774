#pragma once

#include <QString>
#include <stdexcept>

namespace rp {

// Error numbers that the steps test for or report. They keep the values the
// management application's own tools report, so messages read the same.
namespace err {
inline constexpr long TypeMismatch = 13;
inline constexpr long DiskFull = 61; // too little free space for what is to be written
inline constexpr long PermissionDenied = 70;
inline constexpr long PathFileAccess = 75; // a copy or a file that would overwrite what it reads
inline constexpr long PathNotFound = 76;
inline constexpr long InvalidUseOfNull = 94;
inline constexpr long NoCurrentRecord = 3021;
inline constexpr long CloseInTransaction = 3246;
inline constexpr long ItemNotFound = 3265;
inline constexpr long CannotOpen = -2147467259;    // not a database, cannot be opened, logon failed
inline constexpr long TableNotFound = -2147217865; // input table or query not found
inline constexpr long BadSetting = 1001;           // the settings file or a mapping is wrong
inline constexpr long StorageFailure = 3043;       // disk or I/O error reported by the storage engine
inline constexpr long ReadOnly = 3027;             // database or object is read-only
inline constexpr long Locked = 3218;               // another process holds the archive locked
inline constexpr long DuplicateOrRequired = 3022;  // the table refused the row (key or constraint)
inline constexpr long ObjectClosed = 3704;         // operation on a closed connection or recordset
inline constexpr long ProviderNotFound = 3706;     // the connection text names another provider
inline constexpr long SqlError = -2147217900;      // a statement the engine could not run
inline constexpr long WrongThread = 1002; // a handle used by a thread it was not handed to (checked builds)
} // namespace err

// An error as the steps see it: a number and a description. The description
// never carries a password or a whole connection text.
class Error : public std::runtime_error {
public:
    Error(long number, const QString& description)
        : std::runtime_error(description.toStdString())
        , number_(number)
        , description_(description) {}

    long number() const noexcept { return number_; }
    const QString& description() const noexcept { return description_; }

private:
    long number_;
    QString description_;
};

} // namespace rp
