// Saves pictures of the real window as a user sees it: idle, during a job, the filter window,
// and a phone's folders. Run it on a display (tools/screenshot starts one under Xvfb); it copies
// real files in a temporary folder and answers the job's questions itself. The phone is the
// folder-backed test device.
//
//   window_screenshots OUTPUT_FOLDER

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/keyed_table.h"
#include "app/program_folders.h"
#include "ui/device_browser.h"
#include "ui/filter_window.h"
#include "ui/job_control.h"
#include "ui/main_window.h"
#include "ui/window_commands.h"
#include "ui/window_settings.h"

using namespace vantrel;
using namespace vantrel::ui;

namespace {

// Yes to the job's confirmation, No to opening its log.
class ConfirmingBoxes : public MessageBoxes {
  public:
    int Show(const std::string&, const std::string&, int flags) override {
        return flags == 0x24 ? kAnswerYes : kAnswerNo;
    }
};
class NoDesktop : public DesktopActions {
  public:
    void OpenFile(const std::string&) override {}
    void OpenAddress(const std::string&) override {}
    void StartDetached(const std::vector<std::string>&) override {}
};

// Lets the window work until `done` holds, or `limit` milliseconds have gone.
template <typename Done>
void SettleUntil(Done done, int limit = 10'000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limit) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void Settle(int milliseconds) {
    SettleUntil([] { return false; }, milliseconds);
}

bool Save(QWidget& widget, const std::string& path) {
    const bool saved = widget.grab().save(QString::fromStdString(path));
    std::printf("%s %s\n", saved ? "saved" : "could not save", path.c_str());
    return saved;
}

void WriteFile(const std::string& path, std::size_t bytes, char fill) {
    std::ofstream out(path, std::ios::binary);
    const std::string block(1 << 20, fill);
    for (std::size_t done = 0; done < bytes; done += block.size())
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - done)));
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    const std::string out = std::string(argv[1]) + "/";
    QTemporaryDir scratch;
    const std::string root = scratch.path().toStdString();
    for (const char* folder : {"/Pictures/2024/Holiday", "/Backup", "/logs", "/temp"})
        std::filesystem::create_directories(root + folder);
    const std::string phone = root + "/devices/Pixel 7/Internal shared storage";
    for (const char* folder : {"/DCIM/Camera", "/DCIM/Screenshots", "/Download", "/Music", "/Pictures/WhatsApp"})
        std::filesystem::create_directories(phone + folder);
    WriteFile(phone + "/DCIM/Camera/IMG_20241224_101500.jpg", 1 << 20, 'c');
    for (int i = 1; i <= 40; ++i)
        WriteFile(root + "/Pictures/2024/Holiday/IMG_" + std::to_string(1000 + i) + ".jpg", 1 << 20, 'p');
    WriteFile(root + "/Pictures/2024/Holiday/Film_0001.mp4", std::size_t(768) << 20, 'f');

    const app::KeyedTable table = app::LoadProgramTable();
    app::ProgramFolders folders;
    folders.LogFolder = root + "/logs/";
    folders.TempFolder = root + "/temp/";
    folders.RuntimeFolder = root + "/";
    folders.SettingsFolder = root + "/";
    MainWindow window(table);
    ConfirmingBoxes boxes;
    NoDesktop desktop;
    JobControl jobs(window, boxes, desktop, folders, "");
    setenv("VANTREL_TEST_DEVICES", (root + "/devices").c_str(), 1);
    DeviceBrowser devices(window, VANTREL_TEST_DEVICE_COMPONENT);
    WindowCommands commands(window, jobs, boxes, desktop, folders, &devices);
    window.SetFolderTreeText(SourceTree, root + "/Pictures/2024");
    window.SetFolderTreeText(TargetTree, root + "/Backup");
    window.As<QCheckBox>(RecurseCheckBox)->setChecked(true);
    window.As<QCheckBox>(VerifyCheckBox)->setChecked(true);
    window.As<QCheckBox>(FilterCheckBox)->setChecked(true);
    window.SelectCopyMode(1);
    jobs.filters.FilterInclude = "*.jpg\t*.mp4";
    jobs.filters.FilterExclude = "~*\t*.tmp";
    PlaceWindow(app::Settings{}, window);  // as at a start without kept settings: fitted to the screen
    window.show();
    Settle(1500);  // the trees read their folders in the background
    bool ok = Save(window, out + "window-idle.png");

    // The phone chosen as the source, its storage and DCIM opened, the camera folder chosen.
    commands.Gadget(SourceRefreshButton);
    auto* kind = window.As<QComboBox>(SourceKindCombo);
    SettleUntil([&] { return !devices.Reading() && kind->count() > 1; });
    kind->setCurrentIndex(1);
    commands.Gadget(SourceKindCombo);
    auto* tree = window.As<QTreeWidget>(DeviceTree);
    SettleUntil([&] { return !devices.Reading() && tree->topLevelItemCount() > 0; });
    for (QTreeWidgetItem* item = tree->topLevelItemCount() > 0 ? tree->topLevelItem(0) : nullptr; item != nullptr;) {
        devices.Expand(item);
        SettleUntil([&] { return !devices.Reading(); });
        item->setExpanded(true);
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < item->childCount(); ++i) {
            const QString name = item->child(i)->text(0);
            if (name == "DCIM" || name == "Camera")
                next = item->child(i);
        }
        if (next == nullptr)
            tree->setCurrentItem(item);
        item = next;
    }
    Settle(300);
    ok = Save(window, out + "window-phone.png") && ok;
    kind->setCurrentIndex(0);  // this computer's folders again, for the job
    commands.Gadget(SourceKindCombo);

    jobs.StartJob(0);
    // Until the job is well under way: its big file is being copied.
    SettleUntil([&] { return window.As<QProgressBar>(ProgressBar)->value() >= 20; }, 20'000);
    Settle(200);
    ok = Save(window, out + "window-running.png") && ok;
    jobs.CancelJob();
    while (jobs.Running()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    FilterWindow filters(&window, table, jobs.filters);
    filters.show();
    Settle(500);
    ok = Save(filters, out + "filter-window.png") && ok;
    return ok ? 0 : 1;
}
