// Bad files and bad data: one table of cases, each with the message the user sees and
// what is left on disk.
#include "support/fault_harness.h"

#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <set>

namespace rp::faults {
namespace {

// Bounds each loop over companies, numbered from 1. The cases also name companies 1 and 2 by hand
// in their texts and `closing` maps, so another value here needs those revised too.
constexpr int kCompanies = 2;

// Another process holding an archive: it opens the file, runs `sql` (which takes a lock),
// and keeps it until the object goes. With `whileWaiting`, a lock the archive's other users
// keep for the moment is waited for: the process keeps its place in the queue (no one else
// may start on the archive) and `whileWaiting` runs once, to let them finish.
class LockHolder {
public:
    // Returns after the child has answered through a pipe, so the lock is already in place when
    // the test goes on. The answer is one byte: '1' for locked, '0' for refused, with a 'w' before
    // it if the child had to wait. A failed fork leaves the parent reading a pipe with no writer,
    // which ends in the same reported failure as a refusal.
    LockHolder(const fs::path& file, const std::string& sql, const std::function<void()>& whileWaiting = {}) {
        int fds[2];
        if (::pipe(fds) != 0)
            throw std::runtime_error("pipe");
        // The lock lives in a process of its own because POSIX file locks belong to a process and
        // go when that process closes any descriptor of the file. The test reads the same archive
        // while it is held, and in one process that reading could drop the lock.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            // The child makes its own connection after the fork: an SQLite connection must not be
            // carried across one.
            sqlite3* db = nullptr;
            bool opened = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
            // With no handler set, SQLite reports a busy archive at once, and the child answers
            // '0' instead of waiting.
            if (opened && whileWaiting)
                sqlite3_busy_handler(
                    db,
                    [](void* out, int attempts) {
                        // The first call for a lock tells the parent that the child is waiting. If
                        // the parent cannot be told, the child leaves, and the closed pipe shows
                        // up there as a missing answer.
                        if (attempts == 0 && ::write(*static_cast<int*>(out), "w", 1) != 1)
                            ::_exit(1);
                        ::usleep(1000);
                        // With a pause of 1 ms a try, 20000 tries make at least 20 seconds. After
                        // that the handler returns 0, the SQL fails as busy and the answer is '0',
                        // so a lock that is not given up ends in a test failure and not in a hang.
                        return attempts < 20000 ? 1 : 0;
                    },
                    &fds[1]);
            // Opening and running `sql` share one answer, since the parent treats both failures
            // alike. A transaction begun in `sql` is left open here on purpose: its lock is what
            // the object stands for.
            char ok =
                opened && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK ? '1' : '0';
            if (::write(fds[1], &ok, 1) != 1)
                ::_exit(1);
            // The child must neither return into the test code nor close its connection. Closing
            // would give up the lock and, for an archive in WAL mode, could fold the -wal file
            // back into the archive and delete it.
            for (;;)
                ::pause();
        }
        ::close(fds[1]);
        // The parent has just closed its own copy of the write end. If it kept that copy, a child
        // that died before answering would leave the read below blocked, as the pipe would still
        // have a writer.
        char ok = '0';
        bool answered = ::read(fds[0], &ok, 1) == 1;
        if (answered && ok == 'w') {
            // The child is polling for the lock while this runs, so the callback must make the
            // present users of the archive let go. The second read then blocks until the child has
            // the lock or gives up.
            whileWaiting();
            answered = ::read(fds[0], &ok, 1) == 1;
        }
        // Records a failure but does not throw, so the object is still built and its destructor
        // still ends the child.
        if (!answered || ok != '1')
            ADD_FAILURE() << "the other process could not lock " << file;
        ::close(fds[0]);
    }
    ~LockHolder() {
        // The guard matters because a failed fork leaves -1 here, and kill with -1 addresses all
        // processes the caller may signal. SIGKILL is needed since the child pauses for ever, and
        // waiting for it means that its locks are gone when the destructor returns.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Two objects with one pid would end the child when the first of them goes, while the other
    // still counts on the lock.
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

private:
    pid_t pid_ = -1;
};

// A file as it is on disk: an archive (its state) or anything else (its bytes).
struct FileState {
    bool archive = false;
    // Filled when `archive` is true. Otherwise the file is judged by `bytes`, which stay empty for
    // a directory.
    ArchiveState state;
    std::string bytes;
    bool directory = false;
};

// Decides how a file is compared, by content or by bytes. The first row of quick_check must be
// "ok", so damage, a foreign format and an archive locked exclusively by another process all give
// false. A file of zero bytes passes, because SQLite takes it for a database without tables.
bool opensAsArchive(const fs::path& file) {
    sqlite3* db = nullptr;
    bool ok = false;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            ok = std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))) == "ok";
        // The statement must go before the connection, which would otherwise refuse to close.
        // Finalizing a null statement, as after a failed prepare, does nothing.
        sqlite3_finalize(s);
    }
    // Done after a failed open too, since SQLite normally hands out a connection object even then.
    sqlite3_close(db);
    return ok;
}

// Taken before and after a run and compared. The archive test comes before reading bytes because a
// run that rebuilds the stock changes the bytes of a sound archive, which are then no measure of
// damage. The error codes keep a path that cannot be examined from throwing in the two file-type
// queries.
FileState fileState(const fs::path& file) {
    FileState f;
    std::error_code ec;
    if (fs::is_directory(file, ec)) {
        f.directory = true;
    } else if (fs::is_regular_file(file, ec) && opensAsArchive(file)) {
        f.archive = true;
        f.state = readArchive(file);
    } else {
        f.bytes = test::readFile(file);
    }
    return f;
}

// What every case has at hand: the installation, and a clean run's results on an unchanged one.
struct Context {
    // A reference, so the context must not outlive the installation of its case.
    const Installation& inst;
    // Keyed by company number, from 1. The stamp columns are left out because they may differ
    // between two runs that did the same work.
    std::map<int, ArchiveState> referenceNew; // new archives of a clean run, stamps left out
    // The stock of the closing archive after the reference run, for cases whose damage must not
    // alter the result of the recomputation.
    std::map<int, std::vector<std::string>> rebuiltStock;
};

using Setup = std::function<std::shared_ptr<void>(const Installation&)>;
using Check = std::function<void(const Context&, const ChildResult&)>;

// Compared with the state just before the run, not with the reference. A company absent from
// `closing` is treated as Either: its stock is not judged, but its other data still is.
enum class ClosingStock { Unchanged, Rebuilt, Either };

