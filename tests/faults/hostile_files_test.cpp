// Hostile file systems and archives: links, devices, long names, triggers, control
// characters, settings that are no file. One table of cases, each with what the user sees and
// what the archives hold afterwards; every case also keeps the closing data, writes nothing
// outside the installation and never lets data drive the terminal.
#include "support/fault_harness.h"

#include <functional>
#include <iostream>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

namespace rp::faults {
namespace {

// The case table names companies 1 and 2 directly. Usually company 1 is the one tampered with, and
// company 2 shows that the run still opens the others, so this cannot drop below 2.
constexpr int kCompanies = 2;

// Ends with a backslash so that a case can append a folder name to it directly.
const std::string kWindowsRoot = "C:\\Program files\\Tavrel Soluzioni Drunesa\\";

// What every case has at hand after its run.
struct Context {
    // The members are references into the test's loop body, so a Leaves function may use them
    // during its call but must not keep them.
    const Installation& inst;
    const Installation& reference; // the same installation after a clean run
    const fs::path& outside;       // a folder beside the installation that no run may change
    const ChildResult& result;
};

// Sets a case up; a text when the case cannot be made here (it is then passed over).
using Setup = std::function<std::string(const Installation&, const fs::path& outside)>;
using Leaves = std::function<void(const Context&)>;

// The cases are written as positional aggregates, so the order of the fields matters. A case that
// sets a late field must spell out those before it: the link-as-report case writes false for
// stdoutUnread just to reach runSucceeds.
struct HostileCase {
    std::string name;
    // Runs on a fresh clone before the "before" snapshots are taken, so what it changes counts as
    // the starting state and not as damage done by the run.
    Setup setup;
    // The exit status must be one of these.
    std::set<int> statuses;
    // Each text is looked for on its own in stdout followed by stderr, so neither their order nor
    // their stream is checked.
    std::vector<std::string> says; // texts the console shows (either stream)
    Leaves leaves;                 // what the archives and files hold afterwards
    // An argument starting with "@/" stands for a path inside the case's own installation, which
    // is not known when the table is built.
    std::vector<std::string> args = {};
    bool stdoutUnread = false;
    // Every step succeeded; the status is the console's, for a file it could not write.
    bool runSucceeds = false;
};

// ---- fixtures ----

void exec(const fs::path& archive, const std::string& sql, const std::vector<std::string>& params = {}) {
    // Without parameters the text goes to the one-argument call. The trigger case relies on this
    // to hand over two CREATE TRIGGER statements in one string.
    RawDb db(archive);
    if (params.empty())
        db.exec(sql);
    else
        db.exec(sql, params);
}

// An empty text means the case was set up. Returning std::string here, not a literal, also lets a
// setup lambda with several returns deduce a single return type.
std::string ok() {
    return {};
}

// Device nodes need privileges, so an ordinary user gets the reason back and the case is passed
// over instead of failing. Even for root, mknod may be refused, which the setups report with the
// errno text.
std::string onlyAsRoot() {
    return ::geteuid() == 0 ? std::string() : "only the superuser makes device nodes";
}

bool makeSocket(const fs::path& file) {
    // Zeroed first, so the bytes of sun_path behind the copied name are all NUL.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The >= keeps one byte for the terminating NUL, which strcpy below relies on. With the 108
    // bytes of Linux a path of 107 fits and one of 108 is refused.
    if (file.native().size() >= sizeof address.sun_path)
        return false;
    std::strcpy(address.sun_path, file.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // bind is what creates the node in the file system. It is skipped when socket failed and
    // returned -1.
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    // Closing the descriptor does not remove the name, so the socket file stays behind for the
    // case to use.
    return bound;
}

// Every entry below a folder: links as their targets, files with their bytes.
std::map<std::string, std::string> treeOf(const fs::path& root) {
    // Keyed by relative path, so two snapshots can be compared with ==. Folders get an entry as
    // well, so even a new empty folder shows up as a difference.
    std::map<std::string, std::string> out;
    std::error_code ec;
    // The iterator does not descend into links to folders by default, so a link to its own folder
    // cannot make this loop endless, and data behind a link is not part of the snapshot.
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string rel = it->path().lexically_relative(root).string();
        // Asks about the entry itself and not a link's target. FIFOs and devices are merely
        // labelled, since opening a FIFO to read it would block and a device may have no end.
        const fs::file_status st = it->symlink_status(ec);
        if (fs::is_symlink(st))
            out[rel] = "-> " + fs::read_symlink(it->path(), ec).string();
        else if (fs::is_regular_file(st))
            out[rel] = test::readFile(it->path());
        else
            out[rel] = fs::is_directory(st) ? "(folder)" : "(special)";
    }
    return out;
}

fs::path safetyCopy(const Installation& inst) {
    // A sibling of the data folder, with the new year at the end of its name. The cases look
    // inside it for the same esercizi/Azienda_n/year layout as in the data folder.
    return inst.makerData().parent_path() / ("Copia_dati_0503" + std::to_string(newYear()));
}

// The new archive of company n is what a clean run leaves, table by table (the schema and
// the tables named apart).
void expectNewArchiveAsReference(const Context& c, int n, const std::set<std::string>& except = {}) {
    // Both archives are read with the same kStampColumns argument; two states compare meaningfully
    // only when read the same way. expectUntouched passes none, because its snapshot was taken
    // without it.
    const ArchiveState now = readArchive(c.inst.newArchive(n), kStampColumns);
    const ArchiveState reference = readArchive(c.reference.newArchive(n), kStampColumns);
    EXPECT_EQ(now.integrity, "|t:ok");
    for (const auto& [table, rows] : reference.tables) {
        // A setup may alter the closing archive from which the new one is made, as with the added
        // triggers or a changed company name, so such parts need not equal those of the clean run.
        if (table == "schema" || except.count(table))
            continue;
        const auto found = now.tables.find(table);
        // Guards the dereference of found below. ASSERT leaves just this function, so the calling
        // case still goes on with its other checks.
        ASSERT_NE(found, now.tables.end()) << "table " << table << " is gone from the new archive " << n;
        // Comparing inside EXPECT_TRUE keeps a failure from printing all rows of both tables.
        EXPECT_TRUE(found->second == rows) << "table " << table << " of the new archive of company " << n;
    }
}

// The closing archive of company n as it was, its stock columns included: the run left it alone.
void expectUntouched(const Context& c, int n, const ArchiveState& before) {
    // Stricter than the check in the main loop, which compares the tables alone. The snapshot
    // comes from the pristine installation, so this suits a case only if its setup left the
    // archive of company n alone and the run must skip that company.
    const ArchiveState now = readArchive(c.inst.closingArchive(n));
    EXPECT_TRUE(now == before) << "closing archive of company " << n << " changed\n"
                               << differences(before, now);
}

std::string logText(const Installation& inst) {
    std::error_code ec;
    // A log that is absent or is a link gives an empty text, so a search in it fails as an
    // ordinary expectation instead of an error while reading.
    return fs::is_regular_file(fs::symlink_status(inst.logFile(), ec)) ? test::readFile(inst.logFile()) : "";
}

// The Percorso of the system database (read when the data source is SERVER).
void setPercorso(const Installation& inst, const std::string& root) {
    // The root is passed as a bound value, so backslashes, a '*' or a NUL need no quoting in the
    // SQL text.
    exec(inst.systemDatabase(), "UPDATE system SET Percorso = ?1", {root});
}

// The returned cases hold a reference to this map, so it must outlive them and be filled with the
// keys "closing1" and "closing2" before they run; at() throws for a missing key.
std::vector<HostileCase> cases(std::map<std::string, ArchiveState>& pristine) {
    const std::string generalError = "[Tavrel] ERRORE GENERALE, contattare l'assistenza! ";
    const std::string longName(244, 'n');
    // 255 bytes is the longest name that common Linux file systems accept, so a copy that added
    // any suffix for a temporary name would fail on it. The name of 244 leaves room for 11 more
    // bytes.
    const std::string longestName(255, 'N');
    auto closing = [&pristine](int n) -> const ArchiveState& {
        return pristine.at("closing" + std::to_string(n));
    };
    return {
        // ---- one folder under two names ----
        {"the new-year folder is a link to the closing-year folder",
         [](const Installation& i, const fs::path&) {
             // The relative target resolves from the folder holding the link, here company 1's own
             // folder. Opening the new year through this name would write straight into the
             // closing data.
             fs::create_directory_symlink(std::to_string(closingYear()), i.yearFolder(1, newYear()));
             return ok();
         },
         {1},
         {"] Error 75 (", "è la stessa cartella di", "in procedure CREO_NUOVO_ANNO",
          "L'azienda: Ferramenta Rossi S.r.l. eseguita con errori",
          "L'azienda: L'Officina del Legno S.n.c. eseguita\n"},
         [closing](const Context& c) {
             expectUntouched(c, 1, closing(1));
             EXPECT_TRUE(fs::is_symlink(c.inst.yearFolder(1, newYear())));
             expectNewArchiveAsReference(c, 2);
         }},
        {"the new-year folder is a link to another company's closing-year folder",
         [](const Installation& i, const fs::path&) {
             // Resolved from company 1's folder: one level up, then into company 2. The folder
             // written to would then hold another company's closing data, so comparing with
             // company 1's own closing folder is not enough to notice it.
             fs::create_directory_symlink("../Azienda_2/" + std::to_string(closingYear()),
                                          i.yearFolder(1, newYear()));
             return ok();
         },
         {1},
         {"] Error 75 (", "in procedure CREO_NUOVO_ANNO",
          "L'azienda: Ferramenta Rossi S.r.l. eseguita con errori"},
         [closing](const Context& c) {
             expectUntouched(c, 1, closing(1));
             expectNewArchiveAsReference(c, 2);
         }},
        {"the new-year folder is a link to a folder outside the installation",
         [](const Installation& i, const fs::path& outside) {
             // Left empty, so that any file created through the link appears as a new entry when
             // the test compares the outside tree.
             fs::create_directories(outside / "elsewhere");
             fs::create_directory_symlink(outside / "elsewhere", i.yearFolder(1, newYear()));
             return ok();
         },
         {1},
         {"] Error 75 (", "è un collegamento a un'altra cartella", "in procedure CREO_NUOVO_ANNO",
          "L'azienda: Ferramenta Rossi S.r.l. eseguita con errori",
          "L'azienda: L'Officina del Legno S.n.c. eseguita\n"},
         [closing](const Context& c) {
             expectUntouched(c, 1, closing(1));
             expectNewArchiveAsReference(c, 2);
         }},
        {"the closing archive is a link to another company's archive",
         [](const Installation& i, const fs::path&) {
             // Company 2's archive answers for company 1 too.
             exec(i.closingArchive(2),
                  "INSERT INTO AZIENDE (ID_Azienda, Ragione_Sociale1) VALUES ('Azienda_1', 'Via link')");
             // The target climbs two levels, from the year folder to the one holding all
             // companies. The new-year folder lies at the same depth, so a copy of the link there
             // still leads to company 2's closing archive, and emptying the "new" archive would
             // wipe that one.
             fs::remove(i.closingArchive(1));
             fs::create_symlink("../../Azienda_2/" + std::to_string(closingYear()) + "/dati.mdb",
                                i.closingArchive(1));
             return ok();
         },
         {1},
         {"] Error 75 (Il nuovo archivio ", "in procedure INIZIALIZZAZIONE_FILE",
          "L'azienda: Via link non eseguita: lo svuotamento del nuovo archivio non è riuscito (Il nuovo "
          "archivio ",
          "L'azienda: L'Officina del Legno S.n.c. eseguita\n"},
         [](const Context& c) {
             EXPECT_TRUE(fs::is_symlink(c.inst.newArchive(1))) << "the link was copied as a link";
             // AZIENDE differs from the clean run because the setup added a row to it.
             expectNewArchiveAsReference(c, 2, {"AZIENDE"});
         }},

        // ---- files the run writes ----
        {"the log file is a link to a file outside the installation",
         [](const Installation& i, const fs::path& outside) {
             // The target already exists, written by the test before the setup, so even one
             // appended log line would change its bytes.
             fs::create_symlink(outside / "notes.txt", i.logFile());
             return ok();
         },
         {2},
         {generalError, "è un collegamento simbolico"},
         [closing](const Context& c) {
             EXPECT_FALSE(fs::exists(c.inst.newArchive(1))) << "nothing may happen without the log";
             expectUntouched(c, 1, closing(1));
             expectUntouched(c, 2, closing(2));
         }},
        {"the log file is a link to a closing archive",
         [](const Installation& i, const fs::path&) {
             // Here a log written through the link would damage the very data the run has to keep.
             fs::create_symlink(i.closingArchive(1), i.logFile());
             return ok();
         },
         {2},
         {generalError, "è un collegamento simbolico"},
         [closing](const Context& c) {
             expectUntouched(c, 1, closing(1));
             expectUntouched(c, 2, closing(2));
         }},
        {"--report names a link to a file outside the installation",
         [](const Installation& i, const fs::path& outside) {
             fs::create_symlink(outside / "notes.txt", i.dir / "report.json");
             return ok();
         },
         {1},
         {"collegamento simbolico", "APERTURA NUOVO ESERCIZIO ESEGUITA CORRETTAMENTE"},
         [](const Context& c) {
             // Still being a link shows that the report did not replace it; that it was not
             // written through either is seen from the outside tree.
             EXPECT_TRUE(fs::is_symlink(c.inst.dir / "report.json"));
             expectNewArchiveAsReference(c, 1);
         },
         {"--report", "@/report.json"},
         false,
         true},
        {"--report names a device node",
         [](const Installation& i, const fs::path&) {
             const std::string why = onlyAsRoot();
             // Major 1, minor 3 is the Linux null device: it accepts the report and discards it,
             // so the run can end with status 0.
             if (why.empty() && ::mknod((i.dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                 return std::string("mknod: ") + std::strerror(errno);
             return why;
         },
         {0},
         {"Rapporto JSON scritto in "},
         [](const Context& c) {
             // Writing a temporary file and renaming it over the target would turn the node into a
             // plain file. A special file has to be written to directly.
             EXPECT_TRUE(fs::is_character_file(fs::symlink_status(c.inst.dir / "null")))
                 << "the device was replaced";
         },
         {"--report", "@/null"}},
        {"a NUL in the installation root of the system database",
         [](const Installation& i, const fs::path&) {
             // The NUL is built by count because a "\0" inside a literal would end the text there,
             // losing the "x" behind it.
             setPercorso(i, kWindowsRoot + "Dati" + std::string(1, '\0') + "x\\");
             return ok();
         },
         {78},
         {"L'installazione non è utilizzabile: ", "caratteri di controllo", "\\x00x"},
         [closing](const Context& c) {
             EXPECT_TRUE(fs::is_empty(c.inst.logFile().parent_path())) << "no log, no report";
             expectUntouched(c, 1, closing(1));
         },
         {"--source", "SERVER"}},

        // ---- what the folder copies meet ----
        {"links in a company folder: to a folder outside, to itself, to nothing",
         [](const Installation& i, const fs::path& outside) {
             const fs::path folder = i.yearFolder(1, closingYear());
             // Three traps for a copier that follows links: this one would pull in someone else's
             // files, "loop" would descend without end, and "dangling" has no target to open.
             fs::create_directory_symlink(outside, folder / "outside");
             fs::create_directory_symlink(".", folder / "loop");
             fs::create_symlink("/nonexistent/riapertura", folder / "dangling");
             return ok();
         },
         {0},
         {"L'azienda: Ferramenta Rossi S.r.l. eseguita\n"},
         [](const Context& c) {
             // The new-year folder and the safety copy must both carry the links with their exact
             // text, not resolved or rewritten.
             for (const fs::path& folder :
                  {c.inst.yearFolder(1, newYear()),
                   safetyCopy(c.inst) / "esercizi/Azienda_1" / std::to_string(closingYear())}) {
                 EXPECT_EQ(fs::read_symlink(folder / "outside"), c.outside) << folder;
                 EXPECT_EQ(fs::read_symlink(folder / "loop"), ".") << folder;
                 EXPECT_EQ(fs::read_symlink(folder / "dangling"), "/nonexistent/riapertura") << folder;
             }
             expectNewArchiveAsReference(c, 1);
         }},
        {"a FIFO and a socket in a company folder",
         [](const Installation& i, const fs::path&) {
             const fs::path folder = i.yearFolder(1, closingYear());
             // Opening a FIFO for reading waits for a writer that does not come here, so a copier
             // that treats it as a plain file hangs.
             if (::mkfifo((folder / "pipe").c_str(), 0600) != 0)
                 return std::string("mkfifo: ") + std::strerror(errno);
             // A socket's path must be short: made in the scratch folder and moved in.
             const fs::path shortPath = i.dir.parent_path().parent_path() / "socket";
             // bind fails when the name already exists, and this path lies outside the case's own
             // folder, so a leftover has to go first.
             fs::remove(shortPath);
             if (!makeSocket(shortPath))
                 return std::string("cannot make a socket here");
             // The length limit concerns the address given to bind. The node itself can be renamed
             // into a folder with a longer path.
             fs::rename(shortPath, folder / "socket");
             return ok();
         },
         {0},
         {"L'azienda: Ferramenta Rossi S.r.l. eseguita\n"},
         [](const Context& c) {
             EXPECT_FALSE(fs::exists(fs::symlink_status(c.inst.yearFolder(1, newYear()) / "pipe")));
             EXPECT_FALSE(fs::exists(fs::symlink_status(c.inst.yearFolder(1, newYear()) / "socket")));
             // Leaving entries out is accepted only if the log says so, naming them by their
             // Windows paths.
             EXPECT_TRUE(contains(logText(c.inst), "Non copiati (dispositivi, FIFO o socket): "));
             EXPECT_TRUE(contains(logText(c.inst), "Azienda_1\\" + std::to_string(closingYear()) + "\\pipe"));
             expectNewArchiveAsReference(c, 1);
         }},
        {"a device node in a company folder",
         [](const Installation& i, const fs::path&) {
             const std::string why = onlyAsRoot();
             // Major 1, minor 5 is the Linux zero device, which yields bytes without end: copying
             // it by content would fill the disk.
             if (why.empty() && ::mknod((i.yearFolder(1, closingYear()) / "zero").c_str(), S_IFCHR | 0666,
                                        makedev(1, 5)) != 0)
                 return std::string("mknod: ") + std::strerror(errno);
             return why;
         },
         {0},
         {"L'azienda: Ferramenta Rossi S.r.l. eseguita\n"},
         [](const Context& c) {
             EXPECT_FALSE(fs::exists(fs::symlink_status(c.inst.yearFolder(1, newYear()) / "zero")));
             EXPECT_TRUE(contains(logText(c.inst), "\\zero"));
             expectNewArchiveAsReference(c, 1);
         }},
        {"file names of 244 and 255 bytes",
         [longName, longestName](const Installation& i, const fs::path&) {
             // Each file contains the length of its name, so a mix-up of the two copies would show
             // in the contents.
             test::writeFile(i.yearFolder(1, closingYear()) / longName, "244");
             test::writeFile(i.yearFolder(1, closingYear()) / longestName, "255");
             return ok();
         },
         {0},
         {"L'azienda: Ferramenta Rossi S.r.l. eseguita\n"},
         [longName, longestName](const Context& c) {
             for (const fs::path& folder :
                  {c.inst.yearFolder(1, newYear()),
                   safetyCopy(c.inst) / "esercizi/Azienda_1" / std::to_string(closingYear())}) {
                 EXPECT_EQ(test::readFile(folder / longName), "244") << folder;
                 EXPECT_EQ(test::readFile(folder / longestName), "255") << folder;
             }
             expectNewArchiveAsReference(c, 1);
         }},
        {"a dry run of an installation holding links",
         [](const Installation& i, const fs::path&) {
             fs::create_symlink("dati.mdb", i.yearFolder(1, closingYear()) / "alias.mdb");
             // An absolute target keeps pointing at the real installation even from within the
             // rehearsal's copy, so following it there would touch the data a dry run must leave
             // alone.
             fs::create_directory_symlink(i.yearFolder(2, closingYear()),
                                          i.yearFolder(2, closingYear()).parent_path() / "absolute");
             return ok();
         },
         {0},
         {"Prova: installazione copiata in ", "l'installazione non è stata modificata"},
         [closing](const Context& c) {
             EXPECT_FALSE(fs::exists(c.inst.logFile()));
             EXPECT_FALSE(fs::exists(c.inst.yearFolder(1, newYear())));
             EXPECT_FALSE(fs::exists(safetyCopy(c.inst)));
             expectUntouched(c, 1, closing(1));
             expectUntouched(c, 2, closing(2));
             // Only the rehearsal's reports and log stay in its scratch folder.
             const std::string out = c.result.out;
             const size_t at = out.find("Prova: installazione copiata in ");
             // Without this stop, npos plus the 32 characters of the marker would wrap round to
             // 31, and the path cut from there would be passed to remove_all below.
             ASSERT_NE(at, std::string::npos);
             const size_t start = at + std::string("Prova: installazione copiata in ").size();
             const fs::path scratch = out.substr(start, out.find('\n', start) - start);
             // is_regular_file on an entry follows links, so the second test is needed to rule out
             // a link to a file.
             for (const auto& e : fs::directory_iterator(scratch))
                 EXPECT_TRUE(e.is_regular_file() && !e.is_symlink()) << e.path();
             fs::remove_all(scratch);
         },
         {"--dry-run"}},
        {"the installation root has a '*' in a folder name",
         [](const Installation& i, const fs::path&) {
             // '*' is an ordinary character in a Linux file name but a wildcard on Windows, so the
             // folder can be made here although the run has to refuse it as a root.
             const fs::path copy = i.driveC() / "inst*1";
             fs::copy(i.makerData().parent_path(), copy, fs::copy_options::recursive);
             setPercorso(i, "C:\\inst*1\\");
             return ok();
         },
         {1},
         {"Nessuna azienda elaborata: 2 archivi trovati non sono riconosciuti come attivi", "contiene '*'"},
         [](const Context& c) {
             const fs::path copy = c.inst.driveC() / "inst*1/Dati/esercizi/Azienda_1";
             EXPECT_FALSE(fs::exists(copy / std::to_string(newYear())));
             EXPECT_FALSE(contains(c.result.out, "CONCLUSA CON SUCCESSO"));
         },
         {"--source", "SERVER"}},
        {"a copy error names the Windows path",
         [](const Installation& i, const fs::path&) {
             // Creates a folder under the very name of the new archive, so that the copy of
             // dati.mdb has nowhere to go.
             fs::create_directories(i.newArchive(1));
             return ok();
         },
         {1},
         {"\\Azienda_1\\" + std::to_string(newYear()) +
          "\\dati.mdb: esiste una cartella con quel nome) in procedure CREO_NUOVO_ANNO"},
         [](const Context& c) {
             for (const std::string& line : lines(c.result.out)) {
                 // Just the error lines are checked; other output may name the real path of the
                 // installation.
                 if (contains(line, "] Error ")) {
                     EXPECT_FALSE(contains(line, c.inst.dir.string())) << line;
                 }
             }
         }},

        // ---- what the archives hold ----
        {"triggers in a closing archive (on ANAG_ART and on CONTATORI)",
         [](const Installation& i, const fs::path&) {
             // Had these triggers fired, the result would differ from the clean run: wipe would
             // empty MOV_CONT, and shift would push the counter to 999. The WHERE keeps shift from
             // feeding itself: an update to 12 sets 999, and at 999 the condition no longer holds.
             exec(i.closingArchive(2),
                  "CREATE TRIGGER wipe AFTER UPDATE ON ANAG_ART BEGIN DELETE FROM MOV_CONT; END;"
                  "CREATE TRIGGER shift AFTER UPDATE ON CONTATORI BEGIN "
                  "UPDATE CONTATORI SET Progr_Mov_Cont = 999 WHERE NEW.Progr_Mov_Cont < 999; END;");
             return ok();
         },
         {0},
         {"definisce trigger (wipe (ANAG_ART), shift (CONTATORI)); la riapertura non li esegue"},
         [](const Context& c) {
             expectNewArchiveAsReference(c, 2);
             EXPECT_TRUE(contains(logText(c.inst), "definisce trigger"));
         }},
        {"terminal control characters in a company name and an article description",
         [](const Installation& i, const fs::path&) {
             // ESC [2J clears a terminal, ESC ]0; up to BEL sets its title, and the carriage
             // return lets the rest overwrite the line as if the program had printed it. The last
             // two bytes are U+009B in UTF-8, which some terminals take for ESC [.
             exec(i.closingArchive(1),
                  "UPDATE AZIENDE SET Ragione_Sociale1 = ?1 WHERE ID_Azienda = 'Azienda_1'",
                  {"Rossi\x1b[2J\x1b]0;titolo\x07\r[Tavrel 2005] APERTURA FALSA\xc2\x9b"});
             exec(i.closingArchive(1), "UPDATE ANAG_ART SET DescrArt = ?1", {"vite\x1b[31m rossa\r"});
             return ok();
         },
         {0},
         {"Rossi\\x1B[2J\\x1B]0;titolo\\x07\\x0D[Tavrel 2005] APERTURA FALSA\\u009B eseguita",
          "vite\\x1B[31m rossa\\x0D"},
         [](const Context& c) {
             for (const std::string& line : lines(c.result.out))
                 EXPECT_NE(line.rfind("[Tavrel 2005] APERTURA FALSA", 0), 0u) << "a forged line";
             expectNewArchiveAsReference(c, 1, {"AZIENDE", "ANAG_ART", "MOV_MAG"});
         },
         {"--dettagli"}}, // the articles' lines, with their descriptions, on the console too

        // ---- the console and its settings ----
        {"standard output that nobody reads",
         [](const Installation&, const fs::path&) { return ok(); },
         {0},
         {},
         [](const Context& c) {
             // With no reader on stdout, the console proves nothing, so the log, the report and
             // the archives have to show that the run got to its end.
             EXPECT_TRUE(contains(logText(c.inst), "\"riapertura archivi conclusa con successo!\"\r\n"));
             int reports = 0;
             for (const fs::path& f : filesTheRunWrote(c.inst))
                 reports += f.extension() == ".json" ? 1 : 0;
             EXPECT_EQ(reports, 1);
             expectNewArchiveAsReference(c, 1);
             expectNewArchiveAsReference(c, 2);
         },
         {},
         true},
        {"settings that are a FIFO",
         [](const Installation& i, const fs::path&) {
             // mkfifo fails on an existing name, so the regular settings file is removed first.
             fs::remove(i.settingsFile());
             return ::mkfifo(i.settingsFile().c_str(), 0600) == 0 ? ok() : std::string("mkfifo failed");
         },
         {78},
         {"non è un file regolare"},
         [closing](const Context& c) {
             expectUntouched(c, 1, closing(1));
         }},
        {"settings that are a link to /dev/zero",
         [](const Installation& i, const fs::path&) {
             fs::remove(i.settingsFile());
             // A size check alone would not catch this target: it reports size 0 yet can be read
             // without end.
             fs::create_symlink("/dev/zero", i.settingsFile());
             return ok();
         },
         {78},
         {"non è un file regolare"},
         [closing](const Context& c) {
             expectUntouched(c, 1, closing(1));
         }},
        {"settings of 2 MB",
         [](const Installation& i, const fs::path&) {
             // The valid settings stay in front, so the size is the sole reason to refuse: 2 << 20
             // adds 2097152 bytes to a file limited to 1048576.
             test::writeFile(i.settingsFile(), test::readFile(i.settingsFile()) + std::string(2 << 20, ';'));
             return ok();
         },
         {78},
         {"supera i 1048576 byte"},
         [closing](const Context& c) {
             expectUntouched(c, 1, closing(1));
         }},
    };
}

TEST(HostileFiles, EveryCaseKeepsTheClosingDataAndTheInstallationsBounds) {
    ScratchDir tmp;
    const archive::SampleOptions options = smallSample(kCompanies, 6, 60, 6, 3);
    // Built once and then just cloned and read. No run works on it, so each case starts from the
    // same data.
    const Installation pristine = makeInstallation(tmp / "pristine", options);
    const Installation reference = cloneInstallation(pristine, tmp / "reference");
    const ChildResult clean = runYearOpening(reference, {}, tmp / "reference-output");
    // Every comparison with the reference rests on this run, so the test stops here if it did not
    // succeed.
    ASSERT_EQ(clean.status, 0) << describe(clean);

    std::map<std::string, ArchiveState> states;
    for (int n = 1; n <= kCompanies; ++n)
        states["closing" + std::to_string(n)] = readArchive(pristine.closingArchive(n));

    std::vector<std::string> outcomes;
    int caseNumber = 0;
    for (const HostileCase& c : cases(states)) {
        SCOPED_TRACE(c.name);
        const fs::path caseDir = tmp / ("case-" + std::to_string(++caseNumber));
        const Installation inst = cloneInstallation(pristine, caseDir / "installation");
        const fs::path outside = caseDir / "outside";
        // Bait for the cases that link to notes.txt. It has to exist before the outside tree is
        // recorded below.
        test::writeFile(outside / "notes.txt", "a file of someone else");
        const std::string passedOver = c.setup(inst, outside);
        // A case that cannot be made on this machine is listed with its reason and does not fail
        // the test.
        if (!passedOver.empty()) {
            outcomes.push_back(c.name + ": passed over (" + passedOver + ")");
            continue;
        }
        // Taken after the setup, so a difference found later is the run's doing. An archive that
        // the setup replaced by a link is read through that link both times.
        std::map<int, ArchiveState> before;
        for (int n = 1; n <= kCompanies; ++n)
            before[n] = readArchive(inst.closingArchive(n));
        const auto outsideBefore = treeOf(outside);

        ChildOptions run;
        // Bounds a run that blocks on a FIFO or on output nobody reads.
        run.timeout = std::chrono::seconds(40);
        run.stdoutUnread = c.stdoutUnread;
        // Keeps the temporary files of the run within the case's folder.
        run.env = {{"TMPDIR", caseDir.string()}};
        std::vector<std::string> args;
        // "@/null" becomes inst.dir / "null". Both characters must go: with the slash left in,
        // "/null" would be absolute and replace the installation folder in the join.
        for (const std::string& a : c.args)
            args.push_back(a.rfind("@/", 0) == 0 ? (inst.dir / a.substr(2)).string() : a);
        const ChildResult r = runYearOpening(inst, run, caseDir / "output", args);

        // Leaves the whole test, so the remaining cases do not run after a child that failed to
        // exit normally.
        ASSERT_TRUE(r.exited()) << describe(r);
        EXPECT_TRUE(c.statuses.count(r.status)) << describe(r);
        for (const std::string& text : c.says)
            EXPECT_TRUE(contains(r.out + r.err, text)) << "the output lacks \"" << text << "\"\n"
                                                       << describe(r);
        // A failing run must not announce success. The exception is a case where every step worked
        // and just the report could not be written.
        if (r.status != 0 && !c.runSucceeds) {
            EXPECT_FALSE(contains(r.out, "CONCLUSA CON SUCCESSO")) << describe(r);
        }
        // Data never drives the terminal.
        EXPECT_EQ(r.out.find_first_of("\x1b\r"), std::string::npos) << describe(r);
        // No closing data lost: every table of every closing archive as before (the stock
        // columns are the rebuild's to change).
        for (int n = 1; n <= kCompanies; ++n) {
            const ArchiveState after = readArchive(inst.closingArchive(n));
            EXPECT_EQ(after.integrity, "|t:ok") << "company " << n;
            EXPECT_TRUE(after.tables == before[n].tables) << "closing archive of company " << n << "\n"
                                                          << differences(before[n], after);
        }
        EXPECT_EQ(treeOf(outside), outsideBefore) << "the run wrote outside the installation";
        c.leaves({inst, reference, outside, r});

        printCase(c.name, r);
        outcomes.push_back(c.name + ": exit " + std::to_string(r.status));
        // HasFailure covers the whole test so far, so after a first failure the folders of later
        // cases are kept too.
        if (!::testing::Test::HasFailure())
            fs::remove_all(caseDir);
    }
    std::cout << "[ hostile files ]\n";
    for (const std::string& line : outcomes)
        std::cout << "  " << line << "\n";
}

// Company data reached through a link that leads outside the data folder: the run, dry or not,
// leaves that company alone, so nothing outside the installation changes, and a restore after a
// run puts back the data folder (the link with it) and never reports a change it did not undo.
TEST(HostileFiles, DataReachedThroughALinkLeadingOutsideAreNeverWritten) {
    ScratchDir tmp;
    const Installation pristine = makeInstallation(tmp / "pristine", smallSample(kCompanies, 6, 60, 6, 3));
    const std::string closing = std::to_string(closingYear());
    struct Place {
        std::string name;
        std::string rel; // under the data folder
        // True when the link sits above the folders of both companies, which leaves the run no
        // company to open.
        bool bothCompanies;
    };
    const std::vector<Place> places = {
        {"company folder", "esercizi/Azienda_1", false},
        {"esercizi", "esercizi", true},
        {"closing-year folder", "esercizi/Azienda_1/" + closing, false},
        {"closing archive", "esercizi/Azienda_1/" + closing + "/dati.mdb", false},
    };
    int caseNumber = 0;
    for (const Place& place : places) {
        // Each place is tried twice, each time on a fresh clone, because the real run changes
        // company 2.
        for (const bool dryRun : {true, false}) {
            SCOPED_TRACE(place.name + (dryRun ? ", dry run" : ", run then restore"));
            const fs::path caseDir = tmp / ("link-" + std::to_string(++caseNumber));
            const Installation inst = cloneInstallation(pristine, caseDir / "installation");
            const fs::path outside = caseDir / "outside";
            fs::create_directories(outside);
            // The real data moves outside and a link takes its place, so everything can still be
            // read under the old path but writing there would land outside.
            fs::rename(inst.makerData() / place.rel, outside / "moved");
            fs::create_symlink(outside / "moved", inst.makerData() / place.rel);
            const auto outsideBefore = treeOf(outside);
            // The link is recorded by its target and not entered, so this covers what is left in
            // the data folder, while outsideBefore covers the data behind the link.
            const auto dataBefore = treeOf(inst.makerData());

            ChildOptions options;
            options.env = {{"TMPDIR", caseDir.string()}};
            const ChildResult r =
                runYearOpening(inst, options, caseDir / "run",
                               dryRun ? std::vector<std::string>{"--dry-run"} : std::vector<std::string>{});
            EXPECT_EQ(r.status, 1) << describe(r);
            EXPECT_TRUE(contains(r.out, "è un collegamento a ")) << describe(r);
            // With both companies left alone there is nothing to open: no copy is made either.
            EXPECT_TRUE(contains(r.out, place.bothCompanies ? "Nessuna azienda da aprire (con errori)"
                                                            : "RIAPERTURA ARCHIVI CONCLUSA CON ERRORI"))
                << describe(r);
            // Company 2 must be opened exactly when it does not lie behind the link, so one
            // comparison checks both directions.
            EXPECT_EQ(contains(r.out, "L'azienda: L'Officina del Legno S.n.c. eseguita\n"),
                      !place.bothCompanies)
                << describe(r);
            EXPECT_EQ(treeOf(outside), outsideBefore) << "the run wrote outside the installation";
            EXPECT_FALSE(fs::exists(inst.yearFolder(1, newYear())));
            if (dryRun) {
                // Holds for the dry run alone: a real run may open company 2 and so change the
                // data folder.
                EXPECT_EQ(treeOf(inst.makerData()), dataBefore) << "the dry run changed the installation";
                continue;
            }
            if (place.bothCompanies) {
                EXPECT_FALSE(fs::exists(inst.makerData().parent_path() /
                                        ("Copia_dati_0503" + std::to_string(newYear()))));
                // With no safety copy made there is nothing to restore.
                continue;
            }
            std::vector<std::string> argv = {RIAPERTURA_CLI_PATH, "restore", "--yes"};
            ChildOptions restoring;
            restoring.env = {{"RIAPERTURA_CONFIG", inst.settingsFile().string()}};
            const ChildResult back = runChild(argv, restoring, caseDir / "restore");
            EXPECT_EQ(back.status, 0) << describe(back);
            EXPECT_EQ(treeOf(outside), outsideBefore) << "the restore wrote outside the installation";
            // A restore that copied the data instead of the link would leave a real folder or file
            // here.
            EXPECT_TRUE(fs::is_symlink(inst.makerData() / place.rel)) << "the link was not put back";
            EXPECT_FALSE(fs::exists(inst.yearFolder(2, newYear()))) << "company 2's opening was not undone";
            if (!::testing::Test::HasFailure())
                fs::remove_all(caseDir);
        }
    }

    // A closing archive with a second name outside (a hard link): the run would change it in place.
    SCOPED_TRACE("closing archive with a second name");
    const Installation inst = cloneInstallation(pristine, tmp / "hard-link");
    fs::create_directories(tmp / "hard-link-outside");
    // Both names belong to the same file, so there is no link to see in the path; the file's link
    // count is what gives it away. A change made in place through one name shows at once under the
    // other.
    fs::create_hard_link(inst.closingArchive(1), tmp / "hard-link-outside/dati.mdb");
    const auto outsideBefore = treeOf(tmp / "hard-link-outside");
    const ChildResult r = runYearOpening(inst, {}, tmp / "hard-link-run");
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_TRUE(contains(r.out, "ha anche un altro nome (un collegamento fisico)")) << describe(r);
    EXPECT_EQ(treeOf(tmp / "hard-link-outside"), outsideBefore) << "the run wrote through the second name";
}

} // namespace
} // namespace rp::faults
