// The real window under Qt's offscreen platform: built from its table, captions that fit, and
// whole jobs started, answered, cancelled and finished by clicking its buttons.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <cmath>
#include <cstdio>
#include <deque>
#include <set>

#include "app/crash_report_text.h"
#include "app/settings.h"
#include "device/component_files.h"
#include "device/file_browser_address.h"
#include "engine/copy_worker.h"
#include "file_helpers.h"
#include "job_runner.h"
#include "local_http_server.h"
#include "phone/emulated_phones.h"
#include "platform/process_lock.h"
#include "platform/user_folders.h"
#include "program_run.h"
#include "ui/crash_report.h"
#include "ui/device_browser.h"
#include "ui/filter_window.h"
#include "ui/help_window.h"
#include "ui/job_control.h"
#include "ui/main_window.h"
#include "ui/window_commands.h"
#include "ui/window_settings.h"

using namespace vantrel;
using namespace vantrel::test;
using namespace vantrel::ui;

namespace {

// Answers every box with the next answer given (Yes when none is left) and keeps what it showed.
class AnsweringBoxes : public MessageBoxes {
  public:
    // One record per Show call, holding the title, text and flags exactly as passed.
    struct Shown {
        std::string title, text;
        int flags;
    };
    // Records the box before running onShow, so the hook already finds it in shown. With no queued
    // answer, flags whose low four bits are 4 (0x24, 0x44, 0x34 in these tests) get Yes; any other
    // flags (0x30, 0x40, 0) get Ok.
    int Show(const std::string& title, const std::string& text, int flags) override {
        shown.push_back({title, text, flags});
        if (onShow)
            onShow();
        if (answers.empty())
            return (flags & 0x0F) == 0x04 ? kAnswerYes : kAnswerOk;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::vector<Shown> shown;
    // Answers are taken from the front, one per box; tests fill the queue before the click that
    // raises the boxes, and a test without answers gets the defaults above.
    std::deque<int> answers;
    std::function<void()> onShow;  // sees the window as it is while a box is open
};

// Records instead of acting: files and addresses go into one list in call order, detached commands
// into another, so tests can check what would have been opened or run without touching the
// desktop.
class RecordingDesktop : public DesktopActions {
  public:
    void OpenFile(const std::string& path) override { opened.push_back(path); }
    void OpenAddress(const std::string& address) override { opened.push_back(address); }
    void StartDetached(const std::vector<std::string>& command) override { started.push_back(command); }
    std::vector<std::string> opened;
    std::vector<std::vector<std::string>> started;
};

// Lets the event loop run until `done` holds or 20 s have passed.
bool WaitFor(const std::function<bool()>& done) {
    // The 20 000 ms limit is measured from this start, not per pass.
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 20'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// The texts of a popup's items, a separator as "-".
std::vector<std::string> ItemsOf(const QMenu& menu) {
    // A disabled item gets a "~" before its text, so a test can tell a greyed entry from an active
    // one, e.g. "~a.txt" for a listed file.
    std::vector<std::string> items;
    for (const QAction* action : menu.actions())
        items.push_back(
            action->isSeparator() ? "-" : (action->isEnabled() ? "" : "~") + action->text().toStdString());
    return items;
}

// Opens the menu `menuKey` of the menu bar and clicks its item `itemKey`, with the mouse.
bool ClickMenuItem(QMainWindow& window, const char* menuKey, const char* itemKey) {
    // Top-level entries are matched by their text under menuKey; one that differs or has no menu
    // is skipped. Returns false when the menu never becomes visible within WaitFor's limit or when
    // no item carries itemKey's text.
    QMenuBar* bar = window.menuBar();
    for (QAction* top : bar->actions()) {
        if (top->text().toStdString() != Texts().Find(menuKey) || top->menu() == nullptr)
            continue;
        // The click lands on the centre of the entry's place in the bar; the popup opens through
        // the event loop, hence the wait before its items are clicked.
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(top).center());
        QMenu* menu = top->menu();
        if (!WaitFor([&] { return menu->isVisible(); }))
            return false;
        for (QAction* item : menu->actions()) {
            if (item->text().toStdString() == Texts().Find(itemKey)) {
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
                return true;
            }
        }
    }
    return false;
}

// A double click (or a click) of the mouse on a tree's item, given to the window as the
// desktop gives it: the toolkit itself makes the second click a double click.
void DoubleClickItem(QTreeWidget* tree, QTreeWidgetItem* item) {
    // The item's centre is mapped from the viewport into the top-level window's coordinates,
    // because the double click is sent to the window's handle and Qt then routes it to the widget
    // under that point.
    QWidget* top = tree->window();
    const QPoint at = tree->viewport()->mapTo(top, tree->visualItemRect(item).center());
    QTest::mouseDClick(top->windowHandle(), Qt::LeftButton, {}, at);
    // Handles the events the double click produced before the caller looks at the tree.
    QCoreApplication::processEvents();
}
void ClickItem(QTreeWidget* tree, QTreeWidgetItem* item) {
    // Sent straight to the viewport, in its own coordinates, unlike the double click above.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
}

// True while an item of the device tree says "Reading...": a folder the browser's reader has not
// answered for yet.
bool ShowsReading(const QTreeWidget* tree) {
    // True when any item at any depth has exactly the TXT00189 text.
    return !tree->findItems(QString::fromStdString(Texts().Find("TXT00189")),
                            Qt::MatchExactly | Qt::MatchRecursive)
                .isEmpty();
}
// Lets the window take the reader's answers.
bool ReadingDone(const QTreeWidget* tree) {
    // False when the placeholder is still there after WaitFor's 20 s.
    return WaitFor([tree] { return !ShowsReading(tree); });
}
// The items of a device folder's popup once the device has answered.
std::vector<std::string> ItemsOnceRead(const QMenu& menu) {
    // In a popup the placeholder is a disabled item, hence the "~". The result of the wait is
    // ignored: after 20 s the items are returned as they are and the caller's comparison reports
    // the difference.
    const std::string reading = "~" + Texts().Find("TXT00189");
    WaitFor([&] {
        const auto items = ItemsOf(menu);
        return std::find(items.begin(), items.end(), reading) == items.end();
    });
    return ItemsOf(menu);
}

// The copies of the device component `file` that a process of the program loads ("MTP1" for
// the window, "MTP2" for the job), made as the program makes them.
void MakeComponentCopies(const char* file, device::ComponentCopies* components) {
    // Fatal assertions in a void helper only end the helper; callers wrap it in
    // ASSERT_NO_FATAL_FAILURE so a failure stops the test.
    std::string why;
    device::ComponentImage image;
    ASSERT_TRUE(device::ReadComponentImage(file, &image, &why)) << why;
    ASSERT_TRUE(components->Create(image, &why)) << why;
}

class Window : public ::testing::Test {
  protected:
    // Builds a source holding a.txt and sub/b.txt and an empty target, and gives every program
    // folder a place under the temporary root. JobControl is made before WindowCommands, which
    // takes it by reference. The window's events go to commands through lambdas that read the
    // member at each call, so a later UseDevices takes effect without reconnecting them.
    void SetUp() override {
        source = root.path() + "/source";
        target = root.path() + "/target";
        std::filesystem::create_directories(source + "/sub");
        std::filesystem::create_directories(target);
        WriteFile(source + "/a.txt", "a");
        WriteFile(source + "/sub/b.txt", "bb");
        // Folder strings end in "/", since tests join names straight onto them, as in LogFolder +
        // a log's name.
        folders.LogFolder = root.path() + "/logs/";
        folders.TempFolder = root.path() + "/temp/";
        folders.RuntimeFolder = root.path() + "/";
        std::filesystem::create_directories(folders.LogFolder);
        std::filesystem::create_directories(folders.TempFolder);
        folders.DesktopFolder = root.path() + "/desktop/";
        folders.ProgramFolder = root.path() + "/program/";
        std::filesystem::create_directories(folders.DesktopFolder);
        folders.SettingsFolder = root.path() + "/settings/";
        folders.DocumentsFolder = root.path() + "/documents/";
        std::filesystem::create_directories(folders.SettingsFolder);
        // The last argument is the worker's component file: empty here, given by UseDevices in
        // device tests.
        jobs = std::make_unique<JobControl>(window, boxes, desktop, folders, "");
        commands = std::make_unique<WindowCommands>(window, *jobs, boxes, desktop, folders);
        window.onGadgetEvent = [this](int id) { commands->Gadget(id); };
        window.onMenuEvent = [this](int event) { commands->Menu(event); };
        window.show();
        QApplication::setActiveWindow(&window);  // keys and shortcuts reach it as on a desktop
    }
    // Sets the chosen folder of both trees directly, without any typing or clicking.
    void PickFolders(const std::string& from, const std::string& to) {
        window.SetFolderTreeText(SourceTree, from);
        window.SetFolderTreeText(TargetTree, to);
    }
    // Pastes `text` over what a path field holds (click, Ctrl+A, Ctrl+V) and presses Return.
    static void PasteInto(QLineEdit* field, const std::string& text) {
        QApplication::clipboard()->setText(QString::fromStdString(text));
        QTest::mouseClick(field, Qt::LeftButton);
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Return);
    }
    // A click of the mouse on a button, as a user gives it (a disabled button takes none).
    void Click(GadgetId id) { QTest::mouseClick(window.As<QPushButton>(id), Qt::LeftButton); }
    // Jobs and commands that reach devices: the browser with the window's copy of the component,
    // the worker with `workerComponent`.
    void UseDevices(DeviceBrowser& browser, const std::string& workerComponent) {
        // Both are rebuilt because WindowCommands keeps the JobControl it was made with; only the
        // new pair knows the browser and the worker's component.
        jobs = std::make_unique<JobControl>(window, boxes, desktop, folders, workerComponent);
        commands = std::make_unique<WindowCommands>(window, *jobs, boxes, desktop, folders, &browser);
    }
    // Chooses the source list's entry `index` (a device) and gives its folder tree.
    QTreeWidget* ChooseSource(int index) {
        // The index is set directly and the command for SourceKindCombo is then called by hand;
        // the wait lets the root folders of the chosen device arrive before the tree is returned.
        window.As<QComboBox>(SourceKindCombo)->setCurrentIndex(index);
        commands->Gadget(SourceKindCombo);
        ReadingDone(window.As<QTreeWidget>(DeviceTree));
        return window.As<QTreeWidget>(DeviceTree);
    }
    // Start on and Cancel off: the sign that no job runs, used as the end condition in WaitFor.
    bool Idle() const {
        return window.GadgetWidget(StartButton)->isEnabled() &&
               !window.GadgetWidget(CancelButton)->isEnabled();
    }

    // Members are made in this order and destroyed in reverse: root outlives every object that
    // uses its folders, and jobs and commands, declared last, go before the window, boxes and
    // desktop they refer to.
    TempFolder root;
    std::string source, target;
    app::ProgramFolders folders;
    MainWindow window{Texts()};
    AnsweringBoxes boxes;
    RecordingDesktop desktop;
    std::unique_ptr<JobControl> jobs;
    std::unique_ptr<WindowCommands> commands;
};

// Every entry of kGadgets must have a widget, and that widget's object name must equal the table's
// name.
TEST_F(Window, BuiltFromItsTable) {
    for (std::size_t i = 0; i < kGadgetCount; ++i) {
        const Gadget& gadget = kGadgets[i];
        QWidget* widget = window.GadgetWidget(gadget.id);
        ASSERT_NE(widget, nullptr) << gadget.name;
        EXPECT_EQ(widget->objectName().toStdString(), gadget.name);
    }
    EXPECT_FALSE(window.As<QLabel>(LogoImage)->pixmap().isNull()) << "the logo is compiled in";
    EXPECT_FALSE(window.GadgetWidget(CancelButton)->isEnabled());
    EXPECT_FALSE(window.GadgetWidget(DeviceTree)->isVisible());
    EXPECT_TRUE(window.GadgetWidget(SourceTree)->isVisible());
    // The "when done" list holds five entries.
    EXPECT_EQ(window.As<QComboBox>(ExitModeCombo)->count(), 5);
    EXPECT_EQ(window.As<QComboBox>(SourceKindCombo)->currentText().toStdString(), Texts().Find("TXT00160"));
    EXPECT_TRUE(window.As<QRadioButton>(CopyContentsOption)->isChecked());
    EXPECT_EQ(window.StatusField(0).toStdString(), Texts().Find("Copyright_Short"));
    // Three menus in the menu bar.
    EXPECT_EQ(window.menuBar()->actions().size(), 3);
    EXPECT_EQ(window.windowTitle().toStdString(), Texts().Find("Program_Name"));
}

// Each caption is measured in its widget's own font and must fit the table's width, less what the
// widget's frame, mark or arrow takes.
TEST_F(Window, EveryCaptionFitsItsGadget) {
    for (std::size_t i = 0; i < kGadgetCount; ++i) {
        const Gadget& gadget = kGadgets[i];
        QWidget* widget = window.GadgetWidget(gadget.id);
        QString caption;
        int room = gadget.width;
        // A caption's "&" marks its Alt+letter and takes no room.
        if (auto* label = qobject_cast<QLabel*>(widget); label != nullptr && !label->wordWrap()) {
            caption = label->text();
        } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
            caption = button->text().remove('&');
            room -= 8;  // the button's frame
        } else if (auto* box = qobject_cast<QAbstractButton*>(widget)) {
            caption = box->text().remove('&');
            room -= 24;  // the check mark or the round option
        } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            // Every entry must fit 30 pixels less than the room; the caption stays empty, so the
            // check below is skipped for combos.
            for (int item = 0; item < combo->count(); ++item) {  // every entry, less the arrow
                EXPECT_LE(QFontMetrics(widget->font()).horizontalAdvance(combo->itemText(item)), room - 30)
                    << gadget.name << ": \"" << combo->itemText(item).toStdString() << "\"";
            }
        }
        // Skips widgets of any other kind and buttons or labels whose caption is empty.
        if (caption.isEmpty())
            continue;
        EXPECT_LE(QFontMetrics(widget->font()).horizontalAdvance(caption), room)
            << gadget.name << ": \"" << caption.toStdString() << "\"";
    }
}

