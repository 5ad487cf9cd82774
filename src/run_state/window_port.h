#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <vector>

namespace rp {

// The controls of the main window that the run and its steps touch.
enum class Control {
    Caption, // the window's own caption
    txtDbOld,
    txtDbNew,
    cmbSorgente,
    cmd,
    cmdChiudi,
    chklog,
    chkUlmo,
    lblAzienda,
    lblAziendaLavorata,
    lblNumAzienda,
    lblArt,
    chkCopia,
    chkRipristinoMagazzino,
    chkInizializzazione,
    chkCreazioneMagazzino,
    chkCreazioneMovimContabili,
};

enum class MessageIcon { None, Critical, Question, Exclamation, Information };
enum class MessageButtons { Ok, YesNo };
enum class MessageAnswer { Ok, Yes, No };
// What to do with a company whose new year is open already.
enum class OpenYearChoice { Update, Leave, Reopen };

// A company the run's confirmation lists, for the user to keep or leave out.
struct CompanyChoice {
    int number = 0;
    QString label;          // its number, name and what the run will do with it
    bool selectable = true; // false: left alone whatever the answer (the label says why)
    bool chosen = true;
};

// How far a run has come, in units of work counted before it began (articles, movements, bytes
// copied, each weighed by what it costs). `done` stays below `total` until the run has ended.
struct RunProgress {
    qint64 done = 0;
    qint64 total = 0;
    int companyIndex = 0;    // the company being worked on, 1.. of `companyCount`; 0 before the first
    int companyCount = 0;    // companies the run opens
    int companyNumber = 0;   // its number in the installation
    QString step;            // what is being done now
    qint64 elapsedMs = 0;    // since the run began its work
    qint64 remainingMs = -1; // an estimate of the time left; -1 while there is none yet
    bool finished = false;   // the run has ended (done == total)
    int percent() const { return total > 0 ? static_cast<int>(done * 100 / total) : 0; }
};

// What the run needs from a window. The Qt window implements it, so does the
// console front end, and tests use a recording fake. Every call is made from the
// thread that runs the year opening; an implementation that shows widgets on
// another thread marshals the call and returns only when it has taken effect.
class WindowPort {
public:
    virtual ~WindowPort() = default;

    virtual void setCaption(Control control, const QString& text) = 0;
    // A caption that names one item of many (the article being rebuilt): a window shows it
    // as any caption; the console prints such lines only when asked for them.
    virtual void setItemCaption(Control control, const QString& text) { setCaption(control, text); }
    // Check boxes: 1 ticked, 0 clear.
    virtual void setValue(Control control, int value) = 0;
    virtual void setEnabled(Control control, bool enabled) = 0;
    virtual void setLocked(Control control, bool locked) = 0;
    // Selected position of cmbSorgente (0 LOCAL, 1 SERVER), value of a check box.
    virtual int selectedPosition(Control control) = 0;
    virtual int value(Control control) = 0;
    // Adds a line at the end of the event list lstEventi.
    virtual void appendEvent(const QString& line) = 0;
    // Modal: returns when the user has answered. `detail` is extra text a window
    // may show on request (the run's summary); empty for the steps' messages. `informative`
    // is shown under the text at once (what a question is about); a console prints both
    // before it asks.
    virtual MessageAnswer messageBox(const QString& text, MessageButtons buttons, MessageIcon icon,
                                     const QString& title, const QString& detail = {},
                                     const QString& informative = {}) = 0;
    // The run's confirmation: the question, what the run will do (`informative`) and the companies
    // found. A window lets the user untick companies; the answer leaves in `companies` those still
    // chosen. Without a list of its own a port asks the question as a message box, the companies
    // in its detail. `unattended`, when given, is the choice "Non fermarti dopo ogni azienda" to offer
    // (in: as last chosen; out: as the user left it); a port that does not offer it leaves it as it is.
    virtual MessageAnswer confirmRun(const QString& text, const QString& title, const QString& informative,
                                     std::vector<CompanyChoice>& companies, bool* unattended) {
        (void)unattended;
        QStringList lines;
        for (const CompanyChoice& c : companies)
            lines << c.label;
        return messageBox(text, MessageButtons::YesNo, MessageIcon::Exclamation, title, lines.join(u'\n'),
                          informative);
    }
    // The question about a company whose new year is open: "Aggiorna l'apertura" (the default),
    // "Lascia com'è" or "Riapri da capo" (followed by the reopening's own question and warning).
    // `informative` says what each does. A port without such a box goes on to the reopening's question.
    virtual OpenYearChoice askAboutOpenYear(const QString& text, const QString& informative,
                                            const QString& title) {
        (void)text;
        (void)informative;
        (void)title;
        return OpenYearChoice::Reopen;
    }
    // The run's progress, a few times a second at most.
    virtual void showProgress(const RunProgress&) {}
    virtual void setBusyPointer(bool busy) = 0;
    // Lets the window repaint and handle input.
    virtual void yield() = 0;
};

} // namespace rp
