/*
 * Runs discoverCompanies on small folder trees and checks the slot texts, the count, the caption
 * and the message boxes it leaves behind. Settings map drive C: to a host folder, a Form holds the
 * root and the slots, and the recording window keeps what would be shown. The settings object has
 * to be alive while discovery runs, because it supplies the folder that stands for C:.
 */
#include "archive/company_discovery.h"
#include "platform/years.h"
#include "run_state/form.h"
#include "support/recording_window.h"
#include "support/scoped_settings.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <set>

namespace fs = std::filesystem;

namespace rp {
namespace {

const QString kRoot = QStringLiteral("C:\\X\\");

// C: mapped to a fresh folder; the installation root is C:\X\.
class CompanyDiscovery : public ::testing::Test {
protected:
    CompanyDiscovery() { form_.root = kRoot; }

    // Maps drive letter C to the given host folder, so C:\X\dati is looked up as c/X/dati below
    // the temporary folder.
    static Settings settingsFor(const fs::path& c) {
        Settings s;
        s.drives.insert(u'C', QString::fromStdString(c.string()));
        return s;
    }

    // A file under C:\X\, by a host path relative to it.
    void touch(const std::string& relative) { test::writeFile(dir_.path() / "c/X" / relative, "archive"); }
    // Writes a file holding plain text, not a database: discovery is judged here by path and kind
    // of file alone.
    void makeArchive(int n) {
        touch("dati/esercizi/Azienda_" + std::to_string(n) + "/" + std::to_string(closingYear()) +
              "/dati.mdb");
    }

    // The text expected in a company's slot: with a closing year of 2025, entry(2) is
    // C:\X\dati\esercizi\Azienda_2\2025\dati.mdb*ATTIVA.
    static QString entry(int n) {
        return kRoot +
               QStringLiteral("dati\\esercizi\\Azienda_%1\\%2\\dati.mdb*ATTIVA").arg(n).arg(closingYear());
    }

    // Declaration order matters: settings_ is built from dir_, and form_ from window_.
    test::TempDir dir_;
    test::ScopedSettings settings_{settingsFor(dir_.path() / "c")};
    test::RecordingWindow window_;
    Form form_{window_};
};

TEST_F(CompanyDiscovery, FindsExactlyTheRegularVisibleClosingArchives) {
    const std::string closing = std::to_string(closingYear());
    struct Case {
        const char* what;
        std::vector<std::string> files; // relative to the root
        std::set<int> found;
    };
    const std::vector<Case> cases = {
        {"no company", {}, {}},
        {"companies 2 and 10",
         {"dati/esercizi/Azienda_2/" + closing + "/dati.mdb",
          "dati/esercizi/Azienda_10/" + closing + "/dati.mdb"},
         {2, 10}},
        {"a year folder without dati.mdb", {"dati/esercizi/Azienda_4/" + closing + "/other.txt"}, {}},
        {"a hidden archive", {"dati/esercizi/Azienda_5/" + closing + "/.dati.mdb"}, {}},
        {"only the new year", {"dati/esercizi/Azienda_6/" + std::to_string(newYear()) + "/dati.mdb"}, {}},
        {"folders in another letter case", {"DATI/Esercizi/AZIENDA_7/" + closing + "/DATI.MDB"}, {7}},
        {"dati.mdb that is a folder", {"dati/esercizi/Azienda_8/" + closing + "/dati.mdb/inner"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Locals of the case stand in for the fixture's members, so slots or counts from an
        // earlier case cannot leak into this one.
        test::TempDir dir;
        const test::ScopedSettings scoped(settingsFor(dir.path() / "c"));
        test::RecordingWindow window;
        Form form(window);
        form.root = kRoot;
        for (const std::string& f : c.files)
            test::writeFile(dir.path() / "c/X" / f, "archive");

        EXPECT_EQ(discoverCompanies(form), StepStatus::Ok);
        // Company n sits in slot n - 1, so company 10 is in companies[9]; a number that was not
        // found must leave its slot empty.
        for (int n = 1; n <= 10; ++n)
            EXPECT_EQ(form.companies[static_cast<size_t>(n - 1)], c.found.count(n) ? entry(n) : QString())
                << n;
        EXPECT_EQ(form.companyCount, static_cast<qint16>(c.found.size()));
        EXPECT_EQ(window.captions.value(Control::lblNumAzienda), QString::number(c.found.size()));
        EXPECT_TRUE(window.boxes.empty());
    }
}

TEST_F(CompanyDiscovery, ASecondDiscoveryAddsToTheCountAndKeepsTheSlots) {
    for (int n : {1, 3, 4})
        makeArchive(n);
    // Slot 7 belongs to company 8, for which there is no archive, so discovery has no text to put
    // there.
    form_.companies[7] = QStringLiteral("left by an earlier run");

    // Three archives counted twice give 3 + 3 = 6, while their three slots end with the same texts
    // as after one pass.
    discoverCompanies(form_);
    discoverCompanies(form_);

    EXPECT_EQ(form_.companyCount, 6);
    EXPECT_EQ(window_.captions.value(Control::lblNumAzienda), QStringLiteral("6"));
    EXPECT_EQ(form_.companies[0], entry(1));
    EXPECT_EQ(form_.companies[2], entry(3));
    EXPECT_EQ(form_.companies[3], entry(4));
    EXPECT_EQ(form_.companies[7], QStringLiteral("left by an earlier run")); // never cleared
}

TEST_F(CompanyDiscovery, AnUnreachableRootIsReportedAndLeavesTheStateAsItWas) {
    form_.root = QStringLiteral("Q:\\Gest\\"); // no host folder stands for Q:
    form_.companies[1] = entry(2);
    form_.companyCount = 1;
    window_.captions[Control::lblNumAzienda] = QStringLiteral("1");

    EXPECT_EQ(discoverCompanies(form_), StepStatus::ReportedError);

    ASSERT_EQ(window_.boxes.size(), 1u);
    const test::RecordingWindow::Box& box = window_.boxes[0];
    // The description between the brackets is left free; number, procedure and form names are
    // fixed.
    EXPECT_TRUE(box.text.startsWith(QStringLiteral("Error 1001 ("))) << box.text.toStdString();
    EXPECT_TRUE(box.text.endsWith(QStringLiteral(") in procedure CONTROLLO_AZIENDE of Form frmRiapri")));
    EXPECT_EQ(box.buttons, MessageButtons::Ok);
    EXPECT_EQ(box.icon, MessageIcon::None);
    EXPECT_EQ(box.title, kApplicationTitle);
    EXPECT_EQ(form_.companyCount, 1);
    EXPECT_EQ(form_.companies[1], entry(2));
    EXPECT_EQ(window_.captions.value(Control::lblNumAzienda), QStringLiteral("1"));
}

} // namespace
} // namespace rp
