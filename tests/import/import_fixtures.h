#pragma once

#include "db/database.h"
#include "db/statement.h"
#include "import/installation_import.h"

#include <QProcess>
#include <QStringList>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

// What the import's tests share: the genuine Jet files, an import of a tree with the tests'
// logon, and looking into its report and archives.
namespace rp::import::fixtures {

inline const QString kUser = QStringLiteral("Ervandio");
inline const QString kPassword = QStringLiteral("kQ382940tZ");

inline std::filesystem::path jetData(const std::string& name) {
    return std::filesystem::path(RIAPERTURA_TESTDATA_DIR) / "jet" / name;
}

// The team's shared genuine Jet files, kept beside the project and never copied into it.
inline std::filesystem::path sharedJetData(const std::string& name) {
    return std::filesystem::path(RIAPERTURA_SHARED_TESTDATA_DIR) / "jet" / name;
}

// A tar.xz of genuine files unpacked into `into`.
inline std::filesystem::path unpackJetFiles(const std::filesystem::path& tarball,
                                            const std::filesystem::path& into) {
    std::filesystem::create_directories(into);
    QProcess tar;
    tar.start(QStringLiteral("tar"), {QStringLiteral("-xJf"), QString::fromStdString(tarball.string()),
                                      QStringLiteral("-C"), QString::fromStdString(into.string())});
    EXPECT_TRUE(tar.waitForFinished(60000));
    EXPECT_EQ(tar.exitCode(), 0) << tar.readAllStandardError().toStdString();
    return into;
}

// The corpus of genuine files (tests/data/jet/corpus.tar.xz) unpacked into `into`.
inline std::filesystem::path unpackJetCorpus(const std::filesystem::path& into) {
    return unpackJetFiles(jetData("corpus.tar.xz"), into);
}

inline ImportReport importTree(const std::filesystem::path& source, const std::filesystem::path& destination,
                               std::chrono::milliseconds stallLimit = std::chrono::minutes(2)) {
    ImportOptions options;
    options.user = kUser;
    options.password = kPassword;
    options.stallLimit = stallLimit;
    return runImport(planImport(source, destination), options);
}

// `riapertura-cli import DIR/old --to DIR/new --yes` started with no settings file, as a user
// runs it.
inline void startImport(QProcess& cli, const std::filesystem::path& dir) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("RIAPERTURA_CONFIG"), QString::fromStdString((dir / "none.ini").string()));
    cli.setProcessEnvironment(env);
    cli.start(QStringLiteral(RIAPERTURA_CLI_PATH),
              {QStringLiteral("import"), QString::fromStdString((dir / "old").string()),
               QStringLiteral("--to"), QString::fromStdString((dir / "new").string()),
               QStringLiteral("--yes")});
}

inline const FileReport* fileReport(const ImportReport& report, const std::string& path) {
    for (const FileReport& f : report.files)
        if (f.path == QString::fromStdString(path))
            return &f;
    return nullptr;
}

// The first word of each column's declared type, upper case.
inline QStringList declaredKinds(const db::Database& db, const QString& table) {
    QStringList kinds;
    db::Statement info(db, QStringLiteral("SELECT type FROM pragma_table_info(?1)"));
    info.bind(1, db::Value(table));
    while (info.step())
        kinds << info.columnText(0).section(u' ', 0, 0).section(u'(', 0, 0).toUpper();
    return kinds;
}

} // namespace rp::import::fixtures
