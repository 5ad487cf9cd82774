/*
 * Sends a run's texts to the window's event list and, while chklog is ticked, to the log; captions
 * are set first and then passed on in lower case, and an unattended run's messages take the same
 * path instead of opening a modal box.
 */
#include "run_state/run_context.h"

#include "db/storage.h"

namespace rp {

void RunContext::setProgressLine(const QString& text) {
    port_.setCaption(Control::lblArt, text);
    note(db::lowerCase(text));
}

void RunContext::setItemLine(const QString& text) {
    port_.setItemCaption(Control::lblArt, text);
    note(db::lowerCase(text));
}

void RunContext::note(const QString& text) {
    port_.appendEvent(text);
    if (port_.value(Control::chklog) == 1)
        log.write(text);
}

void RunContext::reportOddValue(const OddValue& value) {
    if (oddValues && !oddValues->oddValueMet(value))
        return;
    note(value.line());
}

void RunContext::tell(const QString& text, MessageIcon icon, const QString& title) {
    // Each CR LF becomes one blank, so a message of several lines stays a single line of the event
    // list.
    if (unattended)
        note(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral(" ")));
    else
        port_.messageBox(text, MessageButtons::Ok, icon, title);
}

void RunContext::reportStepError(long number, const QString& description, const QString& procedure) {
    tell(QStringLiteral("Error %1 (%2) in procedure %3 of Form frmRiapri")
             .arg(QString::number(number), description, procedure),
         MessageIcon::None, kApplicationTitle);
}

void RunContext::endProgram() {
    log.close();
    throw ProgramEnded();
}

} // namespace rp
