/*
 * Tries the copying of company folders into the new year and the dated safety copy on real files
 * in a temporary folder. The code under test sees Windows paths on drive C:, which the settings
 * map to that folder, while the tests look at the same files through std::filesystem paths. Which
 * companies are copied depends on the slots in the form, so a folder on disk is not enough by
 * itself. The results are read from the files, the form and the recording window.
 */
#include "archive/archive_copies.h"
#include "platform/clock.h"
#include "platform/years.h"
#include "run_state/form.h"
#include "support/recording_window.h"
#include "support/scoped_settings.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace rp {
namespace {

using test::readFile;
using test::writeFile;

// Ends with a backslash because the tests append folder names to it directly.
const QString kRoot = QStringLiteral("C:\\X\\");

// C: mapped to a fresh folder; the installation root is C:\X\.
class ArchiveCopies : public ::testing::Test {
protected:
    ArchiveCopies() { form_.root = kRoot; }
    // Some tests fix the clock. The system clock is restored here so that the fixed time does not
    // reach later tests.
    ~ArchiveCopies() override { Clock::useSystem(); }

    static Settings settingsFor(const fs::path& c) {
        Settings s;
        s.drives.insert(u'C', QString::fromStdString(c.string()));
        return s;
    }

    fs::path root() const { return dir_.path() / "c/X"; }
    fs::path yearFolder(int n, int year) const {
        return root() / "dati/esercizi" / ("Azienda_" + std::to_string(n)) / std::to_string(year);
    }
    // A closing-year folder on disk and its slot as discovery fills it.
    void addCompany(int n, const std::string& content) {
        writeFile(yearFolder(n, closingYear()) / "dati.mdb", content);
        // A second file in a subfolder shows whether the whole tree is copied or just the archive.
        writeFile(yearFolder(n, closingYear()) / "allegati/nota.txt", "nota " + content);
        // Companies are numbered from 1 and slots from 0, so company 3 fills slot 2. The slot
        // holds the archive's path followed by a star and its state.
        form_.companies[static_cast<size_t>(n - 1)] =
            kRoot +
            QStringLiteral("dati\\esercizi\\Azienda_%1\\%2\\dati.mdb*ATTIVA").arg(n).arg(closingYear());
    }

