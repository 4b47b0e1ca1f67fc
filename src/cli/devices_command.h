#pragma once

#include <string>

#include "app/program_folders.h"

namespace vantrel::cli {

// Writes the device component's files into the private temporary folder: the one given by
// `componentPath` (for tests and diagnosis), else the one the program carries. Returns false
// with the reason when that cannot be done.
bool PrepareDeviceComponent(const app::ProgramFolders& folders, const std::string& componentPath,
                            std::string* error);

// "vantrel devices": lists the connected devices and the top-level folders (storages) of each,
// through the main thread's copy of the component, "MTP1". Returns the exit code.
int RunDevicesCommand(const app::ProgramFolders& folders);

}  // namespace vantrel::cli
