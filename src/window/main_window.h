#pragma once

#include "platform/background_task.h"
#include "restore/data_folder_restore.h"
#include "run_state/form.h"
#include "window/qt_window_port.h"
#include "year_opening/year_opening_run.h"

#include <QIcon>
#include <QUrl>
#include <QWidget>
#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QApplication;
class QDialog;
class QLabel;
class QListView;
class QProgressBar;
class QPushButton;
class QScrollArea;

namespace rp {

class EventListModel;

// Sets the application up as the program and its tests run it: its names and version,
// the desktop file name (so that desktops find its entry and icon), the window icon,
// Qt's Italian texts and the style every control is drawn with (one that honours the
// colours the window gives its controls).
void prepareApplication(QApplication& app);
// The window's icon, drawn from the program's own picture.
QIcon windowIcon();

// Where a window whose frame has size `frame` goes on a screen whose available area is
// `area`: centred, then moved so that it stays inside the area; when it is larger than
// the area, its top-left corner (the title bar) stays on the screen.
QPoint placeOnScreen(const QRect& area, const QSize& frame);

// The client size of a window whose form has size `form` on a screen whose available area
// is `area`, the window frame taking `frameExtra`: the form's size, or less where the area is
// smaller (the form then scrolls).
QSize fitOnScreen(const QSize& area, const QSize& frameExtra, const QSize& form);

// A frame round the control that has the focus: clearly visible on any control and any
// background, drawn above the form, never in the way of the mouse.
class FocusRing : public QWidget {
public:
    static constexpr int kWidth = 3;
    explicit FocusRing(QWidget* parent);

protected:
    void paintEvent(QPaintEvent*) override;
};

// frmRiapri: the program's only window. It owns the shared state of the run
// (the Form) and runs the year opening on a worker thread, so that it keeps
// repainting and its event list keeps scrolling while the run works.
class MainWindow : public QWidget {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    Form& form() { return *form_; }
    QtWindowPort& port() { return *port_; }
    EventListModel& events() { return *events_; }
    bool runInProgress() const { return worker_ != nullptr; }
    // The HTML report of the last run that left one (empty before); "Apri il rapporto" opens it.
    const std::filesystem::path& lastReport() const { return lastReport_; }
    // What "Apri il rapporto" calls with the report's file:// address: the desktop's browser
    // (QDesktopServices::openUrl) unless tests put something else in its place.
    static std::function<bool(const QUrl&)>& urlOpener();
    // How the window shows its own dialogs ("Ripristina...", "Storico..."): exec() unless tests put
    // something else in its place, which returns the dialog's result.
    static std::function<int(QDialog&)>& dialogRunner();
    // The widget that shows a control (nullptr for the window's caption).
    QWidget* control(Control c) const { return controls_[static_cast<std::size_t>(c)]; }

    // GUI thread: what each operation of the run does to the controls.
    void applyCaption(Control c, const QString& text);
    void applyValue(Control c, int value);
    void applyEnabled(Control c, bool enabled);
    void applyLocked(Control c, bool locked);
    void appendEvents(const QStringList& lines);
    void applyProgress(const RunProgress& progress);

public Q_SLOTS:
    // Click on cmd: the year-opening run, on a worker thread. A click while a
    // run is in progress is ignored.
    void startRun();
    // Click on "Prova (senza modifiche)": the same run on a scratch copy of the installation, on
    // any day; only its report and log are kept.
    void startDryRun();
    // Click on "Interrompi": after a confirmation (default No), the run finishes the company in
    // progress and stops, as Ctrl+C stops the console's.
    void askToStop();
    // Click on "Ripristina...": the safety copies as `restore --list` shows them; the chosen one goes
    // back as the data folder after the restore's own checks and question (default No), on a worker
    // thread, its lines in the event list and its outcome in a message.
    void startRestore();
    // Click on "Storico...": the installation's history of runs and restores.
    void showHistory();

Q_SIGNALS:
    void runFinished(rp::RunOutcome outcome);
    // A restore started with "Ripristina..." has ended (its outcome shown): true when it put a copy back.
    void restoreFinished(bool restored);
    // The program ends now, with this exit status: close button, window closed,
    // or a step of the run ended the program.
    void programEnded(int exitStatus);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildControls();
    void describeControls();
    void showFocus(QWidget* now);
    void setTabOrderByIndex();
    void trackUserChanges();
    void startWorker(bool dryRun);
    void onRunThreadFinished();
    void onRestoreFinished();
    void setIdleButtons(bool idle);
    void rememberUnattended(bool unattended);
    void onCloseButton();
    void refuseWhileRunning();
    void openReport();
    void endProgram(int exitStatus);

    std::array<QWidget*, kControlCount> controls_{};
    EventListModel* events_ = nullptr;
    QListView* list_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    FocusRing* focusRing_ = nullptr;
    std::unique_ptr<QtWindowPort> port_;
    std::unique_ptr<Form> form_;
    std::unique_ptr<BackgroundTask<void>> worker_; // the run or the restore, on a thread of its own
    RunOutcome outcome_ = RunOutcome::NotStarted;
    std::filesystem::path runReport_; // written by the run's thread, read when it has finished
    std::filesystem::path lastReport_;
    QPushButton* openReport_ = nullptr;
    QPushButton* dryRun_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* restore_ = nullptr;
    QPushButton* history_ = nullptr;
    // Written by the restore's thread, read when it has finished.
    std::optional<restore::RestoreResult> restoreResult_;
    QString restoreFailure_;
    bool cmdBeforeRestore_ = false;
    bool restoring_ = false;  // the worker thread is a restore's
    bool unattended_ = false; // the run's choice "Non fermarti dopo ogni azienda", as the user left it
    QProgressBar* progressBar_ = nullptr;
    QLabel* timeLeft_ = nullptr;
    // Set (to SIGINT's number, as the console does) when the user asks the run to stop.
    std::atomic<int> stopRequest_{0};
    int companyInProgress_ = 0;
    QString unexpectedFailure_;
    QString unusable_; // the installation cannot be used: said before any question
    bool centred_ = false;
    bool ending_ = false;
};

} // namespace rp
