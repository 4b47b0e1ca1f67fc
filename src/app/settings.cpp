#include "app/settings.h"

#include <random>

#include "app/key_file.h"
#include "date/date_stamp.h"
#include "platform/local_time.h"

namespace vantrel::app {

namespace {

std::string TrimBlanks(const std::string& text) {
    const std::size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos)
        return "";
    return text.substr(start, text.find_last_not_of(' ') - start + 1);
}

void ReadOptions(const KeyFileReader& file, Settings& s) {
    s.SourceDirectory = file.String("SourceDirectory", "");
    s.TargetDirectory = file.String("TargetDirectory", "");
    s.RecurseSubdirectories = file.Integer("RecurseSubdirectories", 0);
    s.OverwriteFiles = file.Integer("OverwriteFiles", 0);
    s.VerifyFiles = file.Integer("VerifyFiles", 0);
    s.SortPhysically = file.Integer("SortPhysically", 0);
    s.Filter = file.Integer("Filter", 0);
    s.FilterInclude = file.String("FilterInclude", "");
    s.OptionInclude = file.String("OptionInclude", "OR");
    s.FilterExclude = file.String("FilterExclude", "");
    s.OptionExclude = file.String("OptionExclude", "OR");
    s.ExitMode = file.Integer("ExitMode", 0);
    s.CopyMode = file.Integer("CopyMode", 0);
}

}  // namespace

std::string MainSettingsFile(const ProgramFolders& folders, const KeyedTable& table) {
    return folders.SettingsFolder + table.Find("Settings_File");
}

std::string SystemSettingsFile(const ProgramFolders& folders, const KeyedTable& table) {
    return folders.SettingsFolder + table.Find("Settings_File_Sys");
}

std::string DefaultConfigFileName(const ProgramFolders& folders, const KeyedTable& table) {
    return folders.DocumentsFolder + "Configuration." + table.Find("Config_Ext");
}

std::string NewSortAddress() {
    std::random_device seed;
    std::uniform_int_distribution<int> number(1234, 9876);
    const platform::CalendarFields now = platform::LocalNow();
    const std::int64_t seconds = date::DaysFromCivil(now.year, now.month, now.day) * 86'400 +
                                 now.hour * 3'600 + now.minute * 60 + now.second;
    return std::to_string(number(seed)) + std::to_string(seconds);
}

Settings ReadConfiguration(const std::string& path) {
    KeyFileReader file;
    file.Open(path);  // a file that cannot be read gives the defaults
    Settings settings;
    ReadOptions(file, settings);
    return settings;
}

int SaveSettings(const Settings& s, const ProgramFolders& folders, const KeyedTable& table) {
    KeyFileWriter main;
    main.String("SourceDirectory", s.SourceDirectory);
    main.String("TargetDirectory", s.TargetDirectory);
    main.Integer("RecurseSubdirectories", s.RecurseSubdirectories);
    main.Integer("OverwriteFiles", s.OverwriteFiles);
    main.Integer("VerifyFiles", s.VerifyFiles);
    main.Integer("SortPhysically", s.SortPhysically);
    main.Integer("Filter", s.Filter);
    main.String("FilterInclude", s.FilterInclude);
    main.String("OptionInclude", s.OptionInclude);
    main.String("FilterExclude", s.FilterExclude);
    main.String("OptionExclude", s.OptionExclude);
    main.Integer("ExitMode", s.ExitMode);
    main.Integer("CopyMode", s.CopyMode == 1 ? 1 : 0);
    const int mainError = main.Commit(MainSettingsFile(folders, table));

    KeyFileWriter system;
    system.String("SortAddress", s.SortAddress);
    system.String("ConfigFileName", TrimBlanks(s.ConfigFileName));
    const int systemError = system.Commit(SystemSettingsFile(folders, table));
    return mainError != 0 ? mainError : systemError;
}

Settings LoadSettings(const ProgramFolders& folders, const KeyedTable& table) {
    Settings settings = ReadConfiguration(MainSettingsFile(folders, table));
    KeyFileReader system;
    if (!system.Open(SystemSettingsFile(folders, table)))
        system.Open(MainSettingsFile(folders, table));
    settings.SortAddress = system.String("SortAddress", "");
    if (settings.SortAddress.empty())
        settings.SortAddress = NewSortAddress();
    settings.ConfigFileName =
        TrimBlanks(system.String("ConfigFileName", DefaultConfigFileName(folders, table)));
    return settings;
}

}  // namespace vantrel::app
