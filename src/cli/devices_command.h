#pragma once

#include <string>
#include <vector>

#include "app/program_folders.h"
#include "device/mtp_binding.h"

namespace vantrel::cli {

// Writes the device component's files into the private temporary folder: the one given by
// `componentPath` (for tests and diagnosis), else the one the program carries. Returns false
// with the reason when that cannot be done.
bool PrepareDeviceComponent(const app::ProgramFolders& folders, const std::string& componentPath,
                            std::string* error);

// The names of the connected devices, asked of a loaded copy of the component. Empty, with
// *reason set when the component said why, when no device is there.
std::vector<std::string> ConnectedDeviceNames(device::MtpComponent& mtp, std::string* reason);

// "vantrel devices": lists the connected devices and the top-level folders (storages) of each,
// through the main thread's copy of the component, "MTP1". Returns the exit code.
int RunDevicesCommand(const app::ProgramFolders& folders);

}  // namespace vantrel::cli
