#include "run_state/form.h"

#include "db/storage.h"
#include "platform/clock.h"
#include "platform/windows_version.h"
#include "platform/years.h"

namespace rp {

Form::Form(WindowPort& port)
    : port_(port) {}

Form::~Form() = default;

void Form::start() {
    port_.setCaption(Control::Caption,
                     QStringLiteral("Creazione nuovo anno Contabile e Magazzino by Tavrel"));
    port_.setCaption(Control::txtDbOld, closingYearText());
    port_.setCaption(Control::txtDbNew, newYearText());
    port_.setEnabled(Control::cmd, outsideNewYear().isEmpty());
    port_.setValue(Control::cmbSorgente, 0);
    programFiles = programFilesFolderName(operatingSystemName(queryVersion()));
}

QString Form::outsideNewYear() {
    const QDate today = Clock::today();
    if (today.year() == newYear())
        return {};
    return QStringLiteral("oggi (%1) è fuori dall'esercizio %2; la riapertura è possibile solo dal 01/01/%2 "
                          "al 31/12/%2")
        .arg(today.toString(QStringLiteral("dd/MM/yyyy")), newYearText());
}

void Form::setProgressLine(const QString& text) {
    port_.setCaption(Control::lblArt, text);
    note(db::lowerCase(text));
}

void Form::setItemLine(const QString& text) {
    port_.setItemCaption(Control::lblArt, text);
    note(db::lowerCase(text));
}

void Form::note(const QString& text) {
    port_.appendEvent(text);
    if (port_.value(Control::chklog) == 1)
        log.write(text);
}

void Form::reportOddValue(const OddValue& value) {
    if (oddValues && !oddValues->oddValueMet(value))
        return;
    note(value.line());
}

void Form::reportStepError(long number, const QString& description, const QString& procedure) {
    port_.messageBox(QStringLiteral("Error %1 (%2) in procedure %3 of Form frmRiapri")
                         .arg(QString::number(number), description, procedure),
                     MessageButtons::Ok, MessageIcon::None, kApplicationTitle);
}

void Form::endProgram() {
    log.close();
    throw ProgramEnded();
}

void Form::unload() {
    for (db::Recordset* rs : {&rsSomma, &rsElencoArticoli, &rsArticoli})
        if (rs->isOpen())
            rs->close();
    if (cnDbOld.isOpen()) {
        try {
            cnDbOld.close();
        } catch (...) {
            // skipped, as every failure of the unload handling
        }
    }
}

} // namespace rp
