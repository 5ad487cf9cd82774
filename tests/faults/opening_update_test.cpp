// Late entries in the closing year after the new year was opened and worked in: `update` brings the
// opening up to date and keeps the new year's own work; a second update changes nothing; `--check`
// says so before and after; `restore` undoes it; a kill at any point of it leaves the new archive
// as it was, and a rerun finishes it. Driven through the console front end on a small sample.

#include "support/fault_harness.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <set>

namespace rp::faults {
namespace {

const std::string kToday = std::to_string(newYear()) + "-03-05";
const std::string kNewYearDay = std::to_string(newYear()) + "-01-01";

ChildResult console(const Installation& inst, const std::vector<std::string>& args, const fs::path& out,
                    ChildOptions options = {}) {
    options.env.emplace_back("RIAPERTURA_CONFIG", inst.settingsFile().string());
    options.env.emplace_back("RIAPERTURA_TODAY", kToday);
    std::vector<std::string> argv = {RIAPERTURA_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return runChild(argv, options, out);
}

std::string one(const RawDb& db, const std::string& sql) {
    const std::vector<std::string> r = db.rows(sql);
    return r.empty() ? std::string() : r.front();
}

// The new year's own work, as the update must leave it: every stock movement but the opening's,
// every accounting movement numbered beyond the opening's copies, the article entered in the new year.
struct NewYearWork {
    std::vector<std::string> stock, accounting, article;
    bool operator==(const NewYearWork&) const = default;
};

NewYearWork newYearWork(const Installation& inst, int copies) {
    RawDb db(inst.newArchive(1));
    return {db.rows("SELECT rowid, * FROM MOV_MAG WHERE TipoMov <> 'RIAPERTURA' ORDER BY rowid"),
            db.rows("SELECT rowid, * FROM MOV_CONT WHERE Progr_Mov_Cont > " + std::to_string(copies) +
                    " AND Data_Mov_Cont >= '" + kNewYearDay + "' ORDER BY rowid"),
            db.rows("SELECT rowid, * FROM ANAG_ART WHERE CodArt = 'NUOVO-2' ORDER BY rowid", kStockColumns)};
}

// The opening movements by article and deposit: what they carry, not their numbers or time.
std::multiset<std::string> openingMovements(const fs::path& archive) {
    RawDb db(archive);
    const std::vector<std::string> rows = db.rows(
        "SELECT upper(trim(CodArt)), Dep, Qta, CodIva, CostoMedio, CostoUltimo, CostoStandard, DataMov, "
        "TipoDoc FROM MOV_MAG WHERE TipoMov = 'RIAPERTURA'");
    return {rows.begin(), rows.end()};
}

class OpeningUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        inst_ = makeInstallation(dir_ / "inst", smallSample(1, 12, 120, 20, 3));
        const ChildResult opened = console(inst_, {"run", "--yes"}, dir_ / "run");
        ASSERT_EQ(opened.status, 0) << describe(opened);
        RawDb fresh(inst_.newArchive(1));
        copies_ = std::stoi(one(fresh, "SELECT count(*) FROM MOV_CONT").substr(3));

        // Work of the new year: a stock movement, two accounting movements numbered from the
        // counter, an article.
        fresh.exec("INSERT INTO MOV_MAG (Progr_Mov_Mag, DataMov, Dep, CodArt, Qta, TipoMov, TipoDoc) "
                   "SELECT Progr_Mov_Mag, '" +
                   std::to_string(newYear()) +
                   "-02-10', '01', (SELECT CodArt FROM MOV_MAG WHERE TipoMov = 'RIAPERTURA' LIMIT 1), 4.0, "
                   "'CARICO', 'DDT' FROM CONTATORI");
        fresh.exec("UPDATE CONTATORI SET Progr_Mov_Mag = Progr_Mov_Mag + 1");
        for (int i = 1; i <= 2; ++i)
            fresh.exec(
                "INSERT INTO MOV_CONT (Progr_Mov_Cont, ID_Mov_Cont, Data_Mov_Cont, TipoCliFor, CodCliFor, "
                "Tipo_Documento, Numero_Documento, Totale_Mov_Cont) SELECT Progr_Mov_Cont + 1, '" +
                std::to_string(newYear()) + "*C*C9*FT*" + std::to_string(i) + "', '" +
                std::to_string(newYear()) + "-02-1" + std::to_string(i) +
                "', 'C', 'C9', 'FT', 1, 50.0 FROM CONTATORI");
        fresh.exec("UPDATE CONTATORI SET Progr_Mov_Cont = Progr_Mov_Cont + 2");
        fresh.exec(
            "INSERT INTO ANAG_ART (CodArt, DescrArt, CodIva) VALUES ('NUOVO-2', 'Entrato nel nuovo anno', "
            "'22')");
    }

