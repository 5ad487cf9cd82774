/*
 * Checks how a platform number and a major and minor version become an operating system name,
 * which names select which program files folder, and where queryVersion() takes its three numbers
 * from. The first two tests pass plain values and need no settings. The last one puts settings in
 * force through a scoped object, then reads them back through queryVersion().
 */
#include "platform/windows_version.h"
#include "support/scoped_settings.h"

#include <gtest/gtest.h>

namespace rp {
namespace {

TEST(WindowsVersion, DecisionTableTakesTheFirstMatchingRow) {
    struct Case {
        unsigned platform, major, minor;
        const char* name;
    };
    // On platform 2, 6.1 is Windows 7 while 6.0, 6.2 and 6.3 share one name. An unknown version of
    // platform 1 or 2 gives an empty name; a platform above 2 gives "Failed".
    const Case cases[] = {
        {0, 0, 0, "Windows 3.x"},
        {0, 6, 1, "Windows 3.x"},
        {1, 4, 0, "Windows 95"},
        {1, 4, 10, "Windows 98 OSR2"},
        {1, 5, 10, "Windows 98"},
        {1, 0, 10, "Windows 98"},
        {1, 4, 90, "Windows Millenium"},
        {1, 4, 3, ""},
        {2, 3, 51, "Windows NT 3.51"},
        {2, 4, 0, "Windows NT 4.0"},
        {2, 5, 0, "Windows 2000"},
        {2, 5, 1, "Windows XP"},
        {2, 5, 2, "Windows XP"},
        {2, 6, 1, "Windows 7"},
        {2, 6, 0, "Windows Vista"},
        {2, 6, 2, "Windows Vista"},
        {2, 6, 3, "Windows Vista"},
        {2, 2, 0, ""},
        {2, 7, 0, ""},
        {2, 10, 0, ""},
        {2, 4294967295u, 1, ""},
        {3, 6, 1, "Failed"},
        {4294967295u, 0, 0, "Failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.platform << ' ' << c.major << '.' << c.minor);
        EXPECT_EQ(operatingSystemName({c.platform, c.major, c.minor}), QString::fromUtf8(c.name));
    }
}

TEST(WindowsVersion, ProgramFilesFolderName) {
    // Letter case is ignored but blanks are not: "Windows 7 " falls to the default folder.
    const std::pair<const char*, const char*> cases[] = {
        {"Windows Vista", "Program files"},
        {"Windows 7", "Program files"},
        {"WINDOWS vista", "Program files"},
        {"windows 7", "Program files"},
        {"Windows XP", "Programmi"},
        {"Windows 7 ", "Programmi"},
        {"", "Programmi"},
        {"Failed", "Programmi"},
        {"Windows 3.x", "Programmi"},
    };
    for (const auto& [os, folder] : cases)
        EXPECT_EQ(programFilesFolderName(QString::fromUtf8(os)), QString::fromUtf8(folder)) << os;
}

TEST(WindowsVersion, QueryReportsTheSettings) {
    {
        // The inner block ends these settings before the second scope begins.
        test::ScopedSettings defaults{Settings{}};
        const VersionInfo v = queryVersion();
        EXPECT_EQ(v.platform, 2u);
        EXPECT_EQ(v.major, 6u);
        EXPECT_EQ(v.minor, 2u);
        EXPECT_EQ(operatingSystemName(v), QStringLiteral("Windows Vista"));
    }
    Settings s;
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
