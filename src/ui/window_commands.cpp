#include "ui/window_commands.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QPointer>
#include <QTreeWidget>

#include <filesystem>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "app/http_download.h"
#include "app/key_file.h"
#include "app/settings_argument.h"
#include "app/update_archive.h"
#include "app/version_check.h"
#include "engine/copy_log.h"
#include "engine/name_order.h"
#include "platform/atomic_file.h"
#include "platform/user_folders.h"
#include "ui/filter_window.h"
#include "ui/help_window.h"
#include "ui/window_settings.h"

namespace vantrel::ui {

WindowCommands::WindowCommands(MainWindow& window, JobControl& jobs, MessageBoxes& boxes,
                               DesktopActions& desktop, const app::ProgramFolders& folders,
                               DeviceBrowser* devices)
    : window_(window),
      jobs_(jobs),
      boxes_(boxes),
      desktop_(desktop),
      folders_(folders),
      table_(window.texts()),
      devices_(devices) {
    askFileName = [this](bool save, const std::string& title, const std::string& name,
                         const std::string& pattern) {
        const QString chosen =
            save
                ? QFileDialog::getSaveFileName(&window_, QString::fromStdString(title),
                                               QString::fromStdString(name), QString::fromStdString(pattern))
                : QFileDialog::getOpenFileName(&window_, QString::fromStdString(title),
                                               QString::fromStdString(name), QString::fromStdString(pattern));
        return chosen.toStdString();
    };
    editFilters = [this] { EditFilters(&window_, table_, jobs_.filters); };
    askFolder = [this](const std::string& title, const std::string& start) {
        return QFileDialog::getExistingDirectory(&window_, QString::fromStdString(title),
                                                 QString::fromStdString(start))
            .toStdString();
    };
    askText = [this](const std::string& title, const std::string& label) {
        return QInputDialog::getText(&window_, QString::fromStdString(title), QString::fromStdString(label))
            .trimmed()
            .toStdString();
    };
    versionService = table_.Find("Version_Check");
    updateAddress = table_.Find("Online_Update");
    jobs_.saveSettings = [this] { SaveSettings(); };
}

void WindowCommands::LoadSettings() {
    settings_ = app::LoadSettings(folders_, table_);
    ApplySettingsToWindow(settings_, window_, jobs_.filters);
}

void WindowCommands::PlaceWindow() {
    ui::PlaceWindow(settings_, window_);
}

void WindowCommands::SaveSettings() {
    settings_ = SettingsOfWindow(window_, jobs_.filters, settings_);
    std::vector<std::string> refused;
    app::SaveSettings(settings_, folders_, table_, &refused);  // a file that cannot be written is skipped
    if (!refused.empty()) {
        std::string keys;
        for (const std::string& key : refused) keys += "\r\n" + key;
        boxes_.Show(window_.windowTitle().toStdString(), table_.Find("TXT00192") + keys, 0x30);
    }
}

void WindowCommands::Menu(int event) {
    switch (event) {
        case SaveConfigurationMenu:
            SaveConfiguration();
            break;
        case OpenConfigurationMenu:
            OpenConfiguration();
            break;
        case QuitMenu:
            window_.close();  // refused while a job runs
            break;
        case CutMenu:
        case CopyMenu:
        case PasteMenu:
            // To the gadget that has the focus, where it takes them (text fields do).
            if (QWidget* focus = QApplication::focusWidget()) {
                QMetaObject::invokeMethod(focus, event == CutMenu    ? "cut"
                                                 : event == CopyMenu ? "copy"
                                                                     : "paste");
            }
            break;
        case HelpMenu:
            ShowHelp(&window_);
            break;
        case WebMenu:
            desktop_.OpenAddress(table_.Find("Online_Adresse"));
            break;
        case MoreToolsMenu:
            desktop_.OpenAddress(table_.Find("Online_MoreTools"));
            break;
        case ShowInFileBrowserMenu:
            // A folder here in the desktop's file browser; a device folder at its GVfs place.
            if (browseMode_ == 1 || browseMode_ == 2)
                desktop_.OpenFile(browsePath_);
            else if (browseMode_ == 3 && devices_ != nullptr) {
                // Through GVfs's own opener: a URL class would lower-case the device's name and
                // refuse its escapes, and GVfs compares the name as it stands.
                devices_->AskFileBrowserAddress(browsePath_, [this](const std::string& address) {
                    if (!address.empty())
                        desktop_.StartDetached({"gio", "open", address});
                });
            }
            break;
        case SignatureMenu:
            Signature();
            break;
        case VersionCheckMenu:
            VersionCheck();
            break;
        case AboutMenu:
            About();
            break;
        default:
            break;
    }
}

void WindowCommands::Gadget(int id) {
    switch (id) {
        case TestButton:
            jobs_.StartJob(1);
            break;
        case StartButton:
            jobs_.StartJob(0);
            break;
        case CancelButton:
            jobs_.CancelJob();
            break;
        case CloseButton:
            window_.close();
            break;
        case LogsButton:
            desktop_.OpenFile(folders_.LogFolder);
            break;
        case FilterButton: {
            // Terms typed in turn the filters on; both lists emptied turn them off.
            const FilterTexts before = jobs_.filters;
            editFilters();
            const FilterTexts& after = jobs_.filters;
            if (after.FilterInclude != before.FilterInclude || after.FilterExclude != before.FilterExclude)
                window_.As<QCheckBox>(FilterCheckBox)
                    ->setChecked(!after.FilterInclude.empty() || !after.FilterExclude.empty());
            break;
        }
        case SourceDesktopButton:
            ShowFolderSource();
            window_.SetFolderTreeText(SourceTree, folders_.DesktopFolder);
            window_.GadgetWidget(SourceTree)->setFocus();
            break;
        case TargetDesktopButton:
            window_.SetFolderTreeText(TargetTree, folders_.DesktopFolder);
            window_.GadgetWidget(TargetTree)->setFocus();
            break;
        case SourceRefreshButton:
            if (devices_ != nullptr)
                devices_->Refresh();
            break;
        case SourceKindCombo:
            if (devices_ != nullptr)
                devices_->SourceKindChanged();
            break;
        case TargetRefreshButton:
            // The tree watches its folders; reading the selected one again shows what changed.
            window_.SetFolderTreeText(TargetTree, window_.FolderTreeText(TargetTree));
            break;
        case SourceBrowseButton:
            BrowseFor(SourceTree, "TXT00106s");
            break;
        case TargetBrowseButton:
            BrowseFor(TargetTree, "TXT00130");
            break;
        case ConnectDriveButton: {
            // A network location (smb://, sftp://, ...) mounted by the desktop's gio.
            const std::string location =
                askText(table_.Find("TXT00103"), "smb://server/share, sftp://host/folder, ...");
            if (!location.empty())
                desktop_.StartDetached({"gio", "mount", location});
            break;
        }
        case DisconnectDriveButton: {
            const std::string location =
                askText(table_.Find("TXT00104"), "smb://server/share, sftp://host/folder, ...");
            if (!location.empty())
                desktop_.StartDetached({"gio", "mount", "-u", location});
            break;
        }
        default:
            break;
    }
}

void WindowCommands::ShowFolderSource() {
    window_.As<QComboBox>(SourceKindCombo)->setCurrentIndex(0);
    if (devices_ != nullptr) {
        devices_->SourceKindChanged();  // its tree goes, and the path field is the folder's again
        return;
    }
    window_.GadgetWidget(DeviceTree)->hide();
    window_.GadgetWidget(SourceTree)->show();
}

void WindowCommands::BrowseFor(GadgetId tree, const char* titleKey) {
    // The dialog opens at the tree's folder, or at home when none is chosen.
    const std::string current = window_.FolderTreeText(tree);
    const std::string chosen =
        askFolder(table_.Find(titleKey), current.empty() ? platform::HomeFolder() : current);
    if (chosen.empty() || chosen == current)
        return;
    if (tree == SourceTree)
        ShowFolderSource();
    window_.SetFolderTreeText(tree, chosen);
}

bool WindowCommands::IsConfigurationFile(const std::string& path) const {
    return app::HasConfigurationExtension(path, table_);
}

std::string WindowCommands::DialogStart() const {
    // The last configuration's folder, or home where that folder is gone: never the working
    // folder the program happened to be started in.
    const std::filesystem::path last(settings_.ConfigFileName);
    std::error_code error;
    if (!last.empty() && last.is_absolute() && std::filesystem::is_directory(last.parent_path(), error))
        return last.string();
    return platform::HomeFolder() + (last.has_filename() ? last.filename().string() : std::string());
}

void WindowCommands::SaveConfiguration() {
    const std::string ext = table_.Find("Config_Ext");
    const std::string pattern = table_.Find("Program_Short") + " (*." + ext + ")";
    std::string name = askFileName(true, table_.Find("TXT00144"), DialogStart(), pattern);
    if (name.empty())
        return;
    if (!IsConfigurationFile(name))
        name += "." + ext;
    settings_.ConfigFileName = name;
    SaveSettings();
    // A configuration is the main settings file, copied.
    (void)platform::ReplaceFileWithCopy(app::MainSettingsFile(folders_, table_), name, app::kMaxKeyFileBytes);
}

void WindowCommands::OpenConfiguration() {
    const std::string pattern = table_.Find("Program_Short") + " (*." + table_.Find("Config_Ext") + ")";
    const std::string name = askFileName(false, table_.Find("TXT00140"), DialogStart(), pattern);
    if (!name.empty())
        LoadConfiguration(name);
}

void WindowCommands::LoadConfiguration(const std::string& path) {
    // Copied over the main settings file, then loaded; the system values stay as they are.
    // Only a small regular file: the settings stay as they were when it is none.
    (void)platform::ReplaceFileWithCopy(path, app::MainSettingsFile(folders_, table_), app::kMaxKeyFileBytes);
    LoadSettings();
}

void WindowCommands::Dropped(const std::vector<std::string>& paths) {
    window_.raise();
    window_.activateWindow();
    struct stat st {};
    if (paths.size() == 1 && IsConfigurationFile(paths[0]) && stat(paths[0].c_str(), &st) == 0 &&
        st.st_size > 0)
        LoadConfiguration(paths[0]);
}

void WindowCommands::DroppedOnTree(int tree, const std::vector<std::string>& paths) {
    window_.raise();
    window_.activateWindow();
    if (paths.empty() || (tree != SourceTree && tree != TargetTree))
        return;
    std::string folder = paths[0];
    const std::size_t slash = folder.rfind('/');
    const std::string name = slash == std::string::npos ? folder : folder.substr(slash + 1);
    if (name.find('.') != std::string::npos && slash != std::string::npos)
        folder = folder.substr(0, slash + 1);  // a file: its folder
    window_.SetFolderTreeText(static_cast<GadgetId>(tree), folder);
}

namespace {
constexpr std::size_t kPopupNames = 20;

// Up to `limit` file names of a folder on this computer; false when it cannot be listed.
bool LocalFileNames(const std::string& folder, std::size_t limit, std::vector<std::string>* names) {
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error)
        return false;
    for (; it != std::filesystem::directory_iterator() && names->size() < limit; it.increment(error)) {
        if (it->is_regular_file(error))
            names->push_back(it->path().filename().string());
    }
    return true;
}
}  // namespace

