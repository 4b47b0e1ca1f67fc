#pragma once
// The crash report shown in a box, with the offer to copy it to the clipboard.

#include <functional>
#include <string>

#include "app/keyed_table.h"
#include "ui/message_boxes.h"

namespace vantrel::ui {

// Shows the report (warning, Yes/No, No the default) and on Yes puts it on the clipboard
// through `copy`.
void ShowCrashReport(MessageBoxes& boxes, const app::KeyedTable& table, const std::string& report,
                     const std::function<void(const std::string&)>& copy);

// The same in an application of its own, with the desktop's clipboard.
void ShowCrashReportWindow(int argc, char** argv, const app::KeyedTable& table, const std::string& report);

}  // namespace vantrel::ui
