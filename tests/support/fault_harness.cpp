/*
 * Runs the console program as a child process, optionally with a preloaded shim that counts
 * storage events or stops the child at one of them, and compares the SQLite archives left behind.
 * An installation is built once by makeInstallation and can be copied with cloneInstallation, so a
 * case can start from the same data. A counting run yields a trace, firstWriteTo or
 * firstWriteAfter picks an event number from it, and stoppingShim takes that number for a second
 * run. startChild returns a RunningChild whose deadline both waitUntilStopped and finishChild
 * obey, and the output files are read once the child is gone. Archive contents are turned into
 * plain text rows, so whole states compare with ==.
 */
#include "support/fault_harness.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace rp::faults {

namespace {

// What a child with the storage shim preloads; a sanitized console needs the address
// sanitizer's runtime loaded before anything else.
#ifdef RIAPERTURA_ASAN_RUNTIME
inline constexpr const char* kShimPreload = RIAPERTURA_ASAN_RUNTIME ":" RIAPERTURA_FAULT_SHIM_PATH;
#else
inline constexpr const char* kShimPreload = RIAPERTURA_FAULT_SHIM_PATH;
#endif

} // namespace

// Prefers /dev/shm but falls back to the system's temporary folder when that is absent or not
// writable. Throws when no folder can be made, so a constructed object always has a path.
ScratchDir::ScratchDir() {
    std::error_code ec;
    fs::path base = "/dev/shm";
    if (!fs::is_directory(base, ec) || ::access(base.c_str(), W_OK) != 0)
        base = fs::temp_directory_path();
    // mkdtemp overwrites the six X in place, so the pattern has to be a writable string, and it
    // holds the real folder name afterwards.
    std::string pattern = (base / "riapertura-faults-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a scratch folder");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    // Errors go into ec throughout, because an exception leaving a destructor would end the test
    // program.
    std::error_code ec;
    // Folders a case made read-only must not keep their contents from being removed.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

// Without SQLITE_OPEN_CREATE a missing archive is a failure here instead of a new empty database
// that would then be compared.
RawDb::RawDb(const fs::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << file << ": " << sqlite3_errmsg(db_);
        // SQLite normally hands back a handle even when opening fails. The message is read from it
        // first, then it is closed, and the null pointer makes ok() false and keeps rows() and
        // exec() from using it.
        sqlite3_close(db_);
        db_ = nullptr;
    } else {
        sqlite3_busy_timeout(db_, 2000);
    }
}

RawDb::~RawDb() {
    sqlite3_close(db_);
}

// Each column adds '|', a type tag and its value, so the integer 1, the real 1.0 and the text '1'
// stay distinct. A row holding 3, NULL and 'ab' becomes "|i:3|null|t:ab". With no open database
// the result is empty.
std::vector<std::string> RawDb::rows(const std::string& sql, const QStringList& skipColumns) const {
    std::vector<std::string> out;
    if (!db_)
        return out;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
        // An SQL error is returned as a row, so it shows up in a comparison and is not mistaken
        // for an empty table.
        out.push_back(std::string("error: ") + sqlite3_errmsg(db_));
        return out;
    }
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(s); ++i) {
            // A skipped column leaves no '|' either, so both sides of a comparison must be read
            // with the same skip list.
            if (skipColumns.contains(QString::fromUtf8(sqlite3_column_name(s, i)), Qt::CaseInsensitive))
                continue;
            row += '|';
            switch (sqlite3_column_type(s, i)) {
            case SQLITE_NULL:
                row += "null";
                break;
            case SQLITE_INTEGER:
                row += "i:" + std::to_string(sqlite3_column_int64(s, i));
                break;
            case SQLITE_FLOAT: {
                char buf[40];
                // Seventeen significant digits identify a double exactly, so two values print
                // alike only when they are equal: 0.1 gives "r:0.10000000000000001".
                std::snprintf(buf, sizeof buf, "r:%.17g", sqlite3_column_double(s, i));
                row += buf;
                break;
            }
            // Text and blobs both land here under the tag "t:". The explicit byte count keeps
            // content after an embedded zero byte.
            default:
                row += "t:" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, i)),
                                          static_cast<size_t>(sqlite3_column_bytes(s, i)));
            }
        }
        out.push_back(row);
    }
    // A query that breaks off midway keeps the rows read so far and gains an error row, so a
    // partial result can't pass for a complete one.
    if (rc != SQLITE_DONE)
        out.push_back(std::string("error: ") + sqlite3_errmsg(db_));
    sqlite3_finalize(s);
    return out;
}

