// Vantrel's command line: "vantrel copy SOURCE TARGET [options]", "vantrel run [CONFIG]",
// "vantrel devices".

#include <CLI/CLI.hpp>

#include <cstdio>

#include "app/crash_report_text.h"
#include "app/keyed_table.h"
#include "app/program_folders.h"
#include "app/settings_argument.h"
#include "cli/copy_command.h"
#include "cli/devices_command.h"
#include "cli/run_command.h"
#include "cli/window_library.h"
#include "device/component_files.h"
#include "platform/crash_handler.h"

namespace {

// The window, from its own library; without a display it says so (and how the command line is
// used, `help`) and ends with 1.
int RunWindow(int argc, char** argv, const vantrel::app::KeyedTable& table,
              const vantrel::app::ProgramFolders& folders, const std::string& settingsFile,
              const std::string& help) {
    vantrel::cli::WindowLibrary window;
    std::string error;
    // The window code lives in a separately loaded library; if it cannot be loaded, its reason is
    // printed and the exit code is 1.
    if (!window.Load(&error)) {
        std::fprintf(stderr, "Error: the window cannot be opened: %s\n", error.c_str());
        return 1;
    }
    // The TXT00002 text is followed by `help`, which is empty when a settings file was named, so
    // only the message shows then.
    if (!window.DisplayAvailable()) {
        std::fprintf(stderr, "%s\n%s", table.Find("TXT00002").c_str(), help.c_str());
        return 1;
    }
    return window.RunWindow(argc, argv, table, folders, settingsFile);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vantrel;
    // The table comes first, because the crash report, the description and the version text all
    // take their wording from it.
    const app::KeyedTable table = app::LoadProgramTable();
    // A fresh process started by a crashed one: it shows the report (on stderr, and in a box
    // where a window can be shown) and ends with 1.
    if (argc > 1 && std::string(argv[1]) == platform::kCrashReportOption) {
        const std::string report = app::CrashReportOfArguments(argc, argv, table);
        std::fputs(report.c_str(), stderr);
        cli::WindowLibrary window;
        std::string ignored;
        // The report is already on stderr. The box appears only when the library loads and a
        // display exists, and the exit code is 1 either way.
        if (window.Load(&ignored) && window.DisplayAvailable())
            window.ShowCrashReport(argc, argv, table, report);
        return 1;
    }
    // Installed only after the crash-report branch has returned, so a report process runs without
    // the handler.
    platform::InstallCrashHandler();

    CLI::App cli{table.Find("Version_Name") + " - copies folders with all their dates", "vantrel"};
    cli.set_version_flag("--version", table.Find("Version_Name"));
    // At most one of copy, devices and run may be named; none at all leads to the window at the
    // end.
    cli.require_subcommand(0, 1);

    cli::CopyOptions copy;
    CLI::App* copyCommand =
        cli.add_subcommand("copy", "Copy the files of SOURCE into TARGET with their dates");
    copyCommand->add_option("SOURCE", copy.source, "source folder")->required();
    copyCommand->add_option("TARGET", copy.target, "target folder (must exist)")->required();
    copyCommand->add_flag("-r,--recurse", copy.recurse, "copy subfolders too");
    copyCommand->add_flag("--overwrite", copy.overwrite, "replace files that exist in the target");
    copyCommand->add_flag("--changed-only", copy.changedOnly,
                          "only new and changed files: a target file of the same size and modification "
                          "time is left as it is, other existing files are replaced");
    copyCommand->add_flag("--verify", copy.verify, "read every copy back and compare its CRC-32");
    copyCommand->add_flag("-n,--test", copy.testRun, "test run: report what would be copied, change nothing");
    copyCommand->add_flag("--copy-folder", copy.copyFolder,
                          "copy the source folder itself into the target (default: its contents)");
    copyCommand->add_flag("--sort", copy.sort, "copy the files of each folder sorted by name");
    // An explicit value must lie from 1 to 64; when the option is left out, threads stays 0 and
    // the job chooses.
    copyCommand
        ->add_option("--threads", copy.threads,
                     "threads of the job (1: one file after the other; default: one per processor, at "
                     "least 4 to copy and 2 to compare, at most 8)")
        ->check(CLI::Range(1, 64));
    // One term per option, repeatable anywhere on the line: a vector option would otherwise
    // swallow the folders that follow it.
    copyCommand
        ->add_option("--include", copy.include,
                     "copy only names containing TERM (? and * wildcards); repeatable")
        ->type_name("TERM")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    copyCommand->add_option("--exclude", copy.exclude, "leave out names containing TERM; repeatable")
        ->type_name("TERM")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // Only the lowercase words "and" and "or" pass here; RunCopyCommand turns "and" into AND and
    // anything else into OR.
    copyCommand->add_option("--include-mode", copy.includeMode, "include terms: any (or) or all (and)")
        ->check(CLI::IsMember({"and", "or"}));
    copyCommand->add_option("--exclude-mode", copy.excludeMode, "exclude terms: any (or) or all (and)")
        ->check(CLI::IsMember({"and", "or"}));
    copyCommand
        ->add_option(
            "--device", copy.device,
            "copy from this portable device; SOURCE is a folder on it, e.g. \"/Internal storage/DCIM/\"")
        ->type_name("NAME");

    CLI::App* devicesCommand =
        cli.add_subcommand("devices", "List the connected portable devices and their storages");

    std::string configFile;
    bool configTestRun = false;
    CLI::App* runCommand = cli.add_subcommand(
        "run", "Run the job a configuration file describes (default: the settings the window saved)");
    runCommand->add_option("CONFIG", configFile, "configuration file");
    runCommand->add_flag("-n,--test", configTestRun, "test run: report what would be copied, change nothing");

    // Test equipment: a device component file to use instead of the one the program carries.
    std::string componentPath;
    // A single variable backs the option in both commands, and the empty group keeps it out of the
    // help text.
    for (CLI::App* command : {copyCommand, devicesCommand}) {
        command->add_option("--component", componentPath)->group("");
    }

    // "vantrel FILE.vantrel": the window, with that configuration.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // A first argument that is a command word or starts with "-" goes to the parser. Any other
    // argument is handed to SettingsFileArgument; when that returns an empty name, parsing follows
    // as usual. For example, "vantrel photos.vantrel" opens the window whenever a name comes back,
    // and CLI11 never sees the line.
    const bool command = argc > 1 && (std::string(argv[1]) == "copy" || std::string(argv[1]) == "run" ||
                                      std::string(argv[1]) == "devices" || argv[1][0] == '-');
    const std::string settingsFile = command ? "" : app::SettingsFileArgument(arguments, table);
    // The folders are determined and made here just as for the commands below, since the window
    // gets them too.
    if (!settingsFile.empty()) {
        app::ProgramFolders folders = app::DetermineProgramFolders(table);
        app::CreateProgramFolders(folders);
        return RunWindow(argc, argv, table, folders, settingsFile, "");
    }

    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // cli.exit prints the help, the version or the error and returns a code. A 0, as for
        // --help or --version, stays 0, and every other parse failure becomes kBadUsage (2).
        const int code = cli.exit(error);
        return code == 0 ? 0 : cli::kBadUsage;
    }

