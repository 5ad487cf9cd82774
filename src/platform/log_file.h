#pragma once

#include <QString>
#include <cstdio>

namespace rp {

// The run's log file: appended to, one record per progress line, Windows-1252,
// the text between double quotes, CRLF at the end. Each record reaches the
// operating system before write() returns.
class LogFile {
public:
    LogFile() = default;
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Opens for appending, creating the file, and holds it until it is closed.
    // Error(err::PathNotFound) when the folder is missing, Error(err::PermissionDenied)
    // when it cannot be written or another process holds it.
    void open(const QString& windowsPath);
    // The same for a log file that exists, without creating one: false when there is none.
    bool openExisting(const QString& windowsPath);
    bool isOpen() const { return file_ != nullptr; }
    void write(const QString& text);
    void close();

private:
    bool openWith(const QString& windowsPath, int createFlag);

    std::FILE* file_ = nullptr;
};

} // namespace rp
