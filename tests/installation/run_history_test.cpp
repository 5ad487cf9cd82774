// The installation's history of runs and restores: one line per entry whatever the values hold, damaged
// lines passed over, and never written through a link.
#include "installation/history_table.h"
#include "installation/run_history.h"
#include "platform/error.h"
#include "support/scoped_settings.h"
#include "support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace rp {
namespace {

const QString kRoot = QStringLiteral("C:\\Inst\\");

class RunHistory : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_ / "Inst");
        Settings s;
        s.drives.insert(u'C', QString::fromStdString(dir_.path().string()));
        settings_.emplace(s);
    }
    fs::path file() const { return dir_ / "Inst" / "riaperture.tsv"; }

    static history::Entry entry(const QString& what, const QString& outcome) {
        history::Entry e;
        e.what = what;
        e.start = QDateTime(QDate(2027, 1, 5), QTime(9, 30, 0));
        e.end = e.start.addSecs(75);
        e.user = QStringLiteral("amministratore");
        e.host = QStringLiteral("ufficio-1");
        e.version = QStringLiteral("1.4.0");
        e.years = QStringLiteral("2026-2027");
        e.outcome = outcome;
        e.safetyCopy = QStringLiteral("C:\\Inst\\Copia_dati_05012027");
        e.report = QStringLiteral("/srv/report_Riapertura_2027.html");
        return e;
    }

    static void expectSame(const history::Entry& a, const history::Entry& b) {
        EXPECT_EQ(a.what, b.what);
        EXPECT_EQ(a.start, b.start);
        EXPECT_EQ(a.end, b.end);
        EXPECT_EQ(a.user, b.user);
        EXPECT_EQ(a.host, b.host);
        EXPECT_EQ(a.version, b.version);
        EXPECT_EQ(a.years, b.years);
        EXPECT_EQ(a.outcome, b.outcome);
        EXPECT_EQ(a.safetyCopy, b.safetyCopy);
        EXPECT_EQ(a.report, b.report);
    }

    test::TempDir dir_;
    std::optional<test::ScopedSettings> settings_;
};

TEST_F(RunHistory, EachEntryIsOneLineWhateverItsValuesHold) {
    history::Entry hostile = entry(QStringLiteral("run"), QStringLiteral("completed"));
    hostile.user = QStringLiteral("a\tb\nc\rd\\e\x01f");
    hostile.report = QStringLiteral("C:\\x\\tmp\\nuovo\treport.html\n");
    hostile.host = QStringLiteral("città");
    const history::Entry restore = entry(QStringLiteral("restore"), QStringLiteral("restored"));
    history::append(kRoot, hostile);
    history::append(kRoot, restore);

    const std::string text = test::readFile(file());
    // The header, then one line per entry, ten fields each.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
    EXPECT_EQ(text.rfind("cosa\tinizio\tfine\t", 0), 0u) << text;
    EXPECT_NE(text.find("2027-01-05T09:30:00"), std::string::npos) << text;
    const std::vector<history::Entry> read = history::read(kRoot);
    ASSERT_EQ(read.size(), 2u);
    expectSame(read[0], hostile);
    expectSame(read[1], restore);
    EXPECT_TRUE(read[0].start.offsetFromUtc() == hostile.start.offsetFromUtc());

    const QString table = history::tableText(read);
    EXPECT_TRUE(table.contains(QStringLiteral("riapertura"))) << table.toStdString();
    EXPECT_TRUE(table.contains(QStringLiteral("ripristino"))) << table.toStdString();
    EXPECT_TRUE(table.contains(QStringLiteral("0:01:15"))) << table.toStdString();
    EXPECT_EQ(table.count(u'\n'), 3) << table.toStdString(); // the header and two rows, nothing split
}

TEST_F(RunHistory, ADamagedLineIsPassedOverAndTheNextEntryStandsOnItsOwnLine) {
    history::append(kRoot, entry(QStringLiteral("run"), QStringLiteral("interrupted")));
    {
        std::ofstream out(file(), std::ios::app | std::ios::binary);
        out << "run\tnot a time\t\tu\th\tv\ty\to\tc\tr\n"; // a time that does not read
        out << "run\t2027-01-05T10:00:00\tonly three\n";   // too few fields
        out << "\xff\xfe garbage\n";
        out << "run\t2027-01-05T11:00:00\t2027-01-05T11:0"; // cut short, no line break
    }
    history::append(kRoot, entry(QStringLiteral("restore"), QStringLiteral("restored")));
    const std::vector<history::Entry> read = history::read(kRoot);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].outcome, QStringLiteral("interrupted"));
    EXPECT_EQ(read[1].what, QStringLiteral("restore"));
}

TEST_F(RunHistory, NoFileIsNoEntryAndALinkInItsPlaceIsNeverWrittenThrough) {
    EXPECT_TRUE(history::read(kRoot).empty());
    EXPECT_EQ(history::tableText({}), QStringLiteral("Nessuna riapertura registrata\n"));

    const fs::path target = dir_ / "elsewhere.txt";
    test::writeFile(target, "not ours\n");
    fs::create_symlink(target, file());
    EXPECT_THROW(history::append(kRoot, entry(QStringLiteral("run"), QStringLiteral("completed"))), Error);
    EXPECT_EQ(test::readFile(target), "not ours\n");

    fs::remove(file());
    fs::create_directory(file());
    EXPECT_THROW(history::append(kRoot, entry(QStringLiteral("run"), QStringLiteral("completed"))), Error);
}

} // namespace
} // namespace rp
