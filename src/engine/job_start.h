#pragma once
// The parts of starting a job that need no window: completing the paths, checking source and
// target, the copy-mode rule, and the confirmation text. The window and the command line share
// them.

#include <string>

#include "app/keyed_table.h"
#include "engine/job.h"

namespace vantrel::engine {

std::string WithTrailingSlash(std::string path);

// True when the path names an existing folder (a link to one counts).
bool IsExistingFolder(const std::string& path);

// Copy mode 1: the source folder's own name (the last name of a path that ends with "/"),
// or "" when the path has at most one "/" (the root), where copy mode 0 applies instead.
std::string TargetSubfolderFor(const std::string& sourcePath);

enum class JobStartCheck {
    Ok,
    SourceMissing,       // TXT00117
    TargetMissing,       // TXT00118
    TargetInsideSource,  // TXT00166: the job would copy a folder into itself
};

// Completes a folder job's settings: "/" appended to SourcePath and TargetPath, both checked,
// TargetSubfolder set in copy mode 1. *copyModeFellBack is set when copy mode 1 had to become
// copy mode 0 (the source is "/"), so the front end can show the change. An empty path is a
// missing folder. The folder the files go to may not be the source folder, nor lie inside it
// while subfolders are copied (then the job would copy what it has just written, or overwrite
// its own source): that is refused before anything is written.
JobStartCheck PrepareFolderJob(JobSettings& settings, bool copyFolder, bool* copyModeFellBack);

// True when the job's files would go into the source folder itself, or below it while
// subfolders are copied. Compares where the folders really are, not their path texts.
bool CopiesIntoItself(const JobSettings& settings);

// Completes a device job's settings: DevicePath with a leading and a trailing "/", SourcePath
// = DeviceName + DevicePath, "/" appended to TargetPath, TargetSubfolder in copy mode 1. Only
// the target is checked: the device is reached by the worker.
JobStartCheck PrepareDeviceJob(JobSettings& settings, bool copyFolder, bool* copyModeFellBack);

// The text that asks the user to confirm the job: what goes where, then the chosen options.
// Lines end in CR LF. `exitModeText` is the chosen after-job action, or "".
std::string ConfirmationText(const JobSettings& settings, const std::string& exitModeText,
                             const app::KeyedTable& texts);

}  // namespace vantrel::engine
