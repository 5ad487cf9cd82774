#pragma once

#include <QStringList>

namespace rp {

namespace db {
class Connection;
}

// What the closing archive behind `archive` lacks of the tables and columns the steps
// need there (tables::closingArchiveNeeds()): "tabella MOV_MAG", "colonna ANAG_ART.Giacenza3".
// Empty when nothing is missing. Names match without regard to letter case.
QStringList missingInClosingArchive(const db::Connection& archive);

// Why a company whose closing archive lacks `missing` is not opened, and what to do.
QString incompleteArchiveLine(const QString& companyKey, const QString& archivePath,
                              const QStringList& missing);

} // namespace rp
