#include "platform/error.h"
#include "platform/folder_copy.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <set>
#include <unistd.h>

namespace fs = std::filesystem;

namespace rp {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

// Every file under a folder as "relative/path=content".
std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        out.insert(e.is_directory() ? rel + "/" : rel + "=" + readFile(e.path()));
    }
    return out;
}

long copyError(const fs::path& from, const fs::path& to) {
    try {
        copyFolder(from, to);
    } catch (const Error& e) {
        return e.number();
    }
    return 0;
}

TEST(FolderCopy, NewDestinationReceivesTheWholeTree) {
    TempDir dir;
    writeFile(dir / "src/dati.mdb", "closing");
    writeFile(dir / "src/sub/deep/note.txt", "note");
    fs::create_directories(dir / "src/empty");

    copyFolder(dir / "src", dir / "dst");
    EXPECT_EQ(tree(dir / "dst"), tree(dir / "src"));
    EXPECT_EQ(tree(dir / "dst"), (std::set<std::string>{"dati.mdb=closing", "empty/", "sub/", "sub/deep/",
                                                        "sub/deep/note.txt=note"}));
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

} // namespace
} // namespace rp
