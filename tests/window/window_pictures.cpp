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
// runs and the restore (history.png).
// It prints the path of the first run's HTML report.
// Every message box is answered as a user would: yes to the questions, OK to the rest.

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/settings.h"
#include "platform/years.h"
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
    QTextStream(stdout) << report << '\n';
    return written && during ? 0 : 2;
}
