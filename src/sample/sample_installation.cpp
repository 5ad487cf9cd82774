/*
 * Writes a complete sample installation under a host folder: the system database, two workgroup
 * files, one closing-year archive per company and the settings file that ties drive C to the
 * folder. The rows come from seeded pseudo-random streams, one per company and group of tables,
 * and several writers put fixed edge cases ahead of the random rows. The articles are written
 * before the stock movements, because their list supplies the codes the movements use; the other
 * writers need only the options and their own stream. The order of the draws is part of the
 * result, so an added or removed draw changes the later values of that stream. The options are
 * checked before anything is written.
 */
#include "sample/sample_installation.h"

#include "archive/accounting_movement.h"
#include "archive/tables.h"
#include "db/workgroup.h"
#include "installation/layout.h"
#include "platform/error.h"
#include "platform/host_path_text.h"
#include "platform/settings.h"
#include "platform/system_error_text.h"
#include "platform/years.h"
#include "sample/archive_builder.h"

#include <QFile>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace rp::archive {

namespace t = rp::tables;
using db::Value;

namespace {

// splitmix64: the same numbers on every platform and library, unlike the
// standard distributions.
class Random {
public:
    explicit Random(quint64 seed)
        : state_(seed) {}

    // The state moves by an odd constant modulo 2^64, so it passes through 2^64 different values
    // before it repeats; the shifts and multiplications then scatter neighbouring states. The
    // arithmetic relies on unsigned wrap-around.
    quint64 next() {
        quint64 z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // 0 .. n-1 (0 when n <= 0).
    qint64 below(qint64 n) { return n <= 0 ? 0 : static_cast<qint64>(next() % static_cast<quint64>(n)); }
    // Both ends are included: between(1, 5) adds 0 to 4 to 1. The span is computed in 64 bits, so
    // wide limits do not overflow an int. When hi is lo - 1 or less the span is not positive, and
    // the result is lo without a draw.
    int between(int lo, int hi) { return lo + static_cast<int>(below(qint64{hi} - lo + 1)); }
    // percent(0) is always false and percent(100) always true, yet both still use up one draw.
    bool percent(int p) { return below(100) < p; }
    // An amount with two decimals between lo and hi.
    double cents(int lo, int hi) { return between(lo * 100, hi * 100) / 100.0; }

private:
    quint64 state_;
};

// One independent stream per company and table, so that changing one size
// leaves the other tables' contents as they were.
enum class Stream : quint64 {
    // The numbers enter the seed in stream(), so renumbering an entry, or inserting one in the
    // middle, changes the contents of the tables behind it.
    Articles = 1,
    StockMovements,
    AccountingMovements,
    DueDates,
    Documents,
    Counters,
    Other
};

Random stream(const SampleOptions& o, int company, Stream s) {
    // The company is spread over the word by an odd multiplier, and the stream number sits in the
    // top byte, which has room for values up to 255. For company 0 the first term vanishes and
    // only the seed and the stream number count.
    Random r(o.seed ^ (static_cast<quint64>(company) * 0xD1B54A32D192ED03ULL) ^
             (static_cast<quint64>(s) << 56));
    // One draw is dropped before the stream is handed out; without this line the values would all
    // move up by one place.
    r.next();
    return r;
}

// The offset runs from 0 to 364, or to 365 in a leap year, so both 1 January and 31 December can
// come out.
QDate closingDay(Random& r) {
    const QDate first(closingYear(), 1, 1);
    return first.addDays(r.below(first.daysInYear()));
}

// Numbers start at 1, so company 3 takes names[2]; from 6 on, and for 0 or less, the name is built
// from the number. The fixed names bring apostrophes, accents and an ampersand into the data.
QString companyName(int n) {
    static const QStringList names = {
        QStringLiteral("Ferramenta Rossi S.r.l."),        QStringLiteral("L'Officina del Legno S.n.c."),
        QStringLiteral("Caffè Centrale di Bianchi Anna"), QStringLiteral("Edilcasa Verdi S.p.A."),
        QStringLiteral("Idraulica Neri & Figli"),
    };
    return n >= 1 && n <= names.size() ? names[n - 1] : QStringLiteral("Azienda di prova %1").arg(n);
}

// ---------------------------------------------------------------- articles

struct Article {
    Value code;             // as ANAG_ART stores it
    Value movementCode;     // as the movements spell it
    bool randomPool = true; // takes part in the random movements
};

// A movement whose article, deposit and quantity are set by hand. The deposit counts from 1 and a
// null quantity is allowed.
struct FixedMovement {
    // Must match a SpecialArticle::movementCode letter for letter: the lookup in
    // writeStockMovements is case-sensitive, and a code it does not find drops the movement.
    QString code;
    int deposit;
    Value qta;
};

// An article out of the random pool receives only its fixed movements, which keeps its sums known
// whatever the seed and the sizes; one in the pool also gets opening and random movements.
struct SpecialArticle {
    Value code;
    QString movementCode;
    Value description;
    bool blocked;
    bool randomPool;
};

// Articles that exercise the stock rules, placed first (as many as the size allows).
const std::vector<SpecialArticle>& specialArticles() {
    // The position here is the position in the table, so 3 articles give only the first three
    // entries. The list has 12 entries, which makes ART00012 the first generated code;
    // writeCausalsAndDocuments counts on that number for its detail lines.
    static const std::vector<SpecialArticle> list = {
        {Value("O'NEIL"), "O'NEIL", Value("Staffa O'Neil zincata"), false, true},
        {Value("bullone m8"), "Bullone M8", Value("Bullone M8 testa esagonale"), false, true},
        {Value("  SPAZIATO  "), "SPAZIATO", Value("Codice con spazi intorno"), false, true},
        {Value(), QString(), Value("Articolo senza codice"), false, false},
        {Value("SENZA-DESCR"), "SENZA-DESCR", Value(), false, true},
        {Value("caffè"), "CAFFÈ", Value("Caffè in grani 1 kg"), false, true},
        {Value("NEGATIVO"), "NEGATIVO", Value("Articolo con giacenza negativa"), false, false},
        {Value("FRAZIONARIO"), "FRAZIONARIO", Value("Articolo venduto a peso"), false, false},
        {Value("SOLO-NULL"), "SOLO-NULL", Value("Movimenti senza quantità"), false, false},
        {Value("BLOCCATO"), "BLOCCATO", Value("Articolo bloccato con giacenza"), true, true},
        {Value("DEPOSITI-ALTI"), "DEPOSITI-ALTI", Value("Movimenti nei depositi 06-10"), false, false},
        {Value("SOLO-02"), "SOLO-02", Value("Movimenti solo nel deposito 02"), false, false},
    };
    return list;
}

// Movements of the special articles, written first.
const std::vector<FixedMovement>& fixedMovements() {
    // The entries of articles out of the pool add up to known stock: FRAZIONARIO has 2.5 + 1.25 =
    // 3.75 in deposit 1 and 0.5 in deposit 2, while NEGATIVO has -7 in deposit 1, beside a null
    // that adds no amount, and -2.5 in deposit 2. SOLO-NULL has nothing but nulls to sum.
    static const std::vector<FixedMovement> list = {
        {"O'NEIL", 1, Value(3.0)},         {"Bullone M8", 1, Value(10.0)},   {"SPAZIATO", 2, Value(4.0)},
        {"CAFFÈ", 1, Value(6.0)},          {"NEGATIVO", 1, Value(-7.0)},     {"NEGATIVO", 2, Value(-2.5)},
        {"NEGATIVO", 1, Value()},          {"FRAZIONARIO", 1, Value(2.5)},   {"FRAZIONARIO", 1, Value(1.25)},
        {"FRAZIONARIO", 2, Value(0.5)},    {"SOLO-NULL", 3, Value()},        {"SOLO-NULL", 3, Value()},
        {"SOLO-NULL", 1, Value()},         {"DEPOSITI-ALTI", 6, Value(4.0)}, {"DEPOSITI-ALTI", 8, Value(9.0)},
        {"DEPOSITI-ALTI", 10, Value(1.0)}, {"SOLO-02", 2, Value(12.0)},      {"BLOCCATO", 1, Value(5.0)},
    };
    return list;
}

// Returns the articles in table order, each with the spelling its movements use, for
// writeStockMovements to draw from.
std::vector<Article> writeArticles(ArchiveBuilder& b, int company, const SampleOptions& o) {
    namespace a = t::anag_art;
    Random r = stream(o, company, Stream::Articles);
    const auto& specials = specialArticles();
    // "22" stands twice, so about half of the rows that have a rate get it.
    static const std::array<const char*, 4> vat = {"22", "22", "10", "4"};

    std::vector<Article> articles;
    std::vector<std::vector<Value>> rows;
    for (int i = 0; i < o.articles; ++i) {
        Article article;
        Value description;
        bool blocked = false;
        if (i < static_cast<int>(specials.size())) {
            const SpecialArticle& s = specials[static_cast<size_t>(i)];
            // An article without a code keeps a null movement code, because writeStockMovements
            // tests isNull() before it reads the text.
            article = {s.code, s.code.isNull() ? Value() : Value(s.movementCode), s.randomPool};
            description = s.description;
            blocked = s.blocked;
        } else {
            // Five digits is the least width, not a limit: 12 gives ART00012 and 100000 gives
            // ART100000.
            const Value code(QStringLiteral("ART%1").arg(i, 5, 10, QLatin1Char('0')));
            article = {code, code, true};
            if (!r.percent(2))
                description = Value(QStringLiteral("Articolo di magazzino %1").arg(i));
            blocked = r.percent(4);
        }
        // The values are pushed in the order of the column list passed to insertRows below; a new
        // column has to enter both at the same place.
        std::vector<Value> row = {article.code, description};
        // A tenth of the stock values are null. Of the rest, the first two columns always get an
        // amount, while the later ones get one in about 20 cases of 100 and 0 otherwise.
        for (int n = 1; n <= a::kStockColumns; ++n) {
            // Stale stock, as an archive holds it before the recomputation.
            if (r.percent(10))
                row.emplace_back();
            else
                row.emplace_back(n <= 2 || r.percent(20) ? r.cents(-5, 120) : 0.0);
        }
        row.push_back(r.percent(5) ? Value() : Value(vat[static_cast<size_t>(r.below(vat.size()))]));
        for (int c = 0; c < 3; ++c)
            row.push_back(r.percent(5) ? Value() : Value(r.cents(1, 250)));
        row.emplace_back(blocked);
        rows.push_back(std::move(row));
        articles.push_back(article);
    }
    // The list names five stock columns, so the loop above must produce exactly five stock values
    // for the row to line up with it.
    b.insertRows(a::Table,
                 {a::CodArt, a::DescrArt, a::Giacenza1, a::Giacenza2, a::Giacenza3, a::Giacenza4,
                  a::Giacenza5, a::CodIva, a::CostoStandard, a::CostoMedio, a::CostoUltimo,
                  a::ArticoloBloccato},
                 rows);
    return articles;
}

// ---------------------------------------------------------------- stock movements

void writeStockMovements(ArchiveBuilder& b, int company, const SampleOptions& o,
                         const std::vector<Article>& articles) {
    namespace m = t::mov_mag;
    Random r = stream(o, company, Stream::StockMovements);

    std::vector<Value> pool;
    // The codes that movements can refer to. An article without a code is left out, so no fixed
    // movement can match it.
    QStringList present;
    for (const Article& a : articles) {
        if (a.randomPool)
            pool.push_back(a.movementCode);
        if (!a.movementCode.isNull())
            present << a.movementCode.text();
    }
    std::vector<const FixedMovement*> fixed;
    // Fixed movements are kept only for articles that were written: with a single article, just
    // the 3.0 of O'NEIL remains.
    for (const FixedMovement& f : fixedMovements()) {
        if (present.contains(f.code))
            fixed.push_back(&f);
    }

    // Values shared by many rows, made once.
    std::vector<Value> days;
    // Ends when the year changes, so it holds 365 days, or 366 in a leap year, without a case for
    // either.
    for (QDate d(closingYear(), 1, 1); d.year() == closingYear(); d = d.addDays(1))
        days.emplace_back(d);
    std::vector<Value> minutes;
    for (int i = 0; i < 24 * 60; ++i)
        minutes.emplace_back(QTime(i / 60, i % 60));
    std::vector<Value> deposits;
    for (int n = 1; n <= m::kDeposits; ++n)
        deposits.emplace_back(m::depositCode(n));
    std::vector<Value> suppliers, customers, unknown, numbers;
    for (int i = 1; i <= 40; ++i) {
        suppliers.emplace_back(QStringLiteral("F%1").arg(i, 4, 10, QLatin1Char('0')));
        customers.emplace_back(QStringLiteral("C%1").arg(i, 4, 10, QLatin1Char('0')));
    }
    // Codes that belong to no article, for movements whose article is not in the archive.
    for (int i = 1; i <= 20; ++i)
        unknown.emplace_back(QStringLiteral("SCONOSCIUTO-%1").arg(i));
    // The index equals the number it spells, which lets the generator pick a document number by
    // index.
    for (int i = 0; i < 1000; ++i)
        numbers.emplace_back(QString::number(i));
    const Value load("C"), unload("S"), kindLoad("CARICO"), kindUnload("SCARICO"), kindSale("VENDITA");
    const Value descLoad("Carico merce da fornitore"), descUnload("Scarico per vendita");
    const Value supplier("F"), customer("C"), ddt("DDT"), invoice("FT"), vat("22");
    const Value opening(m::OpeningKind), openingText("RIPORTO DA ESERCIZIO PRECEDENTE"), maker("TAVREL");
    const Value newYearDay(QDate(closingYear(), 1, 1)), zeroText("0");

    const qint64 total = o.stockMovements;
    // A small total cuts the fixed movements short. With 1000 movements and all 18 fixed ones, 982
    // remain, and a tenth of them, 98, become opening movements, as long as the pool has that many
    // articles.
    const qint64 fixedCount = std::min<qint64>(total, static_cast<qint64>(fixed.size()));
    // Last year's opening movements, still in the closing archive.
    const qint64 openingCount = std::min<qint64>(static_cast<qint64>(pool.size()), (total - fixedCount) / 10);

    // The generator below fills the row by position, so row[4] is m::Dep and row[6] is m::Qta;
    // moving a name here means moving its index there.
    const QStringList columns = {m::ProgrMovMag, m::DataMov,     m::OraMov,        m::DataDoc, m::Dep,
                                 m::CodArt,      m::Qta,         m::CaricoScarico, m::TipoMov, m::DescrMov,
                                 m::CodCliFor,   m::TipoCliFor,  m::TipoDoc,       m::NumDoc,  m::CodIva,
                                 m::CostoMedio,  m::CostoUltimo, m::CostoStandard};
    // The row still holds the values of the movement before, so each of the three paths has to set
    // all 18 positions; one left out would silently repeat the previous movement's value.
    b.insertGenerated(m::Table, columns, total, [&](qint64 i, std::vector<Value>& row) {
        // Stock movements count from 0, so 1000 of them end at 999; writeCounters relies on this
        // when it gives 1000 as the next number.
        row[0] = Value(i);
        const double cost = r.cents(1, 200);
        row[14] = vat;
        row[15] = Value(cost);
        row[16] = Value(cost + 0.5);
        row[17] = Value(cost);
        if (i < fixedCount + openingCount) {
            if (i < fixedCount) {
                const FixedMovement& f = *fixed[static_cast<size_t>(i)];
                row[4] = deposits[static_cast<size_t>(f.deposit - 1)];
                row[5] = Value(f.code);
                row[6] = f.qta;
                // A null quantity counts as a load. The null test comes first, so real() is asked
                // only of a value that is there.
                const bool out = !f.qta.isNull() && f.qta.real() < 0;
                row[7] = out ? unload : load;
                row[8] = out ? kindUnload : kindLoad;
                row[9] = out ? descUnload : descLoad;
                row[10] = suppliers[0];
                row[11] = supplier;
                row[12] = ddt;
                row[13] = numbers[static_cast<size_t>(i % 1000)];
                const Value& day = days[static_cast<size_t>(r.below(static_cast<qint64>(days.size())))];
                row[1] = day;
                row[3] = day;
            } else {
                // Opening movements alternate between the first two deposits, starting with the
                // first.
                row[4] = deposits[static_cast<size_t>((i - fixedCount) % 2)];
                // One movement per pool article, in order; the index stays in range because
                // openingCount is at most the size of the pool.
                row[5] = pool[static_cast<size_t>(i - fixedCount)];
                row[6] = Value(r.cents(1, 60));
                row[7] = load;
                row[8] = opening;
                row[9] = openingText;
                row[10] = maker;
                row[11] = supplier;
                row[12] = opening;
                row[13] = zeroText;
                row[1] = newYearDay;
                row[3] = newYearDay;
            }
            row[2] = minutes[static_cast<size_t>(r.below(24 * 60))];
            return;
        }
        const Value& day = days[static_cast<size_t>(r.below(static_cast<qint64>(days.size())))];
        row[1] = day;
        // From 07:00 to 19:00, both included, unlike the fixed and opening rows, which may fall on
        // any minute of the day.
        row[2] = minutes[static_cast<size_t>(r.between(7 * 60, 19 * 60))];
        row[3] = day;
        const int d = static_cast<int>(r.below(100));
        // About 40 in 100 go to the first deposit, 30 to the second, and the last 30 are spread
        // over indexes 2 to 9, so the deposit list must have at least ten entries.
        row[4] = deposits[static_cast<size_t>(d < 40 ? 0 : d < 70 ? 1 : 2 + r.below(8))];
        // The empty test guards the pool draw: below(0) gives 0, and pool[0] does not exist when
        // no article was written. All random movements then carry unknown codes.
        if (pool.empty() || r.percent(3))
            row[5] = unknown[static_cast<size_t>(r.below(static_cast<qint64>(unknown.size())))];
        else
            row[5] = pool[static_cast<size_t>(r.below(static_cast<qint64>(pool.size())))];
        // About 5 in 100 quantities are null, 10 are halves from -4.5 to 20.5, and 85 are whole
        // numbers from -10 to 40.
        const int q = static_cast<int>(r.below(100));
        if (q < 5)
            row[6] = Value();
        else if (q < 15)
            row[6] = Value(r.between(-5, 20) + 0.5);
        else
            row[6] = Value(static_cast<double>(r.between(-10, 40)));
        // The sign decides the direction, and the kind, the text, the party and the document type
        // follow from it. Zero and null are loads, and an unload keeps its negative quantity.
        const bool out = !row[6].isNull() && row[6].real() < 0;
        row[7] = out ? unload : load;
        row[8] = out ? (r.percent(50) ? kindSale : kindUnload) : kindLoad;
        row[9] = out ? descUnload : descLoad;
        row[10] =
            out ? customers[static_cast<size_t>(r.below(40))] : suppliers[static_cast<size_t>(r.below(40))];
        row[11] = out ? customer : supplier;
        row[12] = out ? invoice : ddt;
        row[13] = numbers[static_cast<size_t>(r.between(1, 999))];
    });
}

// ---------------------------------------------------------------- accounting movements

// A movement of the closing archive: what the writer was given, and what it set itself.
struct AccountingRow : AccountingMovement {
    Value updated, user;
};

// Gives 300 characters with a run of blanks where a cut at 254 falls, so that a text shortened
// there ends in blanks.
QString longDescription() {
    // 250 characters of text, blanks across position 254, then more text: 300 in all.
    QString text;
    // The phrase is 50 characters long with its closing blank, so five copies make exactly 250 and
    // character 250 is a blank too; a cut at 254 therefore leaves five blanks at the end, 250 to
    // 254.
    while (text.size() < 250)
        text += QStringLiteral("descrizione molto lunga di un movimento contabile ");
    text.truncate(250);
    text += QString(10, QLatin1Char(' '));
    // Eight copies of five characters fill 261 to 300.
    while (text.size() < 300)
        text += QStringLiteral("coda ");
    text.truncate(300);
    return text;
}

// Draws a whole random row first and only then lays the fixed case for `i` over it, so the fixed
// cases take no draws and do not disturb the rows that follow. An `i` outside 0 to 9, such as -1,
// leaves the row random.
AccountingRow randomAccountingRow(Random& r, qint64 i) {
    static const std::array<const char*, 5> docTypes = {"FT", "NC", "FA", "DDT", "RI"};
    // Surrounding blanks and lower-case letters are there on purpose: the archive holds the texts
    // unnormalised, and tidying them here would take those cases away.
    static const std::array<const char*, 5> movementKinds = {"FATTURA VENDITA", " fattura acquisto ",
                                                             "Incasso", "pagamento ", "GIROCONTO"};
    static const std::array<const char*, 4> descriptions = {
        "Fattura n. %1", " incasso fattura %1 ", "Pagamento fornitore rif. %1", "nota di credito %1"};
    static const std::array<const char*, 3> users = {"mario", "anna", "ERVANDIO"};
    static const std::array<int, 4> dueDays = {0, 30, 60, 90};

    AccountingRow a;
    // About 4 in 100 rows are dated in December of the year before the closing year, and their
    // identifier then starts with that year.
    const QDate date = r.percent(4) ? QDate(closingYear() - 1, 12, r.between(1, 31)) : closingDay(r);
    a.date = Value(date);
    const int k = static_cast<int>(r.below(100));
    // Must cover the same ranges of k as the line below, where 0 to 49 is "C" and 90 to 94 is "c",
    // so that the letter of the party code agrees with the party kind.
    const bool customer = k < 50 || (k >= 90 && k < 95);
    a.partyKind = Value(k < 50 ? "C" : k < 90 ? "F" : k < 95 ? "c" : " F ");
    QString code = QStringLiteral("%1%2")
                       .arg(customer ? QLatin1Char('C') : QLatin1Char('F'))
                       .arg(r.between(1, 300), 4, 10, QLatin1Char('0'));
    // These blanks also reach the identifier, since movementId() does not trim the party code.
    if (r.percent(5))
        code += QStringLiteral("  ");
    a.partyCode = Value(code);
    a.documentType = Value(r.percent(3) ? " FT " : docTypes[static_cast<size_t>(r.below(docTypes.size()))]);
    const int number = r.between(1, 2000);
    const int n = static_cast<int>(r.below(100));
    // With number 123, about 3 rows in 100 get "123/B", 3 get "B123" and the others plain "123".
    a.documentNumber = Value(n < 3   ? QStringLiteral("%1/B").arg(number)
                             : n < 6 ? QStringLiteral("B%1").arg(number)
                                     : QString::number(number));
    a.genericReference = r.percent(50)
                             ? Value()
                             : Value(QStringLiteral("G%1").arg(r.between(1, 99999), 5, 10, QLatin1Char('0')));
    a.description = r.percent(2)
                        ? Value(longDescription())
                        : Value(QString::fromUtf8(descriptions[static_cast<size_t>(r.below(4))]).arg(number));
    const int d = static_cast<int>(r.below(100));
    a.deposit = d < 70 ? Value("01") : d < 80 ? Value("02") : Value();
    // About 5 rows in 100 have null amounts, 5 have zeros, 8 are negative and 82 positive.
    const int amount = static_cast<int>(r.below(100));
    if (amount < 5) {
        a.taxable = a.tax = a.total = Value();
    } else if (amount < 10) {
        a.taxable = a.tax = a.total = Value(0.0);
    } else {
        // In cents, so the three amounts agree exactly.
        const qint64 taxable = amount < 18 ? -r.between(100, 500000) : r.between(100, 1000000);
        // The division drops the fraction of a cent: 12345 cents give a tax of 2715, so the row
        // holds 123.45, 27.15 and 150.60.
        const qint64 tax = taxable * 22 / 100;
        a.taxable = Value(taxable / 100.0);
        // A null tax is still contained in the total, so on such rows the total exceeds the
        // taxable amount without a tax to explain it.
        a.tax = r.percent(5) ? Value() : Value(tax / 100.0);
        a.total = Value((taxable + tax) / 100.0);
    }
    a.section = r.percent(3) ? Value() : Value(r.percent(50) ? "D" : "A");
    a.openItem = r.percent(40)
                     ? Value()
                     : Value(QStringLiteral("P%1").arg(r.between(1, 999999), 6, 10, QLatin1Char('0')));
    a.agent = r.percent(60) ? Value() : Value(QStringLiteral("AG0%1").arg(r.between(1, 5)));
    const int s = static_cast<int>(r.below(100));
    a.openItemState = s < 45 ? Value("A") : s < 90 ? Value("C") : Value();
    a.movementKind = Value(movementKinds[static_cast<size_t>(r.below(movementKinds.size()))]);
    // Stored as text, day first, and dated from 0 to 5 days after the movement.
    a.updated = Value(
        date.addDays(r.between(0, 5)).toString(QStringLiteral("dd/MM/yyyy")) + QLatin1Char(' ') +
        QTime(r.between(8, 18), r.between(0, 59), r.between(0, 59)).toString(QStringLiteral("HH:mm:ss")));
    a.dueDays = Value(dueDays[static_cast<size_t>(r.below(dueDays.size()))]);
    a.site = Value(r.percent(70) ? 0.0 : static_cast<double>(r.between(1, 20)));
    a.subSite = Value(r.percent(80) ? 0.0 : static_cast<double>(r.between(1, 9)));
    a.user = Value(users[static_cast<size_t>(r.below(users.size()))]);

    // The first rows hold the cases the carry-over must get right, whatever the seed.
    switch (i) {
    case 0:
        a.date = Value(QDate(closingYear() - 1, 12, 20));
        break;
    case 1:
        a.documentNumber = Value("12/B");
        break;
    case 2:
        a.documentNumber = Value("B12");
        break;
    case 3:
        a.description = Value(longDescription());
        break;
    case 4:
        a.partyCode = Value("731  ");
        break;
    case 5:
        a.taxable = Value(-100.0);
        a.tax = Value(-22.0);
        a.total = Value(-122.0);
        break;
    case 6:
        a.taxable = a.tax = a.total = Value(0.0);
        break;
    case 7:
        a.taxable = a.tax = a.total = Value();
        break;
    case 8:
        a.openItemState = Value();
        break;
    case 9:
        a.site = Value(3.0);
        a.subSite = Value(2.0);
        a.dueDays = Value(60);
        break;
    default:
        break;
    }
    return a;
}

// Joins year, party kind, party code, document type and number with asterisks, for example
// 2024*C*731  *FT*12/B. The party code keeps its blanks while the other texts are trimmed, and
// letter case is left alone. A null part stays as an empty place, so the parts keep their
// positions.
QString movementId(const AccountingRow& a) {
    auto part = [](const Value& v, bool trim) {
        if (v.isNull())
            return QString();
        return trim ? v.toText().trimmed() : v.toText();
    };
    const QString year = a.date.isNull() ? QString() : QString::number(a.date.dateTime().date().year());
    return QStringList{year, part(a.partyKind, true), part(a.partyCode, false), part(a.documentType, true),
                       part(a.documentNumber, true)}
        .join(QLatin1Char('*'));
}

void writeAccountingMovements(ArchiveBuilder& b, int company, const SampleOptions& o) {
    namespace c = t::mov_cont;
    Random r = stream(o, company, Stream::AccountingMovements);
    // The rows are collected before they are written, because the insert needs the final count,
    // troublesome rows included.
    std::vector<AccountingRow> rows;
    for (qint64 i = 0; i < o.accountingMovements; ++i) {
        // Row 11 is drawn even though row 10 then replaces it, so the rows after it get the draws
        // they would have had anyway. The two copies still differ in their progressive number.
        rows.push_back(randomAccountingRow(r, i));
        // Two movements that share their identifier.
        if (i == 11)
            rows.back() = rows[10];
    }
    if (o.troublesomeRows) {
        // The rows below are copies of one base row, each with a single field spoiled, so whatever
        // a reader does differently with one of them comes from that field. An empty text and a
        // null document number are separate cases.
        const AccountingRow base = randomAccountingRow(r, -1);
        AccountingRow row = base;
        row.documentNumber = Value("");
        rows.push_back(row);
        row = base;
        row.partyKind = Value("   ");
        rows.push_back(row);
        row = base;
        row.partyCode = Value("");
        rows.push_back(row);
        row = base;
        row.documentNumber = Value();
        rows.push_back(row);
        row = base;
        row.date = Value();
        rows.push_back(row);
    }
    // Names and values both follow c::columns(), so the order of the columns is decided there and
    // not here.
    QStringList columns;
    for (const c::Column& column : c::columns())
        columns << column.name;
    b.insertGenerated(c::Table, columns, static_cast<qint64>(rows.size()),
                      [&](qint64 i, std::vector<Value>& row) {
                          const AccountingRow& a = rows[static_cast<size_t>(i)];
                          for (size_t n = 0; n < c::columns().size(); ++n) {
                              const c::Column& column = c::columns()[n];
                              // There is no default: a rule without a case would leave row[n] as
                              // the previous row had it, because the row is reused.
                              switch (column.rule) {
                              case c::Rule::Number:
                                  // Counts from 1, while the stock movements count from 0.
                                  row[n] = Value(i + 1);
                                  break;
                              case c::Rule::Identifier:
                                  row[n] = Value(movementId(a));
                                  break;
                              case c::Rule::UpdateStamp:
                                  row[n] = a.updated;
                                  break;
                              case c::Rule::Account:
                                  row[n] = a.user;
                                  break;
                              case c::Rule::Date:
                              case c::Rule::Description:
                              case c::Rule::UpperCase:
                              case c::Rule::AsGiven:
                              case c::Rule::Amount:
                              case c::Rule::LeadingNumber:
                                  // column.value is a pointer to a member of AccountingMovement,
                                  // which also works on the derived AccountingRow. The text goes
                                  // in untrimmed and in its own letter case.
                                  row[n] = a.*column.value; // as the user entered it
                                  break;
                              }
                          }
                      });
}

// ---------------------------------------------------------------- due dates

void writeDueDates(ArchiveBuilder& b, int company, const SampleOptions& o) {
    namespace s = t::scadenziario;
    Random r = stream(o, company, Stream::DueDates);
    const int y = closingYear();
    // Both sides of the cut (due before 31 December of the closing year), then random ones around it.
    const std::vector<Value> fixed = {
        Value(QDate(y, 12, 30)),
        Value(QDate(y, 12, 31)),
        Value(QDateTime(QDate(y, 12, 30), QTime(18, 0))),
        Value(QDateTime(QDate(y, 12, 31), QTime(10, 30))),
        Value(),
        Value(QDate(y + 1, 1, 1)),
        Value(QDate(y, 6, 15)),
        Value(QDate(y + 1, 1, 31)),
    };
    std::vector<std::vector<Value>> rows;
    // With fewer than eight due dates the list of fixed ones is cut short. A null due date and
    // dates with a time of day are among them: 30 December at 18:00 falls before the cut, 31
    // December at 10:30 after it.
    for (int i = 0; i < o.dueDates; ++i) {
        // Offsets 0 to 181 from 1 October reach the end of March; 0 to 90 end on 30 December, so
        // half of the 182 possible days lie before the cut.
        const Value due = i < static_cast<int>(fixed.size()) ? fixed[static_cast<size_t>(i)]
                                                             : Value(QDate(y, 10, 1).addDays(r.below(182)));
        const bool customer = r.percent(60);
        rows.push_back({due, Value(customer ? "C" : "F"),
                        Value(QStringLiteral("%1%2")
                                  .arg(customer ? QLatin1Char('C') : QLatin1Char('F'))
                                  .arg(r.between(1, 300), 4, 10, QLatin1Char('0'))),
                        Value(r.cents(10, 5000)), Value(r.percent(20))});
    }
    b.insertRows(s::Table,
                 {s::Scadenza, QStringLiteral("TipoCliFor"), QStringLiteral("CodCliFor"),
                  QStringLiteral("Importo"), QStringLiteral("Pagata")},
                 rows);
}

// ---------------------------------------------------------------- causals and documents

struct Causal {
    // Describes both the row of the causals table and the document tables made for it. The two are
    // kept apart because a causal may name a table that another one creates, or one that is not
    // created at all.
    QString code;
    QString description;
    QString kind;
    Value table;    // document table name
    Value active;   // Attivazione_causale
    QString tables; // document tables to create under this name ("" for none)
    bool detail;    // whether "C_" exists too
};

std::vector<Causal> causals(const SampleOptions& o) {
    const Value yes(true), no(false);
    // VEN2 shares the table of VEN and leaves `tables` empty, otherwise the same table would be
    // created twice. OF spells its table in lower case while the table itself is in capitals, RES
    // names one that is not created, NOTE has none, ACQ is inactive and NC has a null activation.
    std::vector<Causal> list = {
        {"VEN", "Fattura di vendita", "V", Value("FATTURA_VENDITA"), yes, "FATTURA_VENDITA", true},
        {"VEN2", "Fattura accompagnatoria", "V", Value("FATTURA_VENDITA"), yes, "", false},
        {"DDT", "Documento di trasporto", "V", Value("DDT_CLIENTE"), yes, "DDT_CLIENTE", true},
        {"OC", "Ordine cliente", "O", Value("ORDINE_CLIENTE"), yes, "ORDINE_CLIENTE", true},
        {"OF", "Ordine fornitore", "O", Value("ordine_fornitore"), yes, "ORDINE_FORNITORE", true},
        {"LA", "Listino automatico", "L", Value("LISTINO_AUTO_1"), yes, "LISTINO_AUTO_1", false},
        {"DB", "Distinta base", "P", Value("DISTINTA_BASE"), yes, "DISTINTA_BASE", true},
        {"PRE", "Preventivo", "V", Value("PREVENTIVO"), yes, "PREVENTIVO", false},
        {"NOTE", "Nota interna", "X", Value(), yes, "", false},
        {"RES", "Bolla di reso", "V", Value("BOLLA_RESO"), yes, "", false},
        {"ACQ", "Fattura di acquisto", "A", Value("FATTURA_ACQUISTO"), no, "FATTURA_ACQUISTO", true},
        {"NC", "Nota di credito", "V", Value("NOTA_CREDITO"), Value(), "NOTA_CREDITO", true},
    };
    // Number 7 gives causal D07 and table DOCUMENTO_07; checkOptions() stops at 99, which keeps
    // the numbers to two digits.
    for (int i = 1; i <= o.causals; ++i) {
        const QString name = QStringLiteral("DOCUMENTO_%1").arg(i, 2, 10, QLatin1Char('0'));
        list.push_back({QStringLiteral("D%1").arg(i, 2, 10, QLatin1Char('0')),
                        QStringLiteral("Documento %1").arg(i), "V", Value(name), yes, name, true});
    }
    return list;
}

void writeCausalsAndDocuments(ArchiveBuilder& b, int company, const SampleOptions& o) {
    namespace c = t::causali;
    Random r = stream(o, company, Stream::Documents);
    std::vector<std::vector<Value>> rows;
    for (const Causal& causal : causals(o)) {
        // Recorded before the test for tables, so a causal without documents still gets its row.
        rows.push_back(
            {Value(causal.code), Value(causal.description), Value(causal.kind), causal.table, causal.active});
        if (causal.tables.isEmpty())
            continue;
        // The tables have to exist before the documents are inserted, and each name may be created
        // only once.
        b.createDocumentTables(causal.tables, causal.detail);
        const int documents = r.between(2, 5);
        for (int d = 1; d <= documents; ++d) {
            const Value number(QString::number(d));
            const Value date(closingDay(r));
            b.insert(
                t::documents::headerTable(causal.tables),
                {{"Numero_Documento", number},
                 {"Data_Documento", date},
                 {"TipoCliFor", Value("C")},
                 {"CodCliFor", Value(QStringLiteral("C%1").arg(r.between(1, 300), 4, 10, QLatin1Char('0')))},
                 {"Totale_Documento", Value(r.cents(10, 3000))}});
            // Without detail there is no "C_" table to insert lines into.
            if (!causal.detail)
                continue;
            // Two lines per document, with articles from ART00012 to ART00099. Lower numbers do
            // not exist because the special articles take those places, and with fewer than 100
            // articles some lines name one that was not written.
            for (int line = 1; line <= 2; ++line)
                b.insert(t::documents::detailTable(causal.tables),
                         {{"Numero_Documento", number},
                          {"Riga", Value(line)},
                          {"CodArt",
                           Value(QStringLiteral("ART%1").arg(r.between(12, 99), 5, 10, QLatin1Char('0')))},
                          {"Qta", Value(static_cast<double>(r.between(1, 20)))}});
        }
    }
    b.insertRows(c::Table,
                 {QStringLiteral("Codice_Causale"), QStringLiteral("Descrizione_Causale"), c::TipoCausale,
                  c::NomeTabellaArchiviazione, c::AttivazioneCausale},
                 rows);
}

// ---------------------------------------------------------------- the rest

void writeOtherMovements(ArchiveBuilder& b, int company, const SampleOptions& o) {
    Random r = stream(o, company, Stream::Other);
    // The rows of these three tables are few and fixed in number whatever sizes the options ask
    // for. Taxable amount and tax are drawn separately, so they do not correspond to the 22 rate.
    for (int i = 1; i <= 4; ++i)
        b.insert(t::mov_iva::Table, {{t::contatori::ProgrMovIva, Value(i)},
                                     {"Data_Mov_Iva", Value(closingDay(r))},
                                     {"CodIva", Value("22")},
                                     {"Imponibile", Value(r.cents(10, 900))},
                                     {"Imposta", Value(r.cents(2, 200))}});
    for (int i = 1; i <= 3; ++i)
        b.insert(t::mov_provv::Table, {{t::contatori::ProgrMovProvv, Value(i)},
                                       {"Data_Mov_Provv", Value(closingDay(r))},
                                       {"CodAgente", Value(QStringLiteral("AG0%1").arg(i))},
                                       {"Importo_Provvigione", Value(r.cents(5, 300))}});
    for (int i = 1; i <= 3; ++i)
        b.insert(t::mov_trasp::Table, {{t::contatori::ProgrMovTrasp, Value(i)},
                                       {"Data_Mov_Trasp", Value(closingDay(r))},
                                       {"Vettore", Value("Trasporti Celeri")},
                                       {"Colli", Value(r.between(1, 12))}});
}

// The model row goes in before the company's own, so the right row has to be found by its key;
// taking the first one would give the model.
void writeCompany(ArchiveBuilder& b, int company) {
    b.insert(t::aziende::Table, {{t::aziende::IdAzienda, Value("MODELLO")},
                                 {t::aziende::RagioneSociale1, Value("Azienda modello (non usare)")}});
    b.insert(t::aziende::Table, {{t::aziende::IdAzienda, Value(layout::companyKey(company))},
                                 {t::aziende::RagioneSociale1, Value(companyName(company))},
                                 {"Citta", Value("Drunesa")}});
}

void writeCounters(ArchiveBuilder& b, int company, const SampleOptions& o) {
    namespace k = t::contatori;
    Random r = stream(o, company, Stream::Counters);
    Row row;
    // One value is drawn for each counter, even for the two that are replaced, so the random
    // counters do not depend on which ones are replaced.
    for (const QString& name : k::resetCounters()) {
        qint64 value = r.between(1, 999);
        // Movements 0 to 999 make the next number 1000. An archive without stock movements gets 1.
        if (name == k::ProgrMovMag)
            value = std::max<qint64>(o.stockMovements, 1); // the number the next movement takes
        else if (name == k::ProgrMovCont)
            value = std::max<qint64>(o.accountingMovements, 1); // the last number given
        row.emplace_back(name, Value(value));
    }
    row.emplace_back("Anno_Esercizio", Value(closingYear()));
    b.insert(k::Table, row);
}

// Throws before anything is written, since both public functions call it first. Zero is a valid
// size, and zero companies give an installation without archives.
void checkOptions(const SampleOptions& o) {
    auto fail = [](const QString& what) {
        throw Error(err::BadSetting, what);
    };
    if (o.companies < 0 || o.companies > layout::kCompanySlots)
        fail(QStringLiteral("Il numero di aziende deve essere fra 0 e %1").arg(layout::kCompanySlots));
    if (o.articles < 0 || o.stockMovements < 0 || o.accountingMovements < 0 || o.dueDates < 0 ||
        o.causals < 0)
        fail(QStringLiteral("Le dimensioni dell'esempio non possono essere negative"));
    if (o.causals > 99)
        fail(QStringLiteral("Al massimo 99 causali aggiuntive"));
}

// The settings hold the logon password: only the owner may read the file, from the
// moment it exists (and when it was there before with wider permissions).
void writeSettingsFile(const fs::path& file, const QString& text) {
    const QByteArray bytes = hostBytes(text); // host folders keep their own bytes
    // The mode counts only when the file is created, and O_NOFOLLOW makes the open fail when the
    // last part of the path is a symbolic link.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Narrows a file that existed already, before the first byte is written to it; if this fails,
    // nothing is written.
    bool written = fd >= 0 && ::fchmod(fd, 0600) == 0;
    // write() may take only part of the bytes, so the loop goes on from `done`. A result of 0 or
    // -1 ends it as a failure, and an empty text needs no pass at all.
    for (qsizetype done = 0; written && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        written = n > 0;
        done += n > 0 ? n : 0;
    }
    // Kept before close(), which can overwrite errno.
    const int e = errno;
    // An error may show up only on closing, so a failing close() counts as a failed write.
    if (fd >= 0 && ::close(fd) != 0)
        written = false;
    if (!written)
        throw Error(
            err::PermissionDenied,
            QStringLiteral("Impossibile scrivere %1: %2").arg(hostPathText(file), systemErrorText(e)));
}

} // namespace

// Replaces an archive already at that path. The articles must come before the stock movements,
// which use their list; the other writers could change places without changing their rows, as each
// draws from its own stream.
void writeSampleCompanyArchive(const fs::path& file, int company, const SampleOptions& options) {
    checkOptions(options);
    ArchiveBuilder b(file);
    writeCompany(b, company);
    const std::vector<Article> articles = writeArticles(b, company, options);
    writeStockMovements(b, company, options, articles);
    writeAccountingMovements(b, company, options);
    writeOtherMovements(b, company, options);
    writeDueDates(b, company, options);
    writeCausalsAndDocuments(b, company, options);
    writeCounters(b, company, options);
    b.close();
}

SampleInstallation writeSampleInstallation(const fs::path& dir, const SampleOptions& options) {
    checkOptions(options);
    SampleInstallation result;
    result.programFiles = QStringLiteral("Program files");
    result.root = layout::installationRoot({0, 0, QString(), false, result.programFiles});
    result.workgroup = layout::workgroupPath(false, result.programFiles);

    // Made absolute because the path ends up in the settings file, where a relative one would
    // depend on the folder the reader starts in. The normalisation works on the text alone, so the
    // folder need not exist yet.
    const fs::path base = fs::absolute(dir).lexically_normal();
    result.driveC = base / "drive_c";
    result.settingsFile = base / "riapertura.ini";
    const fs::path programFiles = result.driveC / result.programFiles.toStdString();
    // The texts spell these folders "Dati" and "dati": one folder serves both,
    // since the path mapper matches names without regard to letter case.
    const fs::path legacySystem = programFiles / "Ulmo" / "Dati" / "system";
    const fs::path makerData = programFiles / layout::kMakerFolder.toStdString() / "Dati";

    const Settings defaults;
    // The stored path is spelled for drive C and ends in a backslash; it leads to the host folder
    // only through the drive entry in the settings.
    writeSystemDatabase(legacySystem / "systemulmo.mdb", Value(QStringLiteral("C:\\") + result.programFiles +
                                                               u'\\' + layout::kMakerFolder + u'\\'));
    // Both workgroup files take the user and password of the default settings, the same ones the
    // settings file records below, so the three have to change together.
    db::writeWorkgroupFile(legacySystem / "system.mdw", defaults.user, defaults.password);
    db::writeWorkgroupFile(makerData / "system" / "System.mdw", defaults.user, defaults.password);
    fs::create_directories(makerData / "tmp");
    // Each archive goes to esercizi/<company key>/<closing year>/dati.mdb, and the key is the one
    // writeCompany() stores in the archive itself.
    for (int n = 1; n <= options.companies; ++n)
        writeSampleCompanyArchive(makerData / "esercizi" / layout::companyKey(n).toStdString() /
                                      std::to_string(closingYear()) / "dati.mdb",
                                  n, options);

    Settings settings = defaults;
    // Points drive C at the host's drive_c folder.
    settings.drives.insert(QLatin1Char('C'), hostPathText(result.driveC));
    // Written last, so an exception in an earlier step leaves no new settings file pointing at a
    // partly written installation.
    writeSettingsFile(result.settingsFile, settings.toIni());
    return result;
}

} // namespace rp::archive