// The table fills this by position, so a new field belongs at the end with a default; put
// elsewhere, it would shift the values of the existing cases.
struct BadCase {
    std::string name;
    Setup setup;
    // Throughout the table, 0 goes with runs that finish, 1 with one company refused while the run
    // goes on, and 2 or 78 with runs that end before either company's stock is touched.
    std::set<int> statuses;              // accepted exit statuses
    // Each text must occur somewhere in the output; their order is not checked. An empty list
    // checks the status and the disk alone.
    std::vector<std::string> says;       // texts the console shows
    std::map<int, ClosingStock> closing; // each company's closing-archive stock afterwards
    // Called after the common checks on the closing archives, so it may undo what the setup did to
    // the disk.
    Check leaves = nullptr;              // what else is left on disk
    std::vector<std::string> args = {};
    bool unprivileged = false; // run as a user that the file permissions bind
};

// ---- fixtures ----

void exec(const fs::path& archive, const std::string& sql, const std::vector<std::string>& params = {}) {
    RawDb db(archive);
    if (params.empty())
        db.exec(sql);
    else
        db.exec(sql, params);
}

// The standard fixes the number sequence of mt19937 for a given seed, so a failing case can be
// repeated with the same bytes. Masking with 0xff keeps the lowest 8 bits of each number.
std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen() & 0xff);
    return s;
}

// Every column of the tables that the steps read set to Null, the key columns apart.
void nullEverywhere(const fs::path& archive) {
    RawDb db(archive);
    for (const std::string& table : db.tables()) {
        // AZIENDE is kept because a Null company name ends the whole run with status 2, as a case
        // of its own expects. The run would then not reach the steps this fixture is meant for.
        if (QString::fromStdString(table).compare(QStringLiteral("AZIENDE"), Qt::CaseInsensitive) == 0)
            continue;
        std::string sets;
        for (const std::string& row : db.rows("SELECT name, pk FROM pragma_table_info('" + table + "')")) {
            // "|t:<name>|i:<pk>"
            const size_t bar = row.find('|', 1);
            // For "|t:CodArt|i:0" the search from position 1 skips the leading bar and finds the
            // second at 9. The tail from there is "|i:0", so the column is no key, and its name is
            // the 6 characters from position 3.
            if (row.substr(bar) != "|i:0")
                continue;
            sets += (sets.empty() ? "" : ", ") + quoted(row.substr(3, bar - 3)) + " = NULL";
        }
        // A table made of key columns alone yields an empty list, and an UPDATE without
        // assignments would be a syntax error.
        if (!sets.empty())
            db.exec("UPDATE " + quoted(table) + " SET " + sets);
    }
}

// Codes of three articles (and of their movements, in mixed letter case) replaced.
const std::vector<std::pair<std::string, std::string>> kOddCodes = {
    {"A'B;C\"D --", "a'b;c\"d --"},
    {"ΔΕΛΤΑ-ЖУК", "δελτα-жук"},
    {"日本語;'", "日本語;'"},
};

// Gives the new codes to the first articles that qualify, in rowid order, and carries their
// movements along so that stock and movements still belong together. `first` goes to the article,
// and `second` is its spelling in the other letter case. The archive must have at least as many
// qualifying articles as there are codes.
void renameArticles(const fs::path& archive, const std::vector<std::pair<std::string, std::string>>& codes) {
    RawDb db(archive);
    const std::vector<std::string> articles =
        db.rows("SELECT rowid, CodArt FROM ANAG_ART WHERE CodArt IS NOT NULL ORDER BY rowid");
    // Holds the old codes, case-folded. Of two articles whose codes differ in letter case alone,
    // the second is passed over: its movements went with the first and cannot be told apart.
    std::set<QString> used;
    size_t next = 0;
    for (const std::string& row : articles) {
        if (next == codes.size())
            break;
        // A row such as "|i:12|t:ABC" has its second bar at 5: the rowid is the 2 characters from
        // position 3, and the code starts 3 past the bar, at 8.
        const size_t bar = row.find('|', 1);
        const std::string rowid = row.substr(3, bar - 3);
        const QString stored = QString::fromStdString(row.substr(bar + 3));
        const QString code = stored.toCaseFolded();
        // Codes with blanks around them are matched by rules of their own: left alone.
        if (stored.trimmed() != stored || used.count(code))
            continue;
        used.insert(code);
        // The code is bound as a parameter because it may hold quotes and semicolons that would
        // break the statement.
        db.exec("UPDATE ANAG_ART SET CodArt = ?1 WHERE rowid = " + rowid, {codes[next].first});
        // The movements of the article, every second one written in the other letter case.
        for (const std::string& m :
             db.rows("SELECT rowid, CodArt FROM MOV_MAG WHERE CodArt IS NOT NULL ORDER BY rowid")) {
            const size_t mb = m.find('|', 1);
            // Compared in Qt and not in SQL, whose built-in case handling covers ASCII letters
            // alone.
            if (QString::fromStdString(m.substr(mb + 3)).toCaseFolded() != code)
                continue;
            const std::string mrow = m.substr(3, mb - 3);
            // The parity of the movement's rowid picks the spelling: with the first odd code,
            // movement 7 gets "a'b;c\"d --" and movement 8 gets "A'B;C\"D --". The run must
            // therefore match codes without regard to case, Greek and Cyrillic included. The
            // Japanese code has no case, so both its spellings are the same.
            db.exec("UPDATE MOV_MAG SET CodArt = ?1 WHERE rowid = " + mrow,
                    {std::stoll(mrow) % 2 ? codes[next].second : codes[next].first});
        }
        ++next;
    }
    // Fewer renamed articles than codes would let a case pass without having tried all its codes.
    EXPECT_EQ(next, codes.size());
}

// What a setup returns when nothing has to stay alive during the run. Setups that hold a lock
// return the holder instead.
std::shared_ptr<void> none() {
    return nullptr;
}

// The path as the console prints it, relative and with backslashes, whatever separator the disk
// uses. For company 1 it is "Azienda_1\", the closing year and "\dati.mdb".
std::string closingPathText(int n) {
    return "Azienda_" + std::to_string(n) + "\\" + std::to_string(closingYear()) + "\\dati.mdb";
}

