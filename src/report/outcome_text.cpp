/*
 * Turns a run's outcome into the two forms the report keeps: a fixed key for code to compare and
 * an Italian sentence for people. describeOutcome sets both for an opening, then replaces the
 * sentence alone when the report is an update's.
 */
#include "report/outcome_text.h"

namespace rp::report {

namespace {

// How an update of opened years ended, for people.
QString updateOutcomeText(RunOutcome outcome) {
    switch (outcome) {
    case RunOutcome::Completed:
        return QStringLiteral("Aggiornamento eseguito");
    case RunOutcome::CompletedWithErrors:
        return QStringLiteral("Aggiornamento eseguito con errori");
    case RunOutcome::Stopped:
        return QStringLiteral("Aggiornamento interrotto");
    case RunOutcome::ProgramEnded:
        return QStringLiteral("Programma terminato durante l'aggiornamento");
    case RunOutcome::Interrupted:
        return QStringLiteral("Aggiornamento interrotto dall'utente");
    case RunOutcome::NotStarted:
        break;
    }
    // Reached by NotStarted, which breaks out of the switch, and by a value that matches no case.
    return QStringLiteral("Aggiornamento non avviato");
}

} // namespace

void describeOutcome(RunReport& report, RunOutcome outcome) {
    switch (outcome) {
    case RunOutcome::Completed:
        report.outcome = QStringLiteral("completed");
        report.outcomeText = QStringLiteral("Riapertura eseguita");
        break;
    case RunOutcome::CompletedWithErrors:
        report.outcome = QStringLiteral("completed_with_errors");
        report.outcomeText = QStringLiteral("Riapertura eseguita con errori");
        break;
    case RunOutcome::Stopped:
        report.outcome = QStringLiteral("stopped");
        report.outcomeText = QStringLiteral("Riapertura interrotta");
        break;
    case RunOutcome::ProgramEnded:
        report.outcome = QStringLiteral("program_ended");
        report.outcomeText = QStringLiteral("Programma terminato durante la riapertura");
        break;
    case RunOutcome::Interrupted:
        report.outcome = QStringLiteral("interrupted");
        report.outcomeText = QStringLiteral("Riapertura interrotta dall'utente");
        break;
    case RunOutcome::NotStarted:
        report.outcome = QStringLiteral("not_started");
        report.outcomeText = QStringLiteral("Riapertura non avviata");
        break;
    }
    // Must come after the switch, which has just written the opening's words. The key stays the
    // same for both kinds of run, so toHtml can compare "interrupted", "stopped" and
    // "program_ended" without asking which kind it was.
    if (report.update)
        report.outcomeText = updateOutcomeText(outcome);
}

} // namespace rp::report
