/*
 * Reads and writes the two settings files. kOptionKeys lists each key of the main file with a
 * pointer to its Settings member, so ReadOptions and SaveSettings walk one table in one order and
 * cannot disagree on keys or defaults. The system file holds the installation identifier, the last
 * configuration name and the window's place, whose keys WindowKeys lists. LoadSettings reads the
 * main file, then takes the system keys from the system file, or from the main file when the
 * system file cannot be read.
 */
#include "app/settings.h"

#include <array>
#include <random>
#include <utility>

#include "app/key_file.h"
#include "app/text_trim.h"
#include "date/date_stamp.h"
#include "platform/local_time.h"

namespace vantrel::app {

namespace {

// The keys of the main settings file in the order they are written, each with its member and
// its default: reading and writing both walk this one table.
struct OptionKey {
    // Each entry sets either text or number. ReadOptions and SaveSettings test text and use number
    // otherwise.
    const char* key;
    std::string Settings::*text;  // a text option, or
    long Settings::*number;       // a number option
    // The default for a missing text key. Number keys always default to 0.
    const char* textDefault;
};
// A new option needs one row here. The row's position sets the line's position in the written
// file.
constexpr OptionKey kOptionKeys[] = {
    {"SourceDirectory", &Settings::SourceDirectory, nullptr, ""},
    {"TargetDirectory", &Settings::TargetDirectory, nullptr, ""},
    {"RecurseSubdirectories", nullptr, &Settings::RecurseSubdirectories, nullptr},
    {"OverwriteFiles", nullptr, &Settings::OverwriteFiles, nullptr},
    {"VerifyFiles", nullptr, &Settings::VerifyFiles, nullptr},
    {"SortPhysically", nullptr, &Settings::SortPhysically, nullptr},
    {"Filter", nullptr, &Settings::Filter, nullptr},
    {"FilterInclude", &Settings::FilterInclude, nullptr, ""},
    {"OptionInclude", &Settings::OptionInclude, nullptr, "OR"},
    {"FilterExclude", &Settings::FilterExclude, nullptr, ""},
    {"OptionExclude", &Settings::OptionExclude, nullptr, "OR"},
    {"ExitMode", nullptr, &Settings::ExitMode, nullptr},
    {"CopyMode", nullptr, &Settings::CopyMode, nullptr},
    {"CopyChangedOnly", nullptr, &Settings::CopyChangedOnly, nullptr},
};

void ReadOptions(const KeyFileReader& file, Settings& s) {
    for (const OptionKey& option : kOptionKeys) {
        if (option.text != nullptr) {
            s.*option.text = file.String(option.key, option.textDefault);
        } else {
            s.*option.number = file.Integer(option.key, 0);
        }
    }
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

// The random part always has four digits, so the seconds begin at the fifth character.
std::string NewSortAddress() {
    // random_device serves directly as the engine, so each call draws fresh entropy.
    std::random_device seed;
    std::uniform_int_distribution<int> number(1234, 9876);
    const platform::CalendarFields now = platform::LocalNow();
    const std::int64_t seconds = date::DaysFromCivil(now.year, now.month, now.day) * 86'400 +
                                 now.hour * 3'600 + now.minute * 60 + now.second;
    return std::to_string(number(seed)) + std::to_string(seconds);
}

int ReadConfigurationFile(const std::string& path, Settings* settings) {
    KeyFileReader file;
    int error = 0;
    // The error is kept but reading goes on. A failed open leaves the reader empty, so every
    // option gets its default.
    file.Open(path, &error);  // a file that cannot be read gives the defaults
    *settings = Settings{};
    ReadOptions(file, *settings);
    return error;
}

Settings ReadConfiguration(const std::string& path) {
    Settings settings;
    (void)ReadConfigurationFile(path, &settings);
    return settings;
}

namespace {

// The window's place in the system settings file, by key.
template <typename AnySettings>
std::array<std::pair<const char*, decltype(&std::declval<AnySettings&>().WindowLeft)>, 5> WindowKeys(
    AnySettings& s) {
    // A template, so the same list yields pointers to const long for SaveSettings and to long for
    // LoadSettings.
    return {{{"WindowLeft", &s.WindowLeft},
             {"WindowTop", &s.WindowTop},
             {"WindowWidth", &s.WindowWidth},
             {"WindowHeight", &s.WindowHeight},
             {"WindowMaximized", &s.WindowMaximized}}};
}

}  // namespace

int SaveSettings(const Settings& s, const ProgramFolders& folders, const KeyedTable& table,
                 std::vector<std::string>* refused) {
    KeyFileWriter main;
    for (const OptionKey& option : kOptionKeys) {
        if (option.text != nullptr) {
            main.String(option.key, s.*option.text);
        } else {
            main.Integer(option.key, s.*option.number);
        }
    }
    // The main file is committed first. Its failure does not stop the system file from being
    // written.
    const int mainError = main.Commit(MainSettingsFile(folders, table));

    KeyFileWriter system;
    system.String("SortAddress", s.SortAddress);
    system.String("ConfigFileName", TrimBlanks(s.ConfigFileName));
    for (const auto& [key, value] : WindowKeys(s)) system.Integer(key, *value);
    const int systemError = system.Commit(SystemSettingsFile(folders, table));
    if (refused != nullptr) {
        refused->insert(refused->end(), main.Refused().begin(), main.Refused().end());
        refused->insert(refused->end(), system.Refused().begin(), system.Refused().end());
    }
    // When both files fail, the main file's errno is the one returned.
    return mainError != 0 ? mainError : systemError;
}

Settings LoadSettings(const ProgramFolders& folders, const KeyedTable& table) {
    Settings settings = ReadConfiguration(MainSettingsFile(folders, table));
    KeyFileReader system;
    // Falls back to the main file for the system keys. If that open also fails, every lookup below
    // gives its default.
    if (!system.Open(SystemSettingsFile(folders, table)))
        system.Open(MainSettingsFile(folders, table));
    settings.SortAddress = system.String("SortAddress", "");
    // A new identifier is made here, but it is only stored once SaveSettings writes the system
    // file.
    if (settings.SortAddress.empty())
        settings.SortAddress = NewSortAddress();
    settings.ConfigFileName =
        TrimBlanks(system.String("ConfigFileName", DefaultConfigFileName(folders, table)));
    // A missing window key reads as 0; a width of 0 means no window place is kept.
    for (const auto& [key, value] : WindowKeys(settings)) *value = system.Integer(key, 0);
    return settings;
}

}  // namespace vantrel::app
