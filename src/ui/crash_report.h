#pragma once
// The crash report: the text that tells the user the program met an unexpected error, where,
// and whom to send it to; shown by the fresh process the crashed one started.

#include <functional>
#include <string>

#include "app/keyed_table.h"
#include "ui/message_boxes.h"

namespace vantrel::ui {

std::string CrashReportText(const app::KeyedTable& table, const std::string& message, long code,
                            const std::string& sourceFile, long line);

// Shows the report (warning, Yes/No, No the default) and on Yes puts it on the clipboard
// through `copy`.
void ShowCrashReport(MessageBoxes& boxes, const app::KeyedTable& table, const std::string& report,
                     const std::function<void(const std::string&)>& copy);

// The fresh process's whole work: argv is "vantrel --crash-report MESSAGE CODE OFFSET...".
// Shows the report in a box where a window can be shown, else on stderr. Returns 1.
int RunCrashReport(int argc, char** argv, const app::KeyedTable& table);

}  // namespace vantrel::ui