// Recursion on and no queued answers, so both the confirmation and the outcome box get Yes by the
// low-bits rule; Yes on the outcome opens the log.
TEST_F(Window, AWholeJobFromTheStartButtonToTheIdleWindow) {
    window.As<QCheckBox>(RecurseCheckBox)->setChecked(true);
    PickFolders(source, target);
    Click(StartButton);
    ASSERT_FALSE(boxes.shown.empty());
    EXPECT_EQ(boxes.shown[0].flags, 0x24);
    EXPECT_EQ(boxes.shown[0].text.rfind(Texts().Find("TXT00120"), 0), 0u) << boxes.shown[0].text;
    // The job runs in the background; its end is two boxes shown and the window idle again.
    ASSERT_TRUE(WaitFor([&] { return boxes.shown.size() == 2 && Idle(); }));
    EXPECT_EQ(boxes.shown[1].title, Texts().Find("TXT00013"));
    EXPECT_EQ(boxes.shown[1].text.rfind(Texts().Find("TXT00124"), 0), 0u) << boxes.shown[1].text;
    EXPECT_EQ(boxes.shown[1].flags, 0x44);
    EXPECT_EQ(ReadFile(target + "/a.txt"), "a");
    EXPECT_EQ(ReadFile(target + "/sub/b.txt"), "bb");
    // Idle again, the job's summary and last figures kept in view; Yes opened the log.
    EXPECT_EQ(window.As<QProgressBar>(ProgressBar)->value(), 100);
    // "2/2 files": a.txt and sub/b.txt, both reached because recursion is on.
    EXPECT_TRUE(window.As<QProgressBar>(ProgressBar)->text().contains("2/2 files"))
        << window.As<QProgressBar>(ProgressBar)->text().toStdString();
    const std::string summary = window.As<QLineEdit>(StatusLine1)->text().toStdString();
    // The summary starts with the TXT00115 text, then ": 2 (" for the two files copied.
    EXPECT_EQ(summary.rfind(Texts().Find("TXT00115") + ": 2 (", 0), 0u) << summary;
    EXPECT_TRUE(Contains(summary, Texts().Find("TXT00188") + ": 0")) << summary;
    EXPECT_TRUE(Contains(summary, Texts().Find("TXT00187") + ": 0:00:0")) << summary;
    EXPECT_TRUE(window.StatusField(2).isEmpty());
    // Yes on the outcome box opened the job's log, a path inside the log folder.
    ASSERT_EQ(desktop.opened.size(), 1u);
    EXPECT_EQ(desktop.opened[0].rfind(folders.LogFolder, 0), 0u);
}

// First click: No to the confirmation starts nothing, so the window is idle at once without
// waiting. Second click: Yes to the confirmation, No to the outcome, giving three boxes in all, so
// shown[1] is the second click's confirmation.
TEST_F(Window, ATestRunAndAnAnswerOfNo) {
    PickFolders(source, target);
    boxes.answers = {kAnswerNo};
    Click(TestButton);
    EXPECT_TRUE(Idle()) << "No starts nothing";
    boxes.answers = {kAnswerYes, kAnswerNo};
    Click(TestButton);
    ASSERT_TRUE(WaitFor([&] { return boxes.shown.size() == 3 && Idle(); }));
    EXPECT_TRUE(TreeOf(target).empty()) << "a test run copies nothing";
    EXPECT_TRUE(Contains(boxes.shown[1].text, Texts().Find("TXT00151")));
    EXPECT_TRUE(desktop.opened.empty()) << "No leaves the log closed";
}

// Each case raises exactly one box, with flags 0x30, and no job starts. The expected text is the
// key's text; for the missing target it is followed by CR LF and that folder.
TEST_F(Window, StartJobRefusesAMissingFolderAndACopyIntoItself) {
    struct Case {
        std::string from, to;
        const char* text;
        std::string named;  // the folder set that is not there, named after the text
    };
    const Case cases[] = {
        {"", target, "TXT00117", ""},
        {source, root.path() + "/missing", "TXT00118", "\r\n" + root.path() + "/missing"},
        {source, source + "/sub", "TXT00166", ""},
    };
    window.As<QCheckBox>(RecurseCheckBox)->setChecked(true);
    for (const Case& c : cases) {
        boxes.shown.clear();
        // Clears both trees' choice so a folder from the previous case does not carry over; the
        // first case leaves the source unset.
        window.As<QTreeView>(SourceTree)->setCurrentIndex({});
        window.As<QTreeView>(TargetTree)->setCurrentIndex({});
        if (!c.from.empty())
            window.SetFolderTreeText(SourceTree, c.from);
        window.SetFolderTreeText(TargetTree, c.to);
        Click(StartButton);
        ASSERT_EQ(boxes.shown.size(), 1u) << c.text;
        EXPECT_EQ(boxes.shown[0].text, Texts().Find(c.text) + c.named);
        EXPECT_EQ(boxes.shown[0].flags, 0x30);
        EXPECT_TRUE(Idle());
    }
}

// Copy mode 1 with "/" as the source: starting switches the window to the contents option, and the
// confirmation carries copy mode 0's text. No is answered so nothing is copied.
TEST_F(Window, CopyModeOneOnTheRootSwitchesToTheContents) {
    window.SelectCopyMode(1);
    PickFolders("/", target);
    boxes.answers = {kAnswerNo};  // look at the confirmation, copy nothing
    Click(StartButton);
    EXPECT_TRUE(window.As<QRadioButton>(CopyContentsOption)->isChecked());
    EXPECT_FALSE(window.As<QRadioButton>(CopyFolderOption)->isChecked());
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text.rfind(Texts().Find("TXT00120") + "\r\n", 0), 0u) << "copy mode 0's text";
}

// A source file of 256 << 20 = 268 435 456 bytes with Overwrite and Verify on keeps the job busy
// long enough to cancel it during that file; the older target file of the same name must come
// through unchanged.
TEST_F(Window, ACancelDuringAJob) {
    WriteFile(source + "/big.bin", std::string(256 << 20, 'b'));
    WriteFile(target + "/big.bin", "earlier");
    window.As<QCheckBox>(OverwriteCheckBox)->setChecked(true);
    window.As<QCheckBox>(VerifyCheckBox)->setChecked(true);
    PickFolders(source, target);
    Click(StartButton);
    EXPECT_TRUE(window.GadgetWidget(CancelButton)->isEnabled());
    EXPECT_FALSE(window.GadgetWidget(StartButton)->isEnabled());
    // Cancelled while the large file is being copied: the window shows it as the current file.
    ASSERT_TRUE(WaitFor([&] { return window.As<QLineEdit>(StatusLine2)->text() == "big.bin"; }));
    Click(CancelButton);
    ASSERT_TRUE(WaitFor([&] { return boxes.shown.size() == 2 && Idle(); }));
    EXPECT_EQ(boxes.shown[1].text.rfind(Texts().Find("TXT00116"), 0), 0u) << boxes.shown[1].text;
    // What it left: the earlier target byte for byte, no part of the copy, and a log that says so.
    EXPECT_EQ(ReadFile(target + "/big.bin"), "earlier");
    // No entry of the target may begin with '.'.
    for (const std::string& entry : TreeOf(target)) EXPECT_NE(entry[0], '.') << entry << " left behind";
    const auto logs = TreeOf(folders.LogFolder);
    ASSERT_EQ(logs.size(), 1u);
    const std::string log = ReadFile(folders.LogFolder + *logs.begin());
    // The log holds an ERROR line naming big.bin, a line with the cancel message and then the
    // TXT00116 text, lines ended by CR LF.
    EXPECT_TRUE(
        Contains(log, "ERROR\t\t0\tbig.bin\r\nERROR\tOperation canceled\r\n" + Texts().Find("TXT00116")))
        << log;
}

// The settings hook and a 10 ms delay before the action stand in for the real ones; after the job,
// settings are saved and the suspend command is started through the desktop, with no outcome box.
TEST_F(Window, AnActionAfterTheJobSavesTheSettingsAndStartsIt) {
    PickFolders(source, target);
    window.As<QComboBox>(ExitModeCombo)->setCurrentIndex(3);  // suspend
    bool saved = false;
    jobs->saveSettings = [&] { saved = true; };
    jobs->actionDelayMilliseconds = 10;
    Click(StartButton);
    ASSERT_TRUE(WaitFor([&] { return !desktop.started.empty() && Idle(); }));
    EXPECT_EQ(boxes.shown.size(), 1u) << "no outcome message with an action chosen";
    EXPECT_TRUE(saved);
    EXPECT_EQ(desktop.started[0], (std::vector<std::string>{"systemctl", "suspend"}));
}

// Settings go into the gadgets and are read back unchanged; OverwriteFiles, never set, stays 0.
// Default settings then reset "when done" to its first entry and the copy option to contents.
TEST_F(Window, SettingsGoIntoTheGadgetsAndComeBack) {
    app::Settings s;
    s.SourceDirectory = source;
    s.TargetDirectory = target;
    s.RecurseSubdirectories = s.VerifyFiles = s.Filter = 1;
    s.FilterInclude = "*.jpg";
    s.OptionExclude = "AND";
    s.ExitMode = 2;
    s.CopyMode = 1;
    s.SortAddress = "12341";
    // The filter texts travel through jobs->filters, which both calls take beside the window.
    ApplySettingsToWindow(s, window, jobs->filters);
    const app::Settings back = SettingsOfWindow(window, jobs->filters, s);
    EXPECT_EQ(back.SourceDirectory, source);
    EXPECT_EQ(back.TargetDirectory, target);
    EXPECT_EQ(back.RecurseSubdirectories, 1);
    EXPECT_EQ(back.OverwriteFiles, 0);
    EXPECT_EQ(back.VerifyFiles, 1);
    EXPECT_EQ(back.Filter, 1);
    EXPECT_EQ(back.FilterInclude, "*.jpg");
    EXPECT_EQ(back.OptionExclude, "AND");
    EXPECT_EQ(back.ExitMode, 2);
    EXPECT_EQ(back.CopyMode, 1);
    EXPECT_TRUE(window.As<QRadioButton>(CopyFolderOption)->isChecked());
    // With no settings: no action, the contents option.
    ApplySettingsToWindow(app::Settings{}, window, jobs->filters);
    EXPECT_EQ(window.As<QComboBox>(ExitModeCombo)->currentIndex(), 0);
    EXPECT_TRUE(window.As<QRadioButton>(CopyContentsOption)->isChecked());
}

// Tab-separated terms become lines and back. Reading lines back drops only the empty lines at both
// ends: "\n\na\n\nb\n" gives "a", an empty term and "b", i.e. "a\t\tb".
TEST(FilterWindow, TermsBecomeLinesAndComeBack) {
    EXPECT_EQ(FilterTextAsLines("*.jpg\t*.png"), "*.jpg\n*.png");
    const std::pair<std::string, std::string> back[] = {
        {"*.jpg\n*.png\n", "*.jpg\t*.png"},  // an empty last line adds no term
        {"*.jpg\r\n*.png", "*.jpg\t*.png"},  // CR LF is one line end
        {"\n\na\n\nb\n", "a\t\tb"},          // only the ends are trimmed
        {"", ""},
        {"\n\n", ""},
    };
    for (const auto& [lines, terms] : back) EXPECT_EQ(LinesAsFilterText(lines), terms);
}

