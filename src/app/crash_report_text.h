#pragma once
// The crash report's text: that the program met an unexpected error, where, and whom to send it
// to. Made by the fresh process the crashed one started, which shows it (ui/crash_report.h).

#include <string>

#include "app/keyed_table.h"

namespace vantrel::app {

// `sourceFile` empty: the program has no debug information to name the place.
std::string CrashReportText(const KeyedTable& table, const std::string& message, long code,
                            const std::string& sourceFile, long line);

// The report for "vantrel --crash-report MESSAGE CODE OFFSET...": the first place in the
// program's own sources among the offsets, read from its debug information.
std::string CrashReportOfArguments(int argc, char** argv, const KeyedTable& table);

}  // namespace vantrel::app
