#pragma once
// What the window's menu items and buttons do, in one place: each command and control of the
// window and the step it runs.

#include <QMenu>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/keyed_table.h"
#include "app/program_folders.h"
#include "app/settings.h"
#include "ui/device_browser.h"
#include "ui/job_control.h"
#include "ui/main_window.h"
#include "ui/message_boxes.h"

namespace vantrel::ui {

class WindowCommands {
  public:
    WindowCommands(MainWindow& window, JobControl& jobs, MessageBoxes& boxes, DesktopActions& desktop,
                   const app::ProgramFolders& folders, DeviceBrowser* devices = nullptr);

    // Loads the saved settings into the window; saves the window's state.
    // The window's size and place as the settings kept them (at the start only).
    void PlaceWindow();
    void LoadSettings();
    void SaveSettings();

    void Menu(int event);
    void Gadget(int id);
    // Files dropped on the window: exactly one configuration file is loaded.
    void Dropped(const std::vector<std::string>& paths);
    // Files dropped on a folder tree: the first one's folder (a name with an extension counts
    // as a file) becomes the tree's folder.
    void DroppedOnTree(int tree, const std::vector<std::string>& paths);
    // Copies a configuration file over the main settings file and loads it.
    void LoadConfiguration(const std::string& path);
    // The folder popup of a tree: "show in file browser" and up to 20 of the folder's file
    // names (a device folder's come when the device answers, "Reading..." until then).
    // Returns the menu, or nullptr when no folder is selected; Popup shows it.
    std::unique_ptr<QMenu> FolderPopup(int tree);
    void Popup(int tree, const QPoint& at);

    // Asks for a file name: (save?, title, default name, pattern) -> chosen name or "".
    // The file dialogs by default; tests answer.
    std::function<std::string(bool, const std::string&, const std::string&, const std::string&)> askFileName;
    // Opens the filter window; tests replace it.
    std::function<void()> editFilters;
    // Asks for a folder (title, start) -> chosen folder or "". The folder dialog by default.
    std::function<std::string(const std::string&, const std::string&)> askFolder;
    // Asks for a line of text (title, label) -> the text or "". An input dialog by default.
    std::function<std::string(const std::string&, const std::string&)> askText;

    const app::Settings& settings() const { return settings_; }

    // The version service and the update archive (the product's constants; tests name their own).
    std::string versionService;
    std::string updateAddress;
    // An update was fetched and the user wants it: the program ends and starts it.
    bool updateReady = false;

  private:
    // The source is this computer's folders again (after a device was chosen).
    void ShowFolderSource();
    // Asks for a folder (the dialog titled by `titleKey`) and selects it in `tree`.
    void BrowseFor(GadgetId tree, const char* titleKey);
    // Where the save and open dialogs start.
    std::string DialogStart() const;
    void SaveConfiguration();
    void OpenConfiguration();
    bool IsConfigurationFile(const std::string& path) const;
    // The popup's file names, sorted; ". . ." when there may be more, a line when there are none.
    void AddFileNames(QMenu& menu, std::vector<std::string> names) const;
    void About();
    void Signature();
    void VersionCheck();
    bool FetchUpdate();

    MainWindow& window_;
    JobControl& jobs_;
    MessageBoxes& boxes_;
    DesktopActions& desktop_;
    const app::ProgramFolders& folders_;
    const app::KeyedTable& table_;
    app::Settings settings_;  // the system values between loads and saves
    DeviceBrowser* devices_;
    // What "show in file browser" shows: 0 nothing, 1 source, 2 target, 3 device folder.
    int browseMode_ = 0;
    std::string browsePath_;
    std::uint64_t popups_ = 0;  // folder popups built so far: a device's late answer is for the last
};

}  // namespace vantrel::ui
