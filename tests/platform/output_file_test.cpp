/*
 * Exercises host file writes: creating a file only where nothing stands, replacing one the user
 * names, writing into a device node, and fitting a companion name into a directory entry. Each
 * file test works in its own TempDir, so what a write leaves behind can be found by looking there.
 * Refusals of a named file go through writeError, which turns the thrown error into its text.
 */
#include "platform/error.h"
#include "platform/output_file.h"
#include "support/error_of.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace rp {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

// Gives the error text, or an empty string when the write succeeds, so a caller expecting a
// refusal has to check the text. Whatever fails must carry StorageFailure.
QString writeError(const fs::path& file) {
    QString text;
    const long number = test::errorOf([&] { writeNamedFile(file, "report"); }, &text);
    if (number != 0) {
        EXPECT_EQ(number, err::StorageFailure);
    }
    return text;
}

TEST(OutputFile, ANewFileIsCreatedOnlyWhereNothingIsThere) {
    TempDir dir;
    EXPECT_TRUE(writeNewFile(dir / "a.json", "{}"));
    EXPECT_EQ(readFile(dir / "a.json"), "{}");
    EXPECT_FALSE(writeNewFile(dir / "a.json", "other"));
    EXPECT_EQ(readFile(dir / "a.json"), "{}");
    // The link dangles: a test that followed it would find nothing there and create the target.
    // The link itself has to count as something in the way.
    fs::create_symlink(dir / "elsewhere.json", dir / "b.json");
    EXPECT_FALSE(writeNewFile(dir / "b.json", "other"));
    EXPECT_FALSE(fs::exists(dir / "elsewhere.json"));
}

// A file the user names: a regular file is replaced whole; a link or a folder is refused,
// a FIFO nobody reads too; nothing else is left behind.
TEST(OutputFile, ANamedFileIsReplacedWholeAndNeverThroughALink) {
    TempDir dir;
    writeFile(dir / "report.json", "older and longer");
    writeNamedFile(dir / "report.json", "report");
    EXPECT_EQ(readFile(dir / "report.json"), "report");
    writeNamedFile(dir / "new.json", "report");
    EXPECT_EQ(readFile(dir / "new.json"), "report");

    writeFile(dir / "archive.mdb", "closing");
    fs::create_symlink(dir / "archive.mdb", dir / "link.json");
    EXPECT_TRUE(writeError(dir / "link.json").contains(QStringLiteral("collegamento")));
    EXPECT_EQ(readFile(dir / "archive.mdb"), "closing");
    fs::create_directories(dir / "folder.json");
    EXPECT_FALSE(writeError(dir / "folder.json").isEmpty());
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_TRUE(writeError(dir / "fifo").contains(QStringLiteral("FIFO")));
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dir / "fifo")));

    // Any temporary file left by the writes above, completed or refused, would show up as an extra
    // name. The set also makes the comparison independent of the order of directory_iterator.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path()))
        names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"report.json", "new.json", "archive.mdb", "link.json",
                                            "folder.json", "fifo"}));
}

// A device keeps its place: the bytes go into it (a null device swallows them).
TEST(OutputFile, ADeviceIsWrittenInPlace) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only the superuser makes device nodes";
    TempDir dir;
    ASSERT_EQ(::mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    writeNamedFile(dir / "null", "report");
    EXPECT_TRUE(fs::is_character_file(fs::symlink_status(dir / "null")));
}

TEST(OutputFile, CompanionNamesFitTheFileSystem) {
    const std::string suffix = ".part-123456-7";
    EXPECT_EQ(companionName("dati.mdb", suffix), fs::path(".dati.mdb" + suffix));
    // The leading dot takes 1 byte and the suffix 14, so 240 of the 255 letters are kept.
    EXPECT_EQ(companionName(std::string(255, 'n'), suffix).native().size(), 255u);
    std::string accented;
    for (int i = 0; i < 127; ++i)
        accented += "\xC3\xA8";
    // The 127 letters take 254 bytes, which with dot and suffix would make 269, so the name has to
    // be cut. Each letter is two bytes: an even remainder means none was split.
    const std::string cut = companionName(accented, suffix).native();
    EXPECT_LE(cut.size(), 255u);
    // Cut between characters: the name stays valid UTF-8.
    EXPECT_EQ((cut.size() - 1 - suffix.size()) % 2, 0u);
}

} // namespace
} // namespace rp
