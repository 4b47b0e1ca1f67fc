/*
 * Works out the program's folders from the platform's user folders and the table's subfolder
 * names, then creates the ones that must exist. DetermineProgramFolders only computes paths.
 * CreateProgramFolders, called after it, may blank TempFolder and RuntimeFolder when the cache
 * folder cannot be made private.
 */
#include "app/program_folders.h"

#include <cerrno>

#include "platform/user_folders.h"

namespace vantrel::app {

ProgramFolders DetermineProgramFolders(const KeyedTable& table) {
    ProgramFolders f;
    f.DesktopFolder = platform::DesktopFolder();
    f.DocumentsFolder = platform::DocumentsFolder();
    const std::string config = platform::ConfigHome();
    // An unknown config home leaves SettingsFolder empty, and LogFolder with it, rather than
    // producing a path relative to the current folder.
    f.SettingsFolder = config.empty() ? "" : config + table.Find("AppData_Subdir");
    f.LogFolder = f.SettingsFolder.empty() ? "" : f.SettingsFolder + table.Find("Logs_Subdir");
    const std::string cache = platform::CacheHome();
    f.TempFolder = cache.empty() ? "" : cache + table.Find("Temp_Subdir");
    const std::string runtime = platform::RuntimeHome();
    // With no runtime home, RuntimeFolder is the same text as TempFolder; CreateProgramFolders
    // relies on that equality.
    f.RuntimeFolder = runtime.empty() ? f.TempFolder : runtime;
    f.ProgramFolder = platform::ExecutableFolder();
    return f;
}

int CreateProgramFolders(ProgramFolders& folders) {
    // ENOENT records a log folder that could not even be determined.
    folders.LogFolderError =
        folders.LogFolder.empty() ? ENOENT : platform::CreateFolderPath(folders.LogFolder);
    if (folders.TempFolder.empty()) {
        return 0;
    }
    (void)platform::CreateFolderPath(platform::CacheHome());
    if (platform::CreatePrivateFolder(folders.TempFolder) != 0) {
        // Both are blanked together, so RuntimeFolder never points at a refused folder.
        if (folders.RuntimeFolder == folders.TempFolder)
            folders.RuntimeFolder = "";
        folders.TempFolder = "";
        return EPERM;
    }
    return 0;
}

}  // namespace vantrel::app
