#pragma once

#include <QString>

namespace rp {

// How a year-opening run ended, as the front ends report it.
enum class RunOutcome {
    NotStarted,          // answered No, or another run is in progress
    Completed,           // every step succeeded
    CompletedWithErrors, // the run ended but some step reported an error
    Stopped,             // stopped on a general error (or the safety copy failed)
    ProgramEnded,        // a step ended the program
    Interrupted,         // the user asked it to stop (Ctrl+C, SIGTERM): it stopped between companies
};

// Exit status of the console front end for an outcome.
constexpr int exitStatusOf(RunOutcome outcome) {
    switch (outcome) {
    case RunOutcome::Completed:
        return 0;
    case RunOutcome::CompletedWithErrors:
        return 1;
    case RunOutcome::Stopped:
        return 2;
    case RunOutcome::NotStarted:
        return 3;
    case RunOutcome::ProgramEnded:
        return 4;
    case RunOutcome::Interrupted:
        return 130; // as a shell reports Ctrl+C; the console gives 128 + the signal's number
    }
    return 2;
}

// The outcome as the report, the safety copy's record and the history name it.
inline QString outcomeKey(RunOutcome outcome) {
    switch (outcome) {
    case RunOutcome::Completed:
        return QStringLiteral("completed");
    case RunOutcome::CompletedWithErrors:
        return QStringLiteral("completed_with_errors");
    case RunOutcome::Stopped:
        return QStringLiteral("stopped");
    case RunOutcome::ProgramEnded:
        return QStringLiteral("program_ended");
    case RunOutcome::Interrupted:
        return QStringLiteral("interrupted");
    case RunOutcome::NotStarted:
        return QStringLiteral("not_started");
    }
    return {};
}

} // namespace rp
