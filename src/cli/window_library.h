#pragma once
// The window's library (vantrel-window.so), loaded when a window is wanted: beside the program
// in the build folder, in LIBDIR/vantrel once installed.

#include <string>

#include "app/keyed_table.h"
#include "app/program_folders.h"

namespace vantrel::cli {

class WindowLibrary {
  public:
    // Loads the library; false with the reason when it cannot be found or loaded.
    bool Load(std::string* error);

    bool DisplayAvailable() const { return displayAvailable_(); }
    int RunWindow(int argc, char** argv, const app::KeyedTable& table, const app::ProgramFolders& folders,
                  const std::string& settingsFile) const {
        return runWindow_(argc, argv, table, folders, settingsFile);
    }
    void ShowCrashReport(int argc, char** argv, const app::KeyedTable& table,
                         const std::string& report) const {
        showCrashReport_(argc, argv, table, report);
    }

  private:
    // The library stays loaded until the process ends: Qt does not unload cleanly.
    bool (*displayAvailable_)() = nullptr;
    int (*runWindow_)(int, char**, const app::KeyedTable&, const app::ProgramFolders&,
                      const std::string&) = nullptr;
    void (*showCrashReport_)(int, char**, const app::KeyedTable&, const std::string&) = nullptr;
};

}  // namespace vantrel::cli
