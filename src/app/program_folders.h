#pragma once
// The program's folders, set once at start-up. Each text ends with "/"; one that cannot be
// determined is "".

#include <string>

#include "app/keyed_table.h"

namespace vantrel::app {

struct ProgramFolders {
    std::string DesktopFolder;
    std::string DocumentsFolder;
    std::string SettingsFolder;  // $XDG_CONFIG_HOME + AppData_Subdir
    std::string LogFolder;       // SettingsFolder + Logs_Subdir
    std::string TempFolder;      // $XDG_CACHE_HOME + Temp_Subdir: private to the user
    std::string RuntimeFolder;   // where the process locks live: $XDG_RUNTIME_DIR, else TempFolder
    std::string ProgramFolder;   // the folder of the running executable
    int LogFolderError = 0;      // errno when the log folder could not be made
};

ProgramFolders DetermineProgramFolders(const KeyedTable& table);

// Creates SettingsFolder, LogFolder and TempFolder, and every missing folder above them (0700,
// as the XDG rules ask: a fresh account may have no ~/.config yet). A TempFolder that exists but
// is not private to this user is refused: it is emptied ("") and the result is EPERM. A log
// folder that cannot be made is noted in LogFolderError: a job that cannot log refuses to
// start. Returns 0 or EPERM.
int CreateProgramFolders(ProgramFolders& folders);

}  // namespace vantrel::app