// The editor shows one term per line; the AND check reflects only the exact text "AND", so "and"
// leaves it off. Result joins the edited lines with tabs, drops the empty last line and writes
// "AND" for a checked box.
TEST(FilterWindow, OpensWithTheFiltersAndKeepsTheEditsOnOk) {
    QWidget parent;
    FilterTexts filters;
    filters.FilterInclude = "*.jpg\t*.png";
    filters.OptionInclude = "and";  // only "AND" exactly means all terms
    filters.FilterExclude = "~*";
    filters.OptionExclude = "AND";
    FilterWindow window(&parent, Texts(), filters);
    EXPECT_EQ(window.includeEditor()->toPlainText().toStdString(), "*.jpg\n*.png");
    EXPECT_FALSE(window.includeAll()->isChecked());
    EXPECT_TRUE(window.excludeAll()->isChecked());
    // A window 580 pixels high gives 580 * 5 / 4 + 40 = 765, just within 768; one of 584 gives 770
    // and fails.
    EXPECT_LE(window.height() * 5 / 4 + 40, 768) << "it fits a 768-pixel screen at 125 %, title bar included";
    window.includeEditor()->setPlainText("*.jpg\n*.png\n*.gif\n");
    window.includeAll()->setChecked(true);
    const FilterTexts result = window.Result();
    EXPECT_EQ(result.FilterInclude, "*.jpg\t*.png\t*.gif");
    EXPECT_EQ(result.OptionInclude, "AND");
    EXPECT_EQ(result.FilterExclude, "~*");
    EXPECT_EQ(result.OptionExclude, "AND");
}

// The save stub answers a name without extension and the file appears as Photos.vantrel; the open
// stub answers that file, which brings Verify back. A drop loads only when it holds exactly one
// file of the configuration extension in any case.
TEST_F(Window, ConfigurationsAreSavedOpenedAndDropped) {
    window.As<QCheckBox>(VerifyCheckBox)->setChecked(true);
    PickFolders(source, target);
    std::string asked;
    commands->askFileName = [&](bool save, const std::string& title, const std::string&, const std::string&) {
        asked = title;
        return save ? root.path() + "/Photos" : root.path() + "/Photos.vantrel";
    };
    commands->Menu(SaveConfigurationMenu);
    EXPECT_EQ(asked, Texts().Find("TXT00144"));
    const std::string saved = ReadFile(root.path() + "/Photos.vantrel");
    // CR LF line ends are part of the saved format.
    EXPECT_TRUE(Contains(saved, "VerifyFiles = 1\r\n")) << "the extension was added";
    EXPECT_FALSE(Contains(saved, "SortAddress")) << "a configuration holds no system values";
    EXPECT_EQ(commands->settings().ConfigFileName, root.path() + "/Photos.vantrel");

    window.As<QCheckBox>(VerifyCheckBox)->setChecked(false);
    commands->Menu(OpenConfigurationMenu);
    EXPECT_TRUE(window.As<QCheckBox>(VerifyCheckBox)->isChecked());
    EXPECT_EQ(window.FolderTreeText(TargetTree), target);

    // Dropping: exactly one file of the configuration extension (any letter case) loads.
    WriteFile(root.path() + "/other.VANTREL", "\xEF\xBB\xBF\r\nRecurseSubdirectories = 1\r\n");
    commands->Dropped({root.path() + "/other.VANTREL", root.path() + "/Photos.vantrel"});
    EXPECT_FALSE(window.As<QCheckBox>(RecurseCheckBox)->isChecked()) << "two files load neither";
    commands->Dropped({root.path() + "/other.VANTREL"});
    EXPECT_TRUE(window.As<QCheckBox>(RecurseCheckBox)->isChecked());
    // The dropped file has no VerifyFiles line, and loading it leaves Verify off.
    EXPECT_FALSE(window.As<QCheckBox>(VerifyCheckBox)->isChecked());
}

TEST_F(Window, AboutAndSignatureMessages) {
    commands->Menu(AboutMenu);
    commands->Menu(SignatureMenu);
    ASSERT_EQ(boxes.shown.size(), 2u);
    const std::string title = Texts().Find("Program_Name");
    EXPECT_EQ(boxes.shown[0].text, title + "\r\n\r\n" + Texts().Find("Version_Name") + "\r\n\r\n" +
                                       Texts().Find("Copyright_Text") + "\r\n\r\n");
    EXPECT_EQ(boxes.shown[0].flags, 0);
    EXPECT_EQ(boxes.shown[1].title, Texts().Find("TXT00172"));
    EXPECT_EQ(boxes.shown[1].flags, 0x40);
}

// The report joins fixed texts with the fault's name and number, the program name and version, and
// the source file and line, all separated by tabs and CR LF. It is shown once with TXT00324
// appended and flags 0x134; the copy callback gets the report alone, and only when the answer is
// Yes.
TEST(CrashReport, TheTextTheBoxAndTheClipboard) {
    const auto& t = Texts();
    const std::string report = app::CrashReportText(t, "Segmentation fault", 11, "folder_copy.cpp", 123);
    EXPECT_EQ(report, t.Find("TXT00320") + "\r\n\r\n" + t.Find("TXT00321") + "\r\n\r\n" + t.Find("TXT00322") +
                          "\r\nQuorrin, " + t.Find("Online_Adresse") + "\r\n\r\n" + t.Find("TXT00323") +
                          "\r\nSegmentation fault\t11\r\nVantrel\t" + t.Find("Version_Name") +
                          "\r\nfolder_copy.cpp\t123\r\n\r\n");
    for (const int answer : {kAnswerYes, kAnswerNo}) {
        AnsweringBoxes boxes;
        boxes.answers = {answer};
        // "(nothing)" stays when the callback never runs.
        std::string copied = "(nothing)";
        ShowCrashReport(boxes, t, report, [&](const std::string& text) { copied = text; });
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].title, t.Find("TXT00325"));
        EXPECT_EQ(boxes.shown[0].text, report + t.Find("TXT00324"));
        EXPECT_EQ(boxes.shown[0].flags, 0x134);
        EXPECT_EQ(copied, answer == kAnswerYes ? report : "(nothing)") << "the report alone, on Yes only";
    }
}

// The copy command acts on the widget that has the focus; with the line's whole text selected, the
// clipboard receives all of it.
TEST_F(Window, CutCopyAndPasteGoToTheFocusedGadget) {
    auto* line = window.As<QLineEdit>(StatusLine1);
    line->setText("/home/anna/Photos");
    window.activateWindow();
    line->setFocus();
    line->selectAll();
    // Focus changes arrive through the event loop, so this waits until Qt reports the line as
    // focused.
    ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == line; }));
    commands->Menu(CopyMenu);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "/home/anna/Photos");
}

// The local server holds an archive with a single Update.exe; the service and update addresses
// point at it. Each answer gives exactly one box: no file (a 404) and an unreadable line both give
// TXT00027, the current build TXT00025, build "000" TXT00026.
TEST_F(Window, TheVersionCheckAndAnUpdate) {
    const std::string site = root.path() + "/site";
    std::filesystem::create_directories(site);
    // The "\\n" reaches Python as \n and becomes a newline in the entry.
    ASSERT_EQ(
        std::system(("python3 -c \"import zipfile; z = zipfile.ZipFile('" + site +
                     "/update.zip', 'w'); z.writestr('Update.exe', '#!/bin/sh\\nexit 0\\n'); z.close()\"")
                        .c_str()),
        0);
    const LocalHttpServer server(site);
    ASSERT_TRUE(server.Accepts());
    commands->versionService = server.Address("/version");
    commands->updateAddress = server.Address("/update.zip");
    const struct {
        std::string answer;  // "" : no file, the service answers 404
        const char* text;
    } cases[] = {{"", "TXT00027"},
                 {"garbage", "TXT00027"},
                 {Texts().Find("Build_Nummer") + ",1.0.0", "TXT00025"},
                 {"000,0.1", "TXT00026"}};
    for (const auto& c : cases) {
        std::filesystem::remove(site + "/version");
        if (!c.answer.empty())
            WriteFile(site + "/version", c.answer + "\n");
        boxes.shown.clear();
        commands->Menu(VersionCheckMenu);
        ASSERT_EQ(boxes.shown.size(), 1u) << c.answer;
        EXPECT_EQ(boxes.shown[0].text, Texts().Find(c.text)) << c.answer;
    }
    // A newer build: No changes nothing; Yes fetches, extracts and marks the update.
    WriteFile(site + "/version", "999,9.9.9\n");
    boxes.shown.clear();
    boxes.answers = {kAnswerNo};
    commands->Menu(VersionCheckMenu);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_TRUE(Contains(boxes.shown[0].text, Texts().Find("TXT00022") + ": 9.9.9"));
    EXPECT_EQ(boxes.shown[0].flags, 0x44);
    EXPECT_FALSE(commands->updateReady);
    boxes.answers = {kAnswerYes};
    commands->Menu(VersionCheckMenu);
    EXPECT_TRUE(commands->updateReady);
    EXPECT_EQ(ReadFile(folders.TempFolder + "Update.exe"), "#!/bin/sh\nexit 0\n");
    EXPECT_FALSE(std::filesystem::exists(folders.TempFolder + "Update.zip"));
    EXPECT_FALSE(std::filesystem::exists(folders.TempFolder + "tempinfo.txt"));
}

// Web menu items open their addresses through the desktop, in call order.
TEST_F(Window, TheOtherControlsAndMenuItems) {
    // Web pages open in the desktop's browser.
    commands->Menu(WebMenu);
    commands->Menu(MoreToolsMenu);
    EXPECT_EQ(desktop.opened,
              (std::vector<std::string>{Texts().Find("Online_Adresse"), Texts().Find("Online_MoreTools")}));
    // The desktop buttons.
    Click(SourceDesktopButton);
    Click(TargetDesktopButton);
    // The tree's folder has no trailing slash and DesktopFolder has one, hence the added "/".
    EXPECT_EQ(window.FolderTreeText(SourceTree) + "/", folders.DesktopFolder);
    EXPECT_EQ(window.FolderTreeText(TargetTree) + "/", folders.DesktopFolder);
    // Browse: the folder chooser starts at the tree's folder; its answer becomes the tree's.
    std::string startedAt;
    // The stub records the folder the chooser starts at and answers target.
    commands->askFolder = [&](const std::string&, const std::string& start) {
        startedAt = start;
        return target;
    };
    Click(TargetBrowseButton);
    EXPECT_EQ(startedAt + "/", folders.DesktopFolder);
    EXPECT_EQ(window.FolderTreeText(TargetTree), target);
    // Network locations are mounted and unmounted by the desktop's gio.
    commands->askText = [](const std::string&, const std::string&) {
        return std::string("smb://nas/photos");
    };
    Click(ConnectDriveButton);
    Click(DisconnectDriveButton);
    ASSERT_EQ(desktop.started.size(), 2u);
    EXPECT_EQ(desktop.started[0], (std::vector<std::string>{"gio", "mount", "smb://nas/photos"}));
    EXPECT_EQ(desktop.started[1], (std::vector<std::string>{"gio", "mount", "-u", "smb://nas/photos"}));
    // A dropped file chooses its folder; a dropped folder itself.
    commands->DroppedOnTree(SourceTree, {source + "/a.txt", target});
    EXPECT_EQ(window.FolderTreeText(SourceTree), source);
    commands->DroppedOnTree(TargetTree, {source + "/sub"});
    EXPECT_EQ(window.FolderTreeText(TargetTree), source + "/sub");
}

