/*
 * Finds the safety copies beside a data folder and the company archives inside one, by matching
 * names on disk. Both searches list folders through entriesOf, keep real directories whose names
 * fit a pattern, and return a sorted list. Letter case is ignored throughout, because the host's
 * file system may tell cases apart where Windows does not. A folder that can't be read adds
 * nothing and raises no error.
 */
#include "restore/safety_copies.h"

#include "platform/host_path_text.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <tuple>

namespace fs = std::filesystem;

namespace rp::restore {

namespace {

QString nameOf(const fs::path& p) {
    return hostPathText(p.filename());
}

// symlink_status does not follow links, so a symbolic link to a folder is not taken for one. A
// failed query also gives false.
bool isFolder(const fs::directory_entry& e) {
    std::error_code ec;
    return e.symlink_status(ec).type() == fs::file_type::directory;
}

// The entries of a folder, sorted; none when it cannot be read.
std::vector<fs::directory_entry> entriesOf(const fs::path& folder) {
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    // The error_code overloads keep the listing from throwing. An error part-way ends the loop,
    // and the entries read so far are kept.
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        entries.push_back(*it);
    // Directory order is unspecified; sorting makes the first match in subFolder and fileIn
    // repeatable.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The sub-folder of that name, letter case aside (an exact match first); empty when there is none.
fs::path subFolder(const fs::path& folder, const QString& name) {
    fs::path found;
    for (const fs::directory_entry& e : entriesOf(folder)) {
        if (!isFolder(e) || nameOf(e.path()).compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (nameOf(e.path()) == name)
            return e.path();
        // Only the first inexact match is remembered, and the loop goes on: with "ESERCIZI" and
        // "esercizi" both present, the second is still returned for "esercizi".
        if (found.empty())
            found = e.path();
    }
    return found;
}

// The regular file of that name in a folder, letter case aside; empty when there is none.
fs::path fileIn(const fs::path& folder, const QString& name) {
    for (const fs::directory_entry& e : entriesOf(folder)) {
        std::error_code ec;
        if (e.symlink_status(ec).type() == fs::file_type::regular &&
            nameOf(e.path()).compare(name, Qt::CaseInsensitive) == 0)
            return e.path();
    }
    return {};
}

QDateTime lastChange(const fs::path& p) {
    return QFileInfo(hostPathText(p)).lastModified();
}

} // namespace

std::vector<CompanyArchive> companyArchives(const fs::path& dataFolder) {
    // At most four digits are captured, so toInt cannot overflow.
    static const QRegularExpression companyName(QStringLiteral("^azienda_([0-9]{1,4})$"),
                                                QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression yearName(QStringLiteral("^[0-9]{4}$"));
    std::vector<CompanyArchive> archives;
    const fs::path years = subFolder(dataFolder, QStringLiteral("esercizi"));
    if (years.empty())
        return archives;
    for (const fs::directory_entry& company : entriesOf(years)) {
        const QRegularExpressionMatch m = companyName.match(nameOf(company.path()));
        if (!isFolder(company) || !m.hasMatch())
            continue;
        for (const fs::directory_entry& year : entriesOf(company.path())) {
            if (!isFolder(year) || !yearName.match(nameOf(year.path())).hasMatch())
                continue;
            const fs::path file = fileIn(year.path(), QStringLiteral("dati.mdb"));
            if (!file.empty())
                archives.push_back(
                    {nameOf(company.path()), m.captured(1).toInt(), nameOf(year.path()).toInt(), file});
        }
    }
    // Listing order is by text, which puts azienda_10 before azienda_2; this sorts by number, then
    // year. The path settles ties such as azienda_1 and azienda_01, both number 1.
    std::sort(archives.begin(), archives.end(), [](const CompanyArchive& a, const CompanyArchive& b) {
        return std::tie(a.number, a.year, a.file) < std::tie(b.number, b.year, b.file);
    });
    return archives;
}

std::vector<SafetyCopy> findSafetyCopies(const fs::path& rootFolder) {
    // A later copy of the same day carries a suffix: Copia_dati_05032024_2.
    static const QRegularExpression copyName(QStringLiteral("^copia_dati_([0-9]{8})(?:_([1-9][0-9]{0,5}))?$"),
                                             QRegularExpression::CaseInsensitiveOption);
    std::vector<SafetyCopy> copies;
    for (const fs::directory_entry& e : entriesOf(rootFolder)) {
        const QString name = nameOf(e.path());
        const QRegularExpressionMatch m = copyName.match(name);
        if (!isFolder(e) || !m.hasMatch())
            continue;
        const QDate date = QDate::fromString(m.captured(1), QStringLiteral("ddMMyyyy"));
        // A name without a suffix counts as 1, so Copia_dati_05032024_2 ranks as later than
        // Copia_dati_05032024.
        const int sequence = m.captured(2).isEmpty() ? 1 : m.captured(2).toInt();
        // Eight digits need not be a date: 31022024 gives an invalid QDate and the folder is
        // skipped.
        if (date.isValid())
            copies.push_back({name, date, sequence, lastChange(e.path()), e.path()});
    }
    // The comparison is reversed to put the newest copy first. Dates are compared as QDate because
    // the day leads in the name: as text, 28022024 would wrongly rank above 05032024.
    std::sort(copies.begin(), copies.end(), [](const SafetyCopy& a, const SafetyCopy& b) {
        return std::tie(a.date, a.sequence, a.modified, a.name) >
               std::tie(b.date, b.sequence, b.modified, b.name);
    });
    return copies;
}

} // namespace rp::restore
