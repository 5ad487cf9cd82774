#include "platform/error.h"
#include "platform/folder_copy.h"
#include "support/error_of.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace rp {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

// Every entry under a folder as "relative/path=content", a link as "name->target", links
// not followed.
std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = e.path().lexically_relative(root).string();
        if (e.is_symlink())
            out.insert(rel + "->" + fs::read_symlink(e.path()).string());
        else if (e.is_directory())
            out.insert(rel + "/");
        else if (e.is_regular_file())
            out.insert(rel + "=" + readFile(e.path()));
        else
            out.insert(rel + " (special)");
    }
    return out;
}

QString copyErrorText(const fs::path& from, const fs::path& to, const CopyNames& names = {}) {
    QString text;
    test::errorOf([&] { copyFolder(from, to, names); }, &text);
    return text;
}

long copyError(const fs::path& from, const fs::path& to) {
    return test::errorOf([&] { copyFolder(from, to); });
}

TEST(FolderCopy, NewDestinationReceivesTheWholeTree) {
    TempDir dir;
    writeFile(dir / "src/dati.mdb", "closing");
    writeFile(dir / "src/sub/deep/note.txt", "note");
    fs::create_directories(dir / "src/empty");

    // A copy whose pages leave the cache reads back the same from the disk.
    for (const CopiedPages pages : {CopiedPages::Cached, CopiedPages::Dropped}) {
        const fs::path dst = dir / (pages == CopiedPages::Cached ? "cached" : "dropped");
        copyFolder(dir / "src", dst, {}, pages);
        EXPECT_EQ(tree(dst), tree(dir / "src"));
        EXPECT_EQ(tree(dst), (std::set<std::string>{"dati.mdb=closing", "empty/", "sub/", "sub/deep/",
                                                    "sub/deep/note.txt=note"}));
    }
}

TEST(FolderCopy, ExistingDestinationIsMergedAndSameNamesReplaced) {
    TempDir dir;
    writeFile(dir / "src/dati.mdb", "closing");
    writeFile(dir / "src/sub/a.txt", "new a");
    writeFile(dir / "dst/dati.mdb", "older and longer content");
    writeFile(dir / "dst/extra.txt", "kept");
    writeFile(dir / "dst/sub/a.txt", "old a");
    writeFile(dir / "dst/sub/b.txt", "kept b");

    copyFolder(dir / "src", dir / "dst");
    // No temporary file is left behind either.
    EXPECT_EQ(tree(dir / "dst"), (std::set<std::string>{"dati.mdb=closing", "extra.txt=kept", "sub/",
                                                        "sub/a.txt=new a", "sub/b.txt=kept b"}));
}

TEST(FolderCopy, NamesDifferingOnlyInCaseAreTheSameEntry) {
    TempDir dir;
    writeFile(dir / "src/dati.mdb", "closing");
    writeFile(dir / "src/Sub/a.txt", "a");
    writeFile(dir / "dst/DATI.MDB", "old");
    writeFile(dir / "dst/DATI.MDB-journal", "stale");
    writeFile(dir / "dst/sub/b.txt", "b");

    copyFolder(dir / "src", dir / "dst");
    EXPECT_EQ(tree(dir / "dst"),
              (std::set<std::string>{"DATI.MDB=closing", "sub/", "sub/a.txt=a", "sub/b.txt=b"}));
}

TEST(FolderCopy, CompanionsTravelWithTheirDatabase) {
    TempDir dir;
    writeFile(dir / "src/dati.mdb", "new db");
    writeFile(dir / "src/dati.mdb-wal", "new wal");
    writeFile(dir / "src/other.mdb", "other");
    writeFile(dir / "dst/dati.mdb", "old db");
    writeFile(dir / "dst/dati.mdb-wal", "old wal");
    writeFile(dir / "dst/dati.mdb-shm", "old shm");
    writeFile(dir / "dst/other.mdb", "old other");
    writeFile(dir / "dst/other.mdb-journal", "stale journal");
    writeFile(dir / "dst/kept.mdb", "kept");
    writeFile(dir / "dst/kept.mdb-journal", "its own journal");

    copyFolder(dir / "src", dir / "dst");
    EXPECT_EQ(tree(dir / "dst"),
              (std::set<std::string>{"dati.mdb=new db", "dati.mdb-wal=new wal", "other.mdb=other",
                                     "kept.mdb=kept", "kept.mdb-journal=its own journal"}));
}

