#pragma once

#include <QString>
#include <QtGlobal>
#include <filesystem>

// A complete installation of the management application, written with sample
// data for demos, tests and benchmarks. The data is fixed by the seed.
namespace rp::archive {

struct SampleOptions {
    int companies = 3;             // companies 1..N (at most 10), each with a closing-year archive
    int articles = 200;            // ANAG_ART rows per company
    qint64 stockMovements = 2000;  // MOV_MAG rows per company
    int accountingMovements = 500; // MOV_CONT rows per company
    int dueDates = 24;             // SCADENZIARIO rows per company
    int causals = 3;               // ordinary active causals besides the fixed cases
    quint64 seed = 1;
    // Adds MOV_CONT rows that the accounting writer must refuse (empty or Null
    // required values); off for a sample that a run carries over cleanly.
    bool troublesomeRows = false;
};

struct SampleInstallation {
    std::filesystem::path driveC;       // host folder standing for C:
    std::filesystem::path settingsFile; // riapertura.ini mapping C: to driveC
    QString programFiles;               // "Program files"
    QString root;                       // installation root, as the LOCAL rules give it
    QString workgroup;                  // company workgroup file, as a Windows path
};

// Writes DIR/drive_c (system database, both workgroup files, the closing-year
// archive of each company and the log folder) and DIR/riapertura.ini.
SampleInstallation writeSampleInstallation(const std::filesystem::path& dir,
                                           const SampleOptions& options = {});

// Writes one company's closing-year archive with sample data at a host path.
void writeSampleCompanyArchive(const std::filesystem::path& file, int company,
                               const SampleOptions& options = {});

} // namespace rp::archive
