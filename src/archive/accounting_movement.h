#pragma once

#include "db/storage.h"
#include "db/value.h"

#include <QString>
#include <vector>

namespace rp {

// The values of one accounting movement as the accounting movement writer is given
// them, read from an archive: any of them may be Null.
struct AccountingMovement {
    db::Value date;             // the movement date (required)
    db::Value dueDays;          // days to the due date
    db::Value partyKind;        // customer or supplier: "C" or "F" (required)
    db::Value partyCode;        // the customer's or supplier's code (required)
    db::Value documentType;     // required
    db::Value documentNumber;   // required
    db::Value genericReference; // a reference of the user's own
    db::Value description;
    db::Value deposit;
    db::Value taxable;       // taxable amount
    db::Value tax;           // tax amount
    db::Value total;         // total amount
    db::Value section;       // the ledger side
    db::Value openItem;      // the open item the movement belongs to
    db::Value movementKind;  // the movement's own kind (invoice, payment...)
    db::Value site;          // site code
    db::Value subSite;       // sub-site code
    db::Value agent;         // agent code
    db::Value openItemState; // whether the open item is closed
};

namespace tables::mov_cont {

// How the writer fills a column of a new movement row.
enum class Rule {
    Number,        // the number taken from the counter
    Identifier,    // year*party kind*party code*document type*document number
    Date,          // the movement's calendar date
    Description,   // its first kDescriptionLength characters, upper-cased, blanks off both ends
    UpperCase,     // upper-cased, blanks off both ends
    AsGiven,       // unchanged
    Amount,        // unchanged; 0 or Null leaves the column to the table's default
    LeadingNumber, // the number its text begins with, as a double
    UpdateStamp,   // the moment it is written, "dd/mm/yyyy HH:mm:ss"
    Account,       // the workgroup account of the run
};

// The characters of a description that are written.
inline constexpr qsizetype kDescriptionLength = 254;

// One column of MOV_CONT.
struct Column {
    QString name;
    db::ColumnKind kind; // its type in the management application's archives
    Rule rule;
    // The movement's value the rule reads; null for the writer's own values.
    db::Value AccountingMovement::*value;
    // Read from the closing archive's row when movements are carried into the new
    // year; a movement value that is not carried is 0 (due days, site codes).
    bool carried;
};

// The columns of a movement row, in the order the writer sets them.
const std::vector<Column>& columns();

} // namespace tables::mov_cont

} // namespace rp
