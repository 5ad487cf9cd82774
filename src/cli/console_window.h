#pragma once

#include "run_state/progress_meter.h"
#include "run_state/window_port.h"

#include <QMap>
#include <QString>
#include <atomic>
#include <cstdio>
#include <optional>

namespace rp::cli {

// Writes text in UTF-8 and flushes: console lines and prompts show at once, in order
// with what the other stream shows. Control characters (but tab and line feed) are written
// out as text: data from the archives must not drive the terminal.
void putText(std::FILE* f, const QString& text);

// True when what is written to `f` may move the cursor and erase: `f` is a
// terminal and TERM names one that is not "dumb".
bool drawsOnTerminal(std::FILE* f);

// Columns of the terminal behind a stream; 80 when it does not say.
int terminalColumns(std::FILE* f);

// A progress bar's line on a terminal: the current line rewritten with `text` (its control
// characters written out as putText does), cut to the terminal's width; eraseLine clears it.
void drawLine(std::FILE* f, const QString& text);
void eraseLine(std::FILE* f);

// "[######----]": `done` of `count` in a bar of `width` cells.
QString barCells(qint64 done, qint64 count, int width);

// The progress line: "[#####-----]  42%  0:12 trascorsi, circa 0:17 rimasti  Azienda 2 di 3 (N. 5)
// ricostruzione delle giacenze  <progress line>".
QString progressLine(const RunProgress& p, const QString& latest);

// Asks `prompt` + " [s/N] " on `out` and reads the answer from `in`: "s", "si", "y", "yes" in any
// letter case mean yes; anything else, or the end of input, means no (said on `err` when
// `in` is not a terminal and gave nothing). With assumeYes the answer is yes without reading.
bool askYesNo(std::FILE* in, std::FILE* out, std::FILE* err, const QString& prompt, bool assumeYes);

// The run's window on a console: every progress line and every message box is
// printed on `out`, the confirmation is asked on `in`, and a progress bar is
// drawn on `err` when asked for.
class ConsoleWindow : public WindowPort {
public:
    struct Streams {
        std::FILE* in = stdin;
        std::FILE* out = stdout;
        std::FILE* err = stderr;
    };

    // assumeYes answers the confirmation without asking; progressBar draws the bar on `err`.
    ConsoleWindow(Streams streams, bool assumeYes, bool progressBar);

    void setCaption(Control control, const QString& text) override;
    // Printed only after showItems(true); the progress bar shows it either way.
    void setItemCaption(Control control, const QString& text) override;
    void setValue(Control control, int value) override;
    void setEnabled(Control control, bool enabled) override;
    void setLocked(Control, bool) override {}
    int selectedPosition(Control control) override;
    int value(Control control) override;
    void appendEvent(const QString&) override {}
    MessageAnswer messageBox(const QString& text, MessageButtons buttons, MessageIcon icon,
                             const QString& title, const QString& detail = {},
                             const QString& informative = {}) override;
    void showProgress(const RunProgress& progress) override;
    void setBusyPointer(bool) override {}
    void yield() override {}

    bool isEnabled(Control control) const { return enabled_.value(control, true); }
    // The data-source choice (0 LOCAL, 1 SERVER), as a user would select it.
    void selectSource(int position) { sourcePosition_ = position; }
    // Prints the lines about single items (`run --dettagli`).
    void showItems(bool on) { showItems_ = on; }
    // Keeps `company` at the number of the company being worked on (for a signal handler).
    void followCompany(std::atomic<int>* company) { company_ = company; }

    // Takes the progress bar off the terminal once the run is over.
    void finish();

    // "s", "si", "y", "yes" in any letter case (blanks around ignored) mean yes.
    static bool isYes(const QString& answer);

private:
    void printLine(const QString& line);
    bool askToContinue(const QString& question);
    void drawBar();
    void eraseBar();

    Streams streams_;
    bool assumeYes_;
    bool progressBar_;
    bool barShown_ = false;
    bool showItems_ = false;

    int sourcePosition_ = 0;
    QMap<Control, int> values_{{Control::chklog, 1}};
    QMap<Control, bool> enabled_;
    QMap<Control, QString> captions_;
    std::optional<RunProgress> progress_; // the latest the run gave; none before its work began
    std::atomic<int>* company_ = nullptr;
};

} // namespace rp::cli