// The new archive is the closing one as a clean run leaves it, table by table.
void expectNewArchiveAsReference(const Context& c, int n, const std::set<std::string>& except = {}) {
    // Stamps are dropped here just as they were from the reference; reading one side with them and
    // the other without would make the comparison fail.
    const ArchiveState now = readArchive(c.inst.newArchive(n), kStampColumns);
    EXPECT_EQ(now.integrity, "|t:ok");
    // Walks the tables of the reference, so a table that exists in the new archive alone is not
    // reported. `except` names the tables that the setup itself dropped or altered.
    for (const auto& [table, rows] : c.referenceNew.at(n).tables) {
        if (except.count(table) || table == "schema")
            continue;
        const auto found = now.tables.find(table);
        // Stops this function before the missing entry is dereferenced. It does not stop the test
        // that called it, which goes on with its next check.
        ASSERT_NE(found, now.tables.end()) << "table " << table << " is gone from the new archive";
        EXPECT_TRUE(found->second == rows) << "table " << table << " of the new archive of company " << n;
    }
}

// Gives the count in the row notation of RawDb, so an empty table is "|i:0" and not "0". The "?"
// matches no expected count.
std::string tableRowCount(const fs::path& archive, const std::string& table) {
    RawDb db(archive);
    const auto r = db.rows("SELECT count(*) FROM " + quoted(table));
    return r.empty() ? "?" : r.front();
}

// The quote ends a quoted identifier early. Pasted between plain quotes after T_, the name would
// turn one statement into two, the second dropping ANAG_ART, with the rest commented out. It works
// as a table name only if its inner quote is doubled.
const std::string kHostile = "X\"; DROP TABLE ANAG_ART; --";

