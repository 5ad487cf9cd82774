// Speed of the archive builder and of the database layer on archives of a
// realistic large size: bulk writing, appending rows through a recordset, and
// repeated searches by key.
#include "archive/tables.h"
#include "db/connection.h"
#include "db/recordset.h"
#include "db/workgroup.h"
#include "platform/error.h"
#include "platform/settings.h"
#include "platform/years.h"
#include "sample/archive_builder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace rp;
using db::Value;
namespace t = rp::tables;

namespace {

// Rows written by the first two runs; the first argument may change it.
qint64 kMovements = 1'000'000;
// Both the row generators and the searches take their article number modulo this value, so every
// code they produce belongs to an existing index from 0 to 49999.
constexpr int kArticles = 50'000;
constexpr int kFinds = 50'000;

// Measures from its construction to report(), so whatever is prepared before the object is
// declared stays out of the figures. The CPU figure covers the whole process.
class Timer {
public:
    Timer()
        : wall_(std::chrono::steady_clock::now())
        , cpu_(std::clock()) {}
    void report(const QString& what) const {
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count();
        const double cpu = static_cast<double>(std::clock() - cpu_) / CLOCKS_PER_SEC;
        std::printf("%-58s %8.2f s  (cpu %.2f s)\n", what.toUtf8().constData(), wall, cpu);
        std::fflush(stdout);
    }

private:
    std::chrono::steady_clock::time_point wall_;
    std::clock_t cpu_;
};

// Pads the number to six digits, so 42 gives "ART000042". Codes keep one length, and sort in
// numeric order, up to 999999.
QString articleCode(qint64 i) {
    return QStringLiteral("ART%1").arg(i, 6, 10, QLatin1Char('0'));
}

// Same fixed-step generator as the sample data: identical runs on every machine.
quint64 nextRandom(quint64& state) {
    // The caller's state advances by a fixed step and the result is a scrambled copy of it, so one
    // seed gives one sequence. The arithmetic relies on unsigned overflow wrapping modulo 2^64.
    quint64 z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// The deposit codes, article codes and constant values are made before the timer starts, so the
// loop mostly copies ready values and the figure is that of the builder.
void benchBuilder(const fs::path& file) {
    archive::ArchiveBuilder b(file);
    std::vector<Value> deposits;
    for (int n = 1; n <= t::mov_mag::kDeposits; ++n)
        deposits.emplace_back(t::mov_mag::depositCode(n));
    std::vector<Value> codes;
    for (int i = 0; i < kArticles; ++i)
        codes.emplace_back(articleCode(i));
    const Value day(QDate(closingYear(), 6, 30)), time(QTime(10, 30)), load("C"), kind("CARICO");
    Timer timer;
    namespace m = t::mov_mag;
    // The generator fills row by position, so row[0] to row[9] must follow this column list
    // exactly.
    b.insertGenerated(m::Table,
                      {m::ProgrMovMag, m::DataMov, m::OraMov, m::DataDoc, m::Dep, m::CodArt, m::Qta,
                       m::CaricoScarico, m::TipoMov, m::CostoMedio},
                      kMovements, [&](qint64 i, std::vector<Value>& row) {
                          row[0] = Value(i);
                          row[1] = day;
                          row[2] = time;
                          row[3] = day;
                          // Uses the first ten deposits in turn, which needs kDeposits to be at
                          // least 10.
                          row[4] = deposits[static_cast<size_t>(i % 10)];
                          row[5] = codes[static_cast<size_t>(i % kArticles)];
                          row[6] = Value(static_cast<double>(i % 7) + 0.5);
                          row[7] = load;
                          row[8] = kind;
                          row[9] = Value(12.25);
                      });
    // Closing comes before the report so that its cost is counted with the insertions.
    b.close();
    timer.report(QStringLiteral("builder: %1 MOV_MAG rows").arg(kMovements));
}

// Both paths lie at the root of C:, which main() maps to the temporary folder. User and password
// come from the same settings main() used to write System.mdw, so the two agree.
QString connectionText(const QString& archive) {
    const Settings& s = settings();
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Password=") + s.password +
           QStringLiteral(";User ID=") + s.user + QStringLiteral(";Data Source=C:\\") + archive +
           QStringLiteral(";Persist Security Info=True;Jet OLEDB:System database=C:\\System.mdw");
}

void benchAddNew(const fs::path& driveC) {
    // Leaves an archive without movements for the recordset to fill; the builder has closed it
    // before the connection opens it.
    archive::ArchiveBuilder(driveC / "layer.mdb").close();
    db::Connection c;
    c.open(connectionText(QStringLiteral("layer.mdb")));
    Timer timer;
    db::Recordset rs;
    rs.openTable(t::mov_mag::Table, c, db::CursorType::Keyset, db::LockType::Optimistic);
    // One transaction spans all the rows, so the cost of a commit is paid once and the figure
    // mainly reflects addNew, setField and update.
    c.beginTrans();
    const QString date = QStringLiteral("01/01/") + newYearText();
    for (qint64 i = 0; i < kMovements; ++i) {
        // The columns an opening stock movement sets, in its order.
        rs.addNew();
        rs.setField(QStringLiteral("Progr_Mov_Mag"), Value(i));
        rs.setField(QStringLiteral("DataMov"), Value(date));
        rs.setField(QStringLiteral("DEP"), Value(i % 2 ? "02" : "01"));
        rs.setField(QStringLiteral("Carico_Scarico"), Value("C"));
        rs.setField(QStringLiteral("DescrMov"), Value("RIPORTO DA ESERCIZIO PRECEDENTE"));
        rs.setField(QStringLiteral("oRAMov"), Value(QTime(10, 30, 15)));
        rs.setField(QStringLiteral("TipoMov"), Value("RIAPERTURA"));
        rs.setField(QStringLiteral("CodCliFor"), Value("TAVREL"));
        rs.setField(QStringLiteral("TipoCliFor"), Value("F"));
        rs.setField(QStringLiteral("TipoDoc"), Value("RIAPERTURA"));
        rs.setField(QStringLiteral("DataDoc"), Value(date));
        rs.setField(QStringLiteral("CodArt"), Value(articleCode(i % kArticles)));
        rs.setField(QStringLiteral("CodIva"), Value("22"));
        rs.setField(QStringLiteral("CostoMedio"), Value(1.5));
        rs.setField(QStringLiteral("CostoUltimo"), Value(1.75));
        // An empty Value is Null, so one of the columns is set to Null on each row.
        rs.setField(QStringLiteral("CostoStandard"), Value());
        rs.setField(QStringLiteral("Qta"), Value(static_cast<double>(i % 9)));
        rs.setField(QStringLiteral("NumDoc"), Value("0"));
        rs.update();
    }
    c.commitTrans();
    rs.close();
    // The x18 in the label is the number of setField calls in the loop; change it when a column is
    // added or removed. The connection is closed only after the report.
    timer.report(QStringLiteral("layer: addNew/setField x18/update x%1, one transaction").arg(kMovements));
    c.close();
}

void benchFind(const fs::path& driveC) {
    {
        // The inner block ends the builder before the connection opens the same file.
        archive::ArchiveBuilder b(driveC / "articles.mdb");
        b.insertGenerated(t::anag_art::Table, {t::anag_art::CodArt, t::anag_art::DescrArt}, kArticles,
                          [](qint64 i, std::vector<Value>& row) {
                              row = {Value(articleCode(i)), Value(QStringLiteral("Articolo %1").arg(i))};
                          });
    }
    db::Connection c;
    c.open(connectionText(QStringLiteral("articles.mdb")));
    Timer timer;
    db::Recordset rs;
    rs.openTable(t::anag_art::Table, c, db::CursorType::Static, db::LockType::Pessimistic);
    // The fixed seed repeats the same keys in every run. Keys may recur, but the modulo keeps them
    // among the codes just inserted, which is why a full count of hits is expected below.
    quint64 state = 2024;
    int found = 0;
    for (int i = 0; i < kFinds; ++i) {
        const qint64 key = static_cast<qint64>(nextRandom(state) % kArticles);
        // The archive holds "ART000042" and the search asks for "art000042", so a row is found
        // only if find() ignores case.
        rs.find(t::anag_art::CodArt, Value(articleCode(key).toLower()));
        // Reading the description as well proves that the recordset stands on a usable row, not
        // merely that the search ended before eof.
        if (!rs.eof() && rs.field(t::anag_art::DescrArt).isText())
            ++found;
    }
    timer.report(QStringLiteral("layer: %1 finds by CodArt on %2 articles").arg(kFinds).arg(kArticles));
    // Missed keys are only printed; they do not change the exit status.
    if (found != kFinds)
        std::printf("  only %d of %d keys were found\n", found, kFinds);
}

} // namespace

int main(int argc, char** argv) {
    // The argument sets the rows of the first two runs only. Text that is no number gives 0, and
    // those runs then write no rows.
    if (argc > 1)
        kMovements = std::atoll(argv[1]);
    // mkdtemp replaces the X characters in place, so the path must be a writable string and dir
    // can be taken from it only after the call.
    std::string pattern = (fs::temp_directory_path() / "riapertura-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    int status = 0;
    try {
        Settings s;
        s.drives.insert(QLatin1Char('C'), QString::fromStdString(dir.string()));
        setSettings(s);
        // The workgroup file must exist before benchAddNew() and benchFind(), whose connection
        // text names it. benchBuilder() works on the host path and needs no connection.
        db::writeWorkgroupFile(dir / "System.mdw", s.user, s.password);
        benchBuilder(dir / "builder.mdb");
        benchAddNew(dir);
        benchFind(dir);
    } catch (const Error& e) {
        // An error ends the remaining runs as well, but the folder is still removed below.
        std::fprintf(stderr, "error %ld: %s\n", e.number(), e.description().toUtf8().constData());
        status = 1;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}