// A copy killed before its rename leaves its part file: the next copy neither carries it
// on nor leaves it in the destination. Other hidden files are copied as usual.
TEST(FolderCopy, PartFilesOfAKilledCopyAreNeitherCopiedNorKept) {
    TempDir dir;
    writeFile(dir / "src/dati.mdb", "closing");
    writeFile(dir / "src/.dati.mdb.part-4242-1", "half a copy");
    writeFile(dir / "src/.hidden", "hidden");
    writeFile(dir / "src/.notes.part-x", "not ours");
    writeFile(dir / "dst/.dati.mdb.part-77-3", "half a copy");

    copyFolder(dir / "src", dir / "dst");
    EXPECT_EQ(tree(dir / "dst"),
              (std::set<std::string>{"dati.mdb=closing", ".hidden=hidden", ".notes.part-x=not ours"}));
}

TEST(FolderCopy, MissingSourceOrDestinationParentIsPathNotFound) {
    TempDir dir;
    writeFile(dir / "src/dati.mdb", "x");
    EXPECT_EQ(copyError(dir / "absent", dir / "dst"), err::PathNotFound);
    EXPECT_FALSE(fs::exists(dir / "dst"));
    EXPECT_EQ(copyError(dir / "src/dati.mdb", dir / "dst"), err::PathNotFound);
    EXPECT_EQ(copyError(dir / "src", dir / "no/such/dst"), err::PathNotFound);
}

TEST(FolderCopy, UnwritableTargetIsPermissionDenied) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    TempDir dir;
    writeFile(dir / "src/dati.mdb", "new");
    writeFile(dir / "dst/dati.mdb", "old");
    fs::permissions(dir / "dst/dati.mdb", fs::perms::owner_read, fs::perm_options::replace);
    EXPECT_EQ(copyError(dir / "src", dir / "dst"), err::PermissionDenied);
    EXPECT_EQ(readFile(dir / "dst/dati.mdb"), "old");

    writeFile(dir / "src2/a.txt", "a");
    fs::create_directories(dir / "locked");
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    EXPECT_EQ(copyError(dir / "src2", dir / "locked"), err::PermissionDenied);
    try {
        copyFolder(dir / "src2", dir / "locked");
    } catch (const Error& e) {
        EXPECT_TRUE(e.description().contains(QStringLiteral("a.txt"))) << e.what();
    }
}

TEST(FolderCopy, CopyIntoASubfolderOfTheSourceDoesNotRecurse) {
    TempDir dir;
    writeFile(dir / "root/dati/a.txt", "a");
    copyFolder(dir / "root", dir / "root/Copia_dati_05032024");
    EXPECT_EQ(tree(dir / "root/Copia_dati_05032024"), (std::set<std::string>{"dati/", "dati/a.txt=a"}));
}

// Links inside the source are copied as links: the copy never leaves the source's tree,
// whatever they point at (outside, at themselves, at nothing). Devices, FIFOs and sockets
// are passed over and listed.
TEST(FolderCopy, LinksAreCopiedAsLinksAndSpecialFilesPassedOver) {
    TempDir dir;
    writeFile(dir / "outside/host.txt", "host");
    writeFile(dir / "src/dati.mdb", "closing");
    fs::create_directory_symlink(dir / "outside", dir / "src/out");
    fs::create_directory_symlink(".", dir / "src/loop");
    fs::create_symlink("/nonexistent/riapertura", dir / "src/dangling");
    fs::create_symlink("dati.mdb", dir / "src/alias.mdb");
    ASSERT_EQ(::mkfifo((dir / "src/pipe").c_str(), 0600), 0);

    const CopyResult result = copyFolder(dir / "src", dir / "dst");
    const std::set<std::string> expected = {"dati.mdb=closing", "out->" + (dir / "outside").string(),
                                            "loop->.", "dangling->/nonexistent/riapertura",
                                            "alias.mdb->dati.mdb"};
    EXPECT_EQ(tree(dir / "dst"), expected);
    EXPECT_EQ(result.skipped, std::vector<fs::path>{"pipe"});
    EXPECT_EQ(tree(dir / "outside"), std::set<std::string>{"host.txt=host"});

    // Copied again over the first copy: the links are replaced by the same links.
    copyFolder(dir / "src", dir / "dst");
    EXPECT_EQ(tree(dir / "dst"), expected);
}

