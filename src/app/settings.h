#pragma once
// The options the window keeps between runs, in two key files in the settings folder: the main
// settings file (the options that make up a configuration; a configuration file is a copy of
// it) and the system settings file (the installation's identifier, the configuration file
// last saved and the window's place).

#include <string>
#include <vector>

#include "app/keyed_table.h"
#include "app/program_folders.h"

namespace vantrel::app {

struct Settings {
    // The main settings file, in the order they are written.
    std::string SourceDirectory;
    std::string TargetDirectory;
    long RecurseSubdirectories = 0;
    long OverwriteFiles = 0;
    long VerifyFiles = 0;
    long SortPhysically = 0;
    long Filter = 0;
    std::string FilterInclude;  // terms separated by TAB
    std::string OptionInclude = "OR";
    std::string FilterExclude;
    std::string OptionExclude = "OR";
    long ExitMode = 0;         // the action after a job, 0..4
    long CopyMode = 0;         // 1: the source folder itself goes into the target
    long CopyChangedOnly = 0;  // only new and changed files (written last: older files read as 0)
    // The system settings file.
    std::string SortAddress;
    std::string ConfigFileName;
    // Where the window was and how large (its size when not maximised); a width of 0: none kept.
    long WindowLeft = 0, WindowTop = 0, WindowWidth = 0, WindowHeight = 0;
    long WindowMaximized = 0;
};

std::string MainSettingsFile(const ProgramFolders& folders, const KeyedTable& table);
std::string SystemSettingsFile(const ProgramFolders& folders, const KeyedTable& table);
// DocumentsFolder + "Configuration." + Config_Ext.
std::string DefaultConfigFileName(const ProgramFolders& folders, const KeyedTable& table);

// The options a configuration file (or the main settings file) holds; the defaults for what it
// does not hold, and for a file that cannot be read.
Settings ReadConfiguration(const std::string& path);
// The same, saying why a file cannot be read: 0 or errno (EINVAL: not a regular file; EFBIG:
// larger than any configuration, kMaxKeyFileBytes).
int ReadConfigurationFile(const std::string& path, Settings* settings);

// Writes the main settings file, then the system settings file. Each is replaced whole or not
// at all. Returns 0, or the errno of the first file that could not be written. A value that
// cannot be stored on one line (a folder whose name holds a line break) is left out, and its key
// added to `refused` when given.
int SaveSettings(const Settings& settings, const ProgramFolders& folders, const KeyedTable& table,
                 std::vector<std::string>* refused = nullptr);

// Reads both files: the main one for the options, the system one (or, when it cannot be
// read, the main one) for SortAddress (a new one when none is stored) and ConfigFileName.
Settings LoadSettings(const ProgramFolders& folders, const KeyedTable& table);

// A new installation identifier: a random number from 1234 to 9876, then the local date and
// time now as seconds since 1970.
std::string NewSortAddress();

}  // namespace vantrel::app