    // Late entries in the closing year: an article's stock raised, another's deposit 02 emptied,
    // a new article with stock, a late accounting movement, an amount changed on a carried one.
    void enterLateChanges() {
        RawDb closing(inst_.closingArchive(1));
        raised_ =
            one(closing, "SELECT CodArt FROM ANAG_ART WHERE Giacenza1 > 0 ORDER BY rowid LIMIT 1").substr(3);
        emptied_ = one(closing, "SELECT CodArt FROM ANAG_ART WHERE Giacenza2 > 0 AND CodArt <> '" + raised_ +
                                    "' ORDER BY rowid DESC LIMIT 1")
                       .substr(3);
        ASSERT_FALSE(raised_.empty());
        ASSERT_FALSE(emptied_.empty());
        const std::string late = std::to_string(closingYear()) + "-12-30";
        closing.exec("INSERT INTO MOV_MAG (DataMov, Dep, CodArt, Qta, TipoMov) VALUES ('" + late +
                         "', '01', ?1, 5.0, "
                         "'CARICO')",
                     {raised_});
        closing.exec("INSERT INTO MOV_MAG (DataMov, Dep, CodArt, Qta, TipoMov) SELECT '" + late +
                         "', '02', CodArt, -Giacenza2, 'SCARICO' FROM ANAG_ART WHERE CodArt = ?1",
                     {emptied_});
        closing.exec("INSERT INTO ANAG_ART (CodArt, DescrArt, CodIva, ArticoloBloccato) VALUES ('TARDIVO-1', "
                     "'Arrivato a dicembre', '22', 0)");
        closing.exec("INSERT INTO MOV_MAG (DataMov, Dep, CodArt, Qta, TipoMov) VALUES ('" + late +
                     "', '01', 'TARDIVO-1', 7.0, 'CARICO')");
        closing.exec(
            "INSERT INTO MOV_CONT (Progr_Mov_Cont, ID_Mov_Cont, Data_Mov_Cont, TipoCliFor, CodCliFor, "
            "Tipo_Documento, Numero_Documento, Descrizione_Operazione, Totale_Mov_Cont) VALUES (9999, 'x', "
            "'" +
            late + "', 'F', 'F77', 'FT', '88', 'fattura di dicembre', 321.5)");
        changedId_ =
            one(closing, "SELECT rowid FROM MOV_CONT WHERE Totale_Mov_Cont > 0 ORDER BY rowid LIMIT 1")
                .substr(3);
        closing.exec("UPDATE MOV_CONT SET Totale_Mov_Cont = Totale_Mov_Cont + 10 WHERE rowid = " +
                     changedId_);
    }

