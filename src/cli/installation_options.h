#pragma once

#include "cli/command.h"

namespace rp::cli {

// The choices that pick the installation root as the window's controls do: the data
// source (--source LOCAL|SERVER, cmbSorgente) and the legacy folder (--legacy-folder,
// chkUlmo), and the year to open (--anno). Shared by the commands that work on an installation.
std::vector<Option> installationOptions();

// --source as the drop-down's position: 0 LOCAL (also when not given), 1 SERVER.
// UsageError for any other value.
int sourcePosition(const Arguments& args);
bool legacyFolder(const Arguments& args);
// --anno AAAA makes AAAA the year this process opens. UsageError for anything but a year
// the program may open.
void chooseYearOption(const Arguments& args);

} // namespace rp::cli
