/*
 * Checks the names derived from a Windows version triple and the program folder chosen from such a
 * name. Both are tables of inputs and expected strings, compared through operatingSystemName and
 * programFilesFolderName. The last test follows the link back to the configuration: queryVersion
 * has to report the version held in the process settings, which ScopedSettings swaps for the
 * duration of a scope.
 */
#include "platform/windows_version.h"
#include "support/scoped_settings.h"

#include <cctype>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace rp {
namespace {

struct VersionCase {
    // The order matters, because the rows and the argument of operatingSystemName are filled by
    // position: {2, 6, 1} is platform 2, version 6.1.
    unsigned platform, major, minor;
    const char* name;
};

void PrintTo(const VersionCase& c, std::ostream* out) {
    *out << c.platform << ' ' << c.major << '.' << c.minor;
}

class WindowsVersionName : public ::testing::TestWithParam<VersionCase> {};

TEST_P(WindowsVersionName, DecisionTableTakesTheFirstMatchingRow) {
    const VersionCase& c = GetParam();
    EXPECT_EQ(operatingSystemName({c.platform, c.major, c.minor}), QString::fromUtf8(c.name));
}

// Order decides on platform 1: 4.10 has its own name, while minor 10 with another major, such as 5
// or 0, falls to "Windows 98". On platform 2, 6.1 is singled out and the other 6.x rows give
// "Windows Vista". A version unknown on platform 1 or 2 gives an empty name, an unknown platform
// gives "Failed", and platform 0 ignores the version. The largest 32-bit value checks that big
// numbers are not taken as negative.
INSTANTIATE_TEST_SUITE_P(
    Versions, WindowsVersionName,
    ::testing::Values(VersionCase{0, 0, 0, "Windows 3.x"}, VersionCase{0, 6, 1, "Windows 3.x"},
                      VersionCase{1, 4, 0, "Windows 95"}, VersionCase{1, 4, 10, "Windows 98 OSR2"},
                      VersionCase{1, 5, 10, "Windows 98"}, VersionCase{1, 0, 10, "Windows 98"},
                      VersionCase{1, 4, 90, "Windows Millenium"}, VersionCase{1, 4, 3, ""},
                      VersionCase{2, 3, 51, "Windows NT 3.51"}, VersionCase{2, 4, 0, "Windows NT 4.0"},
                      VersionCase{2, 5, 0, "Windows 2000"}, VersionCase{2, 5, 1, "Windows XP"},
                      VersionCase{2, 5, 2, "Windows XP"}, VersionCase{2, 6, 1, "Windows 7"},
                      VersionCase{2, 6, 0, "Windows Vista"}, VersionCase{2, 6, 2, "Windows Vista"},
                      VersionCase{2, 6, 3, "Windows Vista"}, VersionCase{2, 2, 0, ""},
                      VersionCase{2, 7, 0, ""}, VersionCase{2, 10, 0, ""}, VersionCase{2, 4294967295u, 1, ""},
                      VersionCase{3, 6, 1, "Failed"}, VersionCase{4294967295u, 0, 0, "Failed"}),
    [](const ::testing::TestParamInfo<VersionCase>& row) {
        return "platform" + std::to_string(row.param.platform) + "Version" + std::to_string(row.param.major) +
               "_" + std::to_string(row.param.minor);
    });

struct FolderCase {
    const char* os;
    const char* folder;
};

void PrintTo(const FolderCase& c, std::ostream* out) {
    *out << '"' << c.os << '"';
}

class ProgramFilesFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(ProgramFilesFolder, FollowsTheSystemsName) {
    EXPECT_EQ(programFilesFolderName(QString::fromUtf8(GetParam().os)), QString::fromUtf8(GetParam().folder));
}

// Only two names lead to "Program files", compared without regard to case but otherwise exactly:
// "Windows 7 " with a trailing blank falls through to "Programmi", as do the empty name and
// "Failed".
INSTANTIATE_TEST_SUITE_P(
    Systems, ProgramFilesFolder,
    ::testing::Values(FolderCase{"Windows Vista", "Program files"}, FolderCase{"Windows 7", "Program files"},
                      FolderCase{"WINDOWS vista", "Program files"}, FolderCase{"windows 7", "Program files"},
                      FolderCase{"Windows XP", "Programmi"}, FolderCase{"Windows 7 ", "Programmi"},
                      FolderCase{"", "Programmi"}, FolderCase{"Failed", "Programmi"},
                      FolderCase{"Windows 3.x", "Programmi"}),
    [](const ::testing::TestParamInfo<FolderCase>& row) {
        std::string name;
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // may hold.
        for (const char ch : std::string(row.param.os))
            name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        // The index separates rows whose text reduces to the same name and keeps the empty one
        // valid: it becomes "n6_".
        return "n" + std::to_string(row.index) + "_" + name;
    });

TEST(WindowsVersion, QueryReportsTheSettings) {
    {
        // Lives in an inner scope, so the default settings are withdrawn before the second set is
        // installed. The defaults are version 6.2 on platform 2, which the table above names
        // "Windows Vista".
        test::ScopedSettings defaults{Settings{}};
        const VersionInfo v = queryVersion();
        EXPECT_EQ(v.platform, 2u);
        EXPECT_EQ(v.major, 6u);
        EXPECT_EQ(v.minor, 2u);
        EXPECT_EQ(operatingSystemName(v), QStringLiteral("Windows Vista"));
    }
    Settings s;
    // All three values differ from the defaults, so a field that queryVersion did not take from
    // the settings would be noticed.
    s.windowsPlatform = 1;
    s.windowsMajor = 4;
    s.windowsMinor = 90;
    test::ScopedSettings scoped{s};
    const VersionInfo v = queryVersion();
    EXPECT_EQ(v.platform, 1u);
    EXPECT_EQ(v.major, 4u);
    EXPECT_EQ(v.minor, 90u);
}

} // namespace
} // namespace rp