// The setups run long after this function has returned, so the ones that need the local texts
// capture them by value. Order matters little, since each case gets an installation of its own.
std::vector<BadCase> cases() {
    const std::string jet = std::string(RIAPERTURA_TESTDATA_DIR) + "/jet/DateTestDatabase.mdb";
    const std::string generalError = "[Tavrel] ERRORE GENERALE, contattare l'assistenza! ";
    const std::string longText(10000, 'L');
    return {
        // ---- company 1's closing archive is not an archive ----
        {"an empty dati.mdb",
         [](const Installation& i) {
             // The expected message calls the company Azienda_1, its folder, and not Ferramenta
             // Rossi: the name is stored in the very archive that cannot be opened. The other
             // cases with an unopenable archive expect the same.
             test::writeFile(i.closingArchive(1), "");
             return none();
         },
         {1},
         {"L'azienda: Azienda_1 non eseguita: l'archivio di chiusura non si apre: ", closingPathText(1),
          "vuoto"},
         {{2, ClosingStock::Rebuilt}}},
        {"a truncated dati.mdb",
         [](const Installation& i) {
             const std::string bytes = test::readFile(i.closingArchive(1));
             // The bytes were read in full before the file is rewritten. A third of them keeps the
             // start of the file, where SQLite has its header, but loses later pages. The case
             // expects the general message and leaves the reason after it open.
             test::writeFile(i.closingArchive(1), bytes.substr(0, bytes.size() / 3));
             return none();
         },
         {1},
         {"L'azienda: Azienda_1 non eseguita: l'archivio di chiusura non si apre: "},
         {{2, ClosingStock::Rebuilt}}},
        {"random bytes",
         [](const Installation& i) {
             test::writeFile(i.closingArchive(1), randomBytes(40000, 7));
             return none();
         },
         {1},
         {"L'azienda: Azienda_1 non eseguita: l'archivio di chiusura non si apre: ", closingPathText(1),
          "non è un archivio del programma"},
         {{2, ClosingStock::Rebuilt}}},
        {"a Jet/Access file",
         [jet](const Installation& i) {
             // The cloned archive is already there, and without overwrite_existing the copy would
             // throw.
             fs::copy_file(jet, i.closingArchive(1), fs::copy_options::overwrite_existing);
             return none();
         },
         {1},
         {"L'azienda: Azienda_1 non eseguita: l'archivio di chiusura non si apre: ", closingPathText(1),
          "Jet/Access"},
         {{2, ClosingStock::Rebuilt}}},
        {"a directory named dati.mdb",
         [](const Installation& i) {
             // The file has to go first, as a directory cannot be created over it. Status 0 is
             // expected because a directory counts as no archive at all: company 1 is left out
             // without a word, and company 2 is opened as usual.
             fs::remove(i.closingArchive(1));
             fs::create_directory(i.closingArchive(1));
             return none();
         },
         {0},
         {"[Tavrel] Riapertura nuovo esercizio per L'azienda: L'Officina del Legno S.n.c. eseguita"},
         {{2, ClosingStock::Rebuilt}},
         [](const Context& c, const ChildResult& r) {
             EXPECT_FALSE(contains(r.out, "Ferramenta Rossi")) << "company 1 has no archive";
             EXPECT_TRUE(fs::is_directory(c.inst.closingArchive(1)));
             expectNewArchiveAsReference(c, 2);
         }},

        // ---- folders and locks ----
        {"a read-only new-year folder",
         [](const Installation& i) {
             fs::create_directories(i.yearFolder(1, newYear()));
             // Read and search permission without write: the run can enter the folder but create
             // nothing in it. Like the other permission cases this one sets `unprivileged`, since
             // root is not held back by such modes.
             fs::permissions(i.yearFolder(1, newYear()), fs::perms::owner_read | fs::perms::owner_exec |
                                                             fs::perms::group_read | fs::perms::group_exec |
                                                             fs::perms::others_read | fs::perms::others_exec);
             return none();
         },
         {1},
         {"] Error 70 (", "in procedure CREO_NUOVO_ANNO",
          "L'azienda: Ferramenta Rossi S.r.l. non eseguita: la cartella del nuovo esercizio non è stata "
          "preparata (",
          "L'azienda: L'Officina del Legno S.n.c. eseguita\n"},
         {{1, ClosingStock::Unchanged}, {2, ClosingStock::Rebuilt}},
         [](const Context& c, const ChildResult&) {
             EXPECT_FALSE(fs::exists(c.inst.newArchive(1)));
             EXPECT_TRUE(fs::is_empty(c.inst.yearFolder(1, newYear())));
         },
         {},
         true},
        {"a read-only closing archive",
         [](const Installation& i) {
             // Removing the write bits leaves the others as they were, so the archive can still be
             // read and the refusal concerns writing alone.
             fs::permissions(i.closingArchive(1),
                             fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                             fs::perm_options::remove);
             return none();
         },
         {1},
         {"non eseguita: archivio ", "non accessibile (permesso negato)"},
         {{1, ClosingStock::Unchanged}, {2, ClosingStock::Rebuilt}},
         nullptr,
         {},
         true},
        // The safety copy takes the whole data folder: a company folder it cannot read is known
        // before the question, which is not asked.
        {"an unreadable company folder",
         [](const Installation& i) {
             // Two steps up from dati.mdb: past the year folder to the company folder, which takes
             // both years of company 1 out of reach.
             fs::permissions(i.closingArchive(1).parent_path().parent_path(), fs::perms::none);
             return none();
         },
         {2},
         {"La copia di sicurezza non si può fare: la cartella ",
          "Azienda_1 non accessibile (permesso negato)"},
         {{1, ClosingStock::Unchanged}, {2, ClosingStock::Unchanged}},
         [](const Context& c, const ChildResult& r) {
             EXPECT_FALSE(contains(r.out, "Continuare?")) << "asked although the run cannot be made";
             EXPECT_FALSE(fs::exists(c.inst.logFile()));
             // Gives the owner access again, so that the case folder can be removed after the
             // checks.
             fs::permissions(c.inst.closingArchive(1).parent_path().parent_path(), fs::perms::owner_all);
         },
         {},
         true},
        {"a read-only log folder",
         [](const Installation& i) {
             fs::permissions(i.logFile().parent_path(),
                             fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                             fs::perm_options::remove);
             return none();
         },
         {2},
         {generalError + "Impossibile aprire il file di log ", "permesso negato"},
         {{1, ClosingStock::Unchanged}, {2, ClosingStock::Unchanged}},
         [](const Context& c, const ChildResult&) {
             // Company 1 would be the first to get a new archive, so its absence shows that the
             // run stopped before the copying.
             EXPECT_FALSE(fs::exists(c.inst.newArchive(1))) << "nothing may happen without the log";
         },
         {},
         true},
        {"a Jet/Access file as the system database",
         [jet](const Installation& i) {
             fs::copy_file(jet, i.systemDatabase(), fs::copy_options::overwrite_existing);
             return none();
         },
         {78},
         {},
         {{1, ClosingStock::Unchanged}, {2, ClosingStock::Unchanged}}},
        {"an archive kept open by another program, its last rows still in the -wal file",
         [](const Installation& i) {
             // The order of the statements counts: WAL mode first, then no automatic checkpoint,
             // so that the inserted row stays in the -wal file. There is no BEGIN, so each
             // statement commits by itself and no write lock remains; the run is expected to
             // succeed beside the open connection.
             return std::shared_ptr<void>(std::make_shared<LockHolder>(
                 i.closingArchive(1),
                 "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; "
                 "INSERT INTO MOV_CONT (Data_Mov_Cont, TipoCliFor, CodCliFor, Tipo_Documento, "
                 "Numero_Documento, Descrizione_Operazione, Tipo_Mov) SELECT Data_Mov_Cont, TipoCliFor, "
                 "CodCliFor, Tipo_Documento, Numero_Documento, 'solo nel wal', Tipo_Mov FROM MOV_CONT "
                 "ORDER BY rowid LIMIT 1"));
         },
         {0},
         {"L'azienda: Ferramenta Rossi S.r.l. eseguita"},
         {{1, ClosingStock::Rebuilt}, {2, ClosingStock::Rebuilt}},
         [](const Context& c, const ChildResult&) {
             EXPECT_TRUE(fs::exists(c.inst.closingArchive(1).string() + "-wal"));
             // The row was inserted as 'solo nel wal' and must arrive once, in capitals. A copy of
             // dati.mdb alone, without its -wal file, would give 0 here.
             EXPECT_EQ(
                 RawDb(c.inst.newArchive(1))
                     .rows("SELECT count(*) FROM MOV_CONT WHERE Descrizione_Operazione = 'SOLO NEL WAL'")
                     .front(),
                 "|i:1");
         }},
        {"an archive held by another process (exclusive lock)",
         [](const Installation& i) {
             // An exclusive lock keeps readers out as well, so company 1 already fails on opening
             // and the run goes on with company 2. The snapshots cannot read the archive either
             // and compare it by its bytes.
             return std::shared_ptr<void>(
                 std::make_shared<LockHolder>(i.closingArchive(1), "BEGIN EXCLUSIVE"));
         },
         {1},
         {"L'azienda: Azienda_1 non eseguita: l'archivio di chiusura non si apre: ", closingPathText(1),
          "bloccato da un altro programma"},
         {{1, ClosingStock::Unchanged}, {2, ClosingStock::Rebuilt}}},
        {"an archive held by another process (pending write)",
         [](const Installation& i) {
             // Reading is still allowed under this lock, and the uncommitted change is invisible
             // to others, so the archive opens and the obstacle appears on writing. Unlike the
             // exclusive lock, this is expected to end the whole run with status 2, with company 2
             // untouched too.
             return std::shared_ptr<void>(std::make_shared<LockHolder>(
                 i.closingArchive(1), "BEGIN IMMEDIATE; UPDATE CONTATORI SET Progr_Bolla = Progr_Bolla + 1"));
         },
         {2},
         {generalError, "bloccato"},
         {{1, ClosingStock::Unchanged}, {2, ClosingStock::Unchanged}}},

        // ---- tables and columns missing ----
        {"no MOV_TRASP",
         [](const Installation& i) {
             // The table is dropped before the first snapshot, so its absence is part of the state
             // the closing archive must keep. The run is expected to do without it, which makes it
             // the one table excepted from the comparison.
             exec(i.closingArchive(1), "DROP TABLE MOV_TRASP");
             return none();
         },
         {0},
         {"L'azienda: Ferramenta Rossi S.r.l. eseguita"},
         {{1, ClosingStock::Rebuilt}},
         [](const Context& c, const ChildResult&) {
             expectNewArchiveAsReference(c, 1, {"MOV_TRASP"});
         }},
        {"no SCADENZIARIO",
         [](const Installation& i) {
             exec(i.closingArchive(1), "DROP TABLE SCADENZIARIO");
             return none();
         },
         {0},
         {"L'azienda: Ferramenta Rossi S.r.l. eseguita"},
         {{1, ClosingStock::Rebuilt}},
         [](const Context& c, const ChildResult&) {
             expectNewArchiveAsReference(c, 1, {"SCADENZIARIO"});
         }},
        {"no C_ table of an active causal",
         [](const Installation& i) {
             exec(i.closingArchive(1), "DROP TABLE C_FATTURA_VENDITA");
             return none();
         },
         {0},
         {"L'azienda: Ferramenta Rossi S.r.l. eseguita"},
         {{1, ClosingStock::Rebuilt}},
         [](const Context& c, const ChildResult&) {
             expectNewArchiveAsReference(c, 1, {"C_FATTURA_VENDITA"});
             // The T_ table of the same causal must be emptied even though its C_ partner is gone.
             EXPECT_EQ(tableRowCount(c.inst.newArchive(1), "T_FATTURA_VENDITA"), "|i:0");
         }},
        {"no CAUSALI",
         [](const Installation& i) {
             // Company 1 fails, yet its closing stock is expected to be rebuilt: the failure comes
             // in the emptying of the new archive, and the recomputation of the closing one is
             // kept.
             exec(i.closingArchive(1), "DROP TABLE CAUSALI");
             return none();
         },
         {1},
         {"] Error 3704 (", "in procedure INIZIALIZZAZIONE_FILE",
          "L'azienda: Ferramenta Rossi S.r.l. non eseguita: lo svuotamento del nuovo archivio non è riuscito "
          "(",
          "L'azienda: L'Officina del Legno S.n.c. eseguita\n"},
         {{1, ClosingStock::Rebuilt}, {2, ClosingStock::Rebuilt}},
         [](const Context& c, const ChildResult& r) {
             // The emptying was discarded with the failure, and nothing was written next to last year's
             // movements; the guard did not take last year's opening for this year's.
             EXPECT_EQ(RawDb(c.inst.newArchive(1)).rows("SELECT * FROM MOV_MAG ORDER BY rowid"),
                       RawDb(c.inst.closingArchive(1)).rows("SELECT * FROM MOV_MAG ORDER BY rowid"));
             EXPECT_FALSE(contains(r.out, "Già esistente"));
         }},
        // A table or a column the steps need is missing: that company alone is refused, before
        // anything of it is written; the other is opened.
        {"no CONTATORI",
         [](const Installation& i) {
             exec(i.closingArchive(1), "DROP TABLE CONTATORI");
             return none();
         },
         {1},
         {"Archivio di chiusura incompleto: azienda Azienda_1", "mancano: tabella CONTATORI",
          "L'azienda: Ferramenta Rossi S.r.l. non eseguita: Archivio di chiusura incompleto"},
         {{1, ClosingStock::Unchanged}, {2, ClosingStock::Rebuilt}},
         [](const Context& c, const ChildResult&) {
             // Checks the folder and not just the archive in it: a company refused for missing
             // tables must not leave an empty new-year folder behind.
             EXPECT_FALSE(fs::exists(c.inst.yearFolder(1, newYear())));
         }},
        {"no counter column Progr_Bolla",
         [](const Installation& i) {
             // Unlike a missing CONTATORI table, a missing counter column is noticed during the
             // emptying. So the closing stock is expected to be rebuilt here, and Unchanged in the
             // case above.
             exec(i.closingArchive(1), "ALTER TABLE CONTATORI DROP COLUMN Progr_Bolla");
             return none();
         },
         {1},
         {"] Error 3265 (", "Progr_Bolla", "in procedure INIZIALIZZAZIONE_FILE",
          "L'azienda: Ferramenta Rossi S.r.l. non eseguita: lo svuotamento del nuovo archivio non è riuscito "
          "(",
          "L'azienda: L'Officina del Legno S.n.c. eseguita\n"},
         {{1, ClosingStock::Rebuilt}, {2, ClosingStock::Rebuilt}}},
        {"no stock column Giacenza4",
         [](const Installation& i) {
             // A stock column is among those looked for before the work starts, so nothing of
             // company 1 may be written.
             exec(i.closingArchive(1), "ALTER TABLE ANAG_ART DROP COLUMN Giacenza4");
             return none();
         },
         {1},
         {"Archivio di chiusura incompleto: azienda Azienda_1", "mancano: colonna ANAG_ART.Giacenza4",
          "L'azienda: Ferramenta Rossi S.r.l. non eseguita: Archivio di chiusura incompleto"},
         {{1, ClosingStock::Unchanged}, {2, ClosingStock::Rebuilt}},
         [](const Context& c, const ChildResult&) {
             EXPECT_FALSE(fs::exists(c.inst.yearFolder(1, newYear())));
         }},
        {"no MOV_MAG",
         [](const Installation& i) {
             exec(i.closingArchive(1), "DROP TABLE MOV_MAG");
             return none();
         },
         {1},
         {"Archivio di chiusura incompleto: azienda Azienda_1", "mancano: tabella MOV_MAG",
          "L'azienda: Ferramenta Rossi S.r.l. non eseguita: Archivio di chiusura incompleto"},
         {{1, ClosingStock::Unchanged}, {2, ClosingStock::Rebuilt}},
         [](const Context& c, const ChildResult&) {
             EXPECT_FALSE(fs::exists(c.inst.yearFolder(1, newYear())));
         }},
        {"no MOV_CONT",
         [](const Installation& i) {
             exec(i.closingArchive(1), "DROP TABLE MOV_CONT");
             return none();
         },
         {1},
         {"Archivio di chiusura incompleto: azienda Azienda_1", "mancano: tabella MOV_CONT",
          "L'azienda: Ferramenta Rossi S.r.l. non eseguita: Archivio di chiusura incompleto"},
         {{1, ClosingStock::Unchanged}, {2, ClosingStock::Rebuilt}},
         [](const Context& c, const ChildResult&) {
             EXPECT_FALSE(fs::exists(c.inst.yearFolder(1, newYear())));
         }},

        // ---- Null values ----
        {"Null in every column the steps read",
         [](const Installation& i) {
             // `closing` names company 2 alone: how the stock of company 1 comes out of Null
             // values is left open, while its other data must still be as before the run.
             nullEverywhere(i.closingArchive(1));
             return none();
         },
         {1},
         {"] Error 3021 (", "in procedure INIZIALIZZAZIONE_FILE",
          "L'azienda: Ferramenta Rossi S.r.l. non eseguita: lo svuotamento del nuovo archivio non è riuscito "
          "("},
         {{2, ClosingStock::Rebuilt}}},
        {"a Null company name",
         [](const Installation& i) {
             // A missing name stops the run for both companies, not just for the one concerned,
             // hence status 2 and two unchanged stocks. The next case, with the row deleted,
             // expects the same.
             exec(i.closingArchive(1), "UPDATE AZIENDE SET Ragione_Sociale1 = NULL");
             return none();
         },
         {2},
         {generalError},
         {{1, ClosingStock::Unchanged}, {2, ClosingStock::Unchanged}}},
        {"no AZIENDE row for the company",
         [](const Installation& i) {
             exec(i.closingArchive(1), "DELETE FROM AZIENDE WHERE ID_Azienda = 'Azienda_1'");
             return none();
         },
         {2},
         {generalError},
         {{1, ClosingStock::Unchanged}, {2, ClosingStock::Unchanged}}},
        {"a Null installation root from the system database",
         [](const Installation& i) {
             // The null check function fills its place because the arguments come after it in
             // BadCase. They make this run differ from the others, which are started without extra
             // arguments.
             exec(i.systemDatabase(), "UPDATE system SET Percorso = NULL");
             return none();
         },
         {78},
         {},
         {{1, ClosingStock::Unchanged}, {2, ClosingStock::Unchanged}},
         nullptr,
         {"--source", "SERVER"}},

        // ---- texts and codes ----
        {"texts of 10,000 characters",
         [longText](const Installation& i) {
             const fs::path a = i.closingArchive(1);
             exec(a, "UPDATE AZIENDE SET Ragione_Sociale1 = ?1 WHERE ID_Azienda = 'Azienda_1'", {longText});
             exec(a, "UPDATE ANAG_ART SET DescrArt = ?1", {longText});
             // One bound value serves all three columns, as ?1 is repeated in the statement.
             exec(a, "UPDATE MOV_CONT SET Descrizione_Operazione = ?1, CodCliFor = ?1, ID_Generico = ?1",
                  {longText});
             exec(a, "UPDATE CAUSALI SET Nome_Tabella_Archiviazione_dati_documento = ?1 WHERE rowid = 1",
                  {longText});
             // A single pair renames a single article; its movements alternate between 10,000
             // capital and 10,000 small letters.
             renameArticles(a, {{std::string(10000, 'C'), std::string(10000, 'c')}});
             return none();
         },
         {0},
         {"L'azienda: " + longText + " eseguita"},
         {{1, ClosingStock::Rebuilt}},
         [longText](const Context& c, const ChildResult&) {
             RawDb db(c.inst.newArchive(1));
             for (const std::string& row :
                  db.rows("SELECT Descrizione_Operazione, length(CodCliFor) FROM MOV_CONT"))
                 EXPECT_EQ(row, "|t:" + std::string(254, 'L') + "|i:10000");
             // The renamed article carries stock in both deposits: two opening movements.
             EXPECT_EQ(db.rows("SELECT count(*) FROM MOV_MAG WHERE length(CodArt) = 10000").front(), "|i:2");
             // Stock follows the article whatever its code: as a clean run rebuilds it.
             EXPECT_EQ(readArchive(c.inst.closingArchive(1)).stock, c.rebuiltStock.at(1));
         }},
        {"codes with quotes, semicolons and non-Latin letters",
         [](const Installation& i) {
             renameArticles(i.closingArchive(1), kOddCodes);
             return none();
         },
         {0},
         {"L'azienda: Ferramenta Rossi S.r.l. eseguita"},
         {{1, ClosingStock::Rebuilt}},
         [](const Context& c, const ChildResult&) {
             EXPECT_EQ(readArchive(c.inst.closingArchive(1)).stock, c.rebuiltStock.at(1));
             // The opening movements carry the codes as they were.
             const std::vector<std::string> opening =
                 RawDb(c.inst.newArchive(1)).rows("SELECT CodArt FROM MOV_MAG WHERE TipoMov = 'RIAPERTURA'");
             // The spelling must be that of the article, the first of each pair, although about
             // half of the movements carry the other one.
             for (const auto& [code, other] : kOddCodes)
                 EXPECT_TRUE(std::count(opening.begin(), opening.end(), "|t:" + code) > 0) << code;
             expectNewArchiveAsReference(c, 1, {"ANAG_ART", "MOV_MAG"});
         }},
        {"a hostile table name in CAUSALI",
         [](const Installation& i) {
             const fs::path a = i.closingArchive(1);
             // Makes the odd name part of an active causal, so that the run builds its T_ and C_
             // table names from it. The two tables below get rows, because an emptying that
             // skipped them would go unnoticed if they were empty from the start.
             exec(
                 a,
                 "INSERT INTO CAUSALI (Codice_Causale, Tipo_Causale, "
                 "Nome_Tabella_Archiviazione_dati_documento, Attivazione_causale) VALUES ('HX', 'V', ?1, -1)",
                 {kHostile});
             exec(a, "CREATE TABLE " + quoted("T_" + kHostile) + " (ID INTEGER PRIMARY KEY, Nota TEXT)");
             exec(a, "CREATE TABLE " + quoted("C_" + kHostile) + " (ID INTEGER PRIMARY KEY, Nota TEXT)");
             exec(a, "INSERT INTO " + quoted("T_" + kHostile) + " (Nota) VALUES ('a'), ('b')");
             exec(a, "INSERT INTO " + quoted("C_" + kHostile) + " (Nota) VALUES ('c')");
             return none();
         },
         {0},
         {"L'azienda: Ferramenta Rossi S.r.l. eseguita"},
         {{1, ClosingStock::Rebuilt}},
         [](const Context& c, const ChildResult&) {
             EXPECT_EQ(tableRowCount(c.inst.newArchive(1), "T_" + kHostile), "|i:0");
             EXPECT_EQ(tableRowCount(c.inst.newArchive(1), "C_" + kHostile), "|i:0");
             // ANAG_ART is not excepted, so losing it to the text inside the table name would fail
             // here.
             expectNewArchiveAsReference(c, 1, {"CAUSALI", "T_" + kHostile, "C_" + kHostile});
         }},
    };
}

