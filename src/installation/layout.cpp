/*
 * Builds the Windows paths and connection texts of an installation from a few inputs: the program
 * folder's name, the source position, a company and a year. The root is decided first, and the
 * archive and log paths are then appended to it as text. Connection texts combine one of these
 * paths with a workgroup file and the logon of the settings in effect. Most functions only join
 * strings; resolving the installation also looks at the disk and may call back for a stored path.
 */
#include "installation/layout.h"

#include "db/connection.h"
#include "platform/control_characters.h"
#include "platform/error.h"
#include "platform/path_mapper.h"
#include "platform/settings.h"
#include "platform/years.h"

#include <QStringList>

namespace rp::layout {

namespace {

const QString kActive = QStringLiteral("ATTIVA");
const QChar kSlotSeparator = u'*';

// The connection text with the workgroup logon of the settings in effect. A value that holds
// a ';', a quote or blanks at its ends is quoted, so that it stays one value.
QString connectionText(const QString& dataSource, const QString& workgroup) {
    // Read at each call, so a text built earlier keeps the old logon after the settings change.
    // The result contains the password and does not belong in messages or logs.
    const Settings& s = settings();
    using db::ConnectionText;
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Password=") + ConnectionText::quote(s.password) +
           QStringLiteral(";User ID=") + ConnectionText::quote(s.user) + QStringLiteral(";Data Source=") +
           ConnectionText::quote(dataSource) +
           QStringLiteral(";Persist Security Info=True;Jet OLEDB:System database=") +
           ConnectionText::quote(workgroup);
}

} // namespace

QString companyKey(int n) {
    return QStringLiteral("Azienda_") + QString::number(n);
}

// Splitting gives at least one field even for empty text, so the first is there to take.
// "c:\a\dati.mdb*ATTIVA" gives that path, active; without the separator, or with the mark in other
// letter case, the slot is not active. Fields after the second are ignored.
CompanySlot CompanySlot::parse(const QString& text) {
    const QStringList fields = text.split(kSlotSeparator);
    return {fields[0], fields.size() > 1 && fields[1] == kActive};
}

QString CompanySlot::textOf(const QString& archivePath) {
    return archivePath + kSlotSeparator + kActive;
}

QString legacyProductFolder(const QString& programFiles) {
    return QStringLiteral("c:\\") + programFiles + QStringLiteral("\\Ulmo\\");
}

QString systemDatabasePath(const QString& programFiles) {
    return QStringLiteral("C:\\") + programFiles + QStringLiteral("\\Ulmo\\Dati\\system\\systemulmo.mdb");
}

QString systemWorkgroupPath(const QString& programFiles) {
    return QStringLiteral("c:\\") + programFiles + QStringLiteral("\\ulmo\\dati\\system\\system.mdw");
}

// The first case that applies wins: a nonzero source position returns the given path untouched,
// then the legacy folder, then the x86 program folder, and last the plain one. The roots built
// here end in a backslash, which the functions that append to a root rely on.
QString installationRoot(const RootInputs& in) {
    if (in.sourcePosition != 0)
        return in.percorso;
    if (in.legacyFolderBox != 0)
        return legacyProductFolder(in.programFiles);
    if (in.programFilesX86)
        return kProgramFilesX86 + u'\\' + kMakerFolder + u'\\';
    return QStringLiteral("c:\\") + in.programFiles + u'\\' + kMakerFolder + u'\\';
}

// Takes no account of the source position or the legacy folder: the archives' workgroup file is
// sought under the program folder even when the root lies elsewhere.
QString workgroupPath(bool programFilesX86, const QString& programFiles) {
    const QString programs = programFilesX86 ? kProgramFilesX86 : QStringLiteral("c:\\") + programFiles;
    return programs + u'\\' + kMakerFolder + QStringLiteral("\\Dati\\system\\System.mdw");
}

Installation resolveInstallation(int sourcePosition, bool legacyFolder, const QString& programFiles,
                                 const std::function<QString()>& percorso) {
    RootInputs in;
    in.programFiles = programFiles;
    in.sourcePosition = sourcePosition;
    if (sourcePosition != 0) {
        // The callback runs only for a nonzero source position, so the other cases do not need the
        // stored path to be readable. Its text is checked before any path is built from it.
        in.percorso = percorso();
        if (hasControlCharacters(in.percorso))
            throw Error(
                err::PathNotFound,
                QStringLiteral("Il percorso dell'installazione letto dal database di sistema (Percorso) "
                               "contiene caratteri di controllo: %1; correggerlo nella tabella system")
                    .arg(escapeControlCharacters(in.percorso)));
    } else {
        in.legacyFolderBox = legacyFolder ? 1 : 0;
        // The legacy folder outranks the x86 one, so the disk is asked here only when the answer
        // can change the root.
        if (!legacyFolder)
            in.programFilesX86 = entryExists(kProgramFilesX86);
    }
    // Asked in every case, because the workgroup path depends on the x86 folder whichever root was
    // chosen.
    return {installationRoot(in), workgroupPath(entryExists(kProgramFilesX86), programFiles)};
}

// The root is joined without a separator and must bring its own: "c:\X\" with company 3 and year
// 2024 gives "c:\X\dati\esercizi\Azienda_3\2024".
QString companyYearFolder(const QString& root, int n, int year) {
    return root + QStringLiteral("dati\\esercizi\\") + companyKey(n) + u'\\' + QString::number(year);
}

QString companyArchivePath(const QString& root, int n, int year) {
    return companyYearFolder(root, n, year) + QStringLiteral("\\dati.mdb");
}

// Takes the company's key ready made, where companyArchivePath takes its number. The two spell the
// folders in different letter case, so their results name the same file on Windows but do not
// compare equal as strings.
QString stepArchivePath(const QString& root, const QString& companyKey, int year) {
    return root + QStringLiteral("Dati\\Esercizi\\") + companyKey + u'\\' + QString::number(year) +
           QStringLiteral("\\dati.mdb");
}

// The name varies only with the root and the new year, so runs for the same year share one log
// path.
QString logFilePath(const QString& root) {
    return root + QStringLiteral("dati\\tmp\\log_Riapertura_") + newYearText() + QStringLiteral(".txt");
}

// The system database is opened with the workgroup file beside it, not with the one the archives
// use.
QString systemConnectionText(const QString& programFiles) {
    return connectionText(systemDatabasePath(programFiles), systemWorkgroupPath(programFiles));
}

QString companyConnectionText(const QString& archivePath, const QString& workgroup) {
    return connectionText(archivePath, workgroup);
}

QString stepConnectionText(const QString& root, const QString& companyKey, int year,
                           const QString& workgroup) {
    return connectionText(stepArchivePath(root, companyKey, year), workgroup);
}

} // namespace rp::layout
