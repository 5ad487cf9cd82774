// Logon and secrets: a logon that fails opens nothing and says which workgroup file
// refused it; no password ever shows in what the program prints or writes.
#include "db/connection.h"
#include "support/fault_harness.h"

#include <functional>
#include <iostream>
#include <random>

namespace rp::faults {
namespace {

constexpr int kCompanies = 2;
// A wrong password put in the settings: it must not show either.
const QString kWrongPassword = QStringLiteral("Wr0ngPwQx81SuiteOnly");
const std::string kCompanyWorkgroupText = "Tavrel Soluzioni Drunesa\\Dati\\system\\System.mdw";
const std::string kSystemWorkgroupText = "\\ulmo\\dati\\system\\system.mdw";
// Said on standard error before any question: the installation cannot be used.
const std::string kUnusable = "riapertura-cli run: L'installazione non è utilizzabile: ";
const std::string kLogonFailed = "Accesso non riuscito con il file di gruppo di lavoro '";

struct LogonCase {
    std::string name;
    std::function<void(const Installation&)> setup;
    std::vector<std::string> says;
};

std::vector<LogonCase> cases() {
    return {
        {"a wrong password in the settings",
         [](const Installation& i) { writeSettings(i, kUser, kWrongPassword); },
         {kUnusable + kLogonFailed, kSystemWorkgroupText, "password errata"}},
        {"an unknown user in the settings",
         [](const Installation& i) { writeSettings(i, QStringLiteral("Sconosciuto"), kPassword); },
         {kUnusable + kLogonFailed, kSystemWorkgroupText, "utente sconosciuto"}},
        {"no system workgroup file",
         [](const Installation& i) { fs::remove(i.systemWorkgroup()); },
         {kUnusable + kLogonFailed, kSystemWorkgroupText, "il file non esiste"}},
        {"no company workgroup file",
         [](const Installation& i) { fs::remove(i.companyWorkgroup()); },
         {kUnusable + kLogonFailed, kCompanyWorkgroupText, "il file non esiste"}},
        {"a company workgroup file of random bytes",
         [](const Installation& i) {
             std::mt19937 gen(3);
             std::string bytes(8192, '\0');
             for (char& c : bytes)
                 c = static_cast<char>(gen() & 0xff);
             test::writeFile(i.companyWorkgroup(), bytes);
         },
         {kUnusable + kLogonFailed, kCompanyWorkgroupText, "non è un file di gruppo di lavoro valido"}},
        {"an empty company workgroup file",
         [](const Installation& i) { test::writeFile(i.companyWorkgroup(), ""); },
         {kUnusable + kLogonFailed, kCompanyWorkgroupText, "vuoto"}},
        {"a company workgroup file without accounts",
         [](const Installation& i) { RawDb(i.companyWorkgroup()).exec("DROP TABLE accounts"); },
         {kUnusable + kLogonFailed, kCompanyWorkgroupText, "non è un file di gruppo di lavoro valido"}},
        {"a company workgroup file that knows another password",
         [](const Installation& i) {
             db::writeWorkgroupFile(i.companyWorkgroup(), kUser, QStringLiteral("Altra-Password-77"));
         },
         {kUnusable + kLogonFailed, kCompanyWorkgroupText, "password errata"}},
    };
}

TEST(Logon, AFailedLogonOpensNothingAndNamesTheWorkgroupFile) {
    ScratchDir tmp;
    const archive::SampleOptions options = smallSample(kCompanies, 4, 20, 4, 2);
    const Installation pristine = makeInstallation(tmp / "pristine", options);

    int caseNumber = 0;
    for (const LogonCase& c : cases()) {
        SCOPED_TRACE(c.name);
        const fs::path caseDir = tmp / ("case-" + std::to_string(++caseNumber));
        const Installation inst = cloneInstallation(pristine, caseDir / "installation");
        c.setup(inst);
        std::map<int, std::string> bytes;
        for (int n = 1; n <= kCompanies; ++n)
            bytes[n] = test::readFile(inst.closingArchive(n));

        const ChildResult r = runYearOpening(inst, {}, caseDir / "output");
        ASSERT_TRUE(r.exited()) << describe(r);
        EXPECT_EQ(r.status, 78) << describe(r);
        for (const std::string& text : c.says)
            EXPECT_TRUE(contains(r.err, text)) << "the output lacks \"" << text << "\"\n" << describe(r);
        EXPECT_FALSE(contains(r.out, "Continuare?")) << "asked although nothing can be opened";

        // No archive was opened: every closing archive is as it was, byte for byte, with no journal.
        for (int n = 1; n <= kCompanies; ++n) {
            EXPECT_TRUE(test::readFile(inst.closingArchive(n)) == bytes[n]) << "company " << n;
            EXPECT_FALSE(fs::exists(inst.closingArchive(n).string() + "-journal"));
        }
        // Found before the question: nothing was copied, no log begun.
        EXPECT_FALSE(fs::exists(inst.newArchive(1)));
        EXPECT_FALSE(fs::exists(inst.logFile()));

        // Neither password shows anywhere: the output, the log, the reports beside it.
        const std::string everything = everythingTheRunLeft(inst, r);
        EXPECT_EQ(everything.find(kWrongPassword.toStdString()), std::string::npos);
        EXPECT_EQ(everything.find("Altra-Password-77"), std::string::npos);
        printCase(c.name, r);
        if (!::testing::Test::HasFailure())
            fs::remove_all(caseDir);
    }
}

// Passwords with the characters that separate or quote the parts of a connection text, or
// blanks around them: the logon still succeeds, and none of them shows anywhere.
TEST(Logon, APasswordOfAnyCharactersLogsOnAndNeverShows) {
    ScratchDir tmp;
    const archive::SampleOptions options = smallSample(1, 3, 8, 3, 2);
    const Installation pristine = makeInstallation(tmp / "pristine", options);

    const std::vector<QString> passwords = {
        QStringLiteral("Pw;Sep7;Data Source=c:\\altro.mdb"),
        QStringLiteral("Pw=Eq7\"Qt'Ap;Suite"),
        QStringLiteral("  Pw7Blanks Around  "),
        QStringLiteral("Пароль-密码-Ωmega;9"),
    };
    int caseNumber = 0;
    for (const QString& password : passwords) {
        SCOPED_TRACE(password.toStdString());
        const fs::path caseDir = tmp / ("case-" + std::to_string(++caseNumber));
        const Installation inst = cloneInstallation(pristine, caseDir / "installation");
        db::writeWorkgroupFile(inst.companyWorkgroup(), kUser, password);
        db::writeWorkgroupFile(inst.systemWorkgroup(), kUser, password);
        writeSettings(inst, kUser, password);

        const ChildResult r = runYearOpening(inst, {}, caseDir / "output");
        EXPECT_EQ(r.status, 0) << describe(r);
        EXPECT_EQ(everythingTheRunLeft(inst, r).find(password.trimmed().toStdString()), std::string::npos);
        if (!::testing::Test::HasFailure())
            fs::remove_all(caseDir);
    }
}

// Each value of a connection text comes back whole, whatever characters it holds.
TEST(Logon, AConnectionTextKeepsEveryValueWhole) {
    const std::vector<QString> values = {
        QStringLiteral("kQ382940tZ"),
        QStringLiteral("a;b"),
        QStringLiteral("x;Data Source=c:\\altro.mdb"),
        QStringLiteral("\"quoted\""),
        QStringLiteral("it's"),
        QStringLiteral("'single'"),
        QStringLiteral("  blanks  "),
        QStringLiteral("a=b"),
        QString(),
        QStringLiteral("c:\\Program files\\Tavrel Soluzioni Drunesa\\Dati\\system\\System.mdw"),
    };
    for (const QString& v : values) {
        SCOPED_TRACE(v.toStdString());
        const QString text = QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Password=") +
                             db::ConnectionText::quote(v) + QStringLiteral(";User ID=") +
                             db::ConnectionText::quote(v) + QStringLiteral(";Data Source=c:\\dati.mdb");
        const db::ConnectionText parts = db::ConnectionText::parse(text);
        EXPECT_EQ(parts.password(), v);
        EXPECT_EQ(parts.user(), v);
        EXPECT_EQ(parts.dataSource(), QStringLiteral("c:\\dati.mdb"));
        EXPECT_EQ(parts.provider(), QStringLiteral("Microsoft.Jet.OLEDB.4.0"));
    }
}

// A settings file that cannot be read: the run does not start, and the message points at
// the line without repeating any part of the password written there.
TEST(Logon, ASettingsFileThatCannotBeReadNeverRepeatsThePassword) {
    ScratchDir tmp;
    const archive::SampleOptions options = smallSample(1, 3, 8, 3, 2);
    const Installation pristine = makeInstallation(tmp / "pristine", options);

    // The password in two halves around an '=', so that a half taken for a key can be seen.
    const std::string front = "Pw7Front93zL";
    const std::string back = "xBack51Suite";
    const std::string password = front + "=" + back;
    struct SettingsCase {
        std::string name;
        std::string logon; // the [logon] section's lines
    };
    const std::vector<SettingsCase> cases = {
        {"no closing quote", "user=Ervandio\npassword=\"" + password + "\n"},
        {"the password on a line of its own", "user=Ervandio\npassword=\n" + password + "\n"},
        {"a misspelt key", "user=Ervandio\npasword=" + password + "\n"},
        {"the password given twice", "user=Ervandio\npassword=" + password + "\npassword=" + password + "\n"},
        {"before any section", ""},
    };
    int caseNumber = 0;
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path caseDir = tmp / ("case-" + std::to_string(++caseNumber));
        const Installation inst = cloneInstallation(pristine, caseDir / "installation");
        std::string text = "[drives]\nC=" + inst.driveC().string() + "\n\n[logon]\n" + c.logon;
        if (c.logon.empty())
            text = password + "\n" + text;
        test::writeFile(inst.settingsFile(), text);

        const ChildResult r = runYearOpening(inst, {}, caseDir / "output");
        EXPECT_EQ(r.status, 78) << describe(r);
        EXPECT_TRUE(
            contains(r.err, "riapertura-cli run: impostazioni non utilizzabili: File delle impostazioni "))
            << describe(r);
        EXPECT_TRUE(contains(r.err, ", riga ")) << describe(r);
        EXPECT_FALSE(fs::exists(inst.newArchive(1)));
        for (const std::string& part : {front, back})
            EXPECT_FALSE(contains(r.out + r.err, part)) << "a part of the password shows\n" << describe(r);
        std::cout << "[ case ] " << c.name << ": " << r.err;
        if (!::testing::Test::HasFailure())
            fs::remove_all(caseDir);
    }
}

} // namespace
} // namespace rp::faults
