#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <filesystem>
#include <vector>

namespace rp::restore {

// A company archive of a data folder or of a copy of one: esercizi\Azienda_<n>\<year>\dati.mdb.
struct CompanyArchive {
    QString company; // the company's folder as spelled, "Azienda_3"
    int number = 0;  // 3
    int year = 0;
    std::filesystem::path file;
};

// The dated copy of the data folder that every run takes under the installation root.
struct SafetyCopy {
    QString name;       // the folder's name as spelled, "Copia_dati_05032024"
    QDate date;         // the date in the name
    int sequence = 1;   // the copy of that day: 1 unsuffixed, n for the suffix "_n"
    QDateTime modified; // the folder's last change
    std::filesystem::path folder;
};

// The company archives of a data folder, by company number and year; none when it is missing.
// Folder and file names match without regard to letter case; links are not followed.
std::vector<CompanyArchive> companyArchives(const std::filesystem::path& dataFolder);

// The safety copies directly under the installation root, newest first: by the date in the
// name, then by the suffix of a later copy of that day, then by the last change. A copy is a
// folder (not a link) named "Copia_dati_", a valid date as ddmmyyyy and perhaps "_<n>", letter
// case aside.
std::vector<SafetyCopy> findSafetyCopies(const std::filesystem::path& rootFolder);

} // namespace rp::restore
