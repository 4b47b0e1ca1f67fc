#pragma once

#include <string>
#include <vector>

#include "device/component_files.h"
#include "device/mtp_binding.h"

namespace vantrel::cli {

// Makes this process's copies of the device component: the one given by `componentPath` (for
// tests and diagnosis), else the one the program carries. Returns false with the reason when
// that cannot be done.
bool PrepareDeviceComponent(const std::string& componentPath, device::ComponentCopies* copies,
                            std::string* error);

// The names of the connected devices, asked of a loaded copy of the component. Empty, with
// *reason set when the component said why, when no device is there.
std::vector<std::string> ConnectedDeviceNames(device::MtpComponent& mtp, std::string* reason);

// "vantrel devices": lists the connected devices and the top-level folders (storages) of each,
// through the component's copy 1 (`componentFile`). Returns the exit code.
int RunDevicesCommand(const std::string& componentFile);

}  // namespace vantrel::cli
