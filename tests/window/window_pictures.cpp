// Draws the window before, during and after a year opening on a sample installation,
// offscreen, for the pictures of the documentation (scripts/pictures.sh).
//
//   riapertura_window_pictures WORK_DIR
//
// writes WORK_DIR/sample (the installation), WORK_DIR/settings-dialog.png (after a check that
// passed), window-before.png, confirmation.png (the question with what the run will do and the
// companies to tick),
// window-during.png and window-after.png; then Ripristina... undoes that run, a second run left to
// itself ("Non fermarti dopo ogni azienda") ends on its one summary (run-summary.png), Ripristina...
// lists the two copies with what they were taken before (restore-choice.png) and Storico... shows both
// runs and the restore (history.png). Then a second installation is opened cleanly, given late entries
// in its first company's closing year, and ESEGUI is pressed again with the open years ticked:
// open-year-question.png is the question about an open year, answered "Aggiorna l'apertura", and
// WORK_DIR/update-report.txt names the HTML report of that update.
// It prints the path of the first run's HTML report.
// Every message box is answered as a user would: yes to the questions, OK to the rest.

#include "installation/layout.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/path_mapper.h"
#include "platform/settings.h"
#include "platform/years.h"
#include "sample/archive_builder.h"
#include "sample/sample_installation.h"
#include "window/main_window.h"
#include "window/qt_window_port.h"
#include "window/settings_dialog.h"

#include <QApplication>
#include <QDialog>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTextStream>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>

namespace {

bool save(QWidget& widget, const QString& file) {
    if (widget.grab().save(file))
        return true;
    std::fprintf(stderr, "Cannot write %s\n", qPrintable(file));
    return false;
}

QString newestReport(const QString& folder) {
    QString found;
    QDirIterator it(folder, {QStringLiteral("report_*.html")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        if (found.isEmpty() || QFileInfo(file).fileName() > QFileInfo(found).fileName())
            found = file;
    }
    return found;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s WORK_DIR\n", argv[0]);
        return 64;
    }
    rp::prepareApplication(app);
    const QString work = QString::fromLocal8Bit(argv[1]);
    const std::filesystem::path sampleDir = std::filesystem::path(argv[1]) / "sample";

    try {
        // A day inside the year the build opens, so that the run button is enabled.
        rp::Clock::setFixed(QDateTime(QDate(rp::newYear(), 3, 15), QTime(9, 30)));
        rp::archive::SampleOptions options;
        options.companies = 2;
        options.articles = 40;
        options.stockMovements = 300;
        options.accountingMovements = 60;
        options.troublesomeRows = true; // a few movements refused, as the report shows them
        std::filesystem::remove_all(sampleDir);
        const rp::archive::SampleInstallation sample =
            rp::archive::writeSampleInstallation(sampleDir, options);
        rp::setSettings(rp::Settings::load(QString::fromStdString(sample.settingsFile.string())));
        // What the window saves (the unattended choice) goes to the sample's own settings file.
        qputenv("RIAPERTURA_CONFIG", QByteArray::fromStdString(sample.settingsFile.string()));
    } catch (const rp::Error& e) {
        std::fprintf(stderr, "Cannot write the sample installation: %s\n", qPrintable(e.description()));
        return 2;
    }

    // The settings dialog as a first start shows it, once Verifica has found the installation.
    bool written = true;
    {
        rp::SettingsDialog dialog(QStringLiteral("/home/utente/.config/riapertura/riapertura.ini"),
                                  rp::settings());
        dialog.show();
        dialog.findChild<QPushButton*>(QStringLiteral("cmdVerifica"))->click();
        QCoreApplication::processEvents();
        written = save(dialog, work + QStringLiteral("/settings-dialog.png"));
    }

    rp::MainWindow window;
    window.show();
    written = save(window, work + QStringLiteral("/window-before.png")) && written;

    // The first box the run shows after the confirmation: the window half-way through.
    bool during = false;
    bool asked = false;
    std::function<rp::MessageAnswer(const rp::MessageBoxRequest&)> answer;
    answer = [&](const rp::MessageBoxRequest& r) {
        if (r.buttons == rp::MessageButtons::YesNo && !asked) {
            // The confirmation drawn as the user sees it, then answered yes.
            asked = true;
            QTimer::singleShot(200, [&] {
                if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                    written = save(*box, work + QStringLiteral("/confirmation.png")) && written;
                    for (QPushButton* b : box->findChildren<QPushButton*>())
                        if (b->text() == QStringLiteral("&Sì"))
                            b->click();
                }
            });
            rp::QtWindowPort::setMessageHook({});
            const rp::MessageAnswer a = rp::QtWindowPort::showMessageBox(&window, r);
            rp::QtWindowPort::setMessageHook(answer);
            return a;
        }
        if (r.buttons == rp::MessageButtons::YesNo)
            return rp::MessageAnswer::Yes;
        if (!during && window.runInProgress()) {
            during = true;
            written = save(window, work + QStringLiteral("/window-during.png")) && written;
        }
        return rp::MessageAnswer::Ok;
    };
    rp::QtWindowPort::setMessageHook(answer);