// Each folder under the devices folder is one test device. Locked phone has a .faults file naming
// open, and Player has only a file at its root; the list ends up with this computer's entry and
// Phone only.
TEST_F(Window, DevicesInTheSourceListAndTheirFoldersOneLevelAtATime) {
    // Folder-backed test devices: one with folders, one locked, one with only files at its root.
    const std::string devices = root.path() + "/devices";
    std::filesystem::create_directories(devices + "/Phone/Internal storage/DCIM/Camera");
    std::filesystem::create_directories(devices + "/Phone/Internal storage/Music");
    std::filesystem::create_directories(devices + "/Locked phone/Internal storage");
    std::filesystem::create_directories(devices + "/Player");
    WriteFile(devices + "/Phone/Internal storage/DCIM/IMG_0001.jpg", "jpeg");
    WriteFile(devices + "/Locked phone.faults", "open\n");
    WriteFile(devices + "/Player/song.mp3", "mp3");
    setenv("VANTREL_TEST_DEVICES", devices.c_str(), 1);
    DeviceBrowser browser(window, VANTREL_TEST_DEVICE_COMPONENT);
    UseDevices(browser, VANTREL_TEST_DEVICE_COMPONENT);
    ASSERT_TRUE(browser.loaded());

    // Refresh reads the devices in the background; the wait ends when the browser stops reading.
    commands->Gadget(SourceRefreshButton);

    ASSERT_TRUE(WaitFor([&] { return !browser.Reading(); }));
    auto* kind = window.As<QComboBox>(SourceKindCombo);
    ASSERT_EQ(kind->count(), 2) << "only devices with folders at their root are offered";
    EXPECT_EQ(kind->itemText(1).toStdString(), "Phone");

    auto* tree = ChooseSource(1);
    EXPECT_TRUE(tree->isVisibleTo(&window));
    EXPECT_FALSE(window.GadgetWidget(SourceTree)->isVisibleTo(&window));
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* storage = tree->topLevelItem(0);
    EXPECT_EQ(storage->text(0).toStdString(), "Internal storage");
    // A storage's folders are read only when it is expanded.
    EXPECT_EQ(storage->childCount(), 0) << "read on demand only";
    EXPECT_FALSE(storage->icon(0).isNull()) << "device folders carry the folder icon";
    EXPECT_FALSE(kind->itemIcon(1).isNull()) << "a phone carries an icon";
    // Expand asks the reader; ReadingDone waits for the placeholder to go, after which the storage
    // holds DCIM and Music.
    browser.Expand(storage);
    ReadingDone(tree);
    ASSERT_EQ(storage->childCount(), 2);
    EXPECT_EQ(storage->child(0)->text(0).toStdString(), "DCIM");
    // Collapsed and expanded again: still two children, so a folder already read is not listed
    // again.
    storage->setExpanded(false);
    browser.Expand(storage);
    ReadingDone(tree);
    EXPECT_EQ(storage->childCount(), 2) << "never read twice";
    // The path runs from the storage down, with a '/' at both ends.
    EXPECT_EQ(DeviceItemPath(storage->child(0)), "/Internal storage/DCIM/");
    tree->setCurrentItem(storage->child(0));
    // DCIM's popup: the show entry, a separator and its one file, disabled; the Camera subfolder
    // is not listed.
    EXPECT_EQ(ItemsOnceRead(*commands->FolderPopup(DeviceTree)),
              (std::vector<std::string>{Texts().Find("TXT00162"), "-", "~IMG_0001.jpg"}));
    // Phone has no .usb file here, so no identity is known and nothing is started.
    commands->Menu(ShowInFileBrowserMenu);
    ASSERT_TRUE(WaitFor([&] { return !browser.Reading(); }));
    EXPECT_TRUE(desktop.started.empty()) << "no USB identity known: no address to open";

    // A job from the chosen device folder.
    tree->setCurrentItem(storage->child(0));
    window.SetFolderTreeText(TargetTree, target);
    Click(StartButton);
    ASSERT_TRUE(WaitFor([&] { return boxes.shown.size() == 2 && Idle(); }));
    EXPECT_EQ(boxes.shown[1].text.rfind(Texts().Find("TXT00124"), 0), 0u) << boxes.shown[1].text;
    EXPECT_EQ(ReadFile(target + "/IMG_0001.jpg"), "jpeg");
    unsetenv("VANTREL_TEST_DEVICES");
}

// With no folder chosen there is no popup and "show in file browser" opens nothing. An empty
// folder lists the TXT00161 text; files come sorted without regard to case and subfolders are left
// out.
TEST_F(Window, FolderPopupsListUpToTwentyNamesAndShowTheFolder) {
    const std::string show = Texts().Find("TXT00162");
    // Nothing selected: no popup, and "show in file browser" shows nothing.
    window.As<QTreeView>(SourceTree)->setCurrentIndex({});
    EXPECT_EQ(commands->FolderPopup(SourceTree), nullptr);
    commands->Menu(ShowInFileBrowserMenu);
    EXPECT_TRUE(desktop.opened.empty());

    const std::string empty = root.path() + "/empty", few = root.path() + "/few",
                      many = root.path() + "/many";
    for (const auto& folder : {empty, few, many}) std::filesystem::create_directories(folder);
    for (const char* name : {"C.txt", "b.txt", "a.txt"}) WriteFile(few + "/" + name, name);
    std::filesystem::create_directories(few + "/folder-not-listed");
    // Twenty-one files, f100 to f120: one more than a popup lists, which shows as the final "~. .
    // ." item.
    for (int i = 0; i < 21; ++i) WriteFile(many + "/f" + std::to_string(100 + i), "x");

    window.SetFolderTreeText(SourceTree, empty);
    EXPECT_EQ(ItemsOf(*commands->FolderPopup(SourceTree)),
              (std::vector<std::string>{show, "-", "~" + Texts().Find("TXT00161")}));
    window.SetFolderTreeText(TargetTree, few);
    EXPECT_EQ(ItemsOf(*commands->FolderPopup(TargetTree)),
              (std::vector<std::string>{show, "-", "~a.txt", "~b.txt", "~C.txt"}))
        << "sorted without regard to case, files only";
    commands->Menu(ShowInFileBrowserMenu);
    EXPECT_EQ(desktop.opened, (std::vector<std::string>{few}));
    window.SetFolderTreeText(SourceTree, many);
    const auto items = ItemsOf(*commands->FolderPopup(SourceTree));
    ASSERT_EQ(items.size(), 2u + 20u + 1u) << "twenty names at most";
    EXPECT_EQ(items.back(), "~. . .");
}

// The real libmtp component against an emulated phone: the window's copy browses the phone while
// the worker's copy copies from it, and a second start of the program is refused meanwhile.
TEST_F(Window, APhoneIsBrowsedWhileAJobCopiesFromIt) {
    // Emulated phones are served to the real component; Ready explains in why when they cannot be.
    phone::EmulatedPhones phones;
    std::string why;
    ASSERT_TRUE(phones.Ready(&why)) << why;
    const std::string storage = root.path() + "/phone";
    std::filesystem::create_directories(storage + "/DCIM/Camera");
    std::filesystem::create_directories(storage + "/Music/Albums/Live");
    for (int i = 0; i < 24; ++i)
        WriteFile(storage + "/DCIM/Camera/IMG_" + std::to_string(1000 + i) + ".jpg", "jpeg");
    // (20 << 20) + 1 = 20 971 521 bytes. With the parts the held phone reports at 4 194 304 and 20
    // 971 520, five parts of 4 194 304 fill 20 971 520 bytes and the sixth holds the single extra
    // byte.
    const std::string video((20 << 20) + 1, 'v');  // six parts: room for the window's turns between them
    WriteFile(storage + "/DCIM/Camera/VID_2000.mp4", video);
    phone::PhoneSetup setup;
    setup.storages = {{"Internal shared storage", storage}};
    // The phone holds the transfer of this file back until ReleaseHeld is called.
    setup.faults["VID_2000.mp4"] = phone::TransferFault::Held;
    phone::Phone& held = phones.Plug(setup);
    phone::PhoneSetup locked;
    locked.friendlyName = "Locked Phone";
    // A second phone with no storages, so it offers no folders.
    phone::Phone& lockedPhone = phones.Plug(locked);

    // The program's files where it keeps them; a second start looks for its locks there.
    folders.RuntimeFolder = root.path() + "/cache/Vantrel/";
    std::filesystem::create_directories(folders.RuntimeFolder);
    device::ComponentCopies components;
    // Two copies of one component: File(1) goes to the window's browser, File(2) to the job's
    // worker.
    ASSERT_NO_FATAL_FAILURE(MakeComponentCopies(VANTREL_MTP_COMPONENT, &components));
    DeviceBrowser browser(window, components.File(1));
    UseDevices(browser, components.File(2));
    ASSERT_TRUE(browser.loaded());

    commands->Gadget(SourceRefreshButton);

    ASSERT_TRUE(WaitFor([&] { return !browser.Reading(); }));
    auto* kind = window.As<QComboBox>(SourceKindCombo);
    ASSERT_EQ(kind->count(), 2) << "the locked phone has no folders to offer";
    EXPECT_EQ(kind->itemText(1).toStdString(), "Test Phone");
    auto* tree = ChooseSource(1);
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* top = tree->topLevelItem(0);
    browser.Expand(top);
    ReadingDone(tree);
    ASSERT_EQ(top->childCount(), 2);
    QTreeWidgetItem* dcim = top->child(0);
    QTreeWidgetItem* music = top->child(1);
    EXPECT_EQ(music->text(0).toStdString(), "Music");
    EXPECT_EQ(music->childCount(), 0) << "one level per double click";

    // A job from DCIM/Camera; it stops at the second part of the video, which the phone holds back.
    browser.Expand(dcim);
    ReadingDone(tree);
    ASSERT_EQ(dcim->childCount(), 1);
    QTreeWidgetItem* camera = dcim->child(0);
    tree->setCurrentItem(camera);
    window.SetFolderTreeText(TargetTree, target);
    Click(StartButton);
    // Waits until the held phone has been asked for the part at 4 194 304, where the transfer now
    // stops; on failure the last box shown is printed.
    ASSERT_TRUE(WaitFor([&] {
        const auto asked = phones.Operations(held);
        return std::find(asked.begin(), asked.end(), "part VID_2000.mp4 4194304") != asked.end();
    })) << (boxes.shown.empty() ? "" : boxes.shown.back().text);
    ASSERT_TRUE(jobs->Running());

    // Meanwhile a second start of the program is refused: this process is the first instance.
    bool elsewhere = false;
    // This process holds the instance lock in the runtime folder, so the second run finds it
    // taken, exits with 1 and prints the TXT00040 text.
    const auto instance = platform::ProcessLock::TryAcquire(folders.RuntimeFolder + "Vantrel", &elsewhere);
    ASSERT_TRUE(instance.held());
    const ProgramRun second = RunVantrel({}, root.path());
    EXPECT_EQ(second.exitCode, 1) << second.output;
    EXPECT_TRUE(Contains(second.output, Texts().Find("TXT00040"))) << second.output;

    // The window browses the phone the job copies from: its calls wait for the part in
    // transfer, which the phone lets go in two seconds, and then take turns with the video's
    // parts. The window does not wait with them: it shows "Reading..." and goes on answering (a
    // timer of 50 ms keeps firing; waiting for the phone would stop it for two seconds) until
    // the listings come.
    std::thread release([&] {
        // After two seconds the held part is let go from another thread, while the main thread
        // keeps the event loop turning.
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        phones.ReleaseHeld(held);
    });
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    int ticks = 0;
    QTimer ticker;
    // Each tick records the time since the previous one; the longest gap stays small only if
    // nothing blocked the loop.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.restart());
        ++ticks;
    });
    sinceTick.start();
    ticker.start(50);
    // Expand, collapse and expand again before any answer: only one placeholder in the whole tree,
    // and the folder stays expanded.
    browser.Expand(music);
    music->setExpanded(false);
    browser.Expand(music);  // asked again before the answer: still one listing
    EXPECT_EQ(tree->findItems(QString::fromStdString(Texts().Find("TXT00189")),
                              Qt::MatchExactly | Qt::MatchRecursive)
                  .size(),
              1)
        << "the folder says once that it is being read";
    EXPECT_TRUE(music->isExpanded());
    // So does the right-click list of a folder's files: it opens at once, reading.
    tree->setCurrentItem(camera);
    // The popup opens at once with its show entry disabled and the placeholder in place of the
    // file names.
    const std::unique_ptr<QMenu> popup = commands->FolderPopup(DeviceTree);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(ItemsOf(*popup), (std::vector<std::string>{"~" + Texts().Find("TXT00162"), "-",
                                                         "~" + Texts().Find("TXT00189")}));
    // ReadingDone waits for the tree's listing, ItemsOnceRead for the popup's.
    ASSERT_TRUE(ReadingDone(tree));
    const auto items = ItemsOnceRead(*popup);
    ticker.stop();
    release.join();
    // 2 000 ms at one tick per 50 ms would give 40 ticks; at least 20 shows the loop kept running
    // through the wait.
    EXPECT_GE(ticks, 20) << "the listing waited about two seconds for the phone";
    EXPECT_LT(longestGap, 1000) << "the window's loop kept turning while the phone was busy";
    ASSERT_EQ(music->childCount(), 1);
    EXPECT_EQ(music->child(0)->text(0).toStdString(), "Albums");
    // The window's listings went between the video's parts, not after the whole file.
    const auto asked = phones.Operations(held);
    // Any "list " operation between the held part and the last part shows a listing served between
    // the video's parts.
    const auto heldPart = std::find(asked.begin(), asked.end(), "part VID_2000.mp4 4194304");
    const auto lastPart = std::find(asked.begin(), asked.end(), "part VID_2000.mp4 20971520");
    EXPECT_TRUE(
        std::any_of(heldPart, lastPart, [](const std::string& op) { return op.rfind("list ", 0) == 0; }))
        << [&] {
               std::string all;
               for (const auto& operation : asked) all += operation + "; ";
               return all;
           }();
    // Albums itself was not read: one level per expansion.
    EXPECT_EQ(music->child(0)->childCount(), 0);
    // Browsing one phone does not open the other again at each listing: the window's copy of
    // the component opened it to learn its name and once more to look for its folders, the
    // worker's copy to learn its name; the listings since did not.
    const auto lockedAsked = phones.Operations(lockedPhone);
    EXPECT_LE(std::count(lockedAsked.begin(), lockedAsked.end(), "open session"), 3);
    // Camera holds 25 files; the popup lists the first 20, starting at IMG_1000.jpg, then "~. .
    // .".
    ASSERT_EQ(items.size(), 2u + 20u + 1u) << "twenty names at most";
    EXPECT_EQ(items[2], "~IMG_1000.jpg");
    EXPECT_EQ(items.back(), "~. . .");

    ASSERT_TRUE(WaitFor([&] { return boxes.shown.size() == 2 && Idle(); }));
    EXPECT_EQ(boxes.shown[1].text.rfind(Texts().Find("TXT00124"), 0), 0u) << boxes.shown[1].text;
    // 25 files copied: the 24 images and the video.
    EXPECT_EQ(TreeOf(target).size(), 25u);
    EXPECT_TRUE(ReadFile(target + "/VID_2000.mp4") == video);
}

