// Undoing a year opening: `riapertura-cli restore` on sample installations after a run,
// the refusals that leave the data folder as it is, and restores killed or failing
// half-way (storage shim) that a second restore finishes.
#include "platform/installation_lock.h"
#include "platform/log_file.h"
#include "restore/safety_copies.h"
#include "support/fault_harness.h"
#include "support/scoped_settings.h"

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>

namespace rp::faults {
namespace {

const std::string kCopyName = "Copia_dati_0503" + std::to_string(newYear());

fs::path installationRoot(const Installation& inst) {
    return inst.makerData().parent_path();
}

fs::path safetyCopy(const Installation& inst) {
    return installationRoot(inst) / kCopyName;
}

// The folders beside the data folder whose names start with `prefix`.
std::vector<fs::path> besideData(const Installation& inst, const std::string& prefix) {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(installationRoot(inst)))
        if (e.path().filename().string().rfind(prefix, 0) == 0)
            found.push_back(e.path());
    return found;
}

// Every entry under a folder with its bytes (files), its target (links) or nothing (folders).
// The log folder apart, when asked: runs and restores write there.
std::map<std::string, std::string> contentsOf(const fs::path& folder, bool withLogFolder = true) {
    std::map<std::string, std::string> contents;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string rel = it->path().lexically_relative(folder).string();
        if (!withLogFolder && (rel == "tmp" || rel.rfind("tmp/", 0) == 0))
            continue;
        if (it->is_symlink())
            contents[rel] = "link " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file())
            contents[rel] = test::readFile(it->path());
        else
            contents[rel] = "folder";
    }
    return contents;
}

// The company archives of a data folder, table by table.
std::map<std::string, ArchiveState> archivesOf(const fs::path& dataFolder, const QStringList& skip = {}) {
    std::map<std::string, ArchiveState> states;
    for (const auto& e : fs::recursive_directory_iterator(dataFolder))
        if (e.path().filename() == "dati.mdb")
            states[e.path().lexically_relative(dataFolder).string()] = readArchive(e.path(), skip);
    return states;
}

void expectSameArchives(const std::map<std::string, ArchiveState>& expected,
                        const std::map<std::string, ArchiveState>& actual, const std::string& where) {
    for (const auto& [file, state] : expected) {
        const auto it = actual.find(file);
        if (it == actual.end())
            ADD_FAILURE() << where << ": " << file << " is missing";
        else
            EXPECT_TRUE(it->second == state) << where << ": " << file << "\n"
                                             << differences(state, it->second);
    }
    for (const auto& [file, state] : actual)
        EXPECT_TRUE(expected.count(file)) << where << ": " << file << " should not be there";
}

// The renames a restore made, from the shim's trace: those of the copy into the staging folder, and
// the others (the checked copy put in place, the previous data's name), each with where it went.
struct TracedRenames {
    std::vector<long> copy;
    std::vector<std::pair<long, fs::path>> others;
};

TracedRenames renamesIn(const fs::path& trace) {
    TracedRenames r;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
        if (!contains(line, " rename "))
            continue;
        if (contains(line, "/dati_ripristino_in_corso/"))
            r.copy.push_back(std::stol(line));
        else
            r.others.emplace_back(std::stol(line), fs::path(line.substr(line.find('/'))));
    }
    return r;
}

ChildOptions shimmed(std::vector<std::pair<std::string, std::string>> env) {
    ChildOptions options;
    options.env = std::move(env);
    options.withShim = true;
    return options;
}

ChildResult restore(const Installation& inst, const fs::path& outputDir, std::vector<std::string> args,
                    ChildOptions options = {}) {
    options.env.emplace_back("RIAPERTURA_CONFIG", inst.settingsFile().string());
    std::vector<std::string> argv = {RIAPERTURA_CLI_PATH, "restore"};
    argv.insert(argv.end(), args.begin(), args.end());
    const ChildResult r = runChild(argv, options, outputDir);
    expectNoSecret(r.out + r.err, "the restore's output");
    return r;
}