void WindowCommands::AddFileNames(QMenu& menu, std::vector<std::string> names) const {
    engine::SortCaseInsensitive(names);
    for (const std::string& name : names)
        menu.addAction(QString::fromStdString(engine::EscapeForLog(name)))->setEnabled(false);
    if (names.size() == kPopupNames)
        menu.addAction(". . .")->setEnabled(false);
    if (names.empty())
        menu.addAction(QString::fromStdString(table_.Find("TXT00161")))->setEnabled(false);
}

std::unique_ptr<QMenu> WindowCommands::FolderPopup(int tree) {
    browseMode_ = 0;
    const std::uint64_t popup = ++popups_;
    std::string folder;
    if (tree == DeviceTree) {
        const QTreeWidgetItem* item = window_.As<QTreeWidget>(DeviceTree)->currentItem();
        if (item == nullptr || item->text(0).isEmpty() || devices_ == nullptr)
            return nullptr;
        folder = DeviceItemPath(item);
    } else {
        folder = window_.FolderTreeText(static_cast<GadgetId>(tree));
        if (folder.empty())
            return nullptr;
    }
    auto menu = std::make_unique<QMenu>(&window_);
    QAction* show = menu->addAction(QString::fromStdString(table_.Find("TXT00162")));
    QObject::connect(show, &QAction::triggered, &window_, [this] { Menu(ShowInFileBrowserMenu); });
    menu->addSeparator();
    if (tree != DeviceTree) {
        std::vector<std::string> names;
        if (LocalFileNames(folder, kPopupNames, &names))
            browsePath_ = folder;
        browseMode_ = tree == SourceTree ? 1 : 2;
        AddFileNames(*menu, std::move(names));
        return menu;
    }
    // A phone may be busy with a job's transfer: its names come when it answers, in the menu
    // if it is still open; meanwhile the menu says it is reading, and "show in file browser"
    // waits for the folder it will show.
    show->setEnabled(false);
    QAction* reading = menu->addAction(QString::fromStdString(table_.Find("TXT00189")));
    reading->setEnabled(false);
    devices_->AskFileNames(folder, kPopupNames,
                           [this, popup, folder, shown = QPointer<QMenu>(menu.get()), show, reading](
                               bool readable, const std::vector<std::string>& names) {
                               if (popup != popups_)
                                   return;  // a later popup is the one "show in file browser" refers to
                               if (readable)
                                   browsePath_ = folder;
                               browseMode_ = 3;
                               if (shown.isNull())
                                   return;
                               show->setEnabled(true);  // both the menu's own while it lives
                               delete reading;
                               AddFileNames(*shown, names);
                           });
    return menu;
}

