// Times the accounting carry-over of one company: a closing archive with many
// MOV_CONT rows copied into an initialised new archive through the movement writer.
//
//   accounting_bench [MOVEMENTS] [WORK_FOLDER]
//
// MOVEMENTS defaults to 300000; WORK_FOLDER (created, then removed) defaults to a
// folder under the system's temporary folder.

#include "accounting/opening_accounting_movements.h"
#include "archive/tables.h"
#include "bench_support.h"
#include "db/statement.h"
#include "db/workgroup.h"
#include "platform/error.h"
#include "platform/settings.h"
#include "platform/years.h"
#include "run/form.h"
#include "run/window_port.h"
#include "sample/archive_builder.h"

#include <QDate>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <sqlite3.h>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using bench::archiveFile;
using bench::kCompany;
using bench::scalar;
using bench::SilentWindow;

using rp::db::Value;

void writeClosingArchive(const fs::path& file, qint64 movements) {
    namespace c = rp::tables::mov_cont;
    rp::archive::ArchiveBuilder b(file);
    b.insertCounters(0);
    const QStringList columns = {c::ProgrMovCont,
                                 c::IdMovCont,
                                 c::DataMovCont,
                                 c::TipoCliFor,
                                 c::CodCliFor,
                                 c::TipoDocumento,
                                 c::NumeroDocumento,
                                 c::IdGenerico,
                                 c::DescrizioneOperazione,
                                 c::Dep,
                                 c::ImponibileMovCont,
                                 c::ImpostaMovCont,
                                 c::TotaleMovCont,
                                 c::Sezione,
                                 c::IdPartita,
                                 c::CodAgente,
                                 c::StatoPartita,
                                 c::TipoMov};
    const QDate first(rp::kClosingYear, 1, 1);
    b.insertGenerated(c::Table, columns, movements, [&](qint64 i, std::vector<Value>& row) {
        const double amount = static_cast<double>(i % 9973) * 1.25;
        row = {Value(i + 1),
               Value(QStringLiteral("old%1").arg(i)),
               Value(first.addDays(i % 365)),
               Value(i % 2 ? "C" : "F"),
               Value(QStringLiteral("%1").arg(i % 5000)),
               Value(i % 3 ? "FT" : "NC"),
               Value(QStringLiteral("%1/B").arg(i % 100000)),
               Value(QStringLiteral("G%1").arg(i)),
               Value(QStringLiteral("  fattura numero %1 del cliente %2  ").arg(i).arg(i % 5000)),
               Value(i % 2 ? "01" : "02"),
               Value(amount),
               Value(i % 4 ? amount * 0.22 : 0.0),
               Value(amount * 1.22),
               Value(i % 2 ? "D" : "A"),
               Value(QStringLiteral("P%1").arg(i % 20000)),
               Value(QStringLiteral("AG%1").arg(i % 40)),
               i % 7 ? Value("APERTA") : Value(),
               Value(" vendita ")};
    });
    b.close();
}

} // namespace

int main(int argc, char** argv) {
    const qint64 movements = argc > 1 ? std::stoll(argv[1]) : 300000;
    const fs::path work =
        argc > 2 ? fs::path(argv[2])
                 : fs::temp_directory_path() / ("riapertura_accounting_bench_" + std::to_string(getpid()));
    int status = 0;
    try {
        fs::remove_all(work);
        const fs::path driveC = work / "c";
        rp::Settings s;
        s.drives.insert(QLatin1Char('C'), QString::fromStdString(driveC.string()));
        rp::setSettings(s);
        rp::db::writeWorkgroupFile(driveC / "wg" / "System.mdw", s.user, s.password);

        std::printf("writing a closing archive with %lld accounting movements...\n",
                    static_cast<long long>(movements));
        writeClosingArchive(archiveFile(driveC, rp::kClosingYear), movements);
        {
            rp::archive::ArchiveBuilder b(archiveFile(driveC, rp::kNewYear));
            b.insertCounters(0);
        }

        SilentWindow window;
        rp::Form form(window);
        form.root = QStringLiteral("C:\\Inst\\");
        form.workgroup = QStringLiteral("C:\\wg\\System.mdw");

        const std::clock_t cpuStart = std::clock();
        const auto start = std::chrono::steady_clock::now();
        const rp::StepStatus result = rp::CREAZIONE_MOVIMENTI_CONTABILI(form, kCompany);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;

        const fs::path newArchive = archiveFile(driveC, rp::kNewYear);
        const qint64 copied = scalar(newArchive, "SELECT count(*) FROM MOV_CONT").toLongLong();
        const qint64 counter = scalar(newArchive, "SELECT Progr_Mov_Cont FROM CONTATORI").toLongLong();
        std::printf(
            "CREAZIONE_MOVIMENTI_CONTABILI: %lld movements in %.2f s (%.0f movements/s), %.2f s of CPU\n",
            static_cast<long long>(copied), seconds,
            seconds > 0 ? static_cast<double>(copied) / seconds : 0.0, cpuSeconds);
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
    std::error_code ec;
    fs::remove_all(work, ec);
    return status;
}
