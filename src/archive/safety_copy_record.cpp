/*
 * Turns the record of a safety copy into key=value text and back, and into the Italian sentences
 * that describe the copy. The writer and the reader share the key names and the words of fateText,
 * so changing either also changes how records already on disk are read. An end time that is not
 * valid means throughout that the run never said how it ended: the writer then leaves out the
 * closing lines, and changedSomething and whatItDid answer without looking at the companies.
 */
#include "archive/safety_copy_record.h"

#include "installation/history_table.h"
#include "platform/clock.h"
#include "platform/output_file.h"

#include <QStringList>
#include <algorithm>
#include <array>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rp {

namespace {

// Keys of the record, in its own words.
namespace key {
// These words are the file format: a line under a key the reader does not know is skipped, and
// without a readable "presa" the whole record counts as absent.
const QString What = QStringLiteral("cosa");
const QString Taken = QStringLiteral("presa");
const QString User = QStringLiteral("utente");
const QString Host = QStringLiteral("host");
const QString Version = QStringLiteral("versione");
const QString Years = QStringLiteral("esercizi");
const QString ToOpen = QStringLiteral("aziende_da_aprire");
const QString Ended = QStringLiteral("fine");
const QString Outcome = QStringLiteral("esito");
const QString CompanyPrefix = QStringLiteral("azienda_");
} // namespace key

constexpr std::array kFates = {CompanyFate::Opened, CompanyFate::OpenedWithErrors, CompanyFate::Failed,
                               CompanyFate::LeftAlone, CompanyFate::NotStarted};
// A file of exactly 65536 bytes is still read; a larger one leaves the buffer empty and so yields
// no record.
constexpr qint64 kMaxRecordBytes = 64 * 1024;

// One line per value: line breaks and other control characters become spaces.
QString oneLine(QString value) {
    // A line break left in a value would start a new line that the reader could take for another
    // key: "a", break, "fine=x" becomes "a fine=x". The value is a copy, so the caller's string
    // stays as it was.
    for (QChar& c : value)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = u' ';
    return value;
}

QString numbers(const QList<int>& list) {
    QStringList out;
    for (const int n : list)
        out << QString::number(n);
    return out.join(QStringLiteral(", "));
}

QString dayAndTime(const QDateTime& t) {
    return t.toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

} // namespace

// Also the stored form of a fate: the reader compares a company's line with these words.
QString fateText(CompanyFate fate) {
    switch (fate) {
    case CompanyFate::Opened:
        return QStringLiteral("aperta");
    case CompanyFate::OpenedWithErrors:
        return QStringLiteral("aperta con errori");
    case CompanyFate::Failed:
        return QStringLiteral("non riuscita");
    case CompanyFate::LeftAlone:
        return QStringLiteral("lasciata com'è");
    case CompanyFate::NotStarted:
        return QStringLiteral("non iniziata");
    case CompanyFate::Updated:
        return QStringLiteral("aggiornata");
    }
    return {};
}

bool changedArchives(CompanyFate fate) {
    return fate == CompanyFate::Opened || fate == CompanyFate::OpenedWithErrors ||
           fate == CompanyFate::Failed || fate == CompanyFate::Updated;
}

bool SafetyCopyRecord::changedSomething() const {
    if (!ended.isValid())
        return true;
    // With an end recorded and no company listed this is false.
    return std::any_of(companies.begin(), companies.end(),
                       [](const Company& c) { return changedArchives(c.fate); });
}

QString SafetyCopyRecord::takenBefore() const {
    const QString kind = what == QStringLiteral("update") ? QStringLiteral("dell'aggiornamento")
                                                          : QStringLiteral("della riapertura");
    // All values go into one arg call, so a "%1" inside a user or host name is not taken for a
    // placeholder.
    return QStringLiteral("presa prima %1 del %2 (%3@%4, versione %5), esercizi %6, aziende da aprire: %7")
        .arg(kind, dayAndTime(taken), user, host, version, years,
             toOpen.isEmpty() ? QStringLiteral("nessuna") : numbers(toOpen));
}

QString SafetyCopyRecord::whatItDid() const {
    if (!ended.isValid())
        return QStringLiteral("esito non registrato (la riapertura è stata terminata, o è in corso)");
    QStringList parts;
    // Companies are grouped by fate in the order of kFates, not in the order they were recorded: 1
    // and 3 opened, 2 left alone gives "aperta 1, 3; lasciata com'è 2". Fates without a company
    // are passed over.
    for (const CompanyFate fate : kFates) {
        QList<int> these;
        for (const Company& c : companies)
            if (c.fate == fate)
                these << c.number;
        if (!these.isEmpty())
            parts << fateText(fate) + u' ' + numbers(these);
    }
    return QStringLiteral("finita il %1, %2: %3")
        .arg(dayAndTime(ended), history::outcomeText(outcome),
             parts.isEmpty() ? QStringLiteral("nessuna azienda elaborata")
                             : parts.join(QStringLiteral("; ")));
}

// The text is built whole from r each time, so the write at the end of a run must carry the
// opening fields again, or they are lost.
void writeSafetyCopyRecord(const std::filesystem::path& copyFolder, const SafetyCopyRecord& r) {
    QString text = QStringLiteral("# Copia di sicurezza della cartella dati fatta dalla riapertura\n");
    const auto put = [&](const QString& k, const QString& v) {
        text += k + u'=' + oneLine(v) + u'\n';
    };
    put(key::What, r.what);
    put(key::Taken, isoMomentText(r.taken));
    put(key::User, r.user);
    put(key::Host, r.host);
    put(key::Version, r.version);
    put(key::Years, r.years);
    put(key::ToOpen, numbers(r.toOpen));
    if (r.ended.isValid()) {
        put(key::Ended, isoMomentText(r.ended));
        put(key::Outcome, r.outcome);
        for (const SafetyCopyRecord::Company& c : r.companies)
            put(key::CompanyPrefix + QString::number(c.number),
                c.why.isEmpty() ? fateText(c.fate) : fateText(c.fate) + QStringLiteral(": ") + c.why);
    }
    writeNamedFile(copyFolder / kSafetyCopyRecordName.toStdString(), text.toUtf8());
}

std::optional<SafetyCopyRecord> readSafetyCopyRecord(const std::filesystem::path& copyFolder) {
    // O_NONBLOCK keeps the open from waiting on a named pipe without a writer, and the checks use
    // the open descriptor, so they concern the very file that is read.
    const std::filesystem::path file = copyFolder / kSafetyCopyRecordName.toStdString();
    // Only a regular file, never through a link, and never more than a record can hold.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    QByteArray bytes;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxRecordBytes) {
        bytes.resize(static_cast<qsizetype>(st.st_size));
        const ssize_t got = ::read(fd, bytes.data(), static_cast<size_t>(bytes.size()));
        bytes.resize(got > 0 ? static_cast<qsizetype>(got) : 0);
    }
    ::close(fd);
    SafetyCopyRecord r;
    bool any = false;
    for (const QByteArray& raw : bytes.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const QString k = line.section(u'=', 0, 0).trimmed();
        // Everything after the first "=" belongs to the value, so a value may itself contain "=".
        const QString v = line.section(u'=', 1).trimmed();
        any = true;
        if (k == key::What)
            r.what = v;
        else if (k == key::Taken)
            r.taken = QDateTime::fromString(v, Qt::ISODate);
        else if (k == key::User)
            r.user = v;
        else if (k == key::Host)
            r.host = v;
        else if (k == key::Version)
            r.version = v;
        else if (k == key::Years)
            r.years = v;
        else if (k == key::ToOpen) {
            // An entry that is not a positive number is dropped: "1, x, 3" gives 1 and 3.
            for (const QString& n : v.split(u',', Qt::SkipEmptyParts))
                if (const int number = n.trimmed().toInt(); number > 0)
                    r.toOpen << number;
        } else if (k == key::Ended)
            r.ended = QDateTime::fromString(v, Qt::ISODate);
        else if (k == key::Outcome)
            r.outcome = v;
        else if (k.startsWith(key::CompanyPrefix)) {
            SafetyCopyRecord::Company c;
            c.number = k.mid(key::CompanyPrefix.size()).toInt();
            // The longest name first: "aperta con errori" before "aperta".
            bool known = false;
            for (const CompanyFate fate :
                 {CompanyFate::OpenedWithErrors, CompanyFate::Opened, CompanyFate::Failed,
                  CompanyFate::LeftAlone, CompanyFate::NotStarted}) {
                if (v == fateText(fate) || v.startsWith(fateText(fate) + QStringLiteral(": "))) {
                    c.fate = fate;
                    // Skips the fate and the ": " after it: for "non riuscita: disco pieno" that
                    // is 12 + 2 characters, leaving "disco pieno". With no reason the position
                    // lies past the end and why stays empty.
                    c.why = v.mid(fateText(fate).size() + 2);
                    known = true;
                    break;
                }
            }
            // A fate not understood counts as a change: the copy stays a candidate for the undo.
            if (!known) {
                c.fate = CompanyFate::Failed;
                c.why = v;
            }
            // A key whose suffix is not a number gives 0 and is dropped here.
            if (c.number > 0)
                r.companies.push_back(c);
        }
    }
    // The time the copy was taken is the one field a record cannot do without; the others keep
    // their defaults when their lines are missing.
    if (!any || !r.taken.isValid())
        return std::nullopt;
    return r;
}

} // namespace rp
