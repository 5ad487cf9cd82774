#pragma once

#include "run_state/company_job.h"
#include "run_state/run_context.h"
#include "run_state/window_port.h"

#include <QString>
#include <array>

namespace rp {

// The main window's state: the context every run started from it works in, and the company table
// the window shows (discovery fills it, the count is shown beside the steps). It outlives a run.
class Form : public RunContext {
public:
    explicit Form(WindowPort& port);
    ~Form();
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    // Window start: caption, the two years, the date window for cmd, LOCAL
    // selected, the program-files folder name.
    void start();
    // Why the run may not start today: today lies outside the new year. Empty when it may.
    static QString outsideNewYear();

    // Company n of the installation as its steps need it.
    CompanyJob job(int n) const;

    std::array<QString, 10> companies; // slot n-1 for company n: "<path>*ATTIVA" or empty
    qint16 companyCount = 0;
    bool runInProgress = false;
    // Why the run in progress leaves company n (slot n-1) untouched, decided before anything is
    // copied: no new-year folder, no step, its closing archive as it is. Empty: the company is worked on.
    std::array<QString, 10> leftAlone;
};

} // namespace rp
