#pragma once

#include <string>
#include <vector>

#include "app/keyed_table.h"
#include "app/program_folders.h"
#include "device/component_files.h"

namespace vantrel::cli {

// Exit codes of "vantrel copy".
enum ExitCode : int {
    kAllCopied = 0,   // every selected file copied (in a test run: would be)
    kSomeFailed = 1,  // some files failed
    kBadUsage = 2,    // bad usage, a missing source or target
    kCancelled = 3,   // stopped by SIGINT or SIGTERM
};

struct CopyOptions {
    std::string source;
    std::string target;
    bool recurse = false;
    bool overwrite = false;
    bool changedOnly = false;  // only new and changed files: the same size and time are left as they are
    bool verify = false;
    bool testRun = false;
    bool copyFolder = false;  // copy mode 1: the source folder itself goes into the target
    bool sort = false;
    int threads = 0;  // files copied at once; 0 = chosen by the job
    std::vector<std::string> include;
    std::vector<std::string> exclude;
    std::string includeMode = "or";
    std::string excludeMode = "or";
    std::string device;  // a device name: SOURCE is a folder on that device ("/Internal storage/DCIM/")
};

// `components`: the device component's copies, for a device job (nullptr otherwise). Copy 1
// looks for the device, the worker loads copy 2.
int RunCopyCommand(const CopyOptions& options, const app::KeyedTable& table,
                   const app::ProgramFolders& folders, const device::ComponentCopies* components);

}  // namespace vantrel::cli
