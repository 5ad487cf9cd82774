#pragma once

// What the fault suite shares: sample installations logged on with a password of the
// suite's own, the console front end run as a child process (optionally with the
// storage shim loaded), and archive snapshots read straight through SQLite.

#include "db/workgroup.h"
#include "platform/settings.h"
#include "platform/years.h"
#include "sample/sample_installation.h"
#include "support/temp_dir.h"

#include <QString>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <optional>
#include <sqlite3.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace rp::faults {

namespace fs = std::filesystem;

// The logon password of every installation of the suite: distinctive, so that it can be
// looked for in everything the program prints or writes.
inline const QString kPassword = QStringLiteral("Pw7Kq93zLxFaultSuite");
inline const QString kUser = QStringLiteral("Ervandio");

// Columns stamped with the time of the run: left out when two runs are compared.
inline const QStringList kStampColumns = {QStringLiteral("OraMov"), QStringLiteral("UltimoAggiornamento")};
inline const QStringList kStockColumns = {QStringLiteral("Giacenza1"), QStringLiteral("Giacenza2"),
                                          QStringLiteral("Giacenza3"), QStringLiteral("Giacenza4"),
                                          QStringLiteral("Giacenza5")};

// A fresh folder for one test, removed when the test ends. It lies on a memory file system
// when there is one: a killed process loses nothing that the page cache holds, so a disk
// would add only the time of its syncs.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& rel) const { return path_ / rel; }

private:
    fs::path path_;
};

// A sample installation in a folder of its own.
struct Installation {
    fs::path dir;
    fs::path driveC() const { return dir / "drive_c"; }
    fs::path settingsFile() const { return dir / "riapertura.ini"; }
    fs::path programFiles() const { return driveC() / "Program files"; }
    fs::path makerData() const { return programFiles() / "Tavrel Soluzioni Drunesa" / "Dati"; }
    fs::path yearFolder(int n, int year) const {
        return makerData() / "esercizi" / ("Azienda_" + std::to_string(n)) / std::to_string(year);
    }
    fs::path archive(int n, int year) const { return yearFolder(n, year) / "dati.mdb"; }
    fs::path closingArchive(int n) const { return archive(n, closingYear()); }
    fs::path newArchive(int n) const { return archive(n, newYear()); }
    fs::path companyWorkgroup() const { return makerData() / "system" / "System.mdw"; }
    fs::path systemWorkgroup() const { return programFiles() / "Ulmo" / "Dati" / "system" / "system.mdw"; }
    fs::path systemDatabase() const { return programFiles() / "Ulmo" / "Dati" / "system" / "systemulmo.mdb"; }
    fs::path logFile() const {
        return makerData() / "tmp" / ("log_Riapertura_" + std::to_string(newYear()) + ".txt");
    }
};

// The settings file of an installation: C: mapped to its drive_c, the given logon.
void writeSettings(const Installation& inst, const QString& user = kUser,
                   const QString& password = kPassword);

// The suite's samples: small enough to run many times, with rows for every step and one
// ordinary causal with its document tables.
archive::SampleOptions smallSample(int companies, int articles, int stockMovements, int accountingMovements,
                                   int dueDates);

// A sample installation whose workgroup files and settings carry the suite's password.
Installation makeInstallation(const fs::path& dir, const archive::SampleOptions& options);

// A copy of an installation in another folder, with its own settings file.
Installation cloneInstallation(const Installation& from, const fs::path& dir);

// ---- the console front end as a child process ----

struct ChildResult {
    bool timedOut = false;
    int signal = 0;  // the signal that ended the child, 0 when it exited
    int status = -1; // exit status when it exited
    std::string out;
    std::string err;
    bool exited() const { return !timedOut && signal == 0; }
};

struct ChildOptions {
    std::vector<std::pair<std::string, std::string>> env; // added to (or replacing) ours
    bool withShim = false;
    std::chrono::milliseconds timeout{60000};
    std::optional<uid_t> runAs; // drop to this user (and its group) before starting
    bool stdoutUnread = false;  // standard output is a pipe whose reader has gone (`| head`)
};

// A run under the storage shim that only counts: the number of events goes to `countFile` and
// each event, in order, to `traceFile` (an empty path leaves that file out).
ChildOptions countingShim(const fs::path& countFile, const fs::path& traceFile);

// A run under the storage shim that stops itself (SIGSTOP) at event k.
ChildOptions stoppingShim(long k);