    std::optional<rp::RunOutcome> outcome;
    QEventLoop loop;
    QObject::connect(&window, &rp::MainWindow::runFinished, &loop, [&](rp::RunOutcome o) {
        outcome = o;
        loop.quit();
    });
    QTimer::singleShot(0, &window, &rp::MainWindow::startRun);
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    loop.exec();
    rp::QtWindowPort::setMessageHook({});
    if (!outcome) {
        std::fprintf(stderr, "The run did not end within ten minutes\n");
        return 2;
    }
    QCoreApplication::processEvents();
    written = save(window, work + QStringLiteral("/window-after.png")) && written;
    if (!during)
        std::fprintf(stderr, "The run showed no message while in progress: no picture of it\n");

    // The first run's report, kept aside: the restore below takes its folder away, and the second run
    // (the clock stands still) writes one of the same name.
    const QString report = work + QStringLiteral("/first-run-report.html");
    QFile::copy(newestReport(QString::fromStdString(sampleDir.string())), report);

    // Ripristina...: the copy proposed, the restore answered yes.
    rp::MainWindow::dialogRunner() = [](QDialog&) {
        return int(QDialog::Accepted);
    };
    std::function<rp::MessageAnswer(const rp::MessageBoxRequest&)> plain;
    bool summaryDrawn = false;
    plain = [&](const rp::MessageBoxRequest& r) {
        if (r.unattended)
            *r.unattended = true; // the second run is left to itself
        if (r.informative.startsWith(QStringLiteral("Esito di ogni azienda:"))) {
            // The one summary at the end of the run left to itself, drawn as the user sees it.
            QTimer::singleShot(200, [&] {
                if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                    summaryDrawn = save(*box, work + QStringLiteral("/run-summary.png"));
                    for (QPushButton* b : box->findChildren<QPushButton*>())
                        if (b->text() == QStringLiteral("OK") || b->text() == QStringLiteral("&OK"))
                            b->click();
                    box->accept();
                }
            });
            rp::QtWindowPort::setMessageHook({});
            const rp::MessageAnswer a = rp::QtWindowPort::showMessageBox(&window, r);
            rp::QtWindowPort::setMessageHook(plain);
            return a;
        }
        return r.buttons == rp::MessageButtons::YesNo ? rp::MessageAnswer::Yes : rp::MessageAnswer::Ok;
    };
    rp::QtWindowPort::setMessageHook(plain);
    bool restored = false;
    {
        QEventLoop restoring;
        QObject::connect(&window, &rp::MainWindow::restoreFinished, &restoring, [&](bool done) {
            restored = done;
            restoring.quit();
        });
        QTimer::singleShot(0, &window, &rp::MainWindow::startRestore);
        QTimer::singleShot(600000, &restoring, &QEventLoop::quit);
        restoring.exec();
    }
    outcome.reset();
    {
        QEventLoop second;
        QObject::connect(&window, &rp::MainWindow::runFinished, &second, [&](rp::RunOutcome o) {
            outcome = o;
            second.quit();
        });
        QTimer::singleShot(0, &window, &rp::MainWindow::startRun);
        QTimer::singleShot(600000, &second, &QEventLoop::quit);
        second.exec();
    }
    rp::QtWindowPort::setMessageHook({});
    // Ripristina... again, now with a copy before each run: drawn, and left without restoring.
    rp::MainWindow::dialogRunner() = [&](QDialog& dialog) {
        dialog.show();
        QCoreApplication::processEvents();
        written = save(dialog, work + QStringLiteral("/restore-choice.png")) && written;
        return int(QDialog::Rejected);
    };
    window.startRestore();
    rp::MainWindow::dialogRunner() = [&](QDialog& dialog) {
        dialog.show();
        QCoreApplication::processEvents();
        written = save(dialog, work + QStringLiteral("/history.png")) && written;
        return int(QDialog::Rejected);
    };
    window.showHistory();
    if (!restored || !outcome || !summaryDrawn) {
        std::fprintf(stderr, "The restore or the run left to itself did not end as expected\n");
        return 2;
    }

    if (!QFileInfo(report).isFile()) {
        std::fprintf(stderr, "The run wrote no HTML report\n");
        return 2;
    }

    // A second installation, opened cleanly, then given late entries in its first company's closing
    // year (a December delivery, an invoice, an amount corrected): the open year is brought up to date
    // from the window.
    const std::filesystem::path updateDir = std::filesystem::path(argv[1]) / "sample-update";
    try {
        rp::archive::SampleOptions options;
        options.companies = 2;
        options.articles = 40;
        options.stockMovements = 300;
        options.accountingMovements = 60;
        std::filesystem::remove_all(updateDir);
        const rp::archive::SampleInstallation sample =
            rp::archive::writeSampleInstallation(updateDir, options);
        rp::setSettings(rp::Settings::load(QString::fromStdString(sample.settingsFile.string())));
    } catch (const rp::Error& e) {
        std::fprintf(stderr, "Cannot write the second sample installation: %s\n",
                     qPrintable(e.description()));
        return 2;
    }
    rp::QtWindowPort::setMessageHook([](const rp::MessageBoxRequest& r) {
        return r.buttons == rp::MessageButtons::YesNo ? rp::MessageAnswer::Yes : rp::MessageAnswer::Ok;
    });
    outcome.reset();
    QTimer::singleShot(0, &window, &rp::MainWindow::startRun);
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    loop.exec();
    rp::QtWindowPort::setMessageHook({});
    if (outcome != rp::RunOutcome::Completed) {
        std::fprintf(stderr, "The second installation was not opened cleanly\n");
        return 2;
    }
    try {
        rp::archive::ArchiveBuilder late = rp::archive::ArchiveBuilder::open(
            rp::toHostPath(rp::layout::companyArchivePath(window.form().root, 1, rp::closingYear())));
        const QString day = QStringLiteral("%1-12-30").arg(rp::closingYear());
        late.execute(
            QStringLiteral("INSERT INTO MOV_MAG (DataMov, Dep, CodArt, Qta, TipoMov) SELECT '%1', '01', "
                           "CodArt, 12.0, 'CARICO' FROM ANAG_ART ORDER BY rowid LIMIT 3")
                .arg(day));
        late.execute(
            QStringLiteral("INSERT INTO MOV_CONT (Progr_Mov_Cont, ID_Mov_Cont, Data_Mov_Cont, TipoCliFor, "
                           "CodCliFor, Tipo_Documento, Numero_Documento, Descrizione_Operazione, "
                           "Totale_Mov_Cont) VALUES (999, 'x', '%1', 'F', 'F0077', 'FT', '2231', "
                           "'fattura di dicembre arrivata a gennaio', 1830.5)")
                .arg(day));
        late.execute(
            QStringLiteral("UPDATE MOV_CONT SET Totale_Mov_Cont = Totale_Mov_Cont + 100 WHERE rowid = "
                           "(SELECT min(rowid) FROM MOV_CONT WHERE Totale_Mov_Cont > 0)"));
        late.close();
    } catch (const rp::Error& e) {
        std::fprintf(stderr, "Cannot enter the late changes: %s\n", qPrintable(e.description()));
        return 2;
    }
    bool questionDrawn = false;
    answer = [&](const rp::MessageBoxRequest& r) {
        if (r.companies) {
            for (rp::CompanyChoice& c : *r.companies)
                c.chosen = true; // the open years, ticked again
            return rp::MessageAnswer::Yes;
        }
        if (!r.choices.isEmpty()) {
            QTimer::singleShot(200, [&] {
                if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                    questionDrawn = save(*box, work + QStringLiteral("/open-year-question.png"));
                    if (auto* update = box->findChild<QPushButton*>(QStringLiteral("btnScelta0")))
                        update->click();
                }
            });
            rp::QtWindowPort::setMessageHook({});
            const rp::MessageAnswer a = rp::QtWindowPort::showMessageBox(&window, r);
            rp::QtWindowPort::setMessageHook(answer);
            return a;
        }
        return r.buttons == rp::MessageButtons::YesNo ? rp::MessageAnswer::Yes : rp::MessageAnswer::Ok;
    };
    rp::QtWindowPort::setMessageHook(answer);
    outcome.reset();
    QTimer::singleShot(0, &window, &rp::MainWindow::startRun);
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    loop.exec();
    rp::QtWindowPort::setMessageHook({});
    // The clock stands still: the update's report is the second of the day's, named with a suffix.
    QString updateReport;
    {
        const QDir logFolder =
            QFileInfo(
                QString::fromStdString(rp::toHostPath(rp::layout::logFilePath(window.form().root)).string()))
                .dir();
        for (const QString& name : logFolder.entryList({QStringLiteral("report_*.html")}, QDir::Files))
            if (updateReport.isEmpty() || name.size() > updateReport.size() ||
                (name.size() == updateReport.size() && name > updateReport))
                updateReport = name;
        updateReport = logFolder.filePath(updateReport);
    }
    if (!outcome || !questionDrawn || updateReport.isEmpty()) {
        std::fprintf(stderr, "The update from the window drew no question or wrote no report (%d %d %s)\n",
                     outcome.has_value(), questionDrawn, qPrintable(updateReport));
        return 2;
    }
    QFile named(work + QStringLiteral("/update-report.txt"));
    if (!named.open(QIODevice::WriteOnly) || named.write(updateReport.toUtf8() + '\n') < 0)
        return 2;
    named.close();

    QTextStream(stdout) << report << '\n';
    return written && during ? 0 : 2;
}
