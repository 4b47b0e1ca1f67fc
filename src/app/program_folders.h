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
};

ProgramFolders DetermineProgramFolders(const KeyedTable& table);

// Creates SettingsFolder, LogFolder and TempFolder (one level each). A TempFolder that exists
// but is not private to this user is refused: it is emptied ("") and the result is EPERM.
// Other failures are ignored, as a job can run without its log. Returns 0 or EPERM.
int CreateProgramFolders(ProgramFolders& folders);

}  // namespace vantrel::app