// A child started and not yet waited for.
struct RunningChild {
    pid_t pid = -1;
    fs::path outFile;
    fs::path errFile;
    std::chrono::steady_clock::time_point deadline;
};

RunningChild startChild(const std::vector<std::string>& argv, const ChildOptions& options,
                        const fs::path& outputDir);

// Waits until the child has stopped itself (SIGSTOP); false when it ended or time ran out.
bool waitUntilStopped(const RunningChild& child);

ChildResult finishChild(const RunningChild& child);

ChildResult runChild(const std::vector<std::string>& argv, const ChildOptions& options,
                     const fs::path& outputDir);

// Everything a run leaves for a person to read must be free of the password.
void expectNoSecret(const std::string& text, const std::string& where);

// `riapertura-cli run --yes` on an installation, today inside the new year: started, and
// finished with every text it left checked for the password.
RunningChild startYearOpening(const Installation& inst, ChildOptions options, const fs::path& outputDir,
                              const std::vector<std::string>& extraArgs = {});

// The files a run writes for people: the log and the reports beside it.
std::vector<fs::path> filesTheRunWrote(const Installation& inst);

// Every text a run left: its output and the files it wrote.
std::string everythingTheRunLeft(const Installation& inst, const ChildResult& r);

// A case's outcome and the messages the user saw, in the test's own output for the record.
void printCase(const std::string& name, const ChildResult& r);

ChildResult finishYearOpening(const Installation& inst, const RunningChild& child);

ChildResult runYearOpening(const Installation& inst, const ChildOptions& options, const fs::path& outputDir,
                           const std::vector<std::string>& extraArgs = {});

std::string describe(const ChildResult& r);

// ---- the shim's report ----

// The number of the first write to `file` (a path ending) in a trace the shim wrote while
// counting; 0 when there is none.
long firstWriteTo(const fs::path& trace, const std::string& file);

struct ShimReport {
    long events = -1;
    bool fired = false;
    std::string event; // "<kind> <file>" of the event that was hit
};

ShimReport readShimReport(const fs::path& file);

// ---- archives read straight through SQLite ----

class RawDb {
public:
    // Read-write, as the next run would open it: a journal left by a killed run is rolled back.
    explicit RawDb(const fs::path& file);
    ~RawDb();
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    bool ok() const { return db_ != nullptr; }

    // Every row of a query, each as one text of typed values.
    std::vector<std::string> rows(const std::string& sql, const QStringList& skipColumns = {}) const;
    // Runs statements that change the archive (fixtures); a failure fails the test.
    void exec(const std::string& sql) const;
    // One statement with text parameters bound (?1, ?2, ...).
    void exec(const std::string& sql, const std::vector<std::string>& params) const;

    sqlite3* handle() const { return db_; }

    std::string integrity() const;
    std::vector<std::string> tables() const;

private:
    sqlite3* db_ = nullptr;
};

std::string quoted(const std::string& name);

// Schema and rows of every table; ANAG_ART's stock columns apart.
struct ArchiveState {
    std::string integrity;
    std::map<std::string, std::vector<std::string>> tables; // name (and "schema") -> rows
    std::vector<std::string> stock;                         // rowid and Giacenza1..5 of ANAG_ART

    bool operator==(const ArchiveState&) const = default;
};

ArchiveState readArchive(const fs::path& file, const QStringList& skipColumns = {});

// Tables (other than the stock columns) of two states that differ, for a readable failure.
std::string differences(const ArchiveState& a, const ArchiveState& b);

// A closing archive after a failed or killed run: intact, every table as before the run,
// and the stock columns either all as before or all as a complete run rebuilds them.
void expectClosingArchiveIntact(const fs::path& file, const ArchiveState& before,
                                const std::vector<std::string>& rebuiltStock, const std::string& where);

// The archives of companies 1..`companies` of `inst` as the run on `reference` left them:
// each new archive (its time stamps apart) and each closing archive.
void expectArchivesAsIn(const Installation& inst, const Installation& reference, int companies);

// ---- what the run printed ----

std::vector<std::string> lines(const std::string& text);

bool contains(const std::string& text, const std::string& part);

// A step's message box or the run's general error.
bool reportsFailure(const std::string& out);

// The per-company messages that say "eseguita" with no error.
int cleanCompanyMessages(const std::string& out);

std::string lowered(std::string text);

// The first write to `file` once the traced run's output holds `line` (in any letter case).
long firstWriteAfter(const fs::path& trace, const std::string& out, const std::string& line,
                     const std::string& file);

} // namespace rp::faults