void WindowCommands::Popup(int tree, const QPoint& at) {
    if (std::unique_ptr<QMenu> menu = FolderPopup(tree))
        menu->exec(at);
}

void WindowCommands::About() {
    const std::string title = window_.windowTitle().toStdString();
    boxes_.Show(title,
                title + "\r\n\r\n" + table_.Find("Version_Name") + "\r\n\r\n" +
                    table_.Find("Copyright_Text") + "\r\n\r\n",
                0);
}

void WindowCommands::Signature() {
    // The desktop has no common view of a program's signature: what a user can check here is
    // the program file itself, against the checksum its publisher gives.
    const QString program = QCoreApplication::applicationFilePath();
    QFile file(program);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const std::string checksum =
        file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result().toHex().toStdString() : "?";
    boxes_.Show(table_.Find("TXT00172"),
                table_.Find("TXT00173") + " " + table_.Find("TXT00174") + " " + table_.Find("TXT00175") +
                    "\r\n\r\n" + table_.Find("TXT00176") + "\r\n\r\n" + table_.Find("TXT00177") + ": " +
                    program.toStdString() + "\r\n" + table_.Find("Version_Name") + ", " +
                    table_.Find("TXT00178") + " " + table_.Find("Build_Nummer") + "\r\n" +
                    table_.Find("TXT00179") + ": " + checksum,
                0x40);
}

}  // namespace vantrel::ui

