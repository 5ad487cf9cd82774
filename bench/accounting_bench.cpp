// Times the accounting carry-over of one company: a closing archive with many
// MOV_CONT rows copied into an initialised new archive through the movement writer.
//
//   accounting_bench [MOVEMENTS] [WORK_FOLDER]
//
// MOVEMENTS defaults to 300000; WORK_FOLDER (created, then removed) defaults to a
// folder under the system's temporary folder.

#include "accounting/opening_accounting_movements.h"
#include "archive/accounting_movement.h"
#include "archive/tables.h"
#include "bench_support.h"
#include "db/statement.h"
#include "db/workgroup.h"
#include "platform/error.h"
#include "platform/settings.h"
#include "platform/years.h"
#include "run_state/form.h"
#include "run_state/window_port.h"
#include "sample/archive_builder.h"

#include <QDate>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using bench::archiveFile;
using bench::kCompany;
using bench::scalar;
using bench::SilentWindow;

using rp::db::Value;

// The closing archive's MOV_CONT holds every column the writer sets; what the carry-over
// reads is filled in, the writer's own values are the sample's kind of values.
void writeClosingArchive(const fs::path& file, qint64 movements) {
    namespace c = rp::tables::mov_cont;
    rp::archive::ArchiveBuilder b(file);
    b.insertCounters(0);
    QStringList columns;
    // The column names and the cells filled below both follow the order of c::columns(), so row[n]
    // belongs to columns[n].
    for (const c::Column& column : c::columns())
        columns << column.name;
    const QDate first(rp::closingYear(), 1, 1);
    const Value stamp(QStringLiteral("05/01/%1 10:00:00").arg(rp::closingYear()));
    b.insertGenerated(c::Table, columns, movements, [&](qint64 i, std::vector<Value>& row) {
        // Amounts repeat every 9973 rows: i = 9972 gives 9972 * 1.25 = 12465, and i = 9973 is back
        // at 0.
        const double amount = static_cast<double>(i % 9973) * 1.25;
        rp::AccountingMovement m;
        // i % 365 keeps the date inside the closing year: 0 gives 1 January, 364 gives 31
        // December, or 30 December in a leap year.
        m.date = Value(first.addDays(i % 365));
        m.dueDays = Value(30);
        m.partyKind = Value(i % 2 ? "C" : "F");
        m.partyCode = Value(QStringLiteral("%1").arg(i % 5000));
        m.documentType = Value(i % 3 ? "FT" : "NC");
        m.documentNumber = Value(QStringLiteral("%1/B").arg(i % 100000));
        m.genericReference = Value(QStringLiteral("G%1").arg(i));
        m.description = Value(QStringLiteral("  fattura numero %1 del cliente %2  ").arg(i).arg(i % 5000));
        m.deposit = Value(i % 2 ? "01" : "02");
        m.taxable = Value(amount);
        m.tax = Value(i % 4 ? amount * 0.22 : 0.0);
        m.total = Value(amount * 1.22);
        m.section = Value(i % 2 ? "D" : "A");
        m.openItem = Value(QStringLiteral("P%1").arg(i % 20000));
        m.movementKind = Value(" vendita ");
        m.site = Value(0.0);
        m.subSite = Value(0.0);
        m.agent = Value(QStringLiteral("AG%1").arg(i % 40));
        // When i is a multiple of 7 the state is an empty Value, so the carry-over meets both
        // filled and empty states.
        m.openItemState = i % 7 ? Value("APERTA") : Value();
        // A column with a member pointer takes its value from the movement built above. The others
        // are filled by their rule: for i = 0 the number is 1, the identifier "old0", and a rule
        // not named here gets "mario".
        for (size_t n = 0; n < c::columns().size(); ++n) {
            const c::Column& column = c::columns()[n];
            if (column.value)
                row[n] = m.*column.value;
            else if (column.rule == c::Rule::Number)
                row[n] = Value(i + 1);
            else if (column.rule == c::Rule::Identifier)
                row[n] = Value(QStringLiteral("old%1").arg(i));
            else if (column.rule == c::Rule::UpdateStamp)
                row[n] = stamp;
            else
                row[n] = Value("mario");
        }
    });
    b.close();
}

} // namespace

