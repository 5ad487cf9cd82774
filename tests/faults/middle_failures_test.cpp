// Failures in the middle of a run: work entered in a new year is never replaced unasked, one
// company's failure stays that company's, a failed emptying is reported as itself, and a report
// that could not be written leaves no clean status behind.
#include "support/fault_harness.h"

#include <functional>

namespace rp::faults {
namespace {

const std::string kYear = std::to_string(newYear());
const std::string kCompanyDone = "[Tavrel] Riapertura nuovo esercizio per L'azienda: ";

fs::path openingRecord(const Installation& inst, int n) {
    return inst.yearFolder(n, newYear()) / ("riapertura_" + kYear + ".txt");
}

std::string bytesOrNone(const fs::path& file) {
    return fs::exists(file) ? test::readFile(file) : "(none)";
}

// One case of a table: a copy of an installation in a folder of its own, removed when the case has
// passed (a failed one stays to be looked at).
class CaseInstallation {
public:
    CaseInstallation(const Installation& from, const fs::path& dir, std::string name)
        : dir_(dir)
        , name_(std::move(name))
        , inst_(cloneInstallation(from, dir / "installation")) {}
    ~CaseInstallation() {
        std::error_code ec;
        if (!::testing::Test::HasFailure())
            fs::remove_all(dir_, ec);
    }
    CaseInstallation(const CaseInstallation&) = delete;
    CaseInstallation& operator=(const CaseInstallation&) = delete;

