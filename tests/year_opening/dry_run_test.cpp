// The rehearsal's scratch copy: links that lead into the installation lead into the copy, and once
// the rehearsal is over only its reports and log are left.
#include "report/run_report.h"
#include "support/temp_dir.h"
#include "year_opening/dry_run.h"

#include <gtest/gtest.h>

namespace rp {
namespace {

namespace fs = std::filesystem;

TEST(DryRun, LinksIntoTheInstallationLeadIntoTheCopyAndOnlyTheReportsStay) {
    test::TempDir dir;
    const fs::path drive = dir / "drive_c";
    test::writeFile(drive / "Dati/esercizi/Azienda_1/2025/dati.mdb", "archive");
    test::writeFile(drive / "Dati/tmp/log_Riapertura_2026.txt", "a line\n");
    // The target is stored as given, an absolute path on the original drive, so a link copied
    // unchanged would lead the rehearsal back into the installation.
    fs::create_directory_symlink(drive / "Dati/esercizi/Azienda_1/2025", drive / "Dati/esercizi/absolute");
    // A relative target resolves from the link's own folder, so it already fits the copy and has
    // to come through unchanged.
    fs::create_symlink("dati.mdb", drive / "Dati/esercizi/Azienda_1/2025/alias.mdb");
    fs::create_directories(dir / "tmp");
    Settings installation;
    installation.drives[QChar('C')] = QString::fromStdString(drive.string());

    const DryRunCopy copy = prepareDryRun(installation, dir / "tmp");
    const fs::path copied = copy.folder / "drive_c/Dati/esercizi";
    // read_symlink gives the stored target without following it, so a link still aimed at the
    // original fails here even though both folders hold the same files.
    EXPECT_EQ(fs::read_symlink(copied / "absolute"), copy.folder / "drive_c/Dati/esercizi/Azienda_1/2025");
    EXPECT_EQ(fs::read_symlink(copied / "Azienda_1/2025/alias.mdb"), "dati.mdb");
    EXPECT_EQ(copy.settings.drives.value(QChar('C')),
              QString::fromStdString((copy.folder / "drive_c").string()));

    // The run wrote its reports beside the copy's log.
    report::RunReport r;
    // No run takes place: the two files are written by hand, and r carries their paths to
    // keepOnlyReports.
    r.htmlFile = copy.folder / "drive_c/Dati/tmp/report_Riapertura_2026_x.html";
    r.jsonFile = copy.folder / "drive_c/Dati/tmp/report_Riapertura_2026_x.json";
    test::writeFile(r.htmlFile, "html");
    test::writeFile(r.jsonFile, "json");
    const DryRunLeftovers left = keepOnlyReports(copy, r);
    EXPECT_TRUE(left.notRemoved.isEmpty()) << left.notRemoved.toStdString();
    // The kept files move up from drive_c/Dati/tmp to the top of the scratch folder, and the
    // returned paths must follow them.
    EXPECT_EQ(left.report.htmlFile, copy.folder / "report_Riapertura_2026_x.html");
    EXPECT_EQ(left.log, copy.folder / "log_Riapertura_2026.txt");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(copy.folder))
        names.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted before the exact
    // comparison, where a surviving drive_c would show as an extra name.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"log_Riapertura_2026.txt", "report_Riapertura_2026_x.html",
                                               "report_Riapertura_2026_x.json"}));
    EXPECT_EQ(test::readFile(left.log), "a line\n");
    // The original is as it was.
    EXPECT_EQ(test::readFile(drive / "Dati/tmp/log_Riapertura_2026.txt"), "a line\n");
    EXPECT_TRUE(fs::is_symlink(drive / "Dati/esercizi/absolute"));
}

} // namespace
} // namespace rp
