// What a safety copy's record says, and the copy an undo takes when none is named: the newest taken
// before a run that changed something, the newer ones it passes over named.
#include "archive/safety_copy_record.h"
#include "restore/copy_choice.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace rp {
namespace {

using Fate = CompanyFate;

// Builds the record a run would leave beside its copy, from pairs of company number and fate. With
// `ended` false it stands for a run that never reported back: `{{1, Fate::Opened}}` then gives
// `toOpen` = 1, but no `companies`, no end time and no outcome, so the fate passed in is dropped.
SafetyCopyRecord takenBefore(std::vector<std::pair<int, Fate>> fates, bool ended = true) {
    SafetyCopyRecord r;
    r.taken = QDateTime(QDate(2027, 1, 5), QTime(9, 0));
    r.user = QStringLiteral("amministratore");
    r.host = QStringLiteral("ufficio-1");
    r.version = QStringLiteral("1.4.0");
    r.years = QStringLiteral("2026-2027");
    for (const auto& [n, fate] : fates) {
        r.toOpen << n;
        if (ended)
            r.companies.push_back(
                {n, fate, fate == Fate::LeftAlone ? QStringLiteral("già aperta") : QString()});
    }
    if (ended) {
        r.ended = r.taken.addSecs(60);
        r.outcome = QStringLiteral("completed");
    }
    return r;
}

TEST(SafetyCopyRecord, ReadsBackWhatWasWrittenInOneLinePerValue) {
    test::TempDir dir;
    // One company per fate, so a fate written or read back as another shows up at its own index.
    SafetyCopyRecord r = takenBefore({{1, Fate::Opened},
                                      {2, Fate::OpenedWithErrors},
                                      {3, Fate::Failed},
                                      {4, Fate::LeftAlone},
                                      {5, Fate::NotStarted}});
    // The second half looks like a key and value line of its own; it has to come back as part of
    // the user's name.
    r.user = QStringLiteral("a\nstato=eseguita");
    writeSafetyCopyRecord(dir.path(), r);
    const std::optional<SafetyCopyRecord> back = readSafetyCopyRecord(dir.path());
    // Fatal on failure, since `back` is dereferenced from here on; the size check below guards the
    // indexing in the same way.
    ASSERT_TRUE(back);
    EXPECT_EQ(back->taken, r.taken);
    EXPECT_EQ(back->ended, r.ended);
    EXPECT_EQ(back->user, QStringLiteral("a stato=eseguita")); // a line break cannot add a key
    EXPECT_EQ(back->toOpen, (QList<int>{1, 2, 3, 4, 5}));
    ASSERT_EQ(back->companies.size(), 5u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(back->companies[i].fate, r.companies[i].fate) << i;
    EXPECT_EQ(back->companies[3].why, QStringLiteral("già aperta"));
    EXPECT_TRUE(back->whatItDid().contains(QStringLiteral("aperta 1; aperta con errori 2; non riuscita 3; "
                                                          "lasciata com'è 4; non iniziata 5")))
        << back->whatItDid().toStdString();
    // No part file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(SafetyCopyRecord, NoneOrAnUnreadableOneIsNoRecord) {
    test::TempDir dir;
    EXPECT_FALSE(readSafetyCopyRecord(dir.path()));
    test::writeFile(dir / kSafetyCopyRecordName.toStdString(), "nothing of ours\n");
    EXPECT_FALSE(readSafetyCopyRecord(dir.path()));
    // `create_symlink` throws if the name is already taken, so the plain file has to go first.
    fs::remove(dir / kSafetyCopyRecordName.toStdString());
    fs::create_symlink("/etc/passwd", dir / kSafetyCopyRecordName.toStdString());
    EXPECT_FALSE(readSafetyCopyRecord(dir.path()));
}

// The copies of one day, newest first, as the runs after them left their records.
struct ChoiceCase {
    const char* name;
    // Index 0 is the newest copy; `nullopt` stands for a copy folder with no record in it.
    std::vector<std::optional<SafetyCopyRecord>> newestFirst;
    // Index into `newestFirst`, and equally into what `describeCopies` returns, as both run from
    // newest to oldest.
    size_t chosen;
    int passedOver;
};

// Carries only the parameter; each case builds its own folders in the test body.
// `restore::DefaultCopy` is a different type, hence the qualified name where the choice is made.
class DefaultCopy : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(DefaultCopy, IsTheNewestTakenBeforeARunThatChangedSomething) {
    const ChoiceCase& c = GetParam();
    test::TempDir root;
    const size_t count = c.newestFirst.size();
    for (size_t i = 0; i < count; ++i) {
        // Three copies get the suffixes `_3` and `_2` and, for the oldest, none. All share one
        // date, so the suffix alone has to give the order.
        const size_t sequence = count - i; // the newest has the highest suffix
        const fs::path folder = root / (sequence == 1 ? std::string("Copia_dati_05012027")
                                                      : "Copia_dati_05012027_" + std::to_string(sequence));
        fs::create_directories(folder / "esercizi" / "Azienda_1" / "2026");
        test::writeFile(folder / "esercizi" / "Azienda_1" / "2026" / "dati.mdb", "");
        if (c.newestFirst[i])
            writeSafetyCopyRecord(folder, *c.newestFirst[i]);
    }
    const std::vector<restore::DescribedCopy> copies = restore::describeCopies(root.path());
    // Must stop the test on a mismatch: `copies[c.chosen]` is read further down.
    ASSERT_EQ(copies.size(), count);
    const restore::DefaultCopy choice = restore::chooseDefaultCopy(copies);
    EXPECT_EQ(choice.index, c.chosen) << choice.why.toStdString();
    EXPECT_EQ(choice.passedOver.size(), c.passedOver);
    EXPECT_FALSE(choice.why.isEmpty());
    const QString list = restore::copyListText(QStringLiteral("C:\\Inst\\"), copies);
    // The list shown to the user must announce the same copy that `chooseDefaultCopy` picked.
    EXPECT_TRUE(list.contains(QStringLiteral("prende %1:").arg(copies[c.chosen].copy.name)))
        << list.toStdString();
    // One mention for each copy without a record: 1 for `NewestWithoutARecord`, 0 for the other
    // cases.
    EXPECT_EQ(list.count(QStringLiteral("senza scheda")),
              std::count(c.newestFirst.begin(), c.newestFirst.end(), std::nullopt))
        << list.toStdString();
}

// A copy is passed over only when its record shows companies left alone or not started. A failure,
// a missing end or a missing record counts as a possible change. With `NotStarted`, `LeftAlone`,
// `OpenedWithErrors` the choice is index 2 with 2 passed over; if no copy qualifies, it falls back
// to the newest with none passed over. The names become test names, so they may hold only letters
// and digits.
INSTANTIATE_TEST_SUITE_P(
    Copies, DefaultCopy,
    ::testing::Values(
        ChoiceCase{
            "NewestOpened", {takenBefore({{1, Fate::Opened}}), takenBefore({{1, Fate::Opened}})}, 0, 0},
        ChoiceCase{
            "NewestLeftEveryCompanyAlone",
            {takenBefore({{1, Fate::LeftAlone}, {2, Fate::LeftAlone}}), takenBefore({{1, Fate::Opened}})},
            1,
            1},
        ChoiceCase{"NewestStoppedBeforeItsFirstCompany",
                   {takenBefore({{1, Fate::NotStarted}}), takenBefore({{1, Fate::LeftAlone}}),
                    takenBefore({{1, Fate::OpenedWithErrors}})},
                   2,
                   2},
        ChoiceCase{"APartWayFailureChangedTheArchives",
                   {takenBefore({{1, Fate::Failed}}), takenBefore({{1, Fate::Opened}})},
                   0,
                   0},
        ChoiceCase{"NewestNeverSaidHowItEnded",
                   {takenBefore({{1, Fate::Opened}}, false), takenBefore({{1, Fate::Opened}})},
                   0,
                   0},
        ChoiceCase{"NewestWithoutARecord", {std::nullopt, takenBefore({{1, Fate::Opened}})}, 0, 0},
        ChoiceCase{"NoRunChangedAnything",
                   {takenBefore({{1, Fate::LeftAlone}}), takenBefore({{1, Fate::NotStarted}})},
                   0,
                   0}),
    [](const ::testing::TestParamInfo<ChoiceCase>& row) { return std::string(row.param.name); });

} // namespace
} // namespace rp
