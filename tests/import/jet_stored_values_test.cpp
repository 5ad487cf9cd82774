/*
 * Follows single values from their bytes in a Jet file to a cell of the imported database. A case
 * either patches bytes in a copy of a genuine file, or takes a file out of an archive and names
 * its code page in the environment. The copy is then imported as a tree of one file, and one query
 * on the result must give the expected text. A case whose source file is absent is passed over
 * with a printed line.
 */
#include "import/import_fixtures.h"
#include "support/read_only_db.h"
#include "support/temp_dir.h"

#include <QDate>
#include <cstring>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace rp::import {
namespace {

using namespace fixtures;

// Every occurrence of `from` in `bytes` replaced by `to`, of the same length.
int replaceAll(std::string& bytes, const std::string& from, const std::string& to) {
    // Equal lengths keep every later offset in the file where it was; the search resumes behind
    // the bytes just written, so a replacement is not matched again.
    int n = 0;
    for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size())) {
        bytes.replace(at, from.size(), to);
        ++n;
    }
    return n;
}

std::string doubleBytes(double value) {
    std::string bytes(sizeof value, '\0');
    std::memcpy(bytes.data(), &value, sizeof value); // little-endian, as Jet stores it
    return bytes;
}

// Values written into copies of genuine files, each imported as the file stores it.
TEST(JetStoredValuesTest, ValuesComeInAsStored) {
    // Jet counts days from 1899-12-30, so 1994-11-16 is 34654.0; the second case adds 15:12:53.644
    // to it as a fraction of 86400 seconds.
    const double day = static_cast<double>(QDate(1899, 12, 30).daysTo(QDate(1994, 11, 16)));
    const struct {
        const char* name;
        fs::path file;
        std::string from;    // bytes of the genuine file
        std::string to;      // written over them in the copy
        const char* charset; // MDB_JET3_CHARSET for the import; nullptr for none
        QString query;
        QString value;
    } cases[] = {
        {"a byte Windows-1252 leaves undefined", jetData("nwind.mdb"), "Alfreds Futterkiste",
         "Alfr\x81"
         "ds Futterkiste",
         nullptr, QStringLiteral("SELECT CompanyName FROM Customers WHERE CustomerID = 'ALFKI'"),
         QString::fromUtf8("Alfr\u0081ds Futterkiste")},
        {"a fraction of a second", jetData("nwind.mdb"), doubleBytes(day),
         doubleBytes(day + (15 * 3600 + 12 * 60 + 53.644) / 86400), nullptr,
         QStringLiteral("SELECT OrderDate FROM Orders WHERE OrderID = 10330"),
         QStringLiteral("1994-11-16 15:12:53.644")},
        {"a Jet 3 file in the code page the environment names",
         sharedJetData("wild.tar.xz"),
         {},
         {},
         "GBK",
         QStringLiteral("SELECT field1 FROM table1 WHERE ID = 2"),
         QString::fromUtf8("GBK\u7f16\u7801")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!fs::exists(c.file)) {
            std::cout << "skipped, no " << c.file << "\n";
            continue;
        }
        test::TempDir dir;
        fs::path copy = dir / "src" / "copy.mdb";
        if (c.file.extension() == ".xz") {
            unpackJetFiles(c.file, dir / "wild");
            fs::create_directories(dir / "src");
            fs::copy_file(dir / "wild" / "ucanaccess__src_test_resources_testdbs_charsetGBK.mdb", copy);
        } else {
            std::string bytes = test::readFile(c.file);
            // With no match the copy would be the genuine file and the case would test nothing.
            ASSERT_GT(replaceAll(bytes, c.from, c.to), 0);
            test::writeFile(copy, bytes);
        }
        if (c.charset)
            qputenv("MDB_JET3_CHARSET", c.charset);
        const ImportReport report = importTree(dir / "src", dir / "new");
        // The variable belongs to the whole process, so it is cleared before the assertion below,
        // which leaves the test when it fails.
        qunsetenv("MDB_JET3_CHARSET");
        ASSERT_TRUE(report.carriedWhole()) << summaryText(report).toStdString();
        test::ReadOnlyDb db(dir / "new" / "copy.mdb");
        const std::vector<QStringList> rows = db.rows(c.query);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows.front().join(u'|'), c.value);
    }
}

} // namespace
} // namespace rp::import
