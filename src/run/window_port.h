#pragma once

#include <QString>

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
    virtual void setBusyPointer(bool busy) = 0;
    // Lets the window repaint and handle input.
    virtual void yield() = 0;
};

} // namespace rp
