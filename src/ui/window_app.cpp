#include "ui/window_app.h"

#include <QApplication>
#include <QProcess>

#include <sys/stat.h>

#include <cstdio>

#include <cstdlib>

#include "ui/job_control.h"
#include "ui/main_window.h"
#include "ui/message_boxes.h"
#include "ui/single_instance.h"
#include "ui/window_commands.h"

namespace vantrel::ui {

bool DisplayAvailable() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0')
            return true;
    }
    return false;
}

int RunWindow(int argc, char** argv, const app::KeyedTable& table, const app::ProgramFolders& folders,
              const std::string& settingsFile) {
    QApplication application(argc, argv);
    SingleInstance instance(table, folders);
    int exitCode = 0;
    if (!instance.First(settingsFile, &exitCode))
        return exitCode;
    MainWindow window(table);
    QtMessageBoxes boxes(&window);
    QtDesktopActions desktop;
    JobControl jobs(window, boxes, desktop, folders, "");
    WindowCommands commands(window, jobs, boxes, desktop, folders);
    commands.LoadSettings();
    if (!settingsFile.empty())
        commands.LoadConfiguration(settingsFile);
    // While a job runs, the window does not close: the job is cancelled with its own button.
    window.mayClose = [&] { return !jobs.Running(); };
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
    window.show();
    const int code = application.exec();
    commands.SaveSettings();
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