// Folder-backed test devices for the window: "Phone" with its USB identity, a storage with a
// name holding a space, and folders under DCIM.
class DeviceWindow : public Window {
  protected:
    // Phone's DCIM holds IMG_0001.jpg and two folders, "Best #1" and Locked; Phone.usb holds five
    // tab-separated fields that FileBrowserAddress turns into the phone's address.
    void SetUp() override {
        Window::SetUp();
        devices = root.path() + "/devices";
        std::filesystem::create_directories(devices + "/Phone/Internal storage/DCIM/Best #1");
        std::filesystem::create_directories(devices + "/Phone/Internal storage/DCIM/Locked");
        WriteFile(devices + "/Phone/Internal storage/DCIM/IMG_0001.jpg", "jpeg");
        WriteFile(devices + "/Phone/Internal storage/DCIM/Locked/IMG_0002.jpg", "jpeg 2");
        WriteFile(devices + "/Phone.usb", "18d1\t4ee1\tGoogle \tPixel  7\tSN 42");
        setenv("VANTREL_TEST_DEVICES", devices.c_str(), 1);
    }
    // Unsets the variable so later tests see no test devices.
    void TearDown() override { unsetenv("VANTREL_TEST_DEVICES"); }

    // Chooses the phone in the source list with the keyboard and opens its storage with a
    // double click; returns DCIM, selected with a click.
    QTreeWidgetItem* ChooseDcim() {
        // Refresh is clicked like a user would, unlike the direct command call in ChooseSource.
        Click(SourceRefreshButton);
        auto* kind = window.As<QComboBox>(SourceKindCombo);
        WaitFor([&] { return kind->count() > 1; });  // the devices are read in the background
        kind->setFocus();
        // Down moves from this computer's entry to the phone; the choice reaches the window
        // through the combo's own change, not a direct call.
        QTest::keyClick(kind, Qt::Key_Down);
        auto* tree = window.As<QTreeWidget>(DeviceTree);
        ReadingDone(tree);
        // Returns null after reporting what was seen, so the caller's ASSERT_NE stops the test.
        if (!tree->isVisible() || tree->topLevelItemCount() != 1) {
            ADD_FAILURE() << "sources " << kind->count() << ", chosen " << kind->currentIndex() << ", tree "
                          << tree->isVisible() << " with " << tree->topLevelItemCount();
            return nullptr;
        }
        QTreeWidgetItem* storage = tree->topLevelItem(0);
        DoubleClickItem(tree, storage);
        ReadingDone(tree);
        // Null when reading the storage gave no folder.
        if (storage->childCount() == 0)
            return nullptr;
        ClickItem(tree, storage->child(0));
        return storage->child(0);
    }

    std::string devices;
};

// Double clicks go through the window as the desktop would give them; each one toggles the item's
// expansion, and the first one also reads it.
TEST_F(DeviceWindow, ADoubleClickOpensADeviceFolderAndTheNextClosesIt) {
    DeviceBrowser browser(window, VANTREL_TEST_DEVICE_COMPONENT);
    UseDevices(browser, VANTREL_TEST_DEVICE_COMPONENT);
    QTreeWidgetItem* dcim = ChooseDcim();
    ASSERT_NE(dcim, nullptr);
    EXPECT_TRUE(dcim->parent()->isExpanded()) << "one double click opened the storage";
    auto* tree = window.As<QTreeWidget>(DeviceTree);
    DoubleClickItem(tree, dcim);
    ReadingDone(tree);
    // DCIM's two folders, "Best #1" and Locked; its file is no tree item.
    ASSERT_EQ(dcim->childCount(), 2);
    EXPECT_TRUE(dcim->isExpanded()) << "read and opened by one double click";
    DoubleClickItem(tree, dcim);
    ReadingDone(tree);
    EXPECT_FALSE(dcim->isExpanded()) << "the next double click closes it";
    DoubleClickItem(tree, dcim);
    ReadingDone(tree);
    EXPECT_TRUE(dcim->isExpanded());
    EXPECT_EQ(dcim->childCount(), 2) << "read once";
}

// The source's path field names what a job would copy: with a phone chosen, its folder, which
// is chosen in the tree and cannot be typed; Browse (this computer's folders) rests meanwhile.
TEST_F(DeviceWindow, ThePathFieldShowsThePhonesFolderWhileAPhoneIsTheSource) {
    // This computer's folder is set first so the test can check that the phone's folder never
    // replaces it.
    window.SetFolderTreeText(SourceTree, source);
    DeviceBrowser browser(window, VANTREL_TEST_DEVICE_COMPONENT);
    UseDevices(browser, VANTREL_TEST_DEVICE_COMPONENT);
    auto* field = window.As<QLineEdit>(SourcePathField);
    QTreeWidgetItem* dcim = ChooseDcim();
    ASSERT_NE(dcim, nullptr);
    // The field shows the device folder's path and cannot be edited; Browse is off.
    EXPECT_EQ(field->text().toStdString(), "/Internal storage/DCIM/");
    EXPECT_TRUE(field->isReadOnly());
    EXPECT_FALSE(window.GadgetWidget(SourceBrowseButton)->isEnabled());
    // Typing and Enter change nothing: not the field, not this computer's chosen folder.
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClicks(field, "x");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(field->text().toStdString(), "/Internal storage/DCIM/");
    EXPECT_EQ(window.FolderTreeText(SourceTree), source);
    // Back to this computer's folders: its folder again, to be typed and browsed.
    auto* kind = window.As<QComboBox>(SourceKindCombo);
    kind->setFocus();
    // Up returns to entry 0, this computer's folders.
    QTest::keyClick(kind, Qt::Key_Up);
    EXPECT_EQ(field->text().toStdString(), source);
    EXPECT_FALSE(field->isReadOnly());
    EXPECT_TRUE(window.GadgetWidget(SourceBrowseButton)->isEnabled());
    // A path typed there that is no folder is red; the phone's folder chosen next is not.
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, QString::fromStdString(source + "/none"));
    QTest::keyClick(field, Qt::Key_Return);
    // Red is checked as a text colour that differs from the application's palette.
    ASSERT_NE(field->palette().color(QPalette::Text), QApplication::palette().color(QPalette::Text));
    kind->setFocus();
    QTest::keyClick(kind, Qt::Key_Down);
    auto* tree = window.As<QTreeWidget>(DeviceTree);
    ReadingDone(tree);
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    // Clicking the storage chooses it: the field shows its path in the normal colour, the earlier
    // mark gone.
    ClickItem(tree, tree->topLevelItem(0));
    EXPECT_EQ(field->text().toStdString(), "/Internal storage/");
    EXPECT_EQ(field->palette().color(QPalette::Text), QApplication::palette().color(QPalette::Text));
}

// "Desktop" beside the source list brings this computer's folders back from a phone: the path
// field then names the desktop folder, and takes typing again.
TEST_F(DeviceWindow, DesktopLeavesThePhoneAndThePathFieldFollows) {
    // Desktop hides the device tree and sets this computer's source to the desktop folder; the
    // field follows and is editable again.
    DeviceBrowser browser(window, VANTREL_TEST_DEVICE_COMPONENT);
    UseDevices(browser, VANTREL_TEST_DEVICE_COMPONENT);
    ASSERT_NE(ChooseDcim(), nullptr);
    Click(SourceDesktopButton);
    EXPECT_FALSE(window.GadgetWidget(DeviceTree)->isVisible());
    EXPECT_EQ(window.FolderTreeText(SourceTree) + "/", folders.DesktopFolder);
    auto* field = window.As<QLineEdit>(SourcePathField);
    EXPECT_EQ(field->text().toStdString() + "/", folders.DesktopFolder);
    EXPECT_FALSE(field->isReadOnly());
    EXPECT_TRUE(window.GadgetWidget(SourceBrowseButton)->isEnabled());
}

TEST_F(DeviceWindow, AFolderIsShownInTheFileBrowserAtTheAddressTheDesktopGivesThePhone) {
    DeviceBrowser browser(window, VANTREL_TEST_DEVICE_COMPONENT);
    UseDevices(browser, VANTREL_TEST_DEVICE_COMPONENT);
    QTreeWidgetItem* dcim = ChooseDcim();
    ASSERT_NE(dcim, nullptr);
    auto* tree = window.As<QTreeWidget>(DeviceTree);
    DoubleClickItem(tree, dcim);
    ReadingDone(tree);
    QTreeWidgetItem* best = dcim->child(0);
    ASSERT_EQ(best->text(0).toStdString(), "Best #1");
    ClickItem(tree, best);
    const std::unique_ptr<QMenu> popup = commands->FolderPopup(DeviceTree);
    ASSERT_NE(popup, nullptr);
    // The first action stays disabled until the folder's listing has come.
    EXPECT_FALSE(popup->actions()[0]->isEnabled()) << "no folder to show until the device answered";
    ItemsOnceRead(*popup);
    popup->actions()[0]->trigger();  // "Show in the file browser"
    ASSERT_TRUE(WaitFor([&] { return !desktop.started.empty(); }));
    ASSERT_EQ(desktop.started.size(), 1u);
    EXPECT_EQ(desktop.started[0],
              (std::vector<std::string>{"gio", "open",
                                        "mtp://Google_Pixel_7_SN_42/Internal%20storage/DCIM/Best%20%231/"}));
}

// The identity holds five tab-separated fields. From the cases: the third and fourth are trimmed
// and joined by '_', and runs of blanks inside become one '_'; an empty third or fourth field is
// replaced by the first or second; other characters such as '(' , ')', '/' and '!' each become
// '_', while '#', '+', ':', '=', '@' and UTF-8 letters stay. The address then percent-encodes the
// host and path, as '+' to %2B and '?' to %3F.
TEST(FileBrowserAddress, TheDevicesNameAsUdevGivesIt) {
    const struct {
        std::string identity, serial;
    } cases[] = {
        {"18d1\t4ee1\tGoogle\tPixel 7\t1A2B", "Google_Pixel_7_1A2B"},
        {"18d1\t4ee1\t  Google  Inc. \tPixel\t\t7\t", "Google_Inc._Pixel"},  // blanks trimmed; no serial
        {"04e8\t6860\t\tGalaxy (S9)/x\tR58!", "04e8_Galaxy__S9__x_R58_"},  // no maker: its id; odd characters
        {"04e8\t6860\tSAMSUNG\t\tab#+:=@", "SAMSUNG_6860_ab#+:=@"},        // no product: its id
        {"2a70\tf003\tÖlçü\tTéléphone\t", "Ölçü_Téléphone"},               // UTF-8 is kept
    };
    for (const auto& c : cases) EXPECT_EQ(device::UdevSerial(c.identity), c.serial) << c.identity;
    EXPECT_EQ(device::FileBrowserAddress("2a70\tf003\tÖl\tA+B\t", "/Card/a?b/"),
              "mtp://%C3%96l_A%2BB/Card/a%3Fb/");
}