// Whether permissions bind the run. As root they do not: the installation is handed to an
// unprivileged user and the run made as that user. Empty when that cannot be done here (the
// case is then passed over, with a note).
struct Unprivileged {
    // The defaults describe a test that is not run as root: permissions already bind it, and no
    // change of user is needed.
    bool possible = true;
    std::optional<uid_t> runAs;
};

Unprivileged unprivileged(const fs::path& scratch, const Installation& inst) {
    if (::geteuid() != 0)
        return {};
    const uid_t nobody = 65534;
    std::error_code ec;
    // Besides the installation, the scratch folder and the case folder above it change owner, so
    // the user can pass through them and the run can create its output next to the installation.
    bool ok = ::chown(scratch.c_str(), nobody, nobody) == 0 &&
              ::chown(inst.dir.c_str(), nobody, nobody) == 0 &&
              ::chown(inst.dir.parent_path().c_str(), nobody, nobody) == 0;
    for (auto it = fs::recursive_directory_iterator(inst.dir, ec);
         ok && !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        ok = ::lchown(it->path().c_str(), nobody, nobody) == 0;
    if (!ok || ec)
        return {false, std::nullopt};
    // The user must be able to start the program and reach the installation.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The group has to change first, since after setuid the process no longer has the right to
        // do it. The calls to access go by the real user, which setuid by root changes too, so
        // they answer for the unprivileged one.
        const bool can = ::setgid(nobody) == 0 && ::setuid(nobody) == 0 &&
                         ::access(RIAPERTURA_CLI_PATH, X_OK) == 0 &&
                         ::access(inst.settingsFile().c_str(), R_OK) == 0;
        ::_exit(can ? 0 : 1);
    }
    int status = 1;
    // A failed fork, a child ended by a signal and a denied access all count as not possible, and
    // the case is passed over instead of failing.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {false, std::nullopt};
    return {true, nobody};
}

