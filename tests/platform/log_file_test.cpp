#include "platform/error.h"
#include "platform/log_file.h"
#include "support/error_of.h"
#include "support/scoped_settings.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace rp {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

class LogFileTest : public ::testing::Test {
protected:
    static Settings mapped(const TempDir& d) {
        Settings s;
        s.drives.insert(u'C', QString::fromStdString((d / "c").string()));
        return s;
    }

    long openError(LogFile& log, const QString& windowsPath) {
        return test::errorOf([&] { log.open(windowsPath); });
    }

    TempDir dir;
    test::ScopedSettings scoped{mapped(dir)};
    const QString path = QStringLiteral("C:\\X\\dati\\tmp\\log_Riapertura_2024.txt");
};

TEST_F(LogFileTest, RecordsAreQuotedWindows1252LinesAppendedToEarlierOnes) {
    writeFile(dir / "c/X/Dati/TMP/log_Riapertura_2024.txt", "\"earlier run\"\r\n");
    LogFile log;
    EXPECT_FALSE(log.isOpen());
    log.open(path);
    EXPECT_TRUE(log.isOpen());
    log.write(QStringLiteral("riapertura archivi conclusa con successo!"));
    log.write(QString());
    log.write(QStringLiteral("say \"è\" – 5€"));
    // Each record has reached the file before the log is closed.
    EXPECT_EQ(readFile(dir / "c/X/Dati/TMP/log_Riapertura_2024.txt"),
              std::string("\"earlier run\"\r\n"
                          "\"riapertura archivi conclusa con successo!\"\r\n"
                          "\"\"\r\n"
                          "\"say \"\xE8\" \x96 5\x80\"\r\n"));
    log.close();
    EXPECT_FALSE(log.isOpen());
    EXPECT_FALSE(fs::exists(dir / "c/X/dati/tmp/log_Riapertura_2024.txt"));
}

TEST_F(LogFileTest, OpenCreatesTheFileButNotItsFolder) {
    LogFile log;
    EXPECT_EQ(openError(log, path), err::PathNotFound);
    EXPECT_FALSE(log.isOpen());
    fs::create_directories(dir / "c/X/dati/tmp");
    log.open(path);
    EXPECT_TRUE(fs::is_regular_file(dir / "c/X/dati/tmp/log_Riapertura_2024.txt"));
    EXPECT_EQ(openError(log, path), err::PermissionDenied); // already held
    LogFile other;
    EXPECT_EQ(openError(other, QStringLiteral("Q:\\log.txt")), err::BadSetting);
}

// The restore holds a log only where one exists: it creates none, and finds one held by a run.
TEST_F(LogFileTest, OpenExistingCreatesNothingAndHoldsWhatExists) {
    LogFile log;
    EXPECT_FALSE(log.openExisting(path)); // no folder
    fs::create_directories(dir / "c/X/dati/tmp");
    EXPECT_FALSE(log.openExisting(path)); // no file
    EXPECT_FALSE(fs::exists(dir / "c/X/dati/tmp/log_Riapertura_2024.txt"));

    LogFile run;
    run.open(path);
    EXPECT_THROW(log.openExisting(path), Error); // held by the run
    run.close();
    EXPECT_TRUE(log.openExisting(path));
    log.write(QStringLiteral("ripristino"));
    EXPECT_EQ(readFile(dir / "c/X/dati/tmp/log_Riapertura_2024.txt"), "\"ripristino\"\r\n");
}

TEST_F(LogFileTest, UnwritableFileIsPermissionDenied) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    writeFile(dir / "c/X/dati/tmp/log_Riapertura_2024.txt", "");
    fs::permissions(dir / "c/X/dati/tmp/log_Riapertura_2024.txt", fs::perms::owner_read,
                    fs::perm_options::replace);
    LogFile log;
    EXPECT_EQ(openError(log, path), err::PermissionDenied);
}

// The log is never written through a link, into a device or a FIFO, or into a file that has
// another name too (a hard link to an archive): the open is refused, the other file untouched.
TEST_F(LogFileTest, OnlyARegularFileOfItsOwnIsALog) {
    const fs::path log = dir / "c/X/dati/tmp/log_Riapertura_2024.txt";
    writeFile(dir / "archive.mdb", "closing archive");
    fs::create_directories(log.parent_path());
    auto refused = [&](const char* what) {
        LogFile file;
        EXPECT_EQ(openError(file, path), err::PermissionDenied) << what;
        EXPECT_FALSE(file.isOpen()) << what;
        EXPECT_EQ(readFile(dir / "archive.mdb"), "closing archive") << what;
        fs::remove(log);
    };
    fs::create_symlink(dir / "archive.mdb", log);
    refused("a symbolic link");
    fs::create_symlink(dir / "nothing-yet.txt", log);
    refused("a dangling symbolic link");
    EXPECT_FALSE(fs::exists(dir / "nothing-yet.txt"));
    fs::create_hard_link(dir / "archive.mdb", log);
    refused("a hard link");
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    refused("a FIFO nobody reads");
}

} // namespace
} // namespace rp
