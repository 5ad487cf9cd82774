#pragma once

namespace rp {

// How a year-opening run ended, as the front ends report it.
enum class RunOutcome {
    NotStarted,          // answered No, or another run is in progress
    Completed,           // every step succeeded
    CompletedWithErrors, // the run ended but some step reported an error
    Stopped,             // stopped on a general error (or the safety copy failed)
    ProgramEnded,        // a step ended the program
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
    }
    return 2;
}

} // namespace rp