    const Installation& inst() const { return inst_; }
    const fs::path& dir() const { return dir_; }
    // `riapertura-cli run --yes` on it, with the messages printed under the case's name.
    ChildResult run(const ChildOptions& options = {}, const std::vector<std::string>& args = {}) const {
        const ChildResult r = runYearOpening(inst_, options, dir_ / "run", args);
        printCase(name_, r);
        return r;
    }

private:
    fs::path dir_;
    std::string name_;
    Installation inst_;
};

// Company 1 ends "eseguita con errori" (one accounting movement refused), so its record says that its
// opening is still in progress; then the users work in its new year. A plain run leaves such a year
// as it is and says why, before the question too; --riapri opens it again, and so does a plain run
// when nothing was entered since the failed opening.
TEST(WorkInTheNewYear, IsNeverReplacedWithoutBeingAsked) {
    ScratchDir tmp;
    const Installation opened = makeInstallation(tmp / "opened", smallSample(2, 4, 12, 4, 2));
    RawDb(opened.closingArchive(1)).exec("UPDATE MOV_CONT SET Tipo_Documento = '  ' WHERE rowid = 1");
    const ChildResult first = runYearOpening(opened, {}, tmp / "first");
    ASSERT_EQ(first.status, 1) << describe(first);
    ASSERT_TRUE(contains(bytesOrNone(openingRecord(opened, 1)), "stato=in corso"));

    const auto sql = [](const std::string& statement) {
        return [statement](const Installation& inst) {
            RawDb(inst.newArchive(1)).exec(statement);
        };
    };
    const std::string stockMovement =
        "INSERT INTO MOV_MAG (TipoMov, DataMov, CodArt, Qta, Dep, Carico_Scarico) "
        "VALUES ('CARICO', '" +
        kYear + "-02-03', 'ART-NUOVO', 5, '01', 'C')";
    struct Case {
        std::string name;
        std::function<void(const Installation&)> work;
        std::vector<std::string> args;
        std::string says; // how the year is said to be in use; empty: opened again
    };
    const std::vector<Case> cases = {
        {"nothing entered since", [](const Installation&) {}, {}, ""},
        {"a stock movement entered",
         sql(stockMovement),
         {},
         "1 movimento di magazzino registrato dopo la riapertura"},
        {"an accounting movement entered",
         sql("INSERT INTO MOV_CONT (Progr_Mov_Cont, Data_Mov_Cont) VALUES (99, '" + kYear + "-02-03')"),
         {},
         "1 movimento contabile in più di quelli riportati dalla riapertura"},
        {"an article added",
         sql("INSERT INTO ANAG_ART (CodArt, DescrArt) VALUES ('ART-NUOVO', 'Nuovo')"),
         {},
         "1 articolo aggiunto dopo la riapertura"},
        {"a stock movement entered, --riapri 1", sql(stockMovement), {"--riapri", "1"}, ""},
        {"no record nor opening movements, a stock movement of the new year",
         [&](const Installation& inst) {
             fs::remove(openingRecord(inst, 1));
             sql("DELETE FROM MOV_MAG WHERE TipoMov = 'RIAPERTURA'")(inst);
             sql(stockMovement)(inst);
         },
         {},
         "1 movimento di magazzino registrato dopo la riapertura"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CaseInstallation one(opened, tmp / c.name, c.name);
        const Installation& inst = one.inst();
        c.work(inst);
        const std::string before = test::readFile(inst.newArchive(1));

        const ChildResult r = one.run({}, c.args);
        // The refused movement is refused again, or the company is left alone: never a clean run.
        EXPECT_EQ(r.status, 1) << describe(r);
        if (c.says.empty()) {
            EXPECT_TRUE(test::readFile(inst.newArchive(1)) != before) << "not opened again";
            EXPECT_FALSE(contains(r.out, "non eseguita: esercizio " + kYear + " in uso")) << describe(r);
            EXPECT_TRUE(
                RawDb(inst.newArchive(1)).rows("SELECT 1 FROM MOV_MAG WHERE CodArt = 'ART-NUOVO'").empty());
            continue;
        }
        EXPECT_TRUE(test::readFile(inst.newArchive(1)) == before) << "the year in use was touched";
        EXPECT_TRUE(contains(r.out, " non eseguita: esercizio " + kYear + " in uso (" + c.says))
            << describe(r);
        EXPECT_TRUE(contains(r.out, "Esercizio " + kYear +
                                        " in uso dopo una riapertura non conclusa, "
                                        "lasciato com'è: N. 1 Ferramenta Rossi S.r.l. (" +
                                        c.says))
            << "the preview\n"
            << describe(r);
        // Company 2 is open already: there is nothing to open, and no copy is made.
        EXPECT_TRUE(contains(r.out, "Nessuna azienda da aprire (con errori)")) << describe(r);
    }
}

// Company 1's new-year folder cannot be prepared or copied: company 1 is named with the reason and
// never opened on a folder the run did not copy, and companies 2 and 3 are opened as usual.
TEST(NewYearFolders, OneCompanysFailureIsThatCompanys) {
    ScratchDir tmp;
    const Installation pristine = makeInstallation(tmp / "pristine", smallSample(3, 4, 12, 4, 2));
    const Installation reference = cloneInstallation(pristine, tmp / "reference");
    ASSERT_EQ(runYearOpening(reference, {}, tmp / "reference-run").status, 0);

    struct Case {
        std::string name;
        std::function<void(const Installation&, const fs::path& caseDir)>
            prepare; // the installation, its case's folder
        std::string says;
        bool untouched; // company 1's new-year archive is as it was (else the copy stopped part-way)
    };
    const auto folderAtRecord = [](const Installation& inst, const fs::path&) {
        fs::create_directories(openingRecord(inst, 1));
        test::writeFile(openingRecord(inst, 1) / "nota.txt", "not a record");
    };
    const std::vector<Case> cases = {
        {"a folder where company 1's record goes", folderAtRecord, "Impossibile rimuovere ", true},
        {"the same, an earlier new-year archive there",
         [&](const Installation& inst, const fs::path& caseDir) {
             folderAtRecord(inst, caseDir);
             fs::copy_file(inst.closingArchive(1), inst.newArchive(1));
         },
         "Impossibile rimuovere ", true},
        {"a link in the new-year folder where the closing year has a folder",
         [](const Installation& inst, const fs::path& caseDir) {
             fs::create_directories(inst.yearFolder(1, closingYear()) / "allegati");
             test::writeFile(inst.yearFolder(1, closingYear()) / "allegati" / "fattura.txt", "allegato");
             fs::create_directories(caseDir / "altrove");
             fs::create_directories(inst.yearFolder(1, newYear()));
             fs::create_directory_symlink(caseDir / "altrove", inst.yearFolder(1, newYear()) / "allegati");
         },
         "allegati", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CaseInstallation one(pristine, tmp / c.name, c.name);
        const Installation& inst = one.inst();
        c.prepare(inst, one.dir());
        const std::string before = bytesOrNone(inst.newArchive(1));

        const ChildResult r = one.run();
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_TRUE(contains(r.out, " in procedure CREO_NUOVO_ANNO of Form frmRiapri")) << describe(r);
        EXPECT_TRUE(contains(r.out, " non eseguita: la cartella del nuovo esercizio non è stata preparata ("))
            << describe(r);
        EXPECT_TRUE(contains(r.out, c.says)) << describe(r);
        EXPECT_EQ(cleanCompanyMessages(r.out), 2) << describe(r);
        if (c.untouched) {
            EXPECT_TRUE(bytesOrNone(inst.newArchive(1)) == before) << "company 1's new archive was touched";
        }
        // Never opened on what the copy left.
        if (fs::exists(inst.newArchive(1))) {
            EXPECT_TRUE(RawDb(inst.newArchive(1))
                            .rows("SELECT 1 FROM MOV_MAG WHERE TipoMov = 'RIAPERTURA' AND DataMov LIKE '" +
                                  kYear + "%'")
                            .empty());
        }
        EXPECT_TRUE(readArchive(inst.closingArchive(1)) == readArchive(pristine.closingArchive(1)));
        for (int n = 2; n <= 3; ++n)
            EXPECT_TRUE(readArchive(inst.newArchive(n), kStampColumns) ==
                        readArchive(reference.newArchive(n), kStampColumns))
                << "new archive of company " << n;
        EXPECT_TRUE(fs::exists(one.dir() / "altrove") ? fs::is_empty(one.dir() / "altrove") : true)
            << "written through the link";
    }
}

// The emptying of company 1's new archive fails: the failure is reported as what it is (a full disk
// with the room it needs), never as an opening already done; company 1 is left for the next run,
// company 2 is opened, and the status is 1. Once the disk is sound a run finishes company 1.
TEST(Emptying, AFailureIsReportedAsItselfAndTheRunGoesOn) {
    ScratchDir tmp;
    const Installation pristine = makeInstallation(tmp / "pristine", smallSample(2, 4, 12, 4, 2));
    const Installation reference = cloneInstallation(pristine, tmp / "reference");
    const fs::path trace = tmp / "trace.txt";
    ASSERT_EQ(runYearOpening(reference, countingShim({}, trace), tmp / "reference-run").status, 0);
    // The first write of company 1's new archive: the emptying's.
    const long k = firstWriteTo(trace, "Azienda_1/" + kYear + "/dati.mdb");
    ASSERT_GT(k, 0);

    struct Case {
        std::string name;
        std::function<void(const Installation&)> prepare;
        ChildOptions options;
        std::string says;
    };
    ChildOptions full;
    full.withShim = true;
    full.env = {{"RP_FAULT_MODE", "fail"},
                {"RP_FAULT_AT", std::to_string(k)},
                {"RP_FAULT_ERROR", "full"},
                {"RP_FAULT_FREE_BYTES", "4096"}};
    const std::vector<Case> cases = {
        {"the disk is full at the emptying's first write", [](const Installation&) {}, full,
         "spazio su disco insufficiente per svuotare"},
        {"no causal is active",
         [](const Installation& inst) {
             RawDb(inst.closingArchive(1)).exec("UPDATE CAUSALI SET Attivazione_causale = 0");
         },
         {},
         "nessuna causale attiva"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CaseInstallation one(pristine, tmp / c.name, c.name);
        const Installation& inst = one.inst();
        const fs::path& caseDir = one.dir();
        c.prepare(inst);

        const ChildResult r = one.run(c.options);
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_FALSE(contains(r.out, "Già esistente")) << describe(r);
        EXPECT_TRUE(contains(r.out, "in procedure INIZIALIZZAZIONE_FILE of Form frmRiapri")) << describe(r);
        EXPECT_TRUE(contains(r.out, " non eseguita: lo svuotamento del nuovo archivio non è riuscito ("))
            << describe(r);
        EXPECT_TRUE(contains(r.out, c.says)) << describe(r);
        EXPECT_EQ(cleanCompanyMessages(r.out), 1) << describe(r);
        EXPECT_TRUE(contains(bytesOrNone(openingRecord(inst, 1)), "stato=in corso"));
        EXPECT_TRUE(readArchive(inst.newArchive(2), kStampColumns) ==
                    readArchive(reference.newArchive(2), kStampColumns));

        if (c.options.withShim) {
            // Company 2, opened already by this program, is left as it is, which is no error.
            const ChildResult again = runYearOpening(inst, {}, caseDir / "again");
            EXPECT_EQ(again.status, 0) << describe(again);
            EXPECT_EQ(cleanCompanyMessages(again.out), 1) << describe(again);
            expectArchivesAsIn(inst, reference, 2);
        }
    }
}

// A report that cannot be written, beside the log or where --report says, makes the status 1 and
// says why; the run does not call itself a success.
TEST(Reports, OneThatCannotBeWrittenMakesTheStatusOne) {
    ScratchDir tmp;
    const Installation pristine = makeInstallation(tmp / "pristine", smallSample(1, 3, 8, 3, 2));
    struct Case {
        std::string name;
        std::string fullAt; // the files that meet a full disk
        bool named;         // --report names a file
        std::string says;
    };
    const std::vector<Case> cases = {
        {"the report beside the log", "report_Riapertura_", false, "Rapporto della riapertura non scritto: "},
        {"the file --report names", "chiesto.json", true, "chiesto.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CaseInstallation one(pristine, tmp / c.name, c.name);
        const fs::path& caseDir = one.dir();
        ChildOptions options;
        options.withShim = true;
        options.env = {{"RP_FAULT_FULL_PATH", c.fullAt}};
        std::vector<std::string> args;
        if (c.named)
            args = {"--report", (caseDir / "chiesto.json").string()};
        const ChildResult r = one.run(options, args);
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_TRUE(contains(r.out + r.err, c.says)) << describe(r);
        if (!c.named) {
            EXPECT_FALSE(contains(r.out, "CONCLUSA CON SUCCESSO")) << describe(r);
        }
    }
}

// The smaller ones: a link where the installation's lock goes is never followed, and a record of an
// opening without its date says so plainly.
TEST(SmallerFaults, SayWhatTheyAre) {
    ScratchDir tmp;
    const Installation pristine = makeInstallation(tmp / "pristine", smallSample(1, 3, 8, 3, 2));
    struct Case {
        std::string name;
        std::function<void(const Installation&, const fs::path& caseDir)>
            prepare; // the installation, its case's folder
        int status;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"a link at riapertura.lock",
         [](const Installation& inst, const fs::path& caseDir) {
             fs::create_symlink(caseDir / "altrove.lock", inst.makerData().parent_path() / "riapertura.lock");
         },
         2, "è un collegamento simbolico, che non viene seguito"},
        {"a record of a finished opening without its date",
         [](const Installation& inst, const fs::path&) {
             fs::copy(inst.yearFolder(1, closingYear()), inst.yearFolder(1, newYear()),
                      fs::copy_options::recursive);
             test::writeFile(openingRecord(inst, 1), "esercizio=" + kYear + "\nstato=eseguita\n");
         },
         1, "non eseguita: esercizio " + kYear + " già aperto (data non registrata): non riaperto"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CaseInstallation one(pristine, tmp / c.name, c.name);
        const Installation& inst = one.inst();
        c.prepare(inst, one.dir());
        const ChildResult r = one.run();
        EXPECT_EQ(r.status, c.status) << describe(r);
        EXPECT_TRUE(contains(r.out + r.err, c.says)) << describe(r);
        EXPECT_FALSE(fs::exists(one.dir() / "altrove.lock")) << "the link was followed";
    }
}

} // namespace
} // namespace rp::faults
