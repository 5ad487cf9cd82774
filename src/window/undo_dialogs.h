#pragma once

#include "installation/run_history.h"
#include "restore/copy_choice.h"

#include <QString>
#include <memory>
#include <vector>

class QDialog;
class QWidget;

namespace rp {

// "Ripristina...": the safety copies under the root as `restore --list` describes them, newest first,
// the one a restore without a name takes chosen at first. The dialog's result is QDialog::Accepted
// when the user chose one; chosenCopy() then names it.
std::unique_ptr<QDialog> makeRestoreChoice(QWidget* parent, const QString& root,
                                           const std::vector<restore::DescribedCopy>& copies);
QString chosenCopy(const QDialog& dialog);

// "Storico...": the installation's history as `riapertura-cli history` prints it.
std::unique_ptr<QDialog> makeHistoryView(QWidget* parent, const QString& root,
                                         const std::vector<history::Entry>& entries);

} // namespace rp
