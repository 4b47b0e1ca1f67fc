/*
 * Turns saved settings into copy options and runs them. RunConfigurationCommand reads the named
 * configuration file, or the main settings file when none is named. When the file cannot be read,
 * it prints the reason on stderr and returns kBadUsage. Otherwise it converts the settings with
 * CopyOptionsFromSettings, sets the test-run flag and hands the options to RunCopyCommand. Filter
 * lists are stored as tab-separated text, and Terms splits them apart.
 */
#include "cli/run_command.h"

#include <unistd.h>

#include <cstdio>

#include "app/key_file.h"
#include "engine/copy_log.h"
#include "platform/system_error.h"

namespace vantrel::cli {

namespace {

std::vector<std::string> Terms(const std::string& text) {
    std::vector<std::string> terms;
    // Empty text gives no terms rather than one empty term.
    if (text.empty())
        return terms;
    std::size_t start = 0;
    // Each tab ends a term, so "a\tb" gives {"a", "b"} and "a\t\tb" gives {"a", "", "b"}; the
    // remainder after the last tab is pushed below.
    for (std::size_t tab; (tab = text.find('\t', start)) != std::string::npos; start = tab + 1)
        terms.push_back(text.substr(start, tab - start));
    terms.push_back(text.substr(start));
    return terms;
}

}  // namespace

CopyOptions CopyOptionsFromSettings(const app::Settings& s) {
    CopyOptions options;
    options.source = s.SourceDirectory;
    options.target = s.TargetDirectory;
    // The settings keep check boxes as integers, and any nonzero value counts as on.
    options.recurse = s.RecurseSubdirectories != 0;
    options.overwrite = s.OverwriteFiles != 0;
    options.changedOnly = s.CopyChangedOnly != 0;
    options.verify = s.VerifyFiles != 0;
    options.sort = s.SortPhysically != 0;
    // Only copy mode 1 copies the folder; every other value copies its contents.
    options.copyFolder = s.CopyMode == 1;
    // With the filter off, include and exclude stay empty, whatever texts are saved.
    if (s.Filter != 0) {
        options.include = Terms(s.FilterInclude);
        options.exclude = Terms(s.FilterExclude);
    }
    // Only the exact text "AND" selects "and"; anything else, including "and" or empty, means
    // "or".
    options.includeMode = s.OptionInclude == "AND" ? "and" : "or";
    options.excludeMode = s.OptionExclude == "AND" ? "and" : "or";
    return options;
}

int RunConfigurationCommand(const std::string& configFile, bool testRun, const app::KeyedTable& table,
                            const app::ProgramFolders& folders) {
    const std::string path = configFile.empty() ? app::MainSettingsFile(folders, table) : configFile;
    app::Settings settings;
    if (const int error = app::ReadConfigurationFile(path, &settings)) {
        // EINVAL and EFBIG get their own wording; other codes use the system's text. The limit is
        // shown in whole MiB by shifting, e.g. 4,194,304 bytes >> 20 = 4.
        const std::string reason = error == EINVAL  ? "it is not a regular file"
                                   : error == EFBIG ? "it is larger than any configuration (" +
                                                          std::to_string(app::kMaxKeyFileBytes >> 20) + " MiB)"
                                                    : platform::SystemErrorText(error);
        // The path goes through the log's escaping before it reaches the terminal.
        std::fprintf(stderr, "vantrel run: the configuration file cannot be read: %s\n%s\n",
                     engine::EscapeForLog(path).c_str(), reason.c_str());
        return kBadUsage;
    }
    CopyOptions options = CopyOptionsFromSettings(settings);
    options.testRun = testRun;
    return RunCopyCommand(options, table, folders, nullptr);
}

}  // namespace vantrel::cli