void RawDb::exec(const std::string& sql) const {
    char* message = nullptr;
    // With no open database nothing runs, as the constructor has already recorded the failure. The
    // message is allocated by SQLite and has to go back through sqlite3_free.
    if (db_ && sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << (message ? message : "");
        sqlite3_free(message);
    }
}

void RawDb::exec(const std::string& sql, const std::vector<std::string>& params) const {
    sqlite3_stmt* s = nullptr;
    if (!db_ || sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << (db_ ? sqlite3_errmsg(db_) : "no database");
        return;
    }
    // SQLite numbers parameters from 1, so params[0] is bound to ?1. Values are bound as text, and
    // SQLITE_TRANSIENT makes SQLite take its own copy.
    for (size_t i = 0; i < params.size(); ++i)
        sqlite3_bind_text(s, static_cast<int>(i) + 1, params[i].data(), static_cast<int>(params[i].size()),
                          SQLITE_TRANSIENT);
    // Only SQLITE_DONE counts as success, so a statement that returns a row is reported as a
    // failure too.
    if (sqlite3_step(s) != SQLITE_DONE)
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
    sqlite3_finalize(s);
}

// Joins the rows of the check into one text. A sound archive gives exactly "|t:ok", which
// expectClosingArchiveIntact compares with; a database that did not open gives an empty text.
std::string RawDb::integrity() const {
    const auto r = rows("PRAGMA integrity_check");
    std::string all;
    for (const auto& line : r)
        all += line;
    return all;
}

std::vector<std::string> RawDb::tables() const {
    std::vector<std::string> names;
    // Names come back in the form rows() gives them, so the three-character tag is cut off:
    // "|t:ANAG_ART" becomes "ANAG_ART".
    for (std::string row : rows("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name"))
        names.push_back(row.substr(3)); // "|t:"
    return names;
}

void writeSettings(const Installation& inst, const QString& user, const QString& password) {
    Settings s;
    s.drives.insert(QLatin1Char('C'), QString::fromStdString(inst.driveC().string()));
    s.user = user;
    s.password = password;
    test::writeFile(inst.settingsFile(), s.toIni().toStdString());
}

archive::SampleOptions smallSample(int companies, int articles, int stockMovements, int accountingMovements,
                                   int dueDates) {
    archive::SampleOptions options;
    options.companies = companies;
    options.articles = articles;
    options.stockMovements = stockMovements;
    options.accountingMovements = accountingMovements;
    options.dueDates = dueDates;
    options.causals = 1;
    return options;
}

Installation makeInstallation(const fs::path& dir, const archive::SampleOptions& options) {
    archive::writeSampleInstallation(dir, options);
    // The path is made absolute because it ends up in the settings file as the target of drive C,
    // which must not depend on a working directory.
    Installation inst{fs::absolute(dir).lexically_normal()};
    db::writeWorkgroupFile(inst.companyWorkgroup(), kUser, kPassword);
    db::writeWorkgroupFile(inst.systemWorkgroup(), kUser, kPassword);
    writeSettings(inst);
    return inst;
}

Installation cloneInstallation(const Installation& from, const fs::path& dir) {
    Installation inst{fs::absolute(dir).lexically_normal()};
    fs::create_directories(inst.dir);
    // Only drive_c is copied; the workgroup files lie inside it and come along. The settings file
    // is written anew, since a copied one would still map C to the source installation and a run
    // on the clone would change that one.
    fs::copy(from.driveC(), inst.driveC(), fs::copy_options::recursive);
    writeSettings(inst);
    return inst;
}

ChildOptions countingShim(const fs::path& countFile, const fs::path& traceFile) {
    ChildOptions options;
    options.withShim = true;
    options.env = {{"RP_FAULT_MODE", "count"}};
    if (!countFile.empty())
        options.env.emplace_back("RP_FAULT_REPORT", countFile.string());
    if (!traceFile.empty())
        options.env.emplace_back("RP_FAULT_TRACE", traceFile.string());
    return options;
}

// Events are numbered as in the trace of a counting run, so k can come from firstWriteTo or
// firstWriteAfter. The stopped child stays suspended until a signal continues or kills it.
ChildOptions stoppingShim(long k) {
    ChildOptions options;
    options.withShim = true;
    options.env = {{"RP_FAULT_MODE", "stop"}, {"RP_FAULT_AT", std::to_string(k)}};
    return options;
}

