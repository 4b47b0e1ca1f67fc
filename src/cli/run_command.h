#pragma once

#include <string>

#include "app/keyed_table.h"
#include "app/program_folders.h"
#include "app/settings.h"
#include "cli/copy_command.h"

namespace vantrel::cli {

// The copy that saved settings describe, as command-line options: source and target, the
// check boxes, the copy mode, and the filters when they are switched on.
CopyOptions CopyOptionsFromSettings(const app::Settings& settings);

// "vantrel run [CONFIG] [--test]": runs the job of a configuration file, or of the main
// settings file when none is named, with the output and exit codes of "vantrel copy".
int RunConfigurationCommand(const std::string& configFile, bool testRun, const app::KeyedTable& table,
                            const app::ProgramFolders& folders);

}  // namespace vantrel::cli
