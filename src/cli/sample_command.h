#pragma once

#include <QStringList>
#include <cstdio>

namespace rp::cli {

// `riapertura-cli sample DIR [--companies N] [--articles N] [--stock-movements N]
// [--accounting-movements N] [--seed S]`: writes a sample installation into DIR.
// `args` are the words after "sample". Returns 0 on success, 2 on a wrong
// command line or a failure (with a message on `err`).
int sampleCommand(const QStringList& args, std::FILE* out = stdout, std::FILE* err = stderr);

// The usage line of the command.
const char* sampleUsage();

} // namespace rp::cli