// The environment and argument arrays are complete before fork, so the child only makes system
// calls and execs. Allocating memory between fork and exec could hang if another thread held the
// allocator's lock at the fork.
RunningChild startChild(const std::vector<std::string>& argv, const ChildOptions& options,
                        const fs::path& outputDir) {
    fs::create_directories(outputDir);
    const fs::path outFile = outputDir / "stdout.txt";
    const fs::path errFile = outputDir / "stderr.txt";

    std::vector<std::pair<std::string, std::string>> env = options.env;
    if (options.withShim)
        env.emplace_back("LD_PRELOAD", kShimPreload);
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        const bool replaced =
            std::any_of(env.begin(), env.end(), [&](const auto& kv) { return kv.first == name; });
        // Inherited shim variables and LD_PRELOAD are dropped, so a child gets the shim only when
        // its options ask for it. Names the options set are left out here and added below, which
        // keeps each from appearing twice.
        if (!replaced && name.rfind("RP_FAULT_", 0) != 0 && name != "LD_PRELOAD")
            envText.push_back(entry);
    }
    for (const auto& [name, value] : env)
        envText.push_back(name + "=" + value);
    // These are pointers into the strings of envText, so envText must not change from here until
    // execve.
    std::vector<char*> envp;
    for (std::string& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& a : args)
        argp.push_back(a.data());
    argp.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        // Standard input is /dev/null, so a prompt reads end of file at once instead of waiting.
        // The output files are opened before the change of user below, which therefore needs no
        // write access to the folder for that user.
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
            ::_exit(127);
        // Closing the read end first leaves a pipe nobody can read, so the child's first write to
        // standard output raises SIGPIPE. stdout.txt then stays empty.
        int unread[2];
        if (options.stdoutUnread &&
            (::pipe(unread) != 0 || ::close(unread[0]) != 0 || ::dup2(unread[1], 1) < 0))
            ::_exit(127);
        // An ignored signal stays ignored across execve, so the disposition is reset here in case
        // the test process ignores SIGPIPE.
        std::signal(SIGPIPE, SIG_DFL); // as a shell leaves it

        // The group goes first, because after setuid the process may no longer be allowed to
        // change it. Status 126 marks a failed change of user, 127 a failed setup or exec.
        if (options.runAs && (::setgid(*options.runAs) != 0 || ::setuid(*options.runAs) != 0))
            ::_exit(126);
        ::execve(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    if (pid < 0)
        ADD_FAILURE() << "fork: " << std::strerror(errno);
    // The time limit runs from the start of the child, so time spent in waitUntilStopped is taken
    // from what finishChild has left. After a failed fork pid is negative.
    return {pid, outFile, errFile, std::chrono::steady_clock::now() + options.timeout};
}