// Inside the destination nothing is written through a link, and nothing that is not a
// regular file or a link is replaced.
TEST(FolderCopy, NothingIsWrittenThroughTheDestinationsLinksOrOverItsSpecialFiles) {
    TempDir dir;
    writeFile(dir / "outside/dati.mdb", "host");
    writeFile(dir / "src/dati.mdb", "closing");
    fs::create_directories(dir / "dst");
    fs::create_symlink(dir / "outside/dati.mdb", dir / "dst/dati.mdb");
    copyFolder(dir / "src", dir / "dst");
    EXPECT_EQ(tree(dir / "dst"), std::set<std::string>{"dati.mdb=closing"});
    EXPECT_EQ(readFile(dir / "outside/dati.mdb"), "host");

    writeFile(dir / "src2/sub/a.txt", "a");
    fs::create_directories(dir / "dst2");
    fs::create_directory_symlink(dir / "outside", dir / "dst2/sub");
    EXPECT_EQ(copyError(dir / "src2", dir / "dst2"), err::StorageFailure);
    EXPECT_EQ(tree(dir / "outside"), std::set<std::string>{"dati.mdb=host"});

    writeFile(dir / "src3/x", "x");
    fs::create_directories(dir / "dst3");
    ASSERT_EQ(::mkfifo((dir / "dst3/x").c_str(), 0600), 0);
    EXPECT_TRUE(copyErrorText(dir / "src3", dir / "dst3").contains(QStringLiteral("FIFO")));
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dir / "dst3/x")));
}

// One folder under two names, or a source inside its destination: the copy would write over
// what it reads, and is refused before anything is written.
TEST(FolderCopy, OneFolderUnderTwoNamesIsRefused) {
    TempDir dir;
    writeFile(dir / "Azienda_1/2023/dati.mdb", "closing");
    fs::create_directory_symlink("2023", dir / "Azienda_1/2024");
    EXPECT_EQ(copyError(dir / "Azienda_1/2023", dir / "Azienda_1/2024"), err::PathFileAccess);
    EXPECT_EQ(copyError(dir / "Azienda_1/2023", dir / "Azienda_1"), err::PathFileAccess);
    EXPECT_EQ(tree(dir / "Azienda_1/2023"), std::set<std::string>{"dati.mdb=closing"});
}

// A file name as long as the file system allows (255 bytes, in ASCII or in UTF-8) is copied:
// the file written beside it has a name of its own that fits.
TEST(FolderCopy, TheLongestFileNamesAreCopied) {
    TempDir dir;
    const std::string ascii(255, 'n');
    std::string accented;
    while (accented.size() + 2 <= 254)
        accented += "\xC3\xA8"; // è
    writeFile(dir / "src" / ascii, "a");
    writeFile(dir / "src" / accented, "b");
    writeFile(dir / "dst" / ascii, "old");
    copyFolder(dir / "src", dir / "dst");
    EXPECT_EQ(tree(dir / "dst"), (std::set<std::string>{ascii + "=a", accented + "=b"}));
}

// A run's copy names its files by the paths the user knows.
TEST(FolderCopy, ErrorsNameTheFoldersAsTheCallerCallsThem) {
    TempDir dir;
    writeFile(dir / "src/sub/dati.mdb", "closing");
    fs::create_directories(dir / "dst/sub/dati.mdb");
    const QString text = copyErrorText(dir / "src", dir / "dst",
                                       {QStringLiteral("C:\\X\\2023"), QStringLiteral("C:\\X\\2024")});
    EXPECT_TRUE(text.contains(QStringLiteral("C:\\X\\2024\\sub\\dati.mdb"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QString::fromStdString(dir.path().string()))) << text.toStdString();
}

} // namespace
} // namespace rp
