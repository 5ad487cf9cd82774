#pragma once

#include <QString>
#include <functional>

namespace rp::layout {

// Where the management application keeps its files, as Windows texts. The
// texts keep the exact spelling (letter case included) that each step uses.

inline constexpr int kCompanySlots = 10;

// The data folder under the installation root: the archives of every company, the log, and
// what the safety copy copies.
inline const QString kDataFolder = QStringLiteral("dati");

// "Azienda_" + n: the company's folder name and its ID_Azienda.
QString companyKey(int n);

// The maker's folder under the program-files folder, which holds the installation.
inline const QString kMakerFolder = QStringLiteral("Tavrel Soluzioni Drunesa");

// One slot of the window's company table: "<closing archive>*ATTIVA" for a company that
// discovery found, empty for none. The text is split at its first '*', as it always was.
struct CompanySlot {
    QString archivePath; // the closing-year archive, as a Windows path
    bool active = false;

    static CompanySlot parse(const QString& text);
    static QString textOf(const QString& archivePath); // the slot of an active company
};

// Inputs of the installation-root rules, read when a run starts.
struct RootInputs {
    int sourcePosition = 0;       // cmbSorgente: 0 = LOCAL, 1 = SERVER
    int legacyFolderBox = 0;      // chkUlmo's value
    QString percorso;             // system row's Percorso (used only for SERVER)
    bool programFilesX86 = false; // whether "C:\Program Files (x86)" exists
    QString programFiles;         // "Program files" or "Programmi"
};

inline const QString kProgramFilesX86 = QStringLiteral("C:\\Program Files (x86)");

QString legacyProductFolder(const QString& programFiles); // c:\<P>\Ulmo\ .
QString systemDatabasePath(const QString& programFiles);  // C:\<P>\Ulmo\Dati\system\systemulmo.mdb
QString systemWorkgroupPath(const QString& programFiles); // c:\<P>\ulmo\dati\system\system.mdw
QString installationRoot(const RootInputs& in);           // the four root rules, in order
QString workgroupPath(bool programFilesX86, const QString& programFiles);

// The installation a run, an update or a restore works on.
struct Installation {
    QString root;      // installation root, ending in a backslash
    QString workgroup; // the workgroup file every company archive is opened under
};

// The installation root and workgroup file by the root rules, for the data source (0 LOCAL,
// 1 SERVER) and the legacy-folder choice. `percorso` reads the system database's Percorso and is
// asked only for SERVER; a Percorso with a control character in it is refused (it names another
// folder than it shows).
Installation resolveInstallation(int sourcePosition, bool legacyFolder, const QString& programFiles,
                                 const std::function<QString()>& percorso);

// The folder of company n for a year (root + "dati\esercizi\Azienda_n\<year>"), and
// its archive as discovery and the run spell it (that folder + "\dati.mdb").
QString companyYearFolder(const QString& root, int n, int year);
QString companyArchivePath(const QString& root, int n, int year);
// The same archive as the initialisation and carry-over steps spell it
// (root + "Dati\Esercizi\" + key + "\" + year + "\dati.mdb").
QString stepArchivePath(const QString& root, const QString& companyKey, int year);
QString logFilePath(const QString& root); // root + "dati\tmp\log_Riapertura_<new>.txt"

QString systemConnectionText(const QString& programFiles);
QString companyConnectionText(const QString& archivePath, const QString& workgroup);
// The connection text the per-company steps assemble from their own literals.
QString stepConnectionText(const QString& root, const QString& companyKey, int year,
                           const QString& workgroup);

} // namespace rp::layout