// Two companies; company 2 already has a new-year folder, with a note of its own, before the run.
class Restore : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = makeInstallation(tmp_ / "base", smallSample(2, 8, 60, 8, 4));
        fs::copy(base_.yearFolder(2, closingYear()), base_.yearFolder(2, newYear()),
                 fs::copy_options::recursive);
        test::writeFile(base_.yearFolder(2, newYear()) / "appunti.txt", "written before the run");
    }

    // A fresh copy of the installation, and what its data folder held before a run.
    Installation afterRun(const std::string& name) {
        Installation inst = cloneInstallation(base_, tmp_ / name);
        before_ = contentsOf(inst.makerData(), false);
        beforeArchives_ = archivesOf(inst.makerData());
        const ChildResult run = runYearOpening(inst, {}, tmp_ / (name + "-run"));
        EXPECT_EQ(run.status, 0) << describe(run);
        return inst;
    }

    ScratchDir tmp_;
    Installation base_;
    std::map<std::string, std::string> before_;
    std::map<std::string, ArchiveState> beforeArchives_;
};

TEST_F(Restore, AfterARunPutsBackTheDataFolderKeepsTheRunsAndASecondRunEndsTheSame) {
    const Installation inst = afterRun("installation");
    const auto afterFirstRun = contentsOf(inst.makerData());
    const auto firstRunArchives = archivesOf(inst.makerData(), kStampColumns);

    const ChildResult list = restore(inst, tmp_ / "list", {"--list"});
    ASSERT_EQ(list.status, 0) << describe(list);
    std::cout << list.out;
    EXPECT_TRUE(contains(list.out, kCopyName)) << list.out;
    EXPECT_TRUE(contains(list.out, "Azienda_1: " + std::to_string(closingYear()) + "\n")) << list.out;
    EXPECT_TRUE(
        contains(list.out, "Azienda_2: " + std::to_string(closingYear()) + ", " + std::to_string(newYear())))
        << list.out;
    EXPECT_EQ(contentsOf(inst.makerData()), afterFirstRun) << "--list changed the data folder";

    const ChildResult r = restore(inst, tmp_ / "restore", {"--yes"});
    ASSERT_EQ(r.status, 0) << describe(r);
    std::cout << r.out;
    EXPECT_TRUE(contains(r.out, "Ripristino eseguito dalla copia di sicurezza " + kCopyName)) << r.out;

    // Every archive as before the run: the run's new year gone, the one that was there back.
    expectSameArchives(beforeArchives_, archivesOf(inst.makerData()), "after the restore");
    EXPECT_EQ(contentsOf(inst.makerData(), false), before_);
    EXPECT_FALSE(fs::exists(inst.yearFolder(1, newYear())));
    EXPECT_EQ(test::readFile(inst.yearFolder(2, newYear()) / "appunti.txt"), "written before the run");

    // The run's data kept beside, the copy still there, no scratch folder left, the log told.
    const std::vector<fs::path> kept = besideData(inst, "dati_prima_del_ripristino_");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(contentsOf(kept.front()), afterFirstRun);
    EXPECT_TRUE(contains(r.out, kept.front().filename().string())) << r.out;
    EXPECT_TRUE(fs::is_directory(safetyCopy(inst)));
    EXPECT_TRUE(besideData(inst, "dati_ripristino").empty());
    EXPECT_TRUE(
        contains(test::readFile(inst.logFile()), "\"ripristino della copia di sicurezza " + kCopyName))
        << test::readFile(inst.logFile());

    const ChildResult again = runYearOpening(inst, {}, tmp_ / "second-run");
    ASSERT_EQ(again.status, 0) << describe(again);
    expectSameArchives(firstRunArchives, archivesOf(inst.makerData(), kStampColumns), "after a second run");
}