// The worker's component file does not exist: the outcome box is titled "Error" and begins with
// kComponentLoadFailure, nothing is copied, and the single log holds the source path followed by
// that ERROR line.
TEST_F(DeviceWindow, ADeviceJobThatCannotLoadItsComponentFailsWithTheError) {
    DeviceBrowser browser(window, VANTREL_TEST_DEVICE_COMPONENT);
    UseDevices(browser, root.path() + "/missing/MTP2.so");
    ASSERT_NE(ChooseDcim(), nullptr);
    window.SetFolderTreeText(TargetTree, target);
    Click(StartButton);
    ASSERT_TRUE(WaitFor([&] { return boxes.shown.size() == 2 && Idle(); }));
    EXPECT_EQ(boxes.shown[1].title, "Error");
    EXPECT_EQ(boxes.shown[1].text.rfind(engine::kComponentLoadFailure, 0), 0u) << boxes.shown[1].text;
    EXPECT_TRUE(TreeOf(target).empty());
    const auto logs = TreeOf(folders.LogFolder);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(
        Contains(ReadFile(folders.LogFolder + *logs.begin()),
                 "\r\n/Internal storage/DCIM/\r\nERROR\t" + std::string(engine::kComponentLoadFailure)));
}

// Listing the Locked folder fails on the device. The job still copies DCIM's own file and ends
// with the TXT00014 title and the TXT00128 text.
TEST_F(DeviceWindow, ADeviceFolderThatCannotBeReadIsAFailedJob) {
    DeviceBrowser browser(window, VANTREL_TEST_DEVICE_COMPONENT);
    UseDevices(browser, VANTREL_TEST_DEVICE_COMPONENT);
    WriteFile(devices + "/Phone.faults", "list /Internal storage/DCIM/Locked/\n");
    ASSERT_NE(ChooseDcim(), nullptr);
    window.As<QCheckBox>(RecurseCheckBox)->setChecked(true);
    window.SetFolderTreeText(TargetTree, target);
    Click(StartButton);
    ASSERT_TRUE(WaitFor([&] { return boxes.shown.size() == 2 && Idle(); }));
    EXPECT_EQ(boxes.shown[1].title, Texts().Find("TXT00014"));
    EXPECT_EQ(boxes.shown[1].text.rfind(Texts().Find("TXT00128"), 0), 0u) << boxes.shown[1].text;
    EXPECT_EQ(ReadFile(target + "/IMG_0001.jpg"), "jpeg");
}

// Another start of the program that uses the devices and ends (here `vantrel devices`) takes
// nothing from the open window: its next device job has its component.
TEST_F(DeviceWindow, AnotherProcessEndingLeavesTheWindowItsDeviceComponent) {
    // The comment's folder shared by every run of the user; after the job it must hold no
    // component file.
    folders.TempFolder = root.path() + "/cache/Vantrel/";  // the folder all starts of the user share
    std::filesystem::create_directories(folders.TempFolder);
    device::ComponentCopies components;
    ASSERT_NO_FATAL_FAILURE(MakeComponentCopies(VANTREL_TEST_DEVICE_COMPONENT, &components));
    DeviceBrowser browser(window, components.File(1));
    UseDevices(browser, components.File(2));
    ASSERT_NE(ChooseDcim(), nullptr);

    // The program is run again as a separate process to list the devices; its output names Phone
    // on a line of its own.
    const ProgramRun listed =
        RunVantrel({"devices", "--component", VANTREL_TEST_DEVICE_COMPONENT}, root.path());
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_TRUE(Contains(listed.output, "Phone\n")) << listed.output;

    window.SetFolderTreeText(TargetTree, target);
    Click(StartButton);
    ASSERT_TRUE(WaitFor([&] { return boxes.shown.size() == 2 && Idle(); }));
    EXPECT_EQ(boxes.shown[1].text.rfind(Texts().Find("TXT00124"), 0), 0u) << boxes.shown[1].text;
    EXPECT_EQ(ReadFile(target + "/IMG_0001.jpg"), "jpeg");
    EXPECT_TRUE(TreeOf(folders.TempFolder).empty()) << "no component file in the shared folder";
}

// The changed-only box is clicked with the mouse and saved as CopyChangedOnly 1; settings without
// the key clear it. The first run copies everything; the second, after new.txt is added, ends with
// a fourth box whose text has TXT00124, a blank line and the TXT00115c count.
TEST_F(Window, ASecondBackupWithOnlyNewAndChangedFilesIsASuccess) {
    auto* changedOnly = window.As<QCheckBox>(ChangedOnlyCheckBox);
    ASSERT_NE(changedOnly, nullptr);
    EXPECT_FALSE(changedOnly->toolTip().isEmpty());
    QTest::mouseClick(changedOnly, Qt::LeftButton);
    ASSERT_TRUE(changedOnly->isChecked());
    window.As<QCheckBox>(RecurseCheckBox)->setChecked(true);
    PickFolders(source, target);
    // Saved with the settings and read back.
    EXPECT_EQ(SettingsOfWindow(window, jobs->filters, {}).CopyChangedOnly, 1);
    app::Settings none;
    ApplySettingsToWindow(none, window, jobs->filters);
    EXPECT_FALSE(changedOnly->isChecked()) << "a file without the key reads as 0";
    none.CopyChangedOnly = 1;
    none.SourceDirectory = source;
    none.TargetDirectory = target;
    none.RecurseSubdirectories = 1;
    ApplySettingsToWindow(none, window, jobs->filters);
    EXPECT_TRUE(changedOnly->isChecked());

    Click(StartButton);
    ASSERT_TRUE(WaitFor([&] { return boxes.shown.size() == 2 && Idle(); }));
    // shown[0] is the first run's confirmation, which names the mode with the TXT00147 text.
    EXPECT_TRUE(Contains(boxes.shown[0].text, Texts().Find("TXT00147"))) << "the confirmation names the mode";
    WriteFile(source + "/new.txt", "new");
    Click(StartButton);
    ASSERT_TRUE(WaitFor([&] { return boxes.shown.size() == 4 && Idle(); }));
    EXPECT_EQ(boxes.shown[3].text.rfind(
                  Texts().Find("TXT00124") + "\r\n\r\n" + Texts().Find("TXT00115c") + ": 2 (", 0),
              0u)
        << boxes.shown[3].text;
    EXPECT_EQ(ReadFile(target + "/new.txt"), "new");
}

// The target already has a different a.txt and Overwrite is off. The test run's outcome starts
// with TXT00125, never contains TXT00124, reports one under TXT00126 and one under TXT00127, uses
// flags 0x34, and the target file is left untouched.
TEST_F(Window, ATestRunSaysWhatItFoundNeverThatFilesWereCopied) {
    WriteFile(target + "/a.txt", "already here");
    PickFolders(source, target);
    window.As<QCheckBox>(RecurseCheckBox)->setChecked(true);
    Click(TestButton);
    ASSERT_TRUE(WaitFor([&] { return boxes.shown.size() == 2 && Idle(); }));
    const std::string& outcome = boxes.shown[1].text;
    EXPECT_FALSE(Contains(outcome, Texts().Find("TXT00124"))) << outcome;
    EXPECT_EQ(outcome.rfind(Texts().Find("TXT00125"), 0), 0u) << outcome;
    EXPECT_TRUE(Contains(outcome, Texts().Find("TXT00126") + ": 1 (")) << outcome;
    EXPECT_TRUE(Contains(outcome, Texts().Find("TXT00127") + ": 1")) << outcome;
    EXPECT_EQ(boxes.shown[1].flags, 0x34) << "a file would fail: a warning";
    EXPECT_EQ(ReadFile(target + "/a.txt"), "already here");
}