bool waitUntilStopped(const RunningChild& child) {
    int wstatus = 0;
    while (std::chrono::steady_clock::now() < child.deadline) {
        // WUNTRACED makes waitpid report a stopped child as well as an ended one; WIFSTOPPED then
        // tells the two apart.
        const pid_t done = ::waitpid(child.pid, &wstatus, WNOHANG | WUNTRACED);
        if (done == child.pid)
            return WIFSTOPPED(wstatus);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Polls without WUNTRACED, so a child that is merely stopped counts as still running. The caller
// has to continue or kill it first, or the wait lasts until the deadline.
ChildResult finishChild(const RunningChild& child) {
    ChildResult r;
    const pid_t pid = child.pid;
    // No child was started; the result keeps its defaults, with status -1.
    if (pid < 0)
        return r;
    int wstatus = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &wstatus, WNOHANG);
        if (done == pid)
            break;
        if (std::chrono::steady_clock::now() > child.deadline) {
            // SIGKILL also ends a stopped child, and the blocking waitpid then reaps it. signal
            // and status keep their defaults, so the harness's own kill is not reported as the way
            // the child ended.
            r.timedOut = true;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &wstatus, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!r.timedOut) {
        if (WIFSIGNALED(wstatus))
            r.signal = WTERMSIG(wstatus);
        else if (WIFEXITED(wstatus))
            r.status = WEXITSTATUS(wstatus);
    }
    r.out = test::readFile(child.outFile);
    r.err = test::readFile(child.errFile);
    return r;
}

ChildResult runChild(const std::vector<std::string>& argv, const ChildOptions& options,
                     const fs::path& outputDir) {
    return finishChild(startChild(argv, options, outputDir));
}

void expectNoSecret(const std::string& text, const std::string& where) {
    const std::string secret = kPassword.toStdString();
    EXPECT_EQ(text.find(secret), std::string::npos) << "the password appears in " << where;
    EXPECT_EQ(text.find("Password="), std::string::npos) << "a connection text appears in " << where;
}

// options is taken by value because the settings path and the date are added to it. The date is 5
// March of the new year, so a newYear() of 2025 gives "2025-03-05".
RunningChild startYearOpening(const Installation& inst, ChildOptions options, const fs::path& outputDir,
                              const std::vector<std::string>& extraArgs) {
    options.env.emplace_back("RIAPERTURA_CONFIG", inst.settingsFile().string());
    options.env.emplace_back("RIAPERTURA_TODAY", std::to_string(newYear()) + "-03-05");
    std::vector<std::string> argv = {RIAPERTURA_CLI_PATH, "run", "--yes"};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    return startChild(argv, options, outputDir);
}

std::vector<fs::path> filesTheRunWrote(const Installation& inst) {
    std::vector<fs::path> files;
    std::error_code ec;
    // With ec a missing tmp folder gives an empty list instead of an exception, which covers a run
    // that ended before writing anything there.
    for (const auto& e : fs::recursive_directory_iterator(inst.makerData() / "tmp", ec))
        if (e.is_regular_file())
            files.push_back(e.path());
    return files;
}

std::string everythingTheRunLeft(const Installation& inst, const ChildResult& r) {
    std::string all = r.out + r.err;
    for (const fs::path& f : filesTheRunWrote(inst))
        all += test::readFile(f);
    return all;
}

void printCase(const std::string& name, const ChildResult& r) {
    std::cout << "[ case ] " << name << ": exit " << r.status << "\n";
    std::istringstream out(r.out);
    // Keeps the lines that begin with '[', leaves out the "Prima di continuare" prompt and cuts
    // each line at 300 bytes.
    for (std::string line; std::getline(out, line);)
        if (!line.empty() && line.front() == '[' && line.find("Prima di continuare") == std::string::npos)
            std::cout << "         " << line.substr(0, 300) << "\n";
}

ChildResult finishYearOpening(const Installation& inst, const RunningChild& child) {
    // Has to come first: the log and reports are complete only once the child has ended.
    ChildResult r = finishChild(child);
    expectNoSecret(r.out, "the console output");
    expectNoSecret(r.err, "the error output");
    for (const fs::path& f : filesTheRunWrote(inst))
        expectNoSecret(test::readFile(f), f.string());
    return r;
}

ChildResult runYearOpening(const Installation& inst, const ChildOptions& options, const fs::path& outputDir,
                           const std::vector<std::string>& extraArgs) {
    return finishYearOpening(inst, startYearOpening(inst, options, outputDir, extraArgs));
}

std::string describe(const ChildResult& r) {
    // The time-out is tested first, because signal and status hold no outcome in that case.
    std::string s = r.timedOut ? "timed out"
                    : r.signal ? "signal " + std::to_string(r.signal)
                               : "exit " + std::to_string(r.status);
    return s + "\n--- stdout\n" + r.out + "--- stderr\n" + r.err;
}

// A trace line starts with the event number, which stol reads up to the first blank. The name is
// matched anywhere in the line, so it needs enough of the path to tell one company's or year's
// dati.mdb from another's.
long firstWriteTo(const fs::path& trace, const std::string& file) {
    std::ifstream in(trace);
    std::string line;
    while (std::getline(in, line))
        if (line.find(" write ") != std::string::npos && line.find(file) != std::string::npos)
            return std::stol(line);
    return 0;
}

// A missing file leaves events at -1, which differs from a run that counted 0 events. "events="
// does not begin with "event=", so the two keys can't be confused.
ShimReport readShimReport(const fs::path& file) {
    ShimReport r;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("events=", 0) == 0)
            r.events = std::stol(line.substr(7));
        else if (line.rfind("fired=", 0) == 0)
            r.fired = line.substr(6) == "1";
        else if (line.rfind("event=", 0) == 0)
            r.event = line.substr(6);
    }
    return r;
}

// Makes an SQL identifier by wrapping the name in double quotes and doubling any inside it: a"b
// becomes "a""b".
std::string quoted(const std::string& name) {
    std::string q = "\"";
    for (char c : name) {
        q += c;
        if (c == '"')
            q += '"';
    }
    return q + '"';
}

// Returns an empty state when the archive can't be opened. Rows are read with their rowid and in
// its order, so a row that was deleted and inserted again under another number counts as a change.
ArchiveState readArchive(const fs::path& file, const QStringList& skipColumns) {
    ArchiveState st;
    RawDb db(file);
    if (!db.ok())
        return st;
    st.integrity = db.integrity();
    st.tables["schema"] = db.rows("SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY type, name");
    QStringList skip = skipColumns;
    for (const std::string& t : db.tables()) {
        // The stock columns of ANAG_ART go into their own list, since a run may legitimately
        // rebuild them in a closing archive while every other column must stay the same.
        const bool articles =
            QString::fromStdString(t).compare(QStringLiteral("ANAG_ART"), Qt::CaseInsensitive) == 0;
        st.tables[t] = db.rows("SELECT rowid, * FROM " + quoted(t) + " ORDER BY rowid",
                               articles ? skip + kStockColumns : skip);
        if (articles)
            st.stock = db.rows("SELECT rowid, Giacenza1, Giacenza2, Giacenza3, Giacenza4, Giacenza5 FROM " +
                               quoted(t) + " ORDER BY rowid");
    }
    return st;
}