// Each refusal leaves the data folder, and the folders beside it, as they were.
TEST_F(Restore, RefusalsLeaveTheDataFolderAsItWas) {
    struct Case {
        std::string name;
        std::function<void(const Installation&)> prepare;
        int status;
        std::string message;
    };
    std::unique_ptr<LogFile> heldLog;
    const std::vector<Case> cases = {
        {"no copy", [](const Installation& inst) { fs::remove_all(safetyCopy(inst)); }, 2,
         "Nessuna copia di sicurezza"},
        {"a copy with a damaged archive",
         [](const Installation& inst) {
             const fs::path archive =
                 safetyCopy(inst) / "esercizi/Azienda_2" / std::to_string(closingYear()) / "dati.mdb";
             std::fstream f(archive, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(4096); // pages 2 to 4: no longer pages of a table
             f << std::string(3 * 4096, '\x5a');
         },
         2, "Azienda_2\\" + std::to_string(closingYear()) + "\\dati.mdb"},
        {"a copy whose archive passes the integrity check but lacks a table the run reads",
         [](const Installation& inst) {
             RawDb(safetyCopy(inst) / "esercizi/Azienda_1" / std::to_string(closingYear()) / "dati.mdb")
                 .exec("DROP TABLE MOV_CONT");
         },
         2, "Azienda_1\\" + std::to_string(closingYear()) + "\\dati.mdb non ha la tabella MOV_CONT"},
        {"a run holding the log",
         [&](const Installation& inst) {
             Settings s;
             s.drives.insert(u'C', QString::fromStdString(inst.driveC().string()));
             const test::ScopedSettings mapped(s);
             heldLog = std::make_unique<LogFile>();
             heldLog->open(
                 QStringLiteral("C:\\Program files\\Tavrel Soluzioni Drunesa\\dati\\tmp\\log_Riapertura_") +
                 newYearText() + QStringLiteral(".txt"));
         },
         2, "tenuto da un'altra riapertura"},
        {"answered no", [](const Installation&) {}, 3, "Ripristino annullato"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Installation inst = afterRun(c.name);
        c.prepare(inst);
        const auto dataBefore = contentsOf(inst.makerData());
        const auto rootBefore = contentsOf(installationRoot(inst), false).size();

        const std::vector<std::string> args =
            c.name == "answered no" ? std::vector<std::string>{} : std::vector<std::string>{"--yes"};
        const ChildResult r = restore(inst, tmp_ / (c.name + "-restore"), args);
        heldLog.reset();
        std::cout << "[ case ] " << c.name << ": exit " << r.status << "\n" << r.err;
        EXPECT_EQ(r.status, c.status) << describe(r);
        EXPECT_TRUE(contains(r.out + r.err, c.message)) << describe(r);
        EXPECT_EQ(contentsOf(inst.makerData()), dataBefore);
        EXPECT_EQ(contentsOf(installationRoot(inst), false).size(), rootBefore);
        EXPECT_TRUE(besideData(inst, "dati_").empty());
    }
}

// A restore killed while it copies, or whose last rename fails, leaves the data folder as the
// run left it; a second restore finishes the job.
TEST_F(Restore, KilledOrFailingHalfWayASecondRestoreFinishes) {
    const Installation counted = afterRun("counted");
    const fs::path trace = tmp_ / "trace.txt";
    const ChildResult count =
        restore(counted, tmp_ / "count", {"--yes"}, shimmed({{"RP_FAULT_TRACE", trace.string()}}));
    ASSERT_EQ(count.status, 0) << describe(count);
    // Renames of the copy into the scratch folder, and the one that puts it in place.
    const TracedRenames traced = renamesIn(trace);
    const std::vector<long>& copyRenames = traced.copy;
    long intoPlace = 0;
    for (const auto& [at, to] : traced.others)
        if (to.filename() == "Dati")
            intoPlace = at;
    ASSERT_GE(copyRenames.size(), 3u);
    ASSERT_GT(intoPlace, 0);

    struct Case {
        std::string name;
        std::string mode;
        long at;
        int status;
    };
    const std::vector<Case> cases = {
        {"killed during the copy back", "kill", copyRenames[copyRenames.size() / 2], -1},
        {"the rename into place fails", "fail", intoPlace, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Installation inst = afterRun(c.name);
        const auto afterRunContents = contentsOf(inst.makerData());

        const ChildResult first =
            restore(inst, tmp_ / (c.name + "-first"), {"--yes"},
                    shimmed({{"RP_FAULT_MODE", c.mode}, {"RP_FAULT_AT", std::to_string(c.at)}}));
        std::cout << "[ case ] " << c.name << ": "
                  << (first.signal ? "killed" : "exit " + std::to_string(first.status)) << "\n"
                  << first.err;
        if (c.status < 0)
            EXPECT_EQ(first.signal, SIGKILL) << describe(first);
        else
            EXPECT_EQ(first.status, c.status) << describe(first);
        EXPECT_EQ(contentsOf(inst.makerData()), afterRunContents);
        EXPECT_TRUE(besideData(inst, "dati_prima_del_ripristino_").empty());

        const ChildResult second = restore(inst, tmp_ / (c.name + "-second"), {"--yes"});
        ASSERT_EQ(second.status, 0) << describe(second);
        expectSameArchives(beforeArchives_, archivesOf(inst.makerData()), "after the second restore");
        EXPECT_EQ(contentsOf(inst.makerData(), false), before_);
        EXPECT_TRUE(besideData(inst, "dati_ripristino").empty());
        ASSERT_EQ(besideData(inst, "dati_prima_del_ripristino_").size(), 1u);
        EXPECT_EQ(contentsOf(besideData(inst, "dati_prima_del_ripristino_").front()), afterRunContents);
    }
}

// Run and restore share one lock beside the data folder, which holds when there is no log file to
// hold: under it another restore or a run is refused and changes nothing; once it is let go the
// restore goes through.
TEST_F(Restore, TheInstallationLockKeepsRestoresAndRunsOutWithoutALogFile) {
    const Installation inst = afterRun("installation");
    fs::remove(inst.logFile());
    const auto dataBefore = contentsOf(inst.makerData());
    {
        Settings s;
        s.drives.insert(u'C', QString::fromStdString(inst.driveC().string()));
        const test::ScopedSettings mapped(s);
        const InstallationLock held(QStringLiteral("C:\\Program files\\Tavrel Soluzioni Drunesa\\"));
        for (const std::string command : {"restore", "run"}) {
            SCOPED_TRACE(command);
            const ChildResult r = command == "restore" ? restore(inst, tmp_ / "restore-held", {"--yes"})
                                                       : runYearOpening(inst, {}, tmp_ / "run-held");
            EXPECT_EQ(r.status, 2) << describe(r);
            EXPECT_TRUE(
                contains(r.out + r.err, "Una riapertura o un ripristino è in corso sull'installazione"))
                << describe(r);
            EXPECT_EQ(contentsOf(inst.makerData()), dataBefore);
            EXPECT_TRUE(besideData(inst, "dati_").empty());
        }
    }
    const ChildResult r = restore(inst, tmp_ / "restore", {"--yes"});
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(contentsOf(inst.makerData(), false), before_);
}

// A restore killed at the swap of the checked copy and the data folder: the next start (a run
// here) finds what it left, says so and puts it right, so the data folder is never missing and the
// previous data are never taken for a copy. Where the file system cannot swap, the data folder set
// aside is put back.
TEST_F(Restore, KilledAtTheSwapTheNextStartPutsTheDataFolderRight) {
    struct Case {
        std::string name;
        bool canSwap;
        std::string killAtRenameTo; // where the fatal rename goes: a folder's name, or its start
        std::string says;
        bool restored; // the data folder holds the copy afterwards (else the data after the run)
    };
    const std::vector<Case> cases = {
        {"killed after the swap, before the previous data get their name", true, "dati_prima_del_ripristino_",
         "Un ripristino interrotto aveva lasciato i dati precedenti in ", true},
        {"no swap: killed between the two renames", false, "Dati",
         "La cartella dati mancava (ripristino interrotto tra i due cambi di nome)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, std::string>> env;
        if (!c.canSwap)
            env.emplace_back("RP_FAULT_NO_EXCHANGE", "1");
        const Installation counted = afterRun(c.name + "-counted");
        const fs::path trace = tmp_ / (c.name + "-trace.txt");
        auto counting = env;
        counting.emplace_back("RP_FAULT_TRACE", trace.string());
        ASSERT_EQ(restore(counted, tmp_ / (c.name + "-count"), {"--yes"}, shimmed(counting)).status, 0);
        long at = 0;
        for (const auto& [event, to] : renamesIn(trace).others)
            if (at == 0 && contains(to.filename().string(), c.killAtRenameTo))
                at = event;
        ASSERT_GT(at, 0);

        const Installation inst = afterRun(c.name);
        const auto afterRunContents = contentsOf(inst.makerData());
        const auto afterRunData = contentsOf(inst.makerData(), false);
        auto killing = env;
        killing.emplace_back("RP_FAULT_MODE", "kill");
        killing.emplace_back("RP_FAULT_AT", std::to_string(at));
        const ChildResult killed = restore(inst, tmp_ / (c.name + "-killed"), {"--yes"}, shimmed(killing));
        EXPECT_EQ(killed.signal, SIGKILL) << describe(killed);
        EXPECT_EQ(fs::exists(inst.makerData()), c.canSwap);

        const ChildResult next = runYearOpening(inst, {}, tmp_ / (c.name + "-next"));
        EXPECT_TRUE(contains(next.out, c.says)) << describe(next);
        // The data before the run (opened again) or after it (open already, by this program: no error).
        EXPECT_EQ(next.status, 0) << describe(next);
        EXPECT_TRUE(contains(next.out, c.restored ? "RIAPERTURA ARCHIVI CONCLUSA CON SUCCESSO!"
                                                  : "Nessuna azienda da aprire"))
            << describe(next);
        EXPECT_TRUE(besideData(inst, "dati_ripristino").empty());
        if (c.restored) {
            ASSERT_EQ(besideData(inst, "dati_prima_del_ripristino_").size(), 1u);
            EXPECT_EQ(contentsOf(besideData(inst, "dati_prima_del_ripristino_").front()), afterRunContents);
        } else {
            EXPECT_TRUE(besideData(inst, "dati_prima_del_ripristino_").empty());
            // Put back under the data folder's own spelling.
            EXPECT_EQ(contentsOf(installationRoot(inst) / "Dati", false), afterRunData);
        }
    }
}

// A rename that fails at any point of a restore (the copy into the staging folder, the swap, the
// previous data's own name; the two renames where the file system cannot swap): the restore says so
// with a status that is not 0, and neither it nor the next restore removes the data it replaced. The
// data folder keeps its spelling.
TEST_F(Restore, ARenameThatFailsAnywhereLosesNoData) {
    for (const bool canSwap : {true, false}) {
        SCOPED_TRACE(canSwap ? "swap" : "two renames");
        std::vector<std::pair<std::string, std::string>> env;
        if (!canSwap)
            env.emplace_back("RP_FAULT_NO_EXCHANGE", "1");
        const std::string variant = canSwap ? "swap" : "renames";
        const Installation counted = afterRun(variant + "-counted");
        const fs::path trace = tmp_ / (variant + "-trace.txt");
        auto counting = env;
        counting.emplace_back("RP_FAULT_TRACE", trace.string());
        ASSERT_EQ(restore(counted, tmp_ / (variant + "-count"), {"--yes"}, shimmed(counting)).status, 0);
        // The first and the last rename of the copy into the staging folder, and every rename after it.
        const TracedRenames traced = renamesIn(trace);
        ASSERT_GE(traced.copy.size(), 2u);
        ASSERT_GE(traced.others.size(), 2u);
        std::vector<long> renames = {traced.copy.front(), traced.copy.back()};
        for (const auto& [at, to] : traced.others)
            renames.push_back(at);

        for (const long k : renames) {
            SCOPED_TRACE("rename event " + std::to_string(k));
            const std::string name = variant + "-" + std::to_string(k);
            const Installation inst = afterRun(name);
            const auto afterRunData = contentsOf(inst.makerData(), false);
            auto failing = env;
            failing.emplace_back("RP_FAULT_MODE", "fail");
            failing.emplace_back("RP_FAULT_AT", std::to_string(k));
            failing.emplace_back("RP_FAULT_ERROR", "ioerr");
            const ChildResult first = restore(inst, tmp_ / (name + "-first"), {"--yes"}, shimmed(failing));
            EXPECT_EQ(first.status, 2) << describe(first);
            // Where the previous data are, when they are no longer the data folder, is said.
            const bool dataMoved = contentsOf(inst.makerData(), false) != afterRunData;
            if (dataMoved) {
                EXPECT_TRUE(contains(first.err + first.out, "dati_ripristino_in_corso") ||
                            contains(first.err + first.out, "dati_prima_del_ripristino_"))
                    << describe(first);
            }

            const ChildResult second = restore(inst, tmp_ / (name + "-second"), {"--yes"});
            EXPECT_EQ(second.status, 0) << describe(second);
            ASSERT_TRUE(fs::is_directory(installationRoot(inst) / "Dati")) << "the data folder's spelling";
            EXPECT_EQ(contentsOf(inst.makerData(), false), before_);
            bool kept = false;
            for (const fs::path& previous : besideData(inst, "dati_prima_del_ripristino_"))
                kept = kept || contentsOf(previous, false) == afterRunData;
            EXPECT_TRUE(kept) << "the data the first restore replaced are gone";
            EXPECT_TRUE(besideData(inst, "dati_ripristino_in_corso").empty());
            // The history, outside the data folder, kept the run, the failed restore and the one after.
            const std::string history = test::readFile(installationRoot(inst) / "riaperture.tsv");
            EXPECT_EQ(std::count(history.begin(), history.end(), '\n'), 4) << history;
            EXPECT_TRUE(contains(history, "\tcompleted\t") && contains(history, "\tfailed\t") &&
                        contains(history, "\trestored\t"))
                << history;
        }
    }
}

// The newest copy first, by the date in its name, then by the suffix of a later copy of the day,
// then by its last change; only folders with a valid date in the name are copies.
TEST(SafetyCopies, NewestFirstByTheDateInTheNameThenByTheLastChange) {
    test::TempDir root;
    for (const char* name :
         {"Copia_dati_05032024", "Copia_dati_28022024", "COPIA_DATI_01012025", "Copia_dati_31022024",
          "Copia_dati_0503202", "Copia_dati_05032024_vecchia", "Copia_dati_05032024_0", "dati",
          "Copia_dati_28022024_2", "Copia_dati_28022024_10"})
        fs::create_directories(root / name);
    test::writeFile(root / "Copia_dati_06032024", "a file, not a copy");
    fs::create_directory_symlink(root / "dati", root / "Copia_dati_07032024");
    // Two copies of one day (names differing in letter case): the one changed last comes first.
    fs::create_directories(root / "copia_dati_05032024");
    fs::last_write_time(root / "Copia_dati_05032024",
                        fs::file_time_type::clock::now() - std::chrono::hours(1));

    QStringList names;
    for (const restore::SafetyCopy& c : restore::findSafetyCopies(root.path()))
        names << c.name;
    EXPECT_EQ(names, (QStringList{"COPIA_DATI_01012025", "copia_dati_05032024", "Copia_dati_05032024",
                                  "Copia_dati_28022024_10", "Copia_dati_28022024_2", "Copia_dati_28022024"}));
}

} // namespace
} // namespace rp::faults