    // The order of these members matters: the settings are built from the temporary folder's path,
    // and the form is built on the window, so each must follow what it uses.
    test::TempDir dir_;
    test::ScopedSettings settings_{settingsFor(dir_.path() / "c")};
    test::RecordingWindow window_;
    Form form_{window_};
};

TEST_F(ArchiveCopies, EveryActiveCompanyGetsItsNewYearFolder) {
    addCompany(1, "company 1");
    addCompany(3, "company 3");
    // Company 2 has a folder on disk but no slot, so it must not be copied.
    writeFile(yearFolder(2, closingYear()) / "dati.mdb", "not found by discovery");

    EXPECT_EQ(copyNewYearArchives(form_), StepStatus::Ok);

    EXPECT_EQ(readFile(yearFolder(1, newYear()) / "dati.mdb"), "company 1");
    EXPECT_EQ(readFile(yearFolder(1, newYear()) / "allegati/nota.txt"), "nota company 1");
    EXPECT_EQ(readFile(yearFolder(3, newYear()) / "dati.mdb"), "company 3");
    EXPECT_FALSE(fs::exists(yearFolder(2, newYear())));
    // One yield for each company copied, not for each file.
    EXPECT_EQ(window_.yields, 2);
    EXPECT_EQ(window_.events,
              QStringList({QStringLiteral("creazione nuovi archivi in corso..."), QString()}));
    EXPECT_FALSE(window_.busy_);
    EXPECT_TRUE(window_.boxes.empty());
}

TEST_F(ArchiveCopies, AnExistingNewYearFolderIsMergedWithTheClosingYear) {
    addCompany(4, "closing");
    writeFile(yearFolder(4, newYear()) / "dati.mdb", "an older new-year archive");
    writeFile(yearFolder(4, newYear()) / "extra.txt", "only in the new year");

    EXPECT_EQ(copyNewYearArchives(form_), StepStatus::Ok);
    // A file present in both years takes the closing year's content, while a file found only in
    // the new year is left in place.
    EXPECT_EQ(readFile(yearFolder(4, newYear()) / "dati.mdb"), "closing");
    EXPECT_EQ(readFile(yearFolder(4, newYear()) / "extra.txt"), "only in the new year");
}

TEST_F(ArchiveCopies, SlotsNotMarkedActiveAreNotCopied) {
    addCompany(1, "one");
    addCompany(2, "two");
    // The mark must match in case: *attiva does not count as active. Company 2 loses its mark
    // altogether and keeps a bare path.
    form_.companies[0].replace(QStringLiteral("*ATTIVA"), QStringLiteral("*attiva"));
    form_.companies[1].replace(QStringLiteral("*ATTIVA"), QString());

    EXPECT_EQ(copyNewYearArchives(form_), StepStatus::Ok);
    EXPECT_FALSE(fs::exists(yearFolder(1, newYear())));
    EXPECT_FALSE(fs::exists(yearFolder(2, newYear())));
    EXPECT_EQ(window_.yields, 0);
}

TEST_F(ArchiveCopies, AVanishedClosingFolderIsSkippedWithoutAWord) {
    addCompany(1, "one");
    addCompany(2, "two");
    // The folder disappears after its slot was filled, so the form still calls company 1 active.
    fs::remove_all(yearFolder(1, closingYear()));

    // A missing closing folder is not an error for this step: the status stays Ok and company 2 is
    // still copied.
    EXPECT_EQ(copyNewYearArchives(form_), StepStatus::Ok);
    EXPECT_TRUE(window_.boxes.empty());
    EXPECT_FALSE(fs::exists(yearFolder(1, newYear())));
    EXPECT_EQ(readFile(yearFolder(2, newYear()) / "dati.mdb"), "two");
    EXPECT_EQ(window_.events.last(), QString());
}

// The company is left alone with the reason, never opened on a folder this run did not copy; the
// copies of the others go on.
TEST_F(ArchiveCopies, AnyOtherErrorIsReportedAndLeavesThatCompanyAlone) {
    addCompany(1, "one");
    addCompany(2, "two");
    addCompany(3, "three");
    // Company 2's new-year folder cannot be made: a file holds its name.
    writeFile(yearFolder(2, newYear()), "in the way");

    EXPECT_EQ(copyNewYearArchives(form_), StepStatus::ReportedError);

    ASSERT_EQ(window_.boxes.size(), 1u);
    EXPECT_TRUE(window_.boxes[0].text.startsWith(QStringLiteral("Error ")));
    // A missing folder is error 76 in the safety copy test below, and this step passes over a
    // missing closing folder in silence. The failure here has to carry another number.
    EXPECT_FALSE(window_.boxes[0].text.startsWith(QStringLiteral("Error 76 ")));
    EXPECT_TRUE(
        window_.boxes[0].text.endsWith(QStringLiteral(") in procedure CREO_NUOVO_ANNO of Form frmRiapri")));
    EXPECT_EQ(window_.boxes[0].icon, MessageIcon::None);
    EXPECT_EQ(window_.boxes[0].title, kApplicationTitle);
    EXPECT_EQ(readFile(yearFolder(1, newYear()) / "dati.mdb"), "one");
    // Company 3 comes after the failing one, so its copy shows that the loop went on.
    EXPECT_EQ(readFile(yearFolder(3, newYear()) / "dati.mdb"), "three");
    // The list is indexed like the slots, so entry 1 belongs to company 2. An empty entry means
    // the company was not left alone.
    EXPECT_TRUE(form_.leftAlone[1].startsWith(
        QStringLiteral("la cartella del nuovo esercizio non è stata preparata (")))
        << form_.leftAlone[1].toStdString();
    EXPECT_TRUE(form_.leftAlone[0].isEmpty());
    EXPECT_TRUE(form_.leftAlone[2].isEmpty());
}

TEST_F(ArchiveCopies, TheSafetyCopyGoesToADatedFolderUnderTheRoot) {
    Clock::setFixed(QDateTime(QDate(newYear(), 3, 5), QTime(10, 0)));
    addCompany(1, "one");
    writeFile(root() / "dati/tmp/log.txt", "log");

    EXPECT_TRUE(makeSafetyCopy(form_, kRoot + QStringLiteral("dati")));

    // The date is written as day, month, year: 5 March gives 0503 and then the year. The copy
    // stands beside dati, not inside it, so it cannot become part of its own source.
    const QString name = QStringLiteral("Copia_dati_0503") + QString::number(newYear());
    const fs::path copy = root() / name.toStdString();
    EXPECT_EQ(readFile(copy / "esercizi/Azienda_1" / std::to_string(closingYear()) / "dati.mdb"), "one");
    EXPECT_EQ(readFile(copy / "tmp/log.txt"), "log");
    EXPECT_EQ(window_.events,
              QStringList({QStringLiteral("backup di sicurezza degli archivi in corso..."), QString()}));
    // The whole tree counts as one piece of work here, with a single yield.
    EXPECT_EQ(window_.yields, 1);
    EXPECT_FALSE(window_.busy_);
    EXPECT_TRUE(window_.boxes.empty());
}

// Later copies of one day get a suffix; an earlier copy, or anything else of the name, stays as it is.
TEST_F(ArchiveCopies, ASafetyCopyNeverWritesOverAnEarlierOne) {
    Clock::setFixed(QDateTime(QDate(newYear(), 3, 5), QTime(10, 0)));
    const std::string day = "Copia_dati_0503" + std::to_string(newYear());
    const std::string archive = "esercizi/Azienda_1/" + std::to_string(closingYear()) + "/dati.mdb";
    // An ordinary file takes the name with suffix 3, to show that anything holding a name blocks
    // it, not just an earlier copy.
    writeFile(root() / (day + "_3"), "a file of that name");

    // The first copy takes the plain name and the second _2. The third finds _2 used and _3 held
    // by the file, so it goes to _4.
    for (const char* content : {"first", "second", "third"}) {
        // Rewrites the source archive before each copy, so every copy can be recognised by its
        // content.
        addCompany(1, content);
        EXPECT_TRUE(makeSafetyCopy(form_, kRoot + QStringLiteral("dati")));
    }

    EXPECT_EQ(readFile(root() / day / archive), "first");
    EXPECT_EQ(readFile(root() / (day + "_2") / archive), "second");
    EXPECT_EQ(readFile(root() / (day + "_3")), "a file of that name");
    EXPECT_EQ(readFile(root() / (day + "_4") / archive), "third");
    // The notice must name the folder really used, here the one ending in _4.
    EXPECT_TRUE(window_.events.contains(
        QStringLiteral("Copia di sicurezza in %1%2_4 (quella di oggi c'è già e resta com'è)")
            .arg(kRoot, QString::fromStdString(day))));
    EXPECT_TRUE(window_.boxes.empty());
}

TEST_F(ArchiveCopies, ASafetyCopyOfAMissingFolderIsReportedAndCreatesNothing) {
    Clock::setFixed(QDateTime(QDate(newYear(), 1, 2), QTime(8, 0)));
    // The root exists but has no dati folder, so only the source is missing. It also lets
    // is_empty() below run, which throws on a path that does not exist.
    fs::create_directories(root());

    EXPECT_FALSE(makeSafetyCopy(form_, kRoot + QStringLiteral("dati")));

    ASSERT_EQ(window_.boxes.size(), 1u);
    EXPECT_TRUE(window_.boxes[0].text.startsWith(QStringLiteral("Error 76 (")));
    EXPECT_TRUE(
        window_.boxes[0].text.endsWith(QStringLiteral(") in procedure COPIO_CARTELLA of Form frmRiapri")));
    // The source is checked before the dated folder is left behind: a failed copy leaves nothing
    // that could pass for a backup.
    EXPECT_TRUE(fs::is_empty(root()));
    // After a failure the caption and the busy state stay as they were during the copy, unlike
    // after a successful one.
    EXPECT_EQ(window_.captions.value(Control::lblArt),
              QStringLiteral("BACKUP DI SICUREZZA DEGLI ARCHIVI IN CORSO..."));
    EXPECT_TRUE(window_.busy_);
}

} // namespace
} // namespace rp
