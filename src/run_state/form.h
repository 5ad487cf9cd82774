#pragma once

#include "db/connection.h"
#include "db/recordset.h"
#include "platform/log_file.h"
#include "run_state/odd_value.h"
#include "run_state/progress_meter.h"
#include "run_state/window_port.h"

#include <QString>
#include <array>
#include <stdexcept>

namespace rp {

// Thrown when a step ends the program at once. It unwinds the run without
// committing anything; the front end then ends the process.
struct ProgramEnded : std::exception {
    const char* what() const noexcept override { return "program ended"; }
};

// The title every trapped step's message box carries (the application's own).
inline const QString kApplicationTitle = QStringLiteral("Riapertura Anno");
// The title of the run's own messages (the maker's name).
inline const QString kRunTitle = QStringLiteral("Tavrel");

// The main window's shared state and the operations the steps use on it. It
// outlives a run: the installation root, the workgroup path, the company table
// and count, the stock working slots and recordsets, cnDbOld and the log file.
class Form {
public:
    explicit Form(WindowPort& port);
    ~Form();
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    WindowPort& port() { return port_; }

    // Window start: caption, the two years, the date window for cmd, LOCAL
    // selected, the program-files folder name.
    void start();
    // Why the run may not start today: today lies outside the new year. Empty when it may.
    static QString outsideNewYear();

    // Sets the progress line; the new text, in lower case, goes to the event list
    // and, while chklog is ticked, to the log file before this returns.
    void setProgressLine(const QString& text);
    // The same for a line about one item of many (an article): the event list and the log
    // get it as any progress line; the console shows it only on request.
    void setItemLine(const QString& text);
    // A line for the event list and, while chklog is ticked, the log, the progress line left as it is.
    void note(const QString& text);
    void setCaption(Control c, const QString& text) { port_.setCaption(c, text); }
    void tick(Control c) { port_.setValue(c, 1); }
    void clear(Control c) { port_.setValue(c, 0); }
    void setEnabled(Control c, bool on) { port_.setEnabled(c, on); }
    void setBusy(bool busy) { port_.setBusyPointer(busy); }
    // Between two items of a step's loop: the window repaints, the progress moves on by one item.
    void yield() {
        port_.yield();
        if (progress)
            progress->tick();
    }
    MessageAnswer message(const QString& text, MessageButtons b, MessageIcon i, const QString& title,
                          const QString& detail = {}, const QString& informative = {}) {
        return port_.messageBox(text, b, i, title, detail, informative);
    }
    // A value not of its column's kind: its line goes to the event list and the log, and the
    // sink (the run's report) hears of it. A value the sink has heard of already is not repeated.
    void reportOddValue(const OddValue& value);
    // "Error <n> (<description>) in procedure <name> of Form frmRiapri", OK only, no icon.
    void reportStepError(long number, const QString& description, const QString& procedure);
    // Ends the program at once (throws ProgramEnded).
    [[noreturn]] void endProgram();

    // Unload handling: closes the stock recordsets and cnDbOld, skipping every error.
    void unload();

    // State shared by the steps.
    QString programFiles;              // program-files folder name, fixed at start
    QString root;                      // installation root
    QString workgroup;                 // workgroup file path
    std::array<QString, 10> companies; // slot n-1 for company n: "<path>*ATTIVA" or empty
    qint16 companyCount = 0;
    std::array<double, 10> Qta_Deposito{};
    QString Codice_Articolo;
    db::Recordset rsSomma;
    db::Recordset rsElencoArticoli;
    db::Recordset rsArticoli;
    db::Connection cnDbOld;
    LogFile log;
    bool runInProgress = false;
    // Why the run in progress leaves company n (slot n-1) untouched, decided before anything is
    // copied: no new-year folder, no step, its closing archive as it is. Empty: the company is worked on.
    std::array<QString, 10> leftAlone;
    OddValueSink* oddValues = nullptr; // the run's report while a run works
    ProgressMeter* progress = nullptr; // the run's progress while a run works

private:
    WindowPort& port_;
};

} // namespace rp
