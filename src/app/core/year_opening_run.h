#pragma once

namespace rp {
class Form;

// How a year-opening run ended, as the front ends report it.
enum class RunOutcome {
    NotStarted,          // answered No, or another run is in progress
    Completed,           // every step succeeded
    CompletedWithErrors, // the run ended but some step reported an error
    Stopped,             // stopped on a general error (or the safety copy failed)
    ProgramEnded,        // a step ended the program
};

// The click handler of cmd: the whole year opening, from the confirmation to
// the final message. Traps every error (general error message).
RunOutcome runYearOpening(Form& form);

// Exit status of the console front end for an outcome.
int exitStatusOf(RunOutcome outcome);

} // namespace rp