// The drive mapping and the workgroup file come first, then both archives, then the timed step. An
// rp::Error only sets the status, so the work folder is removed on that path too.
int main(int argc, char** argv) {
    const qint64 movements = argc > 1 ? std::stoll(argv[1]) : 300000;
    const fs::path work =
        argc > 2 ? fs::path(argv[2])
                 : fs::temp_directory_path() / ("riapertura_accounting_bench_" + std::to_string(getpid()));
    int status = 0;
    try {
        // Whatever the folder holds is deleted first, also when it was given on the command line,
        // so rows of an earlier run cannot enter the counts.
        fs::remove_all(work);
        const fs::path driveC = work / "c";
        rp::Settings s;
        // Paths on C: lead to this host folder; root and workgroup below must name the same places
        // that archiveFile and driveC / "wg" give here.
        s.drives.insert(QLatin1Char('C'), QString::fromStdString(driveC.string()));
        rp::setSettings(s);
        rp::db::writeWorkgroupFile(driveC / "wg" / "System.mdw", s.user, s.password);

        std::printf("writing a closing archive with %lld accounting movements...\n",
                    static_cast<long long>(movements));
        writeClosingArchive(archiveFile(driveC, rp::closingYear()), movements);
        {
            rp::archive::ArchiveBuilder b(archiveFile(driveC, rp::newYear()));
            b.insertCounters(0);
        }

        SilentWindow window;
        rp::Form form(window);
        form.root = QStringLiteral("C:\\Inst\\");
        form.workgroup = QStringLiteral("C:\\wg\\System.mdw");

        rp::CompanyJob job = form.job(1);
        // CPU time is taken beside elapsed time: elapsed time well above it means the step spent
        // its time waiting, for instance on the disk.
        const std::clock_t cpuStart = std::clock();
        const auto start = std::chrono::steady_clock::now();
        const rp::StepStatus result = rp::carryAccountingMovements(form, job);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;

        const fs::path newArchive = archiveFile(driveC, rp::newYear());
        // Read after the timing, on a database opened anew. A query without a row gives an empty
        // string, which converts to 0.
        const qint64 copied = scalar(newArchive, "SELECT count(*) FROM MOV_CONT").toLongLong();
        const qint64 counter = scalar(newArchive, "SELECT Progr_Mov_Cont FROM CONTATORI").toLongLong();
        std::printf(
            "CREAZIONE_MOVIMENTI_CONTABILI: %lld movements in %.2f s (%.0f movements/s), %.2f s of CPU\n",
            static_cast<long long>(copied), seconds,
            seconds > 0 ? static_cast<double>(copied) / seconds : 0.0, cpuSeconds);
        // The boxes are checked too, since the writer reports a failed movement in a box and goes
        // on with the next. A failure after the number was drawn leaves the counter above the row
        // count; a good run of 300000 gives 300000 for both.
        if (result != rp::StepStatus::Ok || window.boxes != 0 || copied != movements ||
            counter != movements) {
            std::fprintf(stderr, "unexpected outcome: %lld copied, counter %lld, %ld message boxes\n",
                         static_cast<long long>(copied), static_cast<long long>(counter), window.boxes);
            status = 1;
        }
    } catch (const rp::Error& e) {
        std::fprintf(stderr, "error %ld: %s\n", e.number(), e.description().toUtf8().constData());
        status = 1;
    }
    // The error_code form does not throw on a file system error, so a folder that cannot be
    // removed leaves the status as it is.
    std::error_code ec;
    fs::remove_all(work, ec);
    return status;
}