// Each case runs on a fresh clone of one pristine installation, so damage does not carry over. The
// order inside the loop is fixed: damage, snapshot, change of owner, run, common checks, then the
// checks of the case.
TEST(BadInput, EveryBadFileOrValueIsReportedAndLeavesTheArchivesSound) {
    ScratchDir tmp;
    const archive::SampleOptions options = smallSample(kCompanies, 6, 60, 6, 3);
    const Installation pristine = makeInstallation(tmp / "pristine", options);

    const Installation reference = cloneInstallation(pristine, tmp / "reference");
    const ChildResult clean = runYearOpening(reference, {}, tmp / "reference-output");
    // Ends the test at once: if the undisturbed run fails, there is nothing to compare the cases
    // with.
    ASSERT_EQ(clean.status, 0) << describe(clean);

    int caseNumber = 0;
    for (const BadCase& c : cases()) {
        SCOPED_TRACE(c.name);
        const fs::path caseDir = tmp / ("case-" + std::to_string(++caseNumber));
        const Installation inst = cloneInstallation(pristine, caseDir / "installation");
        Context context{inst, {}, {}};
        for (int n = 1; n <= kCompanies; ++n) {
            context.referenceNew[n] = readArchive(reference.newArchive(n), kStampColumns);
            context.rebuiltStock[n] = readArchive(reference.closingArchive(n)).stock;
        }
        // Comes before the snapshot, so the damage counts as the state to be preserved. The
        // returned object lives to the end of the iteration, which keeps a lock in place during
        // the run and the checks after it.
        const std::shared_ptr<void> held = c.setup(inst);
        std::map<int, FileState> before;
        for (int n = 1; n <= kCompanies; ++n)
            before[n] = fileState(inst.closingArchive(n));

        ChildOptions run;
        // The run gets twice the 20 seconds accepted below: one that takes 25 seconds can still
        // end and is reported as slow, together with its output.
        run.timeout = std::chrono::seconds(40);
        if (c.unprivileged) {
            // Called after the setup, so that files and folders made by the setup are handed over
            // too.
            const Unprivileged as = unprivileged(tmp.path(), inst);
            if (!as.possible) {
                std::cout << "[ case ] " << c.name << ": passed over, no unprivileged user can run here\n";
                continue;
            }
            run.runAs = as.runAs;
        }
        const auto started = std::chrono::steady_clock::now();
        const ChildResult r = runYearOpening(inst, run, caseDir / "output", c.args);
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
                .count();

        // A run that did not exit by itself has no status to judge; the test stops here and the
        // later cases are not tried.
        ASSERT_TRUE(r.exited()) << describe(r);
        EXPECT_LT(seconds, 20) << "the run took too long";
        EXPECT_TRUE(c.statuses.count(r.status)) << describe(r);
        for (const std::string& text : c.says)
            EXPECT_TRUE(contains(r.out, text)) << "the output lacks \"" << text << "\"\n" << describe(r);
        if (r.status != 0) {
            EXPECT_FALSE(contains(r.out, "CONCLUSA CON SUCCESSO")) << describe(r);
        }

        // The closing archives: intact, every table as before, the stock as the case says.
        for (int n = 1; n <= kCompanies; ++n) {
            SCOPED_TRACE("closing archive of company " + std::to_string(n));
            const FileState after = fileState(inst.closingArchive(n));
            // The kind must be the same before anything else is compared, as an archive and a
            // plain file fill different fields of FileState.
            ASSERT_EQ(after.archive, before[n].archive);
            ASSERT_EQ(after.directory, before[n].directory);
            if (!after.archive) {
                EXPECT_TRUE(after.bytes == before[n].bytes) << "a file that is no archive was changed";
                continue;
            }
            EXPECT_EQ(after.state.integrity, "|t:ok");
            // Holds even where the stock is rebuilt, because stock is kept apart from `tables`:
            // nothing else in the closing archive may change.
            EXPECT_TRUE(after.state.tables == before[n].state.tables)
                << differences(before[n].state, after.state);
            const auto expected = c.closing.find(n);
            if (expected == c.closing.end() || expected->second == ClosingStock::Either)
                continue;
            if (expected->second == ClosingStock::Unchanged) {
                EXPECT_TRUE(after.state.stock == before[n].state.stock) << "the stock was changed";
            } else {
                // Shows only that the recomputation changed something, which requires sample stock
                // that is out of date beforehand. Cases that need the exact figures compare with
                // `rebuiltStock` themselves.
                EXPECT_TRUE(after.state.stock != before[n].state.stock) << "the stock was not rebuilt";
            }
        }
        if (c.leaves)
            c.leaves(context, r);
        printCase(c.name, r);
        // HasFailure speaks for the whole test so far, so after a first failure the folders of
        // later cases are kept as well, even if those pass.
        if (!::testing::Test::HasFailure())
            fs::remove_all(caseDir);
    }
}

