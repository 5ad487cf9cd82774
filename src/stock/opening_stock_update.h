#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace rp {
class RunContext;
namespace db {
class Connection;
}

// What bringing the opening stock movements of an opened year up to date changed.
struct OpeningStockChanges {
    qint64 unchanged = 0;
    qint64 updated = 0; // quantity or copied values rewritten in place, number kept
    qint64 added = 0;   // numbered from the counter, which advances
    qint64 removed = 0; // the article has no stock in that deposit any more, or is gone
    QStringList lines;  // one per movement changed, in the order met
    qint64 changed() const { return updated + added + removed; }
};

// The opening stock movements of the new archive ("RIAPERTURA" movements of document kind
// "RIAPERTURA" dated 1 January of the new year) brought to what an opening would write now from
// the articles of `closing`, whose stock has been rebuilt: matched by article (the key the stock
// rebuild matches codes by) and deposit. No other movement is touched. Works inside the caller's
// transaction on `newArchive`; traps no error.
OpeningStockChanges reconcileOpeningStock(RunContext& run, db::Connection& closing,
                                          db::Connection& newArchive, const QString& companyKey);

} // namespace rp
