// Times the stock carry-over of one large company: the closing archive's stock
// rebuilt inside a transaction (as the run does it), then, on a new-year copy
// emptied by the initialisation, the opening stock movements with the new
// archive's own stock rebuilt outside any transaction.
//
//   stock_bench [ARTICLES] [MOVEMENTS] [WORK_FOLDER]
//
// ARTICLES defaults to 50000, MOVEMENTS to 1000000; WORK_FOLDER (created, then
// removed) defaults to a folder under the system's temporary folder.

#include "archive/new_archive_initialisation.h"
#include "bench_support.h"
#include "db/connection.h"
#include "db/statement.h"
#include "db/workgroup.h"
#include "installation/layout.h"
#include "platform/error.h"
#include "platform/settings.h"
#include "platform/years.h"
#include "run_state/form.h"
#include "run_state/window_port.h"
#include "sample/sample_installation.h"
#include "stock/opening_stock_movements.h"
#include "stock/stock_recomputation.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using bench::archiveFile;
using bench::kCompany;
using bench::scalar;
using bench::SilentWindow;

// steady_clock does not follow changes of the system time, so a timing cannot jump or turn
// negative.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// Each step works on what the previous one left: the closing archive is built, its stock rebuilt
// and committed, the file copied as the new year's, the copy emptied, then the opening stock
// written into it. start is set again before each timed step, which keeps the copying out of the
// figures.
int main(int argc, char** argv) {
    const int articles = argc > 1 ? std::stoi(argv[1]) : 50000;
    const qint64 movements = argc > 2 ? std::stoll(argv[2]) : 1000000;
    const fs::path work = argc > 3 ? fs::path(argv[3])
                                   : fs::temp_directory_path() / ("stock_bench_" + std::to_string(getpid()));
    const fs::path driveC = work / "c";

    try {
        rp::Settings settings;
        settings.drives.insert(QLatin1Char('C'), QString::fromStdString(driveC.string()));
        rp::setSettings(settings);
        // User and password are those just put into the settings, and the file lies where
        // form.workgroup points once C: is mapped to driveC.
        rp::db::writeWorkgroupFile(driveC / "wg" / "System.mdw", settings.user, settings.password);

        auto start = std::chrono::steady_clock::now();
        rp::archive::SampleOptions options;
        options.companies = 1;
        options.articles = articles;
        options.stockMovements = movements;
        options.accountingMovements = 100;
        const fs::path closing = archiveFile(driveC, rp::closingYear());
        rp::archive::writeSampleCompanyArchive(closing, 1, options);
        std::printf("archive built: %d articles, %lld stock movements (%.1f s)\n", articles,
                    static_cast<long long>(movements), secondsSince(start));

        SilentWindow window;
        rp::Form form(window);
        form.root = QStringLiteral("C:\\Inst\\");
        form.workgroup = QStringLiteral("C:\\wg\\System.mdw");

        // The run's first recomputation: on the closing archive, inside a transaction.
        start = std::chrono::steady_clock::now();
        {
            rp::db::Connection cn;
            // Root, company and year have to name the archive that archiveFile placed at closing,
            // under Inst on the mapped drive.
            cn.open(rp::layout::stepConnectionText(form.root, kCompany, rp::closingYear(), form.workgroup));
            cn.beginTrans();
            rp::rebuildStock(form, cn, kCompany);
            // The commit comes before close(), because closing the connection discards a
            // transaction still pending; its cost is part of the measured time.
            cn.commitTrans();
            cn.close();
        }
        const double restore = secondsSince(start);
        std::printf("RIPRISTINA_MAGAZZINO (closing archive, in a transaction): %.2f s, %ld progress lines\n",
                    restore, window.lines);

        // The new-year copy, emptied as the run empties it.
        const fs::path opened = archiveFile(driveC, rp::newYear());
        fs::create_directories(opened.parent_path());
        // The connection is closed by now, so the copy starts from the closing archive with its
        // rebuilt stock. Overwriting matters when a work folder given as argument still holds the
        // archive of an earlier run.
        fs::copy_file(closing, opened, fs::copy_options::overwrite_existing);
        start = std::chrono::steady_clock::now();
        rp::CompanyJob job = form.job(1);
        // A step that reports failure is turned into an Error, so it ends in the handler below
        // with status 1.
        if (rp::emptyNewArchive(form, job) != rp::StepStatus::Ok)
            throw rp::Error(0, QStringLiteral("the initialisation reported an error"));
        std::printf("INIZIALIZZAZIONE_FILE: %.2f s\n", secondsSince(start));

        window.lines = 0;
        start = std::chrono::steady_clock::now();
        // boxes is not reset as lines is, so a message box shown by an earlier step also ends the
        // benchmark here, even when this step returns Ok.
        if (rp::writeOpeningStock(form, job) != rp::StepStatus::Ok || window.boxes != 0)
            throw rp::Error(0, QStringLiteral("the opening stock movements reported an error"));
        const double carry = secondsSince(start);
        std::printf("CREAZIONE_MOVIMENTI_MAGAZZINO (with the new archive's recomputation): %.2f s\n", carry);
        std::printf("  opening movements: %s, counter: %s, new-archive articles: %s\n",
                    qPrintable(scalar(opened, "SELECT count(*) FROM MOV_MAG")),
                    qPrintable(scalar(opened, "SELECT Progr_Mov_Mag FROM CONTATORI ORDER BY rowid LIMIT 1")),
                    qPrintable(scalar(opened, "SELECT count(*) FROM ANAG_ART")));
    } catch (const rp::Error& e) {
        std::fprintf(stderr, "error %ld: %s\n", e.number(), qPrintable(e.description()));
        // With a third argument argc is at least 4 and the folder stays in place with its
        // archives; with fewer arguments the default folder is removed, here and after a good run.
        if (argc <= 3)
            fs::remove_all(work);
        return 1;
    }
    if (argc <= 3)
        fs::remove_all(work);
    return 0;
}