// Gives 8 entries: 2 companies, 2 archives each, with and without the -journal suffix. A missing
// file is recorded as "(none)", so creating or deleting one shows as a difference. The journal
// counts because a write stopped halfway may need it, and a second program that rolled it back
// would remove it.
std::map<std::string, std::string> archiveBytes(const Installation& inst) {
    std::map<std::string, std::string> bytes;
    for (int n = 1; n <= kCompanies; ++n)
        for (const fs::path& f : {inst.closingArchive(n), inst.newArchive(n)})
            for (const char* suffix : {"", "-journal"})
                bytes[f.string() + suffix] =
                    fs::exists(f.string() + suffix) ? test::readFile(f.string() + suffix) : "(none)";
    return bytes;
}

// A second run of the program while one is in progress on the same installation (stopped
// in the middle of writing the first company's new archive): the second is refused before
// it touches anything, and the first finishes as if it had been alone.
TEST(BadInput, ASecondRunWhileOneIsInProgressIsRefused) {
    // The undisturbed run is traced to learn the number of the write to stop at. That number fits
    // the second installation only if both runs write in the same order, which is why both are
    // clones of one pristine installation.
    ScratchDir tmp;
    const archive::SampleOptions options = smallSample(kCompanies, 6, 60, 6, 3);
    const Installation pristine = makeInstallation(tmp / "pristine", options);

    const Installation reference = cloneInstallation(pristine, tmp / "reference");
    const fs::path traceFile = tmp / "trace.txt";
    ASSERT_EQ(runYearOpening(reference, countingShim({}, traceFile), tmp / "reference-output").status, 0);
    // The first write of the first company's new archive.
    const long k = firstWriteTo(traceFile, "Azienda_1/" + std::to_string(newYear()) + "/dati.mdb");
    // Without a matching write in the trace there would be no point to stop at.
    ASSERT_GT(k, 0);

    const Installation inst = cloneInstallation(pristine, tmp / "installation");
    const RunningChild first = startYearOpening(inst, stoppingShim(k), tmp / "first");
    ASSERT_TRUE(waitUntilStopped(first));

    // Taken while the first run stands still, so a difference found later can come only from the
    // second.
    const auto held = archiveBytes(inst);
    ChildOptions second;
    second.timeout = std::chrono::seconds(30);
    const ChildResult refused = runYearOpening(inst, second, tmp / "second");
    EXPECT_EQ(refused.status, 2) << describe(refused);
    EXPECT_TRUE(contains(refused.out,
                         "[Tavrel] ERRORE GENERALE, contattare l'assistenza! Una riapertura o un "
                         "ripristino è in corso sull'installazione"))
        << describe(refused);
    EXPECT_TRUE(archiveBytes(inst) == held) << "the second run changed an archive";

    ::kill(first.pid, SIGCONT);
    // The first run was stopped in the middle of a write and has just been let go on; it must end
    // as if nothing had come between, with the archives of the reference.
    const ChildResult finished = finishYearOpening(inst, first);
    EXPECT_EQ(finished.status, 0) << describe(finished);
    expectArchivesAsIn(inst, reference, kCompanies);
}