namespace vantrel::ui {

namespace {
// The answer is one short line; the update a program of a few megabytes.
constexpr std::uint64_t kMaxAnswerBytes = 64 << 10;
constexpr std::uint64_t kMaxUpdateBytes = 256ULL << 20;
}  // namespace

void WindowCommands::VersionCheck() {
    const app::KeyedTable& t = table_;
    const std::string info = folders_.TempFolder + "tempinfo.txt";
    std::string firstLine;
    if (!folders_.TempFolder.empty() &&
        app::DownloadToFile(app::VersionCheckAddress(t, settings_.SortAddress, versionService), info,
                            {kMaxAnswerBytes, 20, false})
            .empty()) {
        std::ifstream in(info, std::ios::binary);
        std::getline(in, firstLine);
        std::remove(info.c_str());
    }
    const app::VersionAnswer answer = app::ReadVersionAnswer(firstLine, t.Find("Build_Nummer"));
    switch (answer.outcome) {
        case app::VersionOutcome::NoAnswer:
            boxes_.Show(t.Find("TXT00013"), t.Find("TXT00027"), 0x30);
            break;
        case app::VersionOutcome::Same:
            boxes_.Show(t.Find("TXT00013"), t.Find("TXT00025"), 0x40);
            break;
        case app::VersionOutcome::Older:
            boxes_.Show(t.Find("TXT00013"), t.Find("TXT00026"), 0x40);
            break;
        case app::VersionOutcome::Newer: {
            const std::string version = t.Find("Version_Name");
            const std::string mine = version.substr(version.find(' ') + 1);
            const std::string text = t.Find("TXT00020") + "\r\n\r\n" + t.Find("TXT00021") + ": " + mine +
                                     "\r\n" + t.Find("TXT00022") + ": " + answer.offeredVersion + "\r\n\r\n" +
                                     t.Find("TXT00023");
            if (boxes_.Show(t.Find("TXT00013"), text, 0x44) == kAnswerYes && FetchUpdate())
                window_.close();  // the update starts when the program has ended (not while a job runs)
            break;
        }
    }
}

bool WindowCommands::FetchUpdate() {
    // Only over HTTPS, size-capped; a failed download or a damaged archive shows nothing.
    const std::string archive = folders_.TempFolder + "Update.zip";
    if (!folders_.TempFolder.empty() &&
        app::DownloadToFile(updateAddress, archive, {kMaxUpdateBytes, 600, true}).empty()) {
        updateReady =
            app::ExtractFirstEntry(archive, folders_.TempFolder + "Update.exe", kMaxUpdateBytes).empty();
    }
    std::remove(archive.c_str());
    return updateReady;
}

}  // namespace vantrel::ui
