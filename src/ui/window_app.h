#pragma once

#include <string>

#include "app/keyed_table.h"
#include "app/program_folders.h"

namespace vantrel::ui {

// Opens the main window with the saved settings (then, when `settingsFile` is not empty, with
// that configuration) and runs until it is closed; saves the settings then. Returns the
// process's exit code.
int RunWindow(int argc, char** argv, const app::KeyedTable& table, const app::ProgramFolders& folders,
              const std::string& settingsFile);

}  // namespace vantrel::ui