    app::ProgramFolders folders = app::DetermineProgramFolders(table);
    app::CreateProgramFolders(folders);
    // The component copies are made only for devices, or for copy with --device. If they cannot be
    // made, the program ends with 1 before any command runs.
    const bool usesDevices = devicesCommand->parsed() || (copyCommand->parsed() && !copy.device.empty());
    device::ComponentCopies components;
    if (usesDevices) {
        std::string error;
        if (!cli::PrepareDeviceComponent(componentPath, &components, &error)) {
            std::fprintf(stderr, "Can't open MTP library\n%s\n", error.c_str());
            return 1;
        }
    }
    // run is dispatched first and never receives the component copies.
    if (runCommand->parsed()) {
        return cli::RunConfigurationCommand(configFile, configTestRun, table, folders);
    }
    if (devicesCommand->parsed()) {
        // devices uses copy 1, the same copy a device copy job uses to look for its device, while
        // that job's worker loads copy 2.
        return cli::RunDevicesCommand(components.File(1));
    }
    if (copyCommand->parsed()) {
        // A folder copy gets nullptr, and RunCopyCommand then hands its worker an empty component
        // file name.
        return cli::RunCopyCommand(copy, table, folders, usesDevices ? &components : nullptr);
    }
    // No command: the window.
    return RunWindow(argc, argv, table, folders, "", cli.help());
}
