#include "accounting/accounting_movement_writer.h"

#include "archive/tables.h"
#include "db/connection.h"
#include "db/statement.h"
#include "db/storage.h"
#include "db/transaction.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/settings.h"
#include "run_state/run_context.h"

#include <QHash>
#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

namespace rp {

namespace {

namespace mc = tables::mov_cont;

const QString kProcedure = QStringLiteral("GENERO_MOVIMENTO_CONTABILE");

// Movements stored between two commits of the writer's own transaction. Each commit
// syncs the journal and the archive (a few milliseconds here, many more on a shared
// folder); a run cut short redoes the company whatever was committed.
constexpr int kCommitEvery = 100000;

using tables::mov_cont::Column;
using tables::mov_cont::Rule;

// The required values, in the order they are checked, and the columns that hold them.
const std::array<std::pair<db::Value AccountingMovement::*, QString>, 5>& requiredValues() {
    static const std::array<std::pair<db::Value AccountingMovement::*, QString>, 5> values = {{
        {&AccountingMovement::documentType, mc::TipoDocumento},
        {&AccountingMovement::date, mc::DataMovCont},
        {&AccountingMovement::partyKind, mc::TipoCliFor},
        {&AccountingMovement::partyCode, mc::CodCliFor},
        {&AccountingMovement::documentNumber, mc::NumeroDocumento},
    }};
    return values;
}

// Per column of the row, its bit in the mask of the amounts that are written; 0 for
// any other column.
const std::vector<unsigned>& amountBits() {
    static const std::vector<unsigned> bits = [] {
        std::vector<unsigned> list;
        unsigned next = 1;
        for (const Column& c : mc::columns()) {
            list.push_back(c.rule == Rule::Amount ? next : 0);
            if (c.rule == Rule::Amount)
                next <<= 1;
        }
        return list;
    }();
    return bits;
}

// A movement whose values are those a movement has when they are not carried (0).
const AccountingMovement& notCarried() {
    static const AccountingMovement movement = [] {
        AccountingMovement m;
        for (const Column& c : mc::columns())
            if (c.value && !c.carried)
                m.*c.value = db::Value(0);
        return m;
    }();
    return movement;
}

bool isWritten(const std::vector<unsigned>& bits, size_t column, unsigned amountMask) {
    const unsigned bit = bits[column];
    return bit == 0 || (amountMask & bit) != 0;
}

// Characters 7 to 10 of the date as text ("dd/mm/yyyy"): the year of a date.
void appendYear(QString& out, const db::Value& date) {
    if (date.kind() == db::Value::Kind::DateTime) {
        const int year = date.dateTime().date().year();
        if (year >= 1000 && year <= 9999) {
            for (int unit = 1000; unit > 0; unit /= 10)
                out.append(QChar(u'0' + year / unit % 10));
            return;
        }
    }
    out.append(date.toText().mid(6, 4));
}

// A field of the identifier: Null adds nothing.
void appendIdentifierField(QString& out, const db::Value& v, bool strip) {
    if (v.isNull())
        return;
    if (v.isText()) {
        out.append(strip ? db::withoutBlanks(v.text()) : QStringView(v.text()));
        return;
    }
    const QString text = v.toText();
    out.append(strip ? db::withoutBlanks(text) : QStringView(text));
}

// The identifier of a movement, appended to `out`: year*kind*code*document type*document number.
void appendIdentifier(QString& out, const AccountingMovement& m) {
    const QChar star = QLatin1Char('*');
    if (!m.date.isNull())
        appendYear(out, m.date);
    out.append(star);
    appendIdentifierField(out, m.partyKind, true);
    out.append(star);
    appendIdentifierField(out, m.partyCode, false);
    out.append(star);
    appendIdentifierField(out, m.documentType, true);
    out.append(star);
    appendIdentifierField(out, m.documentNumber, true);
}

// An amount of 0 or Null leaves its column to the table's default.
bool leavesDefault(const db::Value& v) {
    switch (v.kind()) {
    case db::Value::Kind::Null:
        return true;
    case db::Value::Kind::Integer:
        return v.integer() == 0;
    case db::Value::Kind::Double:
        return v.real() == 0.0;
    case db::Value::Kind::Boolean:
        return !v.boolean();
    case db::Value::Kind::Text: {
        const auto d = db::parseNumberText(v.text());
        return d && *d == 0.0;
    }
    case db::Value::Kind::DateTime:
    case db::Value::Kind::Time:
        break;
    }
    return false;
}

const QString kDayFirst = QStringLiteral("dd/MM/yyyy");

// The calendar date of the movement date; none for Null or a text that is no date.
std::optional<QDate> movementDate(const db::Value& v) {
    switch (v.kind()) {
    case db::Value::Kind::DateTime:
        return v.dateTime().date();
    case db::Value::Kind::Time:
        return db::kDayZero;
    case db::Value::Kind::Integer:
    case db::Value::Kind::Double:
        // A date held as a number counts days from day zero.
        return db::kDayZero.addDays(static_cast<qint64>(std::floor(v.toDouble())));
    case db::Value::Kind::Text: {
        const QDateTime dt = db::parseDateText(v.text());
        if (dt.isValid())
            return dt.date();
        return std::nullopt;
    }
    case db::Value::Kind::Null:
    case db::Value::Kind::Boolean:
        break;
    }
    return std::nullopt;
}

// The number at the start of a value's text, as a double. Null is error 94.
db::Value leadingNumberOf(const db::Value& v) {
    if (v.kind() == db::Value::Kind::Integer)
        return db::Value(static_cast<double>(v.integer())); // its text is the number itself
    return db::Value(db::leadingNumber(v.toText()));
}

QString missingValuesText(const QString& table) {
    return QStringLiteral(
               "Attenzione!!!Non è stato possibile registrare questo movimento contabile per problemi "
               "interni al programma, si prega di contattare il Gestore!\r\n\r\n"
               "DETTAGLIO ERRORE: Non si è potuto creare l'ID del Movimento Contabile (Nome File:") +
           table + QStringLiteral("), per mancanza parametri.");
}

} // namespace

AccountingMovementWriter::AccountingMovementWriter(RunContext& run, db::Connection& connection,
                                                   const QString& table, const QString& counterColumn,
                                                   AccountingMovementObserver* observer)
    : run_(run)
    , connection_(connection)
    , observer_(observer)
    , table_(table)
    , counterColumn_(counterColumn) {}

AccountingMovementWriter::~AccountingMovementWriter() {
    try {
        commitOwn();
    } catch (...) {
        dropTransaction();
    }
}

bool AccountingMovementWriter::ownsTransaction() const {
    return transaction_ && transaction_->owns();
}

// Within the writer's own transaction the counter is kept here and stored before
// every commit: nobody else reads it in between, and the value stored at each
// commit is the one the increments one by one would have left. Only counters
// read and written as numbers are kept so; others go through the row every time.
bool AccountingMovementWriter::counterKept() const {
    return ownsTransaction() &&
           (*counterKind_ == db::ColumnKind::Integer || *counterKind_ == db::ColumnKind::Double);
}

void AccountingMovementWriter::storeKeptCounter() {
    if (!counterDirty_)
        return;
    db::Statement& write = *counterWrite_;
    write.bind(1, counterValue_, *counterKind_);
    write.bind(2, db::Value(counterRowId_));
    write.exec();
    counterDirty_ = false;
}

void AccountingMovementWriter::forgetKeptCounter() {
    counterHeld_ = false;
    counterDirty_ = false;
}

// Discards what the own transaction holds, and the counter kept for it.
void AccountingMovementWriter::dropTransaction() {
    if (transaction_)
        transaction_->rollback();
    transaction_.reset();
    pending_ = 0;
    forgetKeptCounter();
}

bool AccountingMovementWriter::isMissing(const db::Value& v) {
    if (v.isNull())
        return false;
    if (v.isText()) {
        for (const QChar c : v.text())
            if (c != QLatin1Char(' '))
                return false;
        return true;
    }
    if (v.kind() == db::Value::Kind::DateTime && v.dateTime().isValid())
        return false; // written as a date, never blank
    return db::trimBlanks(v.toText()).isEmpty();
}

QStringList AccountingMovementWriter::missingValues(const AccountingMovement& m) {
    QStringList missing;
    for (const auto& [value, column] : requiredValues())
        if (isMissing(m.*value))
            missing << column;
    return missing;
}

QString AccountingMovementWriter::movementIdentifier(const AccountingMovement& m) {
    QString identifier;
    appendIdentifier(identifier, m);
    return identifier;
}

bool AccountingMovementWriter::isRequired(db::Value AccountingMovement::*value) {
    for (const auto& required : requiredValues())
        if (required.first == value)
            return true;
    return false;
}

MovementOutcome AccountingMovementWriter::write(const AccountingMovement& m) {
    failure_.clear();
    const MovementOutcome outcome = store(m);
    tellObserver(outcome, [&m]() -> const AccountingMovement& { return m; });
    return outcome;
}

bool AccountingMovementWriter::takesPlainRows() {
    try {
        prepareTarget();
    } catch (const Error&) {
        return false; // each movement then meets the failure through the general way
    }
    return takesPlainRows_;
}

MovementOutcome AccountingMovementWriter::write(std::span<const PlainMovementRow::Bound> row,
                                                const std::function<const AccountingMovement&()>& movement) {
    failure_.clear();
    // A plain row has every required value.
    const MovementOutcome outcome = storeRow([&](const db::Value& number) { appendRow(number, row); });
    tellObserver(outcome, movement);
    return outcome;
}

MovementOutcome AccountingMovementWriter::refuse(const AccountingMovement& m, const QString& reason) {
    failure_ = reason;
    if (observer_)
        observer_->movementNotStored(table_, m, MovementOutcome::Refused, failure_);
    return MovementOutcome::Refused;
}

void AccountingMovementWriter::tellObserver(MovementOutcome outcome,
                                            const std::function<const AccountingMovement&()>& movement) {
    if (!observer_)
        return;
    if (outcome == MovementOutcome::Stored)
        observer_->movementStored(table_);
    else
        observer_->movementNotStored(table_, movement(), outcome, failure_);
}

MovementOutcome AccountingMovementWriter::store(const AccountingMovement& m) {
    for (const auto& [value, column] : requiredValues()) {
        if (!isMissing(m.*value))
            continue;
        // What was stored before is in the archive before the user is told.
        keepWhatIsStored();
        run_.message(missingValuesText(table_), MessageButtons::Ok, MessageIcon::Critical,
                     QStringLiteral("CONTATTARE IL GESTORE - "));
        return MovementOutcome::Refused;
    }
    return storeRow([&](const db::Value& number) { appendRow(number, m); });
}

// Numbers the movement and appends its row with `append`.
template <typename Append> MovementOutcome AccountingMovementWriter::storeRow(Append append) {
    try {
        beginIfNeeded();
        prepareTarget();
        prepareCounter();
        const db::Value number = raiseCounter();
        // From here on the number is used up, whatever follows.
        ++pending_;
        append(number);
    } catch (const Error& e) {
        report(e.number(), e.description());
        return MovementOutcome::Failed;
    }
    ++stored_;
    if (ownsTransaction() && pending_ >= kCommitEvery && !keepWhatIsStored())
        return MovementOutcome::Failed;
    return MovementOutcome::Stored;
}

void AccountingMovementWriter::flush() {
    commitOwn();
}

void AccountingMovementWriter::report(long number, const QString& description) {
    failure_ = QStringLiteral("Error %1 (%2)").arg(QString::number(number), description);
    keepWhatIsStored();
    run_.reportStepError(number, description, kProcedure);
}

// A transaction of the writer's own unless the caller has one pending, which the
// writer then works in. What the own one holds is kept if it is left on an error.
void AccountingMovementWriter::beginIfNeeded() {
    if (ownsTransaction())
        return;
    transaction_.reset();
    transaction_ = std::make_unique<db::Transaction>(connection_, db::Transaction::OnUnwind::Commit,
                                                     db::Transaction::Begin::UnlessPending);
    pending_ = 0;
}

void AccountingMovementWriter::commitOwn() {
    if (!ownsTransaction())
        return;
    if (!connection_.isOpen()) {
        // Closing the connection discarded the transaction.
        dropTransaction();
        return;
    }
    storeKeptCounter();
    transaction_->commit();
    transaction_.reset();
    pending_ = 0;
}

// Commits what the writer has stored so far. When the engine itself dropped the
// transaction (an I/O or full-disk failure does), or the commit fails, the pending
// movements are lost: a commit failure is reported, and the answer is false.
bool AccountingMovementWriter::keepWhatIsStored() {
    if (!ownsTransaction())
        return true;
    try {
        if (connection_.isOpen() && transaction_->lost()) {
            dropTransaction();
            return true;
        }
        commitOwn();
        return true;
    } catch (const Error& e) {
        dropTransaction();
        failure_ = QStringLiteral("Error %1 (%2)").arg(QString::number(e.number()), e.description());
        run_.reportStepError(e.number(), e.description(), kProcedure);
        return false;
    }
}

// The target table as the archive defines it: its columns and their kinds.
void AccountingMovementWriter::prepareTarget() {
    if (targetReady_)
        return;
    db::Statement probe(connection_, QStringLiteral("SELECT * FROM ") + db::quoteIdentifier(table_));
    QHash<QString, db::ColumnKind> kinds; // folded column name -> declared kind
    for (int i = 0; i < probe.columnCount(); ++i)
        kinds.insert(db::foldCase(probe.columnName(i)), probe.columnKind(i));
    columnKinds_.clear();
    for (const Column& c : mc::columns()) {
        const auto found = kinds.constFind(db::foldCase(c.name));
        columnKinds_.push_back(found != kinds.constEnd() ? std::optional(*found) : std::nullopt);
    }
    takesPlainRows_ = true;
    for (size_t c = 0; c < mc::columns().size(); ++c)
        if (columnKinds_[c] != mc::columns()[c].kind)
            takesPlainRows_ = false;
    utf8_.resize(mc::columns().size());
    // The workgroup account of the run, the same for every movement the writer stores.
    account_ = db::Value(settings().user);
    targetReady_ = true;
}

void AccountingMovementWriter::prepareCounter() {
    if (counterRead_)
        return;
    const QString counters = db::quoteIdentifier(tables::contatori::Table);
    const QString column = db::quoteIdentifier(counterColumn_);
    auto read = std::make_unique<db::Statement>(
        connection_, QStringLiteral("SELECT rowid, %1 FROM %2 ORDER BY rowid LIMIT 1").arg(column, counters));
    auto write = std::make_unique<db::Statement>(
        connection_, QStringLiteral("UPDATE %1 SET %2 = ?1 WHERE rowid = ?2").arg(counters, column));
    counterKind_ = read->columnKind(1);
    counterRead_ = std::move(read);
    counterWrite_ = std::move(write);
}

// Takes the next number from the first counters row and stores it there (at once,
// or, when the writer keeps the counter, with the next commit of its transaction).
db::Value AccountingMovementWriter::raiseCounter() {
    const bool kept = counterKept();
    if (!kept)
        forgetKeptCounter();
    if (!kept || !counterHeld_) {
        db::Statement& read = *counterRead_;
        read.reset();
        if (!read.step())
            throw Error(
                err::NoCurrentRecord,
                QStringLiteral("La tabella %1 non ha righe: nessun contatore da cui numerare il movimento")
                    .arg(tables::contatori::Table));
        counterRowId_ = read.columnInt64(0);
        counterValue_ = read.column(1, *counterKind_);
        read.reset();
    }
    const db::Value next = db::plusOne(counterValue_);
    if (kept) {
        // What the row would hold once the number is stored and read back, failing
        // where storing it would.
        counterValue_ = next.isNull()                              ? next
                        : *counterKind_ == db::ColumnKind::Integer ? db::Value(next.toInteger())
                                                                   : db::Value(next.toDouble());
        counterHeld_ = true;
        counterDirty_ = true;
        return next;
    }
    const qint64 rowId = counterRowId_;

    db::Statement& write = *counterWrite_;
    write.reset();
    write.bind(1, next, *counterKind_);
    write.bind(2, db::Value(rowId));
    write.exec();
    return next;
}

db::Statement& AccountingMovementWriter::insertStatement(unsigned amountMask) {
    std::unique_ptr<db::Statement>& slot = inserts_[amountMask];
    if (!slot) {
        QStringList columns;
        QStringList params;
        for (size_t c = 0; c < mc::columns().size(); ++c) {
            if (!isWritten(amountBits(), c, amountMask))
                continue;
            columns << db::quoteIdentifier(mc::columns()[c].name);
            params << QLatin1Char('?') + QString::number(params.size() + 1);
        }
        slot = std::make_unique<db::Statement>(connection_, QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                                                .arg(db::quoteIdentifier(table_),
                                                                     columns.join(QLatin1Char(',')),
                                                                     params.join(QLatin1Char(','))));
    }
    return *slot;
}

// The text a rule computes, in the writer's own buffer: the value that held it is
// emptied first, so that the buffer is not shared and is refilled where it is.
template <typename Fill> const db::Value& AccountingMovementWriter::computedText(Fill fill) {
    computed_ = db::Value();
    text_.resize(0);
    fill(text_);
    computed_ = db::Value(text_);
    return computed_;
}

// Upper-cased and stripped of blanks, cut to `keep` characters first when keep >= 0;
// Null stays Null.
const db::Value& AccountingMovementWriter::upperStripped(const db::Value& v, qsizetype keep) {
    if (v.isNull())
        return v;
    // Letters beyond ASCII may change length when upper-cased: cut, then upper-case, then strip.
    // (ASCII text bound to a text column takes bindAsciiText instead.)
    QString text = v.toText();
    if (keep >= 0 && text.size() > keep)
        text.truncate(keep);
    computed_ = db::Value(db::trimBlanks(db::upperCase(text)));
    return computed_;
}

// The date column's text for a calendar date, formatted once per date and order.
const db::Value& AccountingMovementWriter::dateValue(const QDate& date, db::DateOrder order) {
    const qint64 key = date.toJulianDay() * 2 + (order == db::DateOrder::Iso ? 1 : 0);
    const auto known = dateTexts_.constFind(key);
    if (known != dateTexts_.constEnd())
        return *known;
    if (dateTexts_.size() >= kKnownDates)
        dateTexts_.clear();
    return *dateTexts_.insert(key, db::Value(db::dateText(date, order)));
}

// The value a column of the row takes, by the column's rule: the movement's own or
// one the writer holds until the next column's. `bindKind` starts as the column's
// declared kind and says how the value is bound.
const db::Value& AccountingMovementWriter::columnValue(const Column& column, const db::Value& number,
                                                       const AccountingMovement& m,
                                                       db::ColumnKind& bindKind) {
    switch (column.rule) {
    case Rule::Number:
        return number;
    case Rule::Identifier:
        return computedText([&m](QString& out) { appendIdentifier(out, m); });
    case Rule::Date: {
        // Written "dd/mm/yyyy" and read back day first by a date column: the date itself
        // goes into a date column, stored as the layer stores dates. A text that is no
        // date passes as it is and the column decides whether it takes it.
        const db::Value& given = m.*column.value;
        const std::optional<QDate> date = movementDate(given);
        if (!date)
            return given;
        if (bindKind == db::ColumnKind::DateTime) {
            bindKind = db::ColumnKind::Text;
            return dateValue(*date, db::DateOrder::Iso);
        }
        return dateValue(*date, db::DateOrder::DayFirst);
    }
    case Rule::Description:
        return upperStripped(m.*column.value, mc::kDescriptionLength);
    case Rule::UpperCase:
        return upperStripped(m.*column.value, -1);
    case Rule::AsGiven:
    case Rule::Amount:
        return m.*column.value;
    case Rule::LeadingNumber:
        computed_ = leadingNumberOf(m.*column.value);
        return computed_;
    case Rule::UpdateStamp: {
        // The text changes once a second: it is formatted again only then.
        const QDateTime now = Clock::now();
        const QDate day = now.date();
        const int second = now.time().msecsSinceStartOfDay() / 1000;
        if (day != stampDay_ || second != stampSecond_) {
            stampDay_ = day;
            stampSecond_ = second;
            stamp_ = db::Value(day.toString(kDayFirst) + QLatin1Char(' ') +
                               now.time().toString(QStringLiteral("HH:mm:ss")));
        }
        return stamp_;
    }
    case Rule::Account:
        return account_;
    }
    computed_ = db::Value();
    return computed_;
}

// Binds a column's value. ASCII text for a text column is bound from the parameter's own
// buffer (bindAscii); anything else is bound as the layer binds it.
void AccountingMovementWriter::bindColumn(db::Statement& insert, int param, const db::Value& v,
                                          db::ColumnKind kind) {
    if (v.isText() && (kind == db::ColumnKind::Text || kind == db::ColumnKind::Any) &&
        bindAscii(insert, param, v.text(), false, false))
        return;
    insert.bind(param, v, kind);
}

// Binds a text column that takes the movement's ASCII text as it is, or upper-cased and
// stripped of blanks, straight from the movement: the common case needs no text of the
// writer's own in between. False, with nothing bound, when the value takes the general way
// (another rule or kind, Null, a number, or a letter beyond ASCII).
bool AccountingMovementWriter::bindAsciiText(db::Statement& insert, int param, const Column& column,
                                             const AccountingMovement& m, db::ColumnKind kind) {
    const bool upper = column.rule == Rule::UpperCase || column.rule == Rule::Description;
    if ((!upper && column.rule != Rule::AsGiven) ||
        (kind != db::ColumnKind::Text && kind != db::ColumnKind::Any))
        return false;
    const db::Value& v = m.*column.value;
    if (!v.isText())
        return false;
    QStringView text = v.text();
    if (column.rule == Rule::Description && text.size() > mc::kDescriptionLength)
        text = text.first(mc::kDescriptionLength);
    return bindAscii(insert, param, text, upper, upper);
}

// Binds ASCII text, upper-cased and without blanks at either end when asked, from the
// parameter's own buffer, kept from row to row, in one pass over the text. False, with
// nothing bound, when a character is beyond ASCII.
bool AccountingMovementWriter::bindAscii(db::Statement& insert, int param, QStringView text, bool upper,
                                         bool strip) {
    std::string& utf8 = utf8_[static_cast<size_t>(param - 1)];
    utf8.resize(static_cast<size_t>(text.size()));
    size_t first = utf8.size(); // the first and one past the last character that is not a blank
    size_t end = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char16_t c = text[i].unicode();
        if (c >= 0x80)
            return false;
        if (upper && c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
        utf8[static_cast<size_t>(i)] = static_cast<char>(c);
        if (c != u' ') {
            first = std::min(first, static_cast<size_t>(i));
            end = static_cast<size_t>(i) + 1;
        }
    }
    std::string_view bound = utf8;
    if (strip)
        bound = end > first ? bound.substr(first, end - first) : std::string_view();
    insert.bindTextInPlace(param, bound);
    return true;
}

// Sets the row's columns in their order and stores the row. A column the table
// lacks, or a value it cannot take, fails the movement at that column.
void AccountingMovementWriter::appendRow(const db::Value& number, const AccountingMovement& m) {
    const std::vector<Column>& columns = mc::columns();
    const std::vector<unsigned>& bits = amountBits();
    unsigned mask = 0;
    for (size_t c = 0; c < columns.size(); ++c)
        if (bits[c] != 0 && !leavesDefault(m.*columns[c].value))
            mask |= bits[c];

    bool allPresent = true;
    for (size_t c = 0; c < columns.size() && allPresent; ++c)
        if (isWritten(bits, c, mask) && !columnKinds_[c])
            allPresent = false;
    // Every parameter is bound again below; the statement was reset after its last run.
    db::Statement* insert = allPresent ? &insertStatement(mask) : nullptr;

    int param = 0;
    for (size_t c = 0; c < columns.size(); ++c) {
        if (!isWritten(bits, c, mask))
            continue;
        const std::optional<db::ColumnKind> kind = columnKinds_[c];
        if (!kind)
            throw Error(err::ItemNotFound,
                        QStringLiteral("Elemento non trovato in questa raccolta: colonna %1 "
                                       "della tabella %2")
                            .arg(columns[c].name, table_));
        db::ColumnKind bindKind = *kind;
        ++param;
        if (insert && bindAsciiText(*insert, param, columns[c], m, bindKind))
            continue;
        const db::Value& v = columnValue(columns[c], number, m, bindKind);
        if (insert)
            bindColumn(*insert, param, v, bindKind);
    }
    if (insert)
        insert->exec();
}

// The row of a plain movement: its values as the row gives them, the writer's own as
// appendRow() above computes them.
void AccountingMovementWriter::appendRow(const db::Value& number,
                                         std::span<const PlainMovementRow::Bound> row) {
    using Bound = PlainMovementRow::Bound;
    const std::vector<Column>& columns = mc::columns();
    const std::vector<unsigned>& bits = amountBits();
    unsigned mask = 0;
    for (size_t c = 0; c < columns.size(); ++c)
        if (bits[c] != 0 && row[c].kind == Bound::Kind::Number && row[c].number() != 0.0)
            mask |= bits[c];
    db::Statement& insert = insertStatement(mask);
    int param = 0;
    for (size_t c = 0; c < columns.size(); ++c) {
        if (!isWritten(bits, c, mask))
            continue;
        ++param;
        db::ColumnKind kind = *columnKinds_[c];
        const Bound& value = row[c];
        switch (value.kind) {
        case Bound::Kind::Null:
            insert.bind(param, db::Value(), kind);
            break;
        case Bound::Kind::Text:
            insert.bindTextInPlace(param, value.text());
            break;
        case Bound::Kind::Number:
            insert.bind(param, db::Value(value.number()), kind);
            break;
        case Bound::Kind::Writer:
            bindColumn(insert, param, columnValue(columns[c], number, notCarried(), kind), kind);
            break;
        }
    }
    insert.exec();
}

MovementOutcome writeAccountingMovement(RunContext& run, const QString& table, db::Connection& connection,
                                        const QString& counterColumn, const AccountingMovement& movement) {
    AccountingMovementWriter writer(run, connection, table, counterColumn);
    const MovementOutcome outcome = writer.write(movement);
    try {
        writer.flush();
    } catch (const Error& e) {
        run.reportStepError(e.number(), e.description(), kProcedure);
        return MovementOutcome::Failed;
    }
    return outcome;
}

} // namespace rp