// The first filter window lives in a block so it is destroyed before the filters are checked;
// Escape closes it and keeps nothing that was typed.
TEST_F(Window, EscapeInTheFilterWindowKeepsNothingOfWhatWasTyped) {
    jobs->filters.FilterInclude = "*.jpg";
    {
        FilterWindow filterWindow(&window, Texts(), jobs->filters);
        filterWindow.show();
        // Ctrl+End moves to the end and Return starts a new line, so the typed term becomes a
        // second line.
        QTest::keyClick(filterWindow.includeEditor(), Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(filterWindow.includeEditor(), Qt::Key_Return);
        QTest::keyClicks(filterWindow.includeEditor(), "*.tmp");
        QTest::keyClick(filterWindow.includeEditor(), Qt::Key_Escape);
        EXPECT_FALSE(filterWindow.isVisible());
    }
    EXPECT_EQ(jobs->filters.FilterInclude, "*.jpg");
    // OK keeps them.
    FilterWindow filterWindow(&window, Texts(), jobs->filters);
    filterWindow.show();
    QTest::keyClick(filterWindow.includeEditor(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(filterWindow.includeEditor(), Qt::Key_Return);
    QTest::keyClicks(filterWindow.includeEditor(), "*.png");
    QPushButton* ok = nullptr;
    // The OK button is found by its caption "OK".
    for (QPushButton* button : filterWindow.findChildren<QPushButton*>())
        if (button->text() == "OK")
            ok = button;
    ASSERT_NE(ok, nullptr);
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(jobs->filters.FilterInclude, "*.jpg\t*.png");
}

// The menu item is clicked with the mouse. The text must name this test program's path, version
// and build, and its SHA-256; sha256sum's line starts with the 64 hex characters of the digest,
// which are cut off here.
TEST_F(Window, SignatureInformationShowsWhatCanBeChecked) {
    ASSERT_TRUE(ClickMenuItem(window, "MEN00006", "MEN00034"));
    ASSERT_EQ(boxes.shown.size(), 1u);
    const std::string& text = boxes.shown[0].text;
    const std::string program = QCoreApplication::applicationFilePath().toStdString();
    const ProgramRun sum = [&] {
        ProgramRun run;
        FILE* pipe = popen(("sha256sum '" + program + "'").c_str(), "r");
        char line[256] = {};
        if (pipe != nullptr && fgets(line, sizeof line, pipe) != nullptr)
            run.output = std::string(line).substr(0, 64);
        if (pipe != nullptr)
            pclose(pipe);
        return run;
    }();
    ASSERT_EQ(sum.output.size(), 64u);
    EXPECT_TRUE(Contains(text, Texts().Find("TXT00177") + ": " + program + "\r\n")) << text;
    EXPECT_TRUE(Contains(text, Texts().Find("Version_Name") + ", " + Texts().Find("TXT00178") + " " +
                                   Texts().Find("Build_Nummer")))
        << text;
    EXPECT_TRUE(Contains(text, Texts().Find("TXT00179") + ": " + sum.output)) << text;
}

// Before any phone the list holds only this computer's entry. A plugged phone must appear within 5
// s with no Refresh; unplugged while chosen, it leaves the list, the choice goes back to entry 0,
// the device tree is hidden and emptied, and status field 1 names it.
TEST_F(Window, APhonePluggedInAppearsByItselfAndOneUnpluggedGoes) {
    phone::EmulatedPhones phones;
    std::string why;
    ASSERT_TRUE(phones.Ready(&why)) << why;
    const std::string storage = root.path() + "/phone";
    std::filesystem::create_directories(storage + "/DCIM");
    device::ComponentCopies components;
    ASSERT_NO_FATAL_FAILURE(MakeComponentCopies(VANTREL_MTP_COMPONENT, &components));
    DeviceBrowser browser(window, components.File(1));
    UseDevices(browser, components.File(2));
    auto* kind = window.As<QComboBox>(SourceKindCombo);
    ASSERT_EQ(kind->count(), 1);

    // Plugged in while the window is open: in the list within a second or so, no Refresh.
    phone::PhoneSetup setup;
    setup.storages = {{"Internal shared storage", storage}};
    phone::Phone& plugged = phones.Plug(setup);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(WaitFor([&] { return kind->count() == 2; })) << "the phone never appeared";
    std::printf("the phone appeared after %lld ms\n", static_cast<long long>(clock.elapsed()));
    EXPECT_LT(clock.elapsed(), 5000)
        << "here about 0.4 s: 300 ms of quiet after the last event, then one reading";
    EXPECT_EQ(kind->itemText(1).toStdString(), "Test Phone");
    auto* tree = ChooseSource(1);
    ASSERT_EQ(tree->topLevelItemCount(), 1);

    // Unplugged while it is the chosen source: gone from the list, the folders shown again, and
    // the status line says why.
    phones.Unplug(plugged);
    ASSERT_TRUE(WaitFor([&] { return kind->count() == 1; })) << "the phone stayed in the list";
    EXPECT_EQ(kind->currentIndex(), 0);
    EXPECT_FALSE(tree->isVisibleTo(&window));
    EXPECT_EQ(tree->topLevelItemCount(), 0);
    EXPECT_TRUE(window.GadgetWidget(SourceTree)->isVisibleTo(&window));
    EXPECT_TRUE(window.StatusField(1).contains("Test Phone")) << window.StatusField(1).toStdString();
    EXPECT_TRUE(WaitFor([&] { return !browser.Reading(); }));
}

// ---- A window that fits every desktop -------------------------------------------------------

// Every gadget shown lies inside the window, whole, and clear of the others (the header's texts
// lie on the header's panel, inside it).
void ExpectGadgetsInViewAndApart(const MainWindow& window, const std::string& when) {
    // Places are taken in the central widget's coordinates. Hidden gadgets are skipped; the
    // header's three texts must lie inside the header panel and are left out of the overlap check,
    // since they lie on the panel.
    QWidget* client = window.centralWidget();
    const auto placeOf = [client](const QWidget* widget) {
        return QRect(widget->mapTo(client, QPoint(0, 0)), widget->size());
    };
    const QRect panel = placeOf(window.GadgetWidget(HeaderPanel));
    std::vector<std::pair<std::string, QRect>> placed;
    for (std::size_t i = 0; i < kGadgetCount; ++i) {
        const Gadget& gadget = kGadgets[i];
        const QWidget* widget = window.GadgetWidget(gadget.id);
        if (!widget->isVisible())
            continue;
        const QRect place = placeOf(widget);
        EXPECT_TRUE(client->rect().contains(place))
            << when << ": " << gadget.name << " reaches out of the window";
        EXPECT_GT(place.width(), 0) << when << ": " << gadget.name;
        if (gadget.id == TitleText || gadget.id == SubtitleText || gadget.id == DescriptionText) {
            EXPECT_TRUE(panel.contains(place)) << when << ": " << gadget.name << " leaves the header";
            continue;
        }
        // Each visible gadget is compared with every one placed before it, so each pair is checked
        // once.
        for (const auto& [name, other] : placed)
            EXPECT_FALSE(place.intersects(other)) << when << ": " << gadget.name << " lies on " << name;
        placed.emplace_back(gadget.name, place);
    }
}

// The window starts at the table's size; the sum of its least size and least size hint must be
// below twice the default width. It must have no maximum.
TEST_F(Window, ResizableFromItsLeastSizeToLargeWithTheTreesTakingTheRoom) {
    EXPECT_EQ(window.size(), window.DefaultSize()) << "the table's size by default";
    EXPECT_LT(window.minimumSize().width() + window.minimumSizeHint().width(),
              2 * window.DefaultSize().width());
    EXPECT_EQ(window.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)) << "it can be maximised";
    ExpectGadgetsInViewAndApart(window, "default size");
    const int defaultTreeHeight = window.GadgetWidget(SourceTree)->height();
    const int buttonHeight = window.GadgetWidget(StartButton)->height();

    // Shrunk to its least size hint, every gadget must still fit apart and buttons keep their
    // height.
    const QSize least = window.minimumSizeHint();
    window.resize(least);
    QCoreApplication::processEvents();
    EXPECT_EQ(window.size(), least);
    ExpectGadgetsInViewAndApart(window, "least size");
    EXPECT_EQ(window.GadgetWidget(StartButton)->height(), buttonHeight) << "buttons are never squeezed";

    // At 1600 x 1100 the trees grow by more than 300 pixels each and stay equal while buttons keep
    // their height.
    window.resize(1600, 1100);
    QCoreApplication::processEvents();
    ExpectGadgetsInViewAndApart(window, "1600 x 1100");
    EXPECT_GT(window.GadgetWidget(SourceTree)->height(), defaultTreeHeight + 300)
        << "the room goes to the trees";
    EXPECT_EQ(window.GadgetWidget(SourceTree)->height(), window.GadgetWidget(TargetTree)->height());
    EXPECT_EQ(window.GadgetWidget(StartButton)->height(), buttonHeight);
}

// Run in a process of its own by the next test, on a screen of the size and scale it sets.
TEST(WindowOnScreen, DISABLED_TheWholeWindowFitsThisScreen) {
    // As at a start without kept settings: the table's size, made to fit the screen.
    MainWindow window{Texts()};
    // Default settings place the window as a start without kept settings would.
    PlaceWindow(app::Settings{}, window);
    window.show();
    QCoreApplication::processEvents();
    const QRect screen = window.screen()->availableGeometry();
    constexpr int kTitleBar = 40;  // what a window manager's title bar and borders take, at most
    std::printf("screen %dx%d, window %dx%d\n", screen.width(), screen.height(), window.width(),
                window.height());
    EXPECT_LE(window.width(), screen.width());
    EXPECT_LE(window.height() + kTitleBar, screen.height());
    ExpectGadgetsInViewAndApart(window, "on this screen");
}

// Runs this same test program again, once per screen, with the disabled test enabled, an offscreen
// screen file of the given size and a scale factor. The child prints its logical screen: 1366 /
// 1.25 = 1092.8, rounded to 1093, and 1024 / 1 = 1024.
TEST(WindowOnScreen, LaptopScreensAt100And125PerCentHoldTheWholeWindow) {
    const struct {
        int width, height;
        const char* scale;
    } screens[] = {{1024, 768, "1"}, {1366, 768, "1.25"}};
    TempFolder folder;
    for (const auto& screen : screens) {
        const std::string config = folder.path() + "/screen-" + std::to_string(screen.width) + ".json";
        WriteFile(config, "{\"screens\": [{\"name\": \"laptop\", \"x\": 0, \"y\": 0, \"width\": " +
                              std::to_string(screen.width) +
                              ", \"height\": " + std::to_string(screen.height) +
                              ", \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}");
        const std::string command =
            "QT_QPA_PLATFORM='offscreen:configfile=" + config + "' QT_SCALE_FACTOR=" + screen.scale + " '" +
            QCoreApplication::applicationFilePath().toStdString() +
            "' --gtest_also_run_disabled_tests "
            "--gtest_filter=WindowOnScreen.DISABLED_TheWholeWindowFitsThisScreen 2>&1";
        // The appended echo puts the child's exit status into the output, where "exit 0" is looked
        // for.
        const std::string output = CommandOutput(command + "; echo \"exit $?\"");
        EXPECT_TRUE(Contains(output, "[  PASSED  ] 1 test") && Contains(output, "exit 0"))
            << screen.width << "x" << screen.height << " at " << screen.scale << "\n"
            << output;
        const std::string logical = std::to_string(std::lround(screen.width / std::stod(screen.scale)));
        EXPECT_TRUE(Contains(output, "screen " + logical + "x")) << "the screen was not the one set\n"
                                                                 << output;
    }
}

// Size and place are saved through the commands; a fresh window with its own job control and
// commands loads and places them. The size must match 1200 x 800, and the system settings file
// must hold the width.
TEST_F(Window, ItsSizeAndPlaceAreKeptBetweenRuns) {
    commands->LoadSettings();
    window.resize(1200, 800);
    window.move(30, 40);
    QCoreApplication::processEvents();
    commands->SaveSettings();
    MainWindow again{Texts()};
    JobControl againJobs(again, boxes, desktop, folders, "");
    WindowCommands againCommands(again, againJobs, boxes, desktop, folders);
    againCommands.LoadSettings();
    againCommands.PlaceWindow();
    EXPECT_EQ(again.size(), QSize(1200, 800));
    // Compared with normalGeometry so a window manager's frame does not count.
    EXPECT_EQ(again.geometry().topLeft(), window.normalGeometry().topLeft());
    const std::string system = ReadFile(folders.SettingsFolder + "System." + Texts().Find("Config_Ext"));
    EXPECT_TRUE(Contains(system, "WindowWidth = 1200\r\n")) << system;
}

// A typed path and Enter choose the folder; a folder set elsewhere shows in the field; a pasted
// path chooses the target. A path that is a file chooses nothing, stays in the field in another
// colour, and Start then refuses with TXT00117.
TEST_F(Window, APathTypedOrPastedChoosesItsFolderAndTheTreeShowsIt) {
    auto* field = window.As<QLineEdit>(SourcePathField);
    // Typed, then Enter.
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClicks(field, QString::fromStdString(source + "/sub"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(window.FolderTreeText(SourceTree), source + "/sub");
    // Chosen in the tree (or by a drop, a configuration, Browse): the field shows it.
    window.SetFolderTreeText(SourceTree, source);
    EXPECT_EQ(field->text().toStdString(), source);
    // Pasted with Ctrl+V into the target's field, then Tab to leave it.
    PasteInto(window.As<QLineEdit>(TargetPathField), target);
    EXPECT_EQ(window.FolderTreeText(TargetTree), target);
    // A path that is no folder chooses none: no job starts for a folder the field does not show.
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, QString::fromStdString(source + "/a.txt"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(window.FolderTreeText(SourceTree), "");
    EXPECT_EQ(field->text().toStdString(), source + "/a.txt") << "what was typed stays to be mended";
    EXPECT_NE(field->palette().color(QPalette::Text), QApplication::palette().color(QPalette::Text));
    Click(StartButton);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, Texts().Find("TXT00117"));
}

// With no source chosen, the folder chooser starts at the home folder; its answer sets the tree
// and the field.
TEST_F(Window, BrowseForTheSourceStartsAtHomeWhenNothingIsChosen) {
    std::string startedAt;
    commands->askFolder = [&](const std::string&, const std::string& start) {
        startedAt = start;
        return source;
    };
    Click(SourceBrowseButton);
    EXPECT_EQ(startedAt, platform::HomeFolder());
    EXPECT_EQ(window.FolderTreeText(SourceTree), source);
    EXPECT_EQ(window.As<QLineEdit>(SourcePathField)->text().toStdString(), source);
}

// Answers the next modal window with `act` once it is open.
void WhenModalOpens(const std::function<void(QWidget*)>& act) {
    // Queued with a zero-delay timer so that it runs from the event loop the modal window turns
    // while open, after the click that opens it. WaitFor then polls for the modal window; nothing
    // is done if none appears within 20 s.
    QTimer::singleShot(0, [act] {
        QWidget* modal = nullptr;
        WaitFor([&] { return (modal = QApplication::activeModalWidget()) != nullptr; });
        if (modal != nullptr)
            act(modal);
    });
}

TEST_F(Window, TermsTypedIntoTheFiltersTurnThemOnAndTheConfirmationNamesThem) {
    ASSERT_FALSE(window.As<QCheckBox>(FilterCheckBox)->isChecked());
    // Inside the modal window: the term is typed, Tab leaves the editor without adding a tab, and
    // OK is found by its object name.
    WhenModalOpens([](QWidget* modal) {
        auto* filters = dynamic_cast<FilterWindow*>(modal);
        // An ASSERT here returns from this lambda only.
        ASSERT_NE(filters, nullptr);
        QTest::keyClicks(filters->includeEditor(), "*.jpg");
        QTest::keyClick(filters->includeEditor(), Qt::Key_Tab);  // Tab leaves the terms
        EXPECT_FALSE(filters->includeEditor()->hasFocus());
        EXPECT_EQ(filters->includeEditor()->toPlainText().toStdString(), "*.jpg");
        QTest::mouseClick(filters->findChild<QPushButton*>("OkButton"), Qt::LeftButton);
    });
    Click(FilterButton);
    EXPECT_TRUE(window.As<QCheckBox>(FilterCheckBox)->isChecked()) << "typed terms turn the filters on";
    EXPECT_EQ(jobs->filters.FilterInclude, "*.jpg");

    PickFolders(source, target);
    boxes.answers = {kAnswerNo};
    Click(StartButton);
    ASSERT_EQ(boxes.shown.size(), 1u);
    // The confirmation names the term after the TXT00133 text, with the TXT00135 text in
    // parentheses.
    EXPECT_TRUE(Contains(boxes.shown[0].text,
                         Texts().Find("TXT00133") + " *.jpg  (" + Texts().Find("TXT00135") + ")"))
        << boxes.shown[0].text;

    // Cancel keeps the terms; emptying both lists turns the filters off.
    WhenModalOpens([](QWidget* modal) {
        QTest::mouseClick(modal->findChild<QPushButton*>("CancelButton"), Qt::LeftButton);
    });
    Click(FilterButton);
    EXPECT_EQ(jobs->filters.FilterInclude, "*.jpg");
    WhenModalOpens([](QWidget* modal) {
        auto* filters = dynamic_cast<FilterWindow*>(modal);
        QTest::keyClick(filters->includeEditor(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(filters->includeEditor(), Qt::Key_Delete);
        QTest::mouseClick(filters->findChild<QPushButton*>("OkButton"), Qt::LeftButton);
    });
    Click(FilterButton);
    EXPECT_FALSE(window.As<QCheckBox>(FilterCheckBox)->isChecked());
}

TEST_F(Window, ClosingWhileAJobRunsAsksWhetherToCancelIt) {
    // The window asks JobControl before it closes.
    window.mayClose = [this] { return jobs->MayCloseWindow(); };
    WriteFile(source + "/big.bin", std::string(256 << 20, 'b'));
    window.As<QCheckBox>(VerifyCheckBox)->setChecked(true);
    PickFolders(source, target);
    Click(StartButton);
    ASSERT_TRUE(WaitFor([&] { return window.As<QLineEdit>(StatusLine2)->text() == "big.bin"; }));
    boxes.answers = {kAnswerNo};
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);  // File > Quit
    // Two boxes: the confirmation at Start and the question raised by Ctrl+Q.
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[1].text, Texts().Find("TXT00186"));
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(jobs->Running()) << "No: the job goes on";
    boxes.answers = {kAnswerYes};
    window.close();
    // Yes cancels the job and the window closes, with no outcome box; the large file is not in the
    // target.
    ASSERT_TRUE(WaitFor([&] { return !window.isVisible() && !jobs->Running(); }));
    EXPECT_EQ(boxes.shown.size(), 3u) << "no outcome box for a window closing";
    EXPECT_FALSE(std::filesystem::exists(target + "/big.bin"));
    for (const std::string& entry : TreeOf(target)) EXPECT_NE(entry[0], '.') << entry << " left behind";
}

// onShow runs at every box; the outcome box comes last, so the value kept is Cancel's state while
// the outcome was shown.
TEST_F(Window, CancelIsOffWhileTheOutcomeIsShown) {
    PickFolders(source, target);
    bool cancelWasOn = true;
    boxes.onShow = [&] { cancelWasOn = window.GadgetWidget(CancelButton)->isEnabled(); };
    Click(StartButton);
    ASSERT_TRUE(WaitFor([&] { return boxes.shown.size() == 2 && Idle(); }));
    EXPECT_FALSE(cancelWasOn);
}

// F1 opens the help window, a child dialog named HelpWindow, whose text holds the listed sections.
// The menu item shows that same window again, so there is only one, and nothing is opened through
// the desktop.
TEST_F(Window, HelpOpensOnF1AndFromTheMenu) {
    QTest::keyClick(&window, Qt::Key_F1);
    auto* help = dynamic_cast<HelpWindow*>(window.findChild<QDialog*>("HelpWindow"));
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    const QString text = help->browser()->toPlainText();
    for (const char* part : {"Copy modes", "Filters", "The log", "Repeat backups", "Portable devices"})
        EXPECT_TRUE(text.contains(part)) << part;
    help->close();
    ASSERT_TRUE(ClickMenuItem(window, "MEN00006", "MEN00007"));
    EXPECT_TRUE(WaitFor([&] { return help->isVisible(); }));
    EXPECT_EQ(window.findChildren<QDialog*>("HelpWindow").size(), 1) << "one help window";
    EXPECT_TRUE(desktop.opened.empty());
}

TEST_F(Window, EveryButtonAndBoxHasItsOwnAltLetterAndTheKeysWork) {
    // The menus' letters are collected first, so a button that repeats a menu's letter fails too.
    // The letter is the character after '&', lower-cased; a text with no '&' gives indexOf -1 and
    // so its first character.
    std::set<QChar> letters;
    for (const QAction* menu : window.menuBar()->actions())
        letters.insert(menu->text()[menu->text().indexOf('&') + 1].toLower());
    QCheckBox* recurse = window.As<QCheckBox>(RecurseCheckBox);
    QChar recurseLetter;
    for (std::size_t i = 0; i < kGadgetCount; ++i) {
        const auto* button = qobject_cast<const QAbstractButton*>(window.GadgetWidget(kGadgets[i].id));
        // Buttons with no text or no Latin letter in it are skipped.
        if (button == nullptr || button->text().isEmpty() ||
            !button->text().contains(QRegularExpression("[A-Za-z]")))
            continue;
        const qsizetype at = button->text().indexOf('&');
        ASSERT_GE(at, 0) << kGadgets[i].name << " has no Alt+letter";
        const QChar letter = button->text()[at + 1].toLower();
        EXPECT_TRUE(letters.insert(letter).second)
            << kGadgets[i].name << ": Alt+" << letter.toLatin1() << " twice";
        if (button == recurse)
            recurseLetter = letter;
        if (qobject_cast<const QCheckBox*>(button) != nullptr) {
            EXPECT_FALSE(button->toolTip().isEmpty()) << kGadgets[i].name << " has no tool tip";
        }
    }
    const bool before = recurse->isChecked();
    // For A to Z, the upper-case letter's code equals its Qt::Key value, so Alt plus that key is
    // sent to the window.
    QTest::keyClick(&window, static_cast<Qt::Key>(recurseLetter.toUpper().unicode()), Qt::AltModifier);
    EXPECT_TRUE(WaitFor([&] { return recurse->isChecked() != before; }))
        << "Alt+" << recurseLetter.toLatin1();
    // Ctrl+O and Ctrl+S ask for a configuration file, starting at home (no configuration yet).
    std::vector<std::string> asked;
    // The stub records the start folder and answers an empty name, so nothing is opened or saved.
    commands->askFileName = [&](bool save, const std::string&, const std::string& start, const std::string&) {
        asked.push_back((save ? "save " : "open ") + start);
        return std::string();
    };
    QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
    QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].rfind("open " + platform::HomeFolder(), 0), 0u) << asked[0];
    EXPECT_EQ(asked[1].rfind("save " + platform::HomeFolder(), 0), 0u) << asked[1];
    // "When done" shows its first entry once settings are loaded.
    commands->LoadSettings();
    // Loading settings shows "when done"'s first entry, the TXT00185 text.
    EXPECT_EQ(window.As<QComboBox>(ExitModeCombo)->currentText().toStdString(), Texts().Find("TXT00185"));
}

TEST_F(Window, TheTabOrderPassesTheReadOnlyLines) {
    window.GadgetWidget(StartButton)->setFocus();
    // Walks the whole focus chain from Start until it comes back to Start; both status lines found
    // on the way must take no focus.
    for (QWidget* next = window.GadgetWidget(StartButton)->nextInFocusChain();
         next != window.GadgetWidget(StartButton); next = next->nextInFocusChain()) {
        if (next == window.GadgetWidget(StatusLine1) || next == window.GadgetWidget(StatusLine2)) {
            EXPECT_EQ(next->focusPolicy(), Qt::NoFocus);
        }
    }
    // From the source's field, Tab reaches its Browse button next.
    window.GadgetWidget(SourcePathField)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), window.GadgetWidget(SourceBrowseButton));
}