    test::TempDir dirHolder_;
    fs::path dir_ = dirHolder_.path();
    Installation inst_;
    int copies_ = 0;
    std::string raised_, emptied_, changedId_;
};

TEST_F(OpeningUpdate, LateEntriesReachTheNewYearWhichKeepsItsOwnWork) {
    const NewYearWork work = newYearWork(inst_, copies_);
    ASSERT_EQ(work.accounting.size(), 2u);

    // Nothing late yet: nothing to change.
    EXPECT_EQ(console(inst_, {"update", "--check"}, dir_ / "check0").status, 0);
    enterLateChanges();
    const ArchiveState beforeCheck = readArchive(inst_.newArchive(1));
    const ChildResult check = console(inst_, {"update", "--check"}, dir_ / "check1");
    EXPECT_EQ(check.status, 1) << describe(check);
    EXPECT_TRUE(readArchive(inst_.newArchive(1)) == beforeCheck) << "a check changed the new archive";

    const fs::path reportFile = dir_ / "update1.json";
    const ChildResult updated =
        console(inst_, {"update", "--yes", "--report", reportFile.string()}, dir_ / "update1");
    ASSERT_EQ(updated.status, 0) << describe(updated);
    // The report says it is an update's: the company names both archives, and its control totals
    // are checks that agree.
    const QJsonObject report =
        QJsonDocument::fromJson(QByteArray::fromStdString(test::readFile(reportFile))).object();
    EXPECT_EQ(report.value(QStringLiteral("kind")).toString(), QStringLiteral("update"));
    const QJsonObject company = report.value(QStringLiteral("companies")).toArray().at(0).toObject();
    EXPECT_TRUE(company.value(QStringLiteral("updated")).toBool());
    EXPECT_FALSE(company.value(QStringLiteral("new_archive")).toString().isEmpty());
    const QJsonArray checks = company.value(QStringLiteral("checks")).toArray();
    EXPECT_GE(checks.size(), 6);
    EXPECT_EQ(company.value(QStringLiteral("discrepancies")).toInt(), 0);
    EXPECT_TRUE(contains(updated.out, "1 articolo aggiunto")) << updated.out;
    EXPECT_TRUE(contains(updated.out, "1 copia contabile aggiornata")) << updated.out;
    EXPECT_TRUE(contains(updated.out, "1 movimento contabile riportato")) << updated.out;

    // The new year's own work is as it was.
    EXPECT_TRUE(newYearWork(inst_, copies_) == work);

    // The opening movements are those a fresh opening of the archive as it is now writes.
    const Installation fresh = cloneInstallation(inst_, dir_ / "fresh");
    ASSERT_EQ(console(fresh, {"run", "--yes", "--riapri", "1"}, dir_ / "reopen").status, 0);
    EXPECT_EQ(openingMovements(inst_.newArchive(1)), openingMovements(fresh.newArchive(1)));

    RawDb now(inst_.newArchive(1));
    // The late article is there, with its stock rebuilt; the emptied deposit has no opening movement.
    EXPECT_EQ(one(now, "SELECT Giacenza1 FROM ANAG_ART WHERE CodArt = 'TARDIVO-1'"), "|r:7");
    EXPECT_EQ(
        one(now, "SELECT count(*) FROM MOV_MAG WHERE TipoMov = 'RIAPERTURA' AND Dep = '02' AND CodArt = '" +
                     emptied_ + "'"),
        "|i:0");
    // Stock rebuilt from all movements: the opening's and the new year's.
    EXPECT_EQ(
        one(now, "SELECT count(*) FROM ANAG_ART a WHERE abs(coalesce(Giacenza1, 0) - (SELECT total(Qta) FROM "
                 "MOV_MAG m WHERE upper(trim(m.CodArt)) = upper(trim(a.CodArt)) AND m.Dep = '01')) > 0.0005"),
        "|i:0");
    // The copy of the changed movement keeps its number and takes the new amount; the late one is
    // numbered after the new year's own movements.
    RawDb closing(inst_.closingArchive(1));
    const std::string changedIdentifier =
        one(now, "SELECT ID_Mov_Cont FROM MOV_CONT WHERE Progr_Mov_Cont = " + changedId_);
    EXPECT_EQ(one(now, "SELECT Totale_Mov_Cont FROM MOV_CONT WHERE Progr_Mov_Cont = " + changedId_),
              one(closing, "SELECT Totale_Mov_Cont FROM MOV_CONT WHERE rowid = " + changedId_));
    EXPECT_FALSE(changedIdentifier.empty());
    EXPECT_EQ(one(now, "SELECT Progr_Mov_Cont FROM MOV_CONT WHERE ID_Mov_Cont LIKE '%F77*FT*88'"),
              "|i:" + std::to_string(copies_ + 3));
    EXPECT_EQ(one(now, "SELECT count(*) FROM MOV_CONT"), "|i:" + std::to_string(copies_ + 3));

    // The opening record keeps the copies' numbers and notes the update; the history has its line.
    const std::string record =
        test::readFile(inst_.yearFolder(1, newYear()) / ("riapertura_" + std::to_string(newYear()) + ".txt"));
    EXPECT_TRUE(contains(record, "stato=eseguita")) << record;
    EXPECT_TRUE(contains(record, "copie_contabili=1-" + std::to_string(copies_) + "," +
                                     std::to_string(copies_ + 3) + "-" + std::to_string(copies_ + 3)))
        << record;
    EXPECT_TRUE(contains(record, "aggiornamento=")) << record;
    const std::vector<std::string> trail =
        lines(test::readFile(inst_.programFiles() / "Tavrel Soluzioni Drunesa" / "riaperture.tsv"));
    ASSERT_FALSE(trail.empty());
    EXPECT_EQ(trail.back().rfind("update\t", 0), 0u) << trail.back();

    // A second update changes nothing and says so; the check agrees.
    const ArchiveState newAfter = readArchive(inst_.newArchive(1));
    const ArchiveState closingAfter = readArchive(inst_.closingArchive(1));
    const ChildResult again = console(inst_, {"update", "--yes"}, dir_ / "update2");
    EXPECT_EQ(again.status, 0) << describe(again);
    EXPECT_TRUE(contains(again.out, "nessuna modifica")) << again.out;
    EXPECT_TRUE(readArchive(inst_.newArchive(1)) == newAfter)
        << differences(newAfter, readArchive(inst_.newArchive(1)));
    EXPECT_TRUE(readArchive(inst_.closingArchive(1)) == closingAfter);
    EXPECT_EQ(console(inst_, {"update", "--check"}, dir_ / "check2").status, 0);

    // The update is undone from the copy taken before it (the opening's is the first of the day).
    const std::string day = kToday.substr(8, 2) + kToday.substr(5, 2) + kToday.substr(0, 4);
    const ChildResult restored =
        console(inst_, {"restore", "--yes", "--from", "Copia_dati_" + day + "_2"}, dir_ / "restore");
    ASSERT_EQ(restored.status, 0) << describe(restored);
    EXPECT_TRUE(readArchive(inst_.newArchive(1)) == beforeCheck);
}

// Killed at points spread over the update's writes: the new archive is as before the update or as
// the update leaves it, never in between, and a rerun ends as an update that was never killed.
TEST_F(OpeningUpdate, AKilledUpdateLeavesTheNewArchiveWholeAndARerunFinishesIt) {
    enterLateChanges();
    const ArchiveState before = readArchive(inst_.newArchive(1));
    const Installation reference = cloneInstallation(inst_, dir_ / "reference");
    ASSERT_EQ(console(reference, {"update", "--yes"}, dir_ / "reference-run").status, 0);
    const ArchiveState updated = readArchive(reference.newArchive(1), kStampColumns);

    const Installation counted = cloneInstallation(inst_, dir_ / "counted");
    const fs::path countFile = dir_ / "count.txt";
    ASSERT_EQ(console(counted, {"update", "--yes"}, dir_ / "counted-run", countingShim(countFile, {})).status,
              0);
    const long events = readShimReport(countFile).events;
    ASSERT_GT(events, 10);

    for (const long k : {events / 5, events / 2, events * 4 / 5, events - 1}) {
        SCOPED_TRACE("killed at event " + std::to_string(k) + " of " + std::to_string(events));
        const fs::path caseDir = dir_ / ("kill-" + std::to_string(k));
        const Installation victim = cloneInstallation(inst_, caseDir / "inst");
        ChildOptions killing;
        killing.withShim = true;
        killing.env = {{"RP_FAULT_MODE", "kill"}, {"RP_FAULT_AT", std::to_string(k)}};
        const ChildResult killed = console(victim, {"update", "--yes"}, caseDir / "killed", killing);
        ASSERT_EQ(killed.signal, SIGKILL) << describe(killed);
        const ArchiveState left = readArchive(victim.newArchive(1), kStampColumns);
        EXPECT_TRUE(left == readArchive(inst_.newArchive(1), kStampColumns) || left == updated)
            << differences(updated, left);

        const ChildResult rerun = console(victim, {"update", "--yes"}, caseDir / "rerun");
        EXPECT_EQ(rerun.status, 0) << describe(rerun);
        EXPECT_TRUE(readArchive(victim.newArchive(1), kStampColumns) == updated)
            << differences(updated, readArchive(victim.newArchive(1), kStampColumns));
    }
    (void)before;
}

} // namespace
} // namespace rp::faults