// Another process takes the first company's new archive (just copied) while the run works on
// its closing archive: the emptying says so after a short wait, the company is left for the next
// run, the run goes on with the next company, and once the archive is free a second run finishes it (and
// leaves the company the first run opened as it is).
TEST(BadInput, ANewArchiveHeldByAnotherProcessIsReportedWithoutHanging) {
    ScratchDir tmp;
    const archive::SampleOptions options = smallSample(kCompanies, 6, 60, 6, 3);
    const Installation pristine = makeInstallation(tmp / "pristine", options);

    const Installation reference = cloneInstallation(pristine, tmp / "reference");
    const fs::path traceFile = tmp / "trace.txt";
    ASSERT_EQ(runYearOpening(reference, countingShim({}, traceFile), tmp / "reference-output").status, 0);
    // The first write of the first company's closing-archive recomputation.
    const long k = firstWriteTo(traceFile, "Azienda_1/" + std::to_string(closingYear()) + "/dati.mdb");
    ASSERT_GT(k, 0);

    const Installation inst = cloneInstallation(pristine, tmp / "installation");
    ChildOptions stopping = stoppingShim(k);
    // Longer than in the other tests, because the run is expected to sit through several waits for
    // the held archive.
    stopping.timeout = std::chrono::seconds(90);
    const RunningChild run = startYearOpening(inst, stopping, tmp / "run");
    ASSERT_TRUE(waitUntilStopped(run));
    ChildResult r;
    {
        // The run may be stopped in the middle of its reading of the new archive for the control
        // totals: then the other process queues for the archive and the run is let go on.
        const auto started = std::chrono::steady_clock::now();
        // If the stopped run still has a read lock on the archive, the holder cannot get its own
        // until the run moves. The callback wakes it for that; otherwise the two would block each
        // other until the holder gave up. The signal after this line serves the case without a
        // wait, and does no harm to a run already going.
        const LockHolder holder(inst.newArchive(1), "BEGIN EXCLUSIVE", [&] { ::kill(run.pid, SIGCONT); });
        ::kill(run.pid, SIGCONT);
        // Waited for inside the block, so the lock lasts for the whole run and is gone before the
        // archive is read below.
        r = finishYearOpening(inst, run);
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
                .count();
        // Each look at the held archive gives up after a few seconds.
        EXPECT_LT(seconds, 60) << "the waits for the held archive add up to too much";
    }
    ASSERT_TRUE(r.exited()) << describe(r);
    EXPECT_EQ(r.status, 1) << describe(r);
    // The emptying says so; nothing more is written into an archive that was not emptied.
    EXPECT_TRUE(contains(r.out, "è bloccato da un altro programma; chiuderlo e riprovare) in procedure "
                                "INIZIALIZZAZIONE_FILE"))
        << describe(r);
    EXPECT_TRUE(contains(r.out, "L'azienda: Ferramenta Rossi S.r.l. non eseguita: lo svuotamento del nuovo "
                                "archivio non è riuscito ("))
        << describe(r);
    EXPECT_TRUE(contains(r.out, "L'azienda: L'Officina del Legno S.n.c. eseguita\n"));
    // The held archive is the plain copy of the closing one; the closing one was rebuilt.
    const ArchiveState heldNew = readArchive(inst.newArchive(1));
    // Compared with the pristine installation, since the closing archive of this one has been
    // recomputed meanwhile.
    EXPECT_TRUE(heldNew.tables == readArchive(pristine.closingArchive(1)).tables);
    EXPECT_EQ(readArchive(inst.closingArchive(1)).stock, readArchive(reference.closingArchive(1)).stock);

    // Company 1 is opened now; company 2, opened by the first run, is left as it is.
    const ChildResult again = runYearOpening(inst, {}, tmp / "again");
    EXPECT_EQ(again.status, 0) << describe(again);
    // The year is put into the expected text because the message gives the date of an opening in
    // the new year.
    const std::string year = std::to_string(newYear());
    EXPECT_TRUE(contains(again.out, "L'azienda: Ferramenta Rossi S.r.l. eseguita\n")) << describe(again);
    EXPECT_TRUE(contains(again.out, "Azienda N. 2 (L'Officina del Legno S.n.c.): già aperta il 05/03/" +
                                        year + " da questo programma\n"))
        << describe(again);
    // Compares the whole state, stamps apart: company 1, finished by the second run, and company
    // 2, opened by the first, must both end up as after one undisturbed run.
    for (int n = 1; n <= kCompanies; ++n)
        EXPECT_TRUE(readArchive(inst.newArchive(n), kStampColumns) ==
                    readArchive(reference.newArchive(n), kStampColumns))
            << "new archive of company " << n;
}

} // namespace
} // namespace rp::faults
