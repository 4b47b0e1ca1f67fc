#pragma once
// What the window's library offers the program: it is loaded only when a window is wanted, so
// the command line never maps Qt. The functions have C names so the program finds them with
// dlsym; they take the program's own C++ types (one compiler builds both).

#include <string>

#include "app/keyed_table.h"
#include "app/program_folders.h"

extern "C" {
// True when a window can be shown (see ui/display_check.h).
bool VantrelDisplayAvailable();
// Runs the window (see ui/window_app.h); returns the process's exit code.
int VantrelRunWindow(int argc, char** argv, const vantrel::app::KeyedTable& table,
                     const vantrel::app::ProgramFolders& folders, const std::string& settingsFile);
// Shows a crash report in a box with the clipboard offer.
void VantrelShowCrashReport(int argc, char** argv, const vantrel::app::KeyedTable& table,
                            const std::string& report);
}
