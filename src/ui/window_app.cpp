#include "ui/window_app.h"

#include <QApplication>

#include <cstdlib>

#include "app/settings.h"
#include "ui/job_control.h"
#include "ui/main_window.h"
#include "ui/message_boxes.h"
#include "ui/window_settings.h"

namespace vantrel::ui {

bool DisplayAvailable() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0')
            return true;
    }
    return false;
}

int RunWindow(int argc, char** argv, const app::KeyedTable& table, const app::ProgramFolders& folders) {
    QApplication application(argc, argv);
    MainWindow window(table);
    QtMessageBoxes boxes(&window);
    QtDesktopActions desktop;
    JobControl jobs(window, boxes, desktop, folders, "");

    app::Settings settings = app::LoadSettings(folders, table);
    ApplySettingsToWindow(settings, window, jobs.filters);
    const auto save = [&] {
        app::SaveSettings(SettingsOfWindow(window, jobs.filters, settings), folders, table);
    };
    jobs.saveSettings = save;

    // While a job runs, the window does not close: the job is cancelled with its own button.
    window.mayClose = [&] { return !jobs.Running(); };
    window.onGadgetEvent = [&](int id) {
        switch (id) {
            case TestButton:
                jobs.StartJob(1);
                break;
            case StartButton:
                jobs.StartJob(0);
                break;
            case CancelButton:
                jobs.CancelJob();
                break;
            case CloseButton:
                window.close();
                break;
            case LogsButton:
                desktop.OpenFile(folders.LogFolder);
                break;
            case SourceDesktopButton:
                window.SetFolderTreeText(SourceTree, folders.DesktopFolder);
                break;
            case TargetDesktopButton:
                window.SetFolderTreeText(TargetTree, folders.DesktopFolder);
                break;
            default:
                break;
        }
    };
    window.onMenuEvent = [&](int event) {
        if (event == QuitMenu)
            window.close();
    };
    window.show();
    const int code = application.exec();
    save();
    return code;
}

}  // namespace vantrel::ui