// Qt paints some controls with a pool of threads, which the application stops at its end
// without waiting for their last steps: one still ending when the process exits holds its thread
// data, and the leak check at exit would report that. Waits (five seconds at most) until they
// are gone.
void WaitForQtPoolThreadsToEnd() {
    // Counts this process's threads whose name starts with "Thread (pooled)"; 500 waits of 10 ms
    // give the five seconds.
    const auto poolThreads = [] {
        int count = 0;
        std::error_code error;
        // The error_code overload gives an empty loop instead of an exception when /proc/self/task
        // cannot be read.
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error))
            count += ReadFile(task.path().string() + "/comm").rfind("Thread (pooled)", 0) == 0;
        return count;
    };
    for (int wait = 0; wait < 500 && poolThreads() > 0; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// A folder whose name holds a line break, pasted into the target's field: saving (Ctrl+S) says
// which setting cannot be stored, and the file gains no line the name would have made.
TEST_F(Window, AFolderNameWithALineBreakIsNotSavedAndSaysSo) {
    // The folder name holds a line break followed by text shaped like a setting line.
    const std::string odd = root.path() + "/odd\nTargetDirectory = /etc";
    std::filesystem::create_directories(odd);
    PickFolders(source, target);
    commands->askFileName = [&](bool, const std::string&, const std::string&, const std::string&) {
        return root.path() + "/Job.vantrel";
    };
    // The first save, with the ordinary target, raises no box.
    QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(boxes.shown.empty());
    PasteInto(window.As<QLineEdit>(TargetPathField), odd);
    ASSERT_EQ(window.FolderTreeText(TargetTree), odd) << "the field took the name as it is";
    QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(boxes.shown.size(), 1u);
    // The box names the setting that cannot be stored, after the TXT00192 text and CR LF.
    EXPECT_EQ(boxes.shown[0].text, Texts().Find("TXT00192") + "\r\nTargetDirectory");
    const std::string saved = ReadFile(root.path() + "/Job.vantrel");
    EXPECT_FALSE(Contains(saved, "/etc")) << saved;
    // The file from the first save keeps its target line and gains no "/etc".
    EXPECT_TRUE(Contains(saved, "TargetDirectory = " + target)) << "the earlier value stays\n" << saved;
}

// The saved target is a USB disk that is not plugged in when the window opens: the field shows
// it, marked; a job for it refuses and names it; saving keeps it; plugged in, it is chosen again.
TEST_F(Window, ASavedFolderThatIsNotPluggedInIsKeptAndNamed) {
    // The disk's folder is not created yet: it stands for a disk that is not plugged in.
    const std::string disk = root.path() + "/media/USB-DISK";
    app::Settings saved;
    saved.SourceDirectory = source;
    saved.TargetDirectory = disk;
    // SaveSettings returns 0 here for a successful save.
    ASSERT_EQ(app::SaveSettings(saved, folders, Texts()), 0);
    commands->LoadSettings();
    auto* targetField = window.As<QLineEdit>(TargetPathField);
    EXPECT_EQ(targetField->text().toStdString(), disk);
    EXPECT_NE(targetField->palette().color(QPalette::Text), QApplication::palette().color(QPalette::Text));
    EXPECT_EQ(window.FolderTreeText(TargetTree), "") << "nothing else is chosen in its place";
    Click(StartButton);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, Texts().Find("TXT00118") + "\r\n" + disk);
    commands->askFileName = [&](bool, const std::string&, const std::string&, const std::string&) {
        return root.path() + "/Backup.vantrel";
    };
    QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(Contains(ReadFile(root.path() + "/Backup.vantrel"), "TargetDirectory = " + disk + "\r\n"));
    EXPECT_EQ(app::LoadSettings(folders, Texts()).TargetDirectory, disk) << "the settings keep it";
    // Plugged in: the next start chooses it.
    std::filesystem::create_directories(disk);
    commands->LoadSettings();
    EXPECT_EQ(window.FolderTreeText(TargetTree), disk);
    EXPECT_EQ(targetField->palette().color(QPalette::Text), QApplication::palette().color(QPalette::Text));
}

}  // namespace

// Unless QT_QPA_PLATFORM already names a screen file, as the child runs of the laptop test do, a
// 1920 x 1200 screen file named with this process id is written and given to the offscreen
// platform. QApplication is made first so it takes Qt's own arguments out of argv before gtest
// reads them, and it is destroyed in the inner block before the pool threads are waited for.
int main(int argc, char** argv) {
    // Offscreen, on a desktop's screen of 1920 x 1200 (the platform's own is 800 x 600, smaller
    // than the window); a test that sets a screen of its own names the platform itself.
    const std::string screen = std::filesystem::temp_directory_path().string() +
                               "/vantrel-window-test-screen-" + std::to_string(getpid()) + ".json";
    if (!qEnvironmentVariable("QT_QPA_PLATFORM").contains("configfile=")) {
        WriteFile(screen,
                  "{\"screens\": [{\"name\": \"desktop\", \"x\": 0, \"y\": 0, \"width\": 1920, "
                  "\"height\": 1200, \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}");
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + screen.c_str());
    }
    int result = 0;
    {
        QApplication application(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    WaitForQtPoolThreadsToEnd();
    // std::filesystem::remove gives false and throws nothing when the file was never written.
    std::filesystem::remove(screen);
    return result;
}
