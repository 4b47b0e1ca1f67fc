/*
 * Exposes the window library's three entry points under unmangled C names. Each one passes its
 * arguments unchanged to the matching function in vantrel::ui and returns that function's result,
 * if it has one.
 */
#include "ui/window_module.h"

#include "ui/crash_report.h"
#include "ui/display_check.h"
#include "ui/window_app.h"

extern "C" {

bool VantrelDisplayAvailable() {
    return vantrel::ui::DisplayAvailable();
}

int VantrelRunWindow(int argc, char** argv, const vantrel::app::KeyedTable& table,
                     const vantrel::app::ProgramFolders& folders, const std::string& settingsFile) {
    return vantrel::ui::RunWindow(argc, argv, table, folders, settingsFile);
}

void VantrelShowCrashReport(int argc, char** argv, const vantrel::app::KeyedTable& table,
                            const std::string& report) {
    vantrel::ui::ShowCrashReportWindow(argc, argv, table, report);
}
}