std::string differences(const ArchiveState& a, const ArchiveState& b) {
    std::string d;
    if (a.integrity != b.integrity)
        d += "integrity: " + a.integrity + " / " + b.integrity + "\n";
    // The first pass finds tables missing from b or with different rows, the second those only b
    // has. Row counts can be equal, as in "(5 / 5 rows)", when only values changed.
    for (const auto& [name, rows] : a.tables) {
        const auto other = b.tables.find(name);
        if (other == b.tables.end())
            d += "table " + name + " missing\n";
        else if (other->second != rows)
            d += "table " + name + " differs (" + std::to_string(rows.size()) + " / " +
                 std::to_string(other->second.size()) + " rows)\n";
    }
    for (const auto& [name, rows] : b.tables)
        if (!a.tables.count(name))
            d += "table " + name + " added\n";
    if (a.stock != b.stock)
        d += "stock columns differ\n";
    return d;
}

void expectClosingArchiveIntact(const fs::path& file, const ArchiveState& before,
                                const std::vector<std::string>& rebuiltStock, const std::string& where) {
    const ArchiveState now = readArchive(file);
    EXPECT_EQ(now.integrity, "|t:ok") << where;
    EXPECT_EQ(now.tables, before.tables) << where << "\n" << differences(before, now);
    // Each list is compared as a whole, so an archive with some articles rebuilt and the rest
    // still old matches neither and fails.
    EXPECT_TRUE(now.stock == before.stock || now.stock == rebuiltStock)
        << where << ": the stock columns are a mix of old and rebuilt values";
}

void expectArchivesAsIn(const Installation& inst, const Installation& reference, int companies) {
    for (int n = 1; n <= companies; ++n) {
        EXPECT_TRUE(readArchive(inst.newArchive(n), kStampColumns) ==
                    readArchive(reference.newArchive(n), kStampColumns))
            << "new archive of company " << n;
        // No columns are skipped here: a closing archive must match the reference down to its time
        // stamps.
        EXPECT_TRUE(readArchive(inst.closingArchive(n)) == readArchive(reference.closingArchive(n)))
            << "closing archive of company " << n;
    }
}

// A final newline adds no empty line, but blank lines in between are kept: "a\n\nb\n" gives "a",
// "" and "b".
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool reportsFailure(const std::string& out) {
    return contains(out, "] Error ") || contains(out, "ERRORE GENERALE, contattare l'assistenza! ");
}

// The line has to end in " eseguita", which is 9 bytes long, so a message with further text after
// that word is not counted.
int cleanCompanyMessages(const std::string& out) {
    int n = 0;
    for (const std::string& line : lines(out))
        if (line.rfind("[Tavrel] Riapertura nuovo esercizio per L'azienda: ", 0) == 0 && line.size() >= 9 &&
            line.compare(line.size() - 9, 9, " eseguita") == 0)
            ++n;
    return n;
}

std::string lowered(std::string text) {
    // The parameter is unsigned char because tolower is undefined for negative values, which a
    // plain char can have for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The third field of a trace record is taken as the size of the output at that event, and cutting
// the finished output there shows what had been printed by then. For a record starting "40 write
// 120", the line is sought in the first 120 bytes, and 40 is returned if it is there and the
// record names the file. Returns 0 when no record fits.
long firstWriteAfter(const fs::path& trace, const std::string& out, const std::string& line,
                     const std::string& file) {
    std::ifstream in(trace);
    for (std::string record; std::getline(in, record);) {
        std::istringstream fields(record);
        long number = 0;
        std::string kind;
        long long outSize = 0;
        fields >> number >> kind >> outSize;
        // A negative size counts as nothing printed, and substr stops at the end of the text when
        // the size exceeds it.
        const std::string shown = out.substr(0, static_cast<size_t>(std::max(0LL, outSize)));
        if (kind == "write" && record.find(file) != std::string::npos &&
            lowered(shown).find(lowered(line)) != std::string::npos)
            return number;
    }
    return 0;
}

} // namespace rp::faults
