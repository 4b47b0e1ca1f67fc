#include "ui/window_app.h"

#include <QApplication>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/key_file.h"
#include "device/component_files.h"
#include "platform/library_check.h"
#include "platform/user_folders.h"
#include "ui/device_browser.h"
#include "ui/job_control.h"
#include "ui/main_window.h"
#include "ui/message_boxes.h"
#include "ui/single_instance.h"
#include "ui/window_commands.h"

namespace vantrel::ui {

namespace {

constexpr char kDeviceRuntime[] = "libmtp.so.9";
constexpr char kComponentUnavailable[] = "Can't open MTP library";
int g_quitPipe[2] = {-1, -1};

extern "C" void RequestQuit(int) {
    const char byte = 'q';
    (void)!write(g_quitPipe[1], &byte, 1);  // the only thing a signal handler may safely do here
}

// SIGTERM (a session ending), SIGINT and SIGHUP end the program as its Quit does: settings saved.
void QuitOnTermination(QApplication& application) {
    if (pipe2(g_quitPipe, O_CLOEXEC) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_quitPipe[0], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, [] {
        for (QWidget* window : QApplication::topLevelWidgets()) window->close();
        QApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = RequestQuit;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

// Where the program is installed, for an installer or another program to find it.
void WriteInstallFolder(const app::KeyedTable& table, const app::ProgramFolders& folders) {
    const std::string config = platform::ConfigHome();
    if (config.empty())
        return;
    app::KeyFileWriter file;
    file.String("InstallDir", folders.ProgramFolder);
    (void)file.Commit(config + table.Find("Registry_Subkey"));
}

}  // namespace

int RunWindow(int argc, char** argv, const app::KeyedTable& table, const app::ProgramFolders& folders,
              const std::string& settingsFile) {
    QApplication application(argc, argv);
    QuitOnTermination(application);
    // The device component needs libmtp: without it the program does not start (it would fail
    // at the first device job instead).
    if (!platform::LibraryAvailable(kDeviceRuntime)) {
        RefuseStart("Error", std::string(kDeviceRuntime) + " (libmtp) is not installed.");
        return 1;
    }
    SingleInstance instance(table, folders);
    int exitCode = 0;
    if (!instance.First(settingsFile, &exitCode))
        return exitCode;
    // The device component: this process's copies, the window's loaded now. Without it no
    // device could be offered or copied from: the program says so and does not start.
    device::ComponentCopies components;
    std::string componentError;
    MainWindow window(table);
    std::optional<DeviceBrowser> devices;
    if (components.Create(device::EmbeddedComponentImage(), &componentError))
        devices.emplace(window, components.File(1), &componentError);
    if (!devices || !devices->loaded()) {
        RefuseStart("Error", std::string(kComponentUnavailable) + "\r\n" + componentError);
        return 1;
    }
    QtMessageBoxes boxes(&window);
    QtDesktopActions desktop;
    JobControl jobs(window, boxes, desktop, folders, components.File(2));
    WindowCommands commands(window, jobs, boxes, desktop, folders, &*devices);
    commands.LoadSettings();
    commands.PlaceWindow();
    if (!settingsFile.empty())
        commands.LoadConfiguration(settingsFile);
    // While a job runs, closing asks whether to cancel it first.
    window.mayClose = [&] { return jobs.MayCloseWindow(); };
    window.onGadgetEvent = [&](int id) { commands.Gadget(id); };
    window.onMenuEvent = [&](int event) { commands.Menu(event); };
    window.onFilesDropped = [&](const std::vector<std::string>& paths) { commands.Dropped(paths); };
    window.onFilesDroppedOnTree = [&](int tree, const std::vector<std::string>& paths) {
        commands.DroppedOnTree(tree, paths);
    };
    // A later start hands its configuration over (or only asks to be seen).
    instance.Listen([&](const std::string& text) {
        const std::string file = HandedOverFile(text);
        struct stat st {};
        if (!file.empty() && stat(file.c_str(), &st) == 0 && st.st_size > 0)
            commands.LoadConfiguration(file);
        window.raise();
        window.activateWindow();
    });
    window.onTreePopup = [&](int tree, const QPoint& at) { commands.Popup(tree, at); };
    window.show();
    // The first thing the loop does: fill the source list with the connected devices.
    QTimer::singleShot(0, &window, [&] { commands.Gadget(SourceRefreshButton); });
    const int code = application.exec();
    commands.SaveSettings();
    WriteInstallFolder(table, folders);
    // A fetched update, wanted by the user, starts now; a leftover of an earlier one goes.
    const std::string update = folders.TempFolder + "Update.exe";
    if (commands.updateReady) {
        QProcess::startDetached(QString::fromStdString(update), {});
    } else if (!folders.TempFolder.empty()) {
        std::remove(update.c_str());
    }
    return code;
}

}  // namespace vantrel::ui
