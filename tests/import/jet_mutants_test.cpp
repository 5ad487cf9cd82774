#include "import/import_fixtures.h"
#include "import/installation_import.h"
#include "platform/settings.h"
#include "support/temp_dir.h"

#include <QProcess>
#include <QThread>
#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <random>

namespace fs = std::filesystem;

namespace rp::import {
namespace {

using namespace fixtures;

// A mutant: a few bytes overwritten, a 32-bit word set to an extreme, or the file cut short.
// Only the generator's raw output is used, so the mutants are the same with any library.
std::string mutant(const std::string& original, std::mt19937& random) {
    std::string bytes = original;
    const auto at = [&](size_t span) {
        return static_cast<size_t>(random() % span);
    };
    switch (random() % 4) {
    case 0:
    case 1:
        for (int n = 1 + static_cast<int>(random() % 8); n > 0; --n)
            bytes[at(bytes.size())] = static_cast<char>(random());
        break;
    case 2: {
        const size_t where = at(bytes.size() - 4);
        const char extreme = random() % 2 ? '\xff' : '\0';
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(where), 4, extreme);
        break;
    }
    default:
        bytes.resize(at(bytes.size()));
        break;
    }
    return bytes;
}

// A fixed table of mutants of three genuine files (Jet 4, ACE 12, ACE 14), imported as one tree
// with a short stall limit: the import never dies, every mutant is carried (a sound archive under
// its name) or named with a reason (nothing under its name), and no scratch file is left.
TEST(JetMutantsTest, EveryMutantIsCarriedOrNamed) {
    test::TempDir dir;
    const struct {
        std::string name;
        std::string bytes;
    } originals[] = {
        {"date", test::readFile(jetData("DateTestDatabase.mdb"))},
        {"index", test::readFile(unpackJetCorpus(dir / "corpus") / "bigIndexTestV2007.accdb")},
        {"emoticons", test::readFile(dir / "corpus/testEmoticonsV2010.accdb")},
    };
    constexpr int kMutantsPerFile = 100;
    std::mt19937 random(20);
    std::vector<std::string> mutants;
    for (const auto& original : originals) {
        for (int i = 0; i < kMutantsPerFile; ++i) {
            const std::string path = original.name + "/m" + std::to_string(i) + ".mdb";
            test::writeFile(dir / "src" / path, mutant(original.bytes, random));
            mutants.push_back(path);
        }
    }
    const ImportReport report = importTree(dir / "src", dir / "new", std::chrono::seconds(2));

    int carried = 0;
    for (const std::string& path : mutants) {
        SCOPED_TRACE(path);
        const auto file = std::find_if(report.files.begin(), report.files.end(), [&](const FileReport& f) {
            return f.path == QString::fromStdString(path);
        });
        ASSERT_NE(file, report.files.end());
        const fs::path target = dir / "new" / path;
        if (file->carried()) {
            ++carried;
            EXPECT_TRUE(fs::exists(target));
        } else {
            EXPECT_FALSE(fs::exists(target));
            EXPECT_GT(file->error.size(), 20) << file->error.toStdString();
            EXPECT_FALSE(file->error.contains(QStringLiteral(".part-"))) << file->error.toStdString();
            EXPECT_FALSE(file->error.contains(QStringLiteral("bad_alloc"))) << file->error.toStdString();
            // Only the library's reading of a file makes a file unreadable: the import's own
            // code never stops on it.
            EXPECT_FALSE(file->error.contains(QStringLiteral("errore interno"))) << file->error.toStdString();
        }
    }
    for (const auto& entry : fs::recursive_directory_iterator(dir / "new"))
        EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << entry.path();
    std::cout << carried << " of " << mutants.size() << " mutants carried\n";
}

// Processes whose parent is `parent`, from /proc.
std::vector<pid_t> childrenOf(qint64 parent) {
    std::vector<pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        long ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == parent)
            children.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return children;
}

// Alive and not a zombie waiting for its new parent to reap it.
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' &&
           line[close + 2] != 'X';
}

// A reader past its setting up (its input is /dev/null only once it has asked to die with the
// import and closed what it does not need).
bool readingItsFile(pid_t pid) {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/0", ec) == "/dev/null";
}

// The import killed outright while a reader is in the middle of a file (stopped there, so that it
// cannot finish first): the reader goes with it.
TEST(JetMutantsTest, ReaderDiesWithTheImport) {
    test::TempDir dir;
    const std::string genuine = test::readFile(jetData("DateTestDatabase.mdb"));
    constexpr int kFiles = 40; // each read by a reader of its own, one after another
    for (int i = 0; i < kFiles; ++i)
        test::writeFile(dir / "old" / ("d" + std::to_string(i) + ".mdb"), genuine);
    QProcess cli;
    startImport(cli, dir.path());
    ASSERT_TRUE(cli.waitForStarted());
    pid_t reader = 0;
    for (int i = 0; i < 5000 && reader == 0 && cli.state() == QProcess::Running; ++i) {
        for (const pid_t child : childrenOf(cli.processId())) {
            ::kill(child, SIGSTOP);
            if (running(child) && readingItsFile(child)) {
                reader = child;
                break;
            }
            ::kill(child, SIGCONT);
        }
        if (reader == 0)
            QThread::msleep(2);
    }
    ASSERT_NE(reader, 0) << "no reader seen while the import ran";
    ::kill(static_cast<pid_t>(cli.processId()), SIGKILL);
    cli.waitForFinished();
    bool gone = false;
    for (int i = 0; i < 50 && !gone; ++i) {
        QThread::msleep(100);
        gone = !running(reader);
    }
    EXPECT_TRUE(gone) << "the reader " << reader << " outlived the import";
    if (!gone)
        ::kill(reader, SIGKILL);
}

} // namespace
} // namespace rp::import
