#pragma once

#include "platform/log_file.h"
#include "run_state/odd_value.h"
#include "run_state/progress_meter.h"
#include "run_state/window_port.h"

#include <QString>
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

// What every step of a run reaches besides its company: the installation, the window (through its
// port), the log, the run's report as the sink of odd values, and the run's progress.
class RunContext {
public:
    explicit RunContext(WindowPort& port)
        : port_(port) {}
    RunContext(const RunContext&) = delete;
    RunContext& operator=(const RunContext&) = delete;

    WindowPort& port() { return port_; }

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
    // A message with an OK button only: a modal box, or, in a run left to itself (`unattended`), a
    // line of the event list and the log. Questions are always boxes.
    void tell(const QString& text, MessageIcon icon, const QString& title);
    // "Error <n> (<description>) in procedure <name> of Form frmRiapri", OK only, no icon (told as
    // tell() does).
    void reportStepError(long number, const QString& description, const QString& procedure);
    // Ends the program at once (throws ProgramEnded).
    [[noreturn]] void endProgram();

    QString programFiles; // program-files folder name, fixed at start
    QString root;         // installation root
    QString workgroup;    // workgroup file path
    LogFile log;
    OddValueSink* oddValues = nullptr; // the run's report while a run works
    ProgressMeter* progress = nullptr; // the run's progress while a run works
    // The user asked the run not to stop after each company: its messages go to the event list.
    bool unattended = false;

private:
    WindowPort& port_;
};

} // namespace rp
