#pragma once

namespace rp {

// What a per-company step tells the run: whether it reported an error of its
// own (a message box) while doing its work. The run's closing messages say so.
enum class StepStatus { Ok, ReportedError };

inline StepStatus worst(StepStatus a, StepStatus b) {
    return a == StepStatus::ReportedError || b == StepStatus::ReportedError ? StepStatus::ReportedError
                                                                            : StepStatus::Ok;
}

} // namespace rp
