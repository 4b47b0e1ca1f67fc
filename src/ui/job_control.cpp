/*
 * Runs a copy job from the main window. StartJob reads the window's options into job settings,
 * refuses or asks for confirmation through message boxes, then starts engine::CopyWorker on its
 * own thread. The worker reports through EventSink, which posts JobEvents to this object;
 * customEvent applies each one on the window's thread and acknowledges it with EventApplied. The
 * finished event leads to JobFinished, which shows the outcome or waits and starts the after-job
 * command, then re-enables the buttons. The destructor, CancelJob and the events share job_,
 * finished_ and the worker thread.
 */
#include "ui/job_control.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QEvent>
#include <QEventLoop>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <cstdlib>

#include "engine/copy_log.h"
#include "engine/copy_worker.h"
#include "engine/job_reporter.h"
#include "engine/job_start.h"
#include "engine/progress_text.h"
#include "platform/clock.h"
#include "ui/device_browser.h"

namespace vantrel::ui {

namespace {

// The worker's two events, as registered event types of the window's thread.
const QEvent::Type kJobProgressEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
// registerEventType hands out a distinct id for each call, so customEvent tells the two kinds
// apart by type alone.
const QEvent::Type kJobFinishedEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class JobEvent : public QEvent {
  public:
    // Events are allocated with new and posted; Qt takes ownership and deletes them after
    // delivery.
    JobEvent(Type type, int eventObject, int eventData)
        : QEvent(type), object(eventObject), data(eventData) {}
    const int object;
    const int data;
};

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// The actions after a job, by ExitModeCombo entry (1 to 4).
std::vector<std::string> AfterJobCommand(int exitMode) {
    // The session id is read at each call; when it is unset, the argument passed is "".
    const char* session = std::getenv("XDG_SESSION_ID");
    switch (exitMode) {
        case 1:
            return {"loginctl", "lock-session"};
        case 2:
            return {"loginctl", "terminate-session", session != nullptr ? session : ""};
        case 3:
            return {"systemctl", "suspend"};
        case 4:
            return {"systemctl", "poweroff"};
        default:
            return {};
    }
}

}  // namespace

// A local path is turned into a file URL, so the desktop opens the file with its default
// application.
void QtDesktopActions::OpenFile(const std::string& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(Q(path)));
}

void QtDesktopActions::OpenAddress(const std::string& address) {
    QDesktopServices::openUrl(QUrl(Q(address)));
}

void QtDesktopActions::StartDetached(const std::vector<std::string>& command) {
    if (command.empty())
        return;
    QStringList arguments;
    // command[0] is the program and the rest are its arguments: {"systemctl", "suspend"} runs
    // systemctl with one argument.
    for (std::size_t i = 1; i < command.size(); ++i) arguments << Q(command[i]);
    QProcess::startDetached(Q(command[0]), arguments);  // a failure is not reported
}

// Posts the worker's events to the window's thread; they are applied in customEvent.
class JobControl::EventSink : public engine::JobEventSink {
  public:
    // The control owns this sink through sink_, so the reference stays valid for as long as the
    // sink exists.
    explicit EventSink(JobControl& control) : control_(control) {}
    void PostJobProgress(int object, int data) override {
        // postEvent may be called from the worker thread. The event is queued for control_'s
        // thread and arrives in customEvent, in posting order.
        QCoreApplication::postEvent(&control_, new JobEvent(kJobProgressEvent, object, data));
    }
    void PostJobFinished() override {
        QCoreApplication::postEvent(&control_, new JobEvent(kJobFinishedEvent, 0, 0));
    }

  private:
    JobControl& control_;
};

JobControl::JobControl(MainWindow& window, MessageBoxes& boxes, DesktopActions& desktop,
                       const app::ProgramFolders& folders, std::string deviceComponent)
    : window_(window),
      boxes_(boxes),
      desktop_(desktop),
      folders_(folders),
      deviceComponent_(std::move(deviceComponent)),
      sink_(std::make_unique<EventSink>(*this)) {
    // The worker reads the sort switch once per folder: a change during a job applies to the
    // folders that follow.
    connect(window_.As<QCheckBox>(SortCheckBox), &QCheckBox::toggled, this, [this](bool checked) {
        // job_ is null before the first job. A toggle then changes only the box, which StartJob
        // reads when it starts a job.
        if (job_)
            job_->SortPhysically = checked;
    });
}

JobControl::~JobControl() {
    if (worker_.joinable()) {
        // Closing with a job still running: stop it and answer its last events here.
        job_->CancelFlag = 1;
        while (!finished_) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // Joining follows the loop above, which runs until the finished event has been applied and
        // finished_ is set.
        worker_.join();
    }
}

std::string JobControl::DevicePathOfSelection() const {
    return DeviceItemPath(window_.As<QTreeWidget>(DeviceTree)->currentItem());
}

int JobControl::StartJob(int testMode) {
    const app::KeyedTable& t = window_.texts();
    // Clears the bar, both status lines and both status fields, including the previous job's
    // summary text.
    window_.As<QProgressBar>(ProgressBar)->setValue(0);
    window_.As<QProgressBar>(ProgressBar)->setFormat(QString());
    window_.As<QLineEdit>(StatusLine1)->clear();
    window_.As<QLineEdit>(StatusLine2)->clear();
    window_.SetStatusField(1, "");
    window_.SetStatusField(2, "");

    engine::JobSettings s;
    // The options first: whether subfolders are copied decides whether a target inside the
    // source is a copy into itself.
    s.Recurse = window_.As<QCheckBox>(RecurseCheckBox)->isChecked() ? 1 : 0;
    s.Overwrite = window_.As<QCheckBox>(OverwriteCheckBox)->isChecked() ? 1 : 0;
    s.ChangedOnly = window_.As<QCheckBox>(ChangedOnlyCheckBox)->isChecked() ? 1 : 0;
    s.Verify = window_.As<QCheckBox>(VerifyCheckBox)->isChecked() ? 1 : 0;
    s.FilterEnabled = window_.As<QCheckBox>(FilterCheckBox)->isChecked() ? 1 : 0;
    s.FilterInclude = filters.FilterInclude;
    s.OptionInclude = filters.OptionInclude;
    s.FilterExclude = filters.FilterExclude;
    s.OptionExclude = filters.OptionExclude;
    s.TestMode = testMode != 0 ? 1 : 0;
    const bool copyFolder = window_.As<QRadioButton>(CopyFolderOption)->isChecked();
    bool fellBack = false;
    engine::JobStartCheck check;
    s.TargetPath = window_.FolderTreeText(TargetTree);
    const auto* kind = window_.As<QComboBox>(SourceKindCombo);
    // Index 0, or -1 when the combo is empty, means a folder source; any other entry is a device
    // named by its text.
    if (kind->currentIndex() <= 0) {
        s.SourcePath = window_.FolderTreeText(SourceTree);
        check = engine::PrepareFolderJob(s, copyFolder, &fellBack);
    } else {
        s.DeviceName = kind->currentText().toStdString();
        s.DevicePath = DevicePathOfSelection();
        check = engine::PrepareDeviceJob(s, copyFolder, &fellBack);
    }
    // Three check results map to refusal text keys; any other result lets the job go on.
    const char* refusal = check == engine::JobStartCheck::SourceMissing        ? "TXT00117"
                          : check == engine::JobStartCheck::TargetMissing      ? "TXT00118"
                          : check == engine::JobStartCheck::TargetInsideSource ? "TXT00166"
                                                                               : nullptr;
    if (refusal != nullptr) {
        // A folder that is set but not there now (a disk not plugged in) is named.
        const std::string unavailable =
            check == engine::JobStartCheck::SourceMissing   ? window_.UnavailableFolder(SourceTree)
            : check == engine::JobStartCheck::TargetMissing ? window_.UnavailableFolder(TargetTree)
                                                            : std::string();
        // A folder that could not be found is added on a line of its own after CR LF.
        boxes_.Show(t.Find("TXT00001"), t.Find(refusal) + (unavailable.empty() ? "" : "\r\n" + unavailable),
                    0x30);
        // The return value is 0 when no job was started and 1 once the worker is running.
        return 0;
    }
    if (fellBack)
        window_.SelectCopyMode(0);  // the root has no name of its own to copy as a folder

    const auto* exitMode = window_.As<QComboBox>(ExitModeCombo);
    // Entry 0 means no action after the job and is passed to ConfirmationText as "".
    const std::string exitModeText =
        exitMode->currentIndex() > 0 ? exitMode->currentText().toStdString() : "";
    // Any answer other than Yes cancels the start, and nothing has changed yet.
    if (boxes_.Show(t.Find("TXT00119"), engine::ConfirmationText(s, exitModeText, t), 0x24) != kAnswerYes)
        return 0;

    // While a job runs the Start and Test buttons are disabled. A joinable thread here has
    // therefore already sent its finished event, and the join only collects it.
    if (worker_.joinable())
        worker_.join();  // the previous job's thread, ended
    // The previous Job is replaced only after its thread is joined, so no thread still uses it.
    job_ = std::make_unique<engine::Job>(*sink_);
    job_->Settings = s;
    job_->SortPhysically = window_.As<QCheckBox>(SortCheckBox)->isChecked();
    job_->CancelFlag = 0;
    finished_ = false;
    // The environment is on the heap and kept in a member, so the worker's reference stays valid
    // until the next job replaces it.
    environment_ = std::make_unique<engine::WorkerEnvironment>(engine::WorkerEnvironment{
        t, folders_.LogFolder, folders_.TempFolder, folders_.RuntimeFolder, deviceComponent_, {}});
    // copyPassStartedAt_ at 0 means the copy pass has not begun; Figures then reports 0 elapsed.
    startedAt_ = platform::MonotonicMilliseconds();
    copyPassStartedAt_ = 0;
    // job_ and environment_ are both set before the thread starts, and the lambda reads them
    // through this.
    worker_ = std::thread([this] { engine::CopyWorker(*job_, *environment_); });
    SetRunning(true);
    window_.As<QLineEdit>(StatusLine1)->setText(Q(t.Find("TXT00122")));
    window_.As<QProgressBar>(ProgressBar)->setValue(1);
    // CancelJob and JobFinished remove this cursor by popping overrides until none is left.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    return 1;
}

void JobControl::CancelJob() {
    // With no job yet, or one already finished, there is nothing to cancel.
    if (!job_ || finished_)
        return;
    // The worker still sends its finished event after this, so JobFinished runs for a cancelled
    // job too.
    job_->CancelFlag = 1;
    window_.As<QLineEdit>(StatusLine1)->setText(Q(window_.texts().Find("TXT00123")));
    window_.As<QLineEdit>(StatusLine2)->clear();
    // Repaints at once so the cancel text shows before control returns to the event loop.
    window_.repaint();
    while (QApplication::overrideCursor() != nullptr) QApplication::restoreOverrideCursor();
}

// Returns true only when no job runs. Otherwise it always returns false; on Yes the close happens
// later, from JobFinished.
bool JobControl::MayCloseWindow() {
    if (!Running())
        return true;
    const app::KeyedTable& t = window_.texts();
    if (boxes_.Show(t.Find("Program_Name"), t.Find("TXT00186"), 0x24) == kAnswerYes) {
        closeWhenFinished_ = true;  // the window closes once the job has ended, without its outcome box
        CancelJob();
    }
    return false;
}

void JobControl::SetRunning(bool running) {
    // While running, Cancel is the only one of these five buttons enabled; when idle it is the
    // only one disabled.
    for (const GadgetId id : {TestButton, StartButton, CloseButton, LogsButton})
        window_.GadgetWidget(id)->setEnabled(!running);
    window_.GadgetWidget(CancelButton)->setEnabled(running);
}

void JobControl::customEvent(QEvent* event) {
    if (event->type() == kJobProgressEvent) {
        const auto* jobEvent = static_cast<JobEvent*>(event);
        ApplyProgress(jobEvent->object, jobEvent->data);
        // Each event is acknowledged only after it has been applied to the widgets.
        job_->EventApplied();
    } else if (event->type() == kJobFinishedEvent) {
        JobFinished();
        // finished_ is set after JobFinished returns; the destructor's wait loop and CancelJob
        // both test it.
        finished_ = true;
        job_->EventApplied();
    }
}

void JobControl::ApplyProgress(int object, int data) {
    switch (object) {
        // data names the status field, and field 1 carries the totals once the scan is done.
        case engine::kStatusBar:
            window_.SetStatusField(data, Q(job_->StatusText));
            if (data == 1)
                copyPassStartedAt_ = platform::MonotonicMilliseconds();  // the totals: the scan is done
            break;
        case engine::kStatusLine1:
            window_.As<QLineEdit>(StatusLine1)->setText(Q(engine::EscapeForLog(job_->CurrentText)));
            break;
        case engine::kStatusLine2:
            window_.As<QLineEdit>(StatusLine2)->setText(Q(engine::EscapeForLog(job_->CurrentText)));
            break;
        case engine::kProgressBar:
            // For the bar, data is the value to set.
            window_.As<QProgressBar>(ProgressBar)->setValue(data);
            break;
        default:
            break;
    }
    // The bar's text is refreshed after every event, including events of kinds not handled above.
    ShowProgressFigures();
}

engine::ProgressFigures JobControl::Figures() const {
    const engine::JobCounters& c = job_->Counters;
    // Throughput and time left count from the copy pass: the scan copies nothing.
    return {c.ProcessedBytes, c.TotalBytes, c.CopiedFiles, c.TotalFiles,
            copyPassStartedAt_ > 0 ? platform::MonotonicMilliseconds() - copyPassStartedAt_ : 0};
}

void JobControl::ShowProgressFigures() {
    // What the command line shows, in the bar: per cent, files and bytes, throughput, time left.
    auto* bar = window_.As<QProgressBar>(ProgressBar);
    const engine::ProgressFigures figures = Figures();
    const std::string speed = engine::ThroughputAndTimeLeft(figures);
    // The per cent is the bar's own, which counts the bytes of the file in progress too.
    bar->setFormat(Q(engine::ProgressCounts(figures, bar->value()) + (speed.empty() ? "" : "  " + speed)));
}

std::string JobControl::SummaryText() const {
    // What the job did, kept in the window until the next one starts.
    const app::KeyedTable& t = window_.texts();
    const engine::JobCounters& c = job_->Counters;
    // Failures count files and folders together: 3 failed files and 1 failed folder show as 4.
    std::string text = (job_->Settings.TestMode != 0 ? t.Find("TXT00126") : t.Find("TXT00115")) + ": " +
                       std::to_string(c.CopiedFiles) + " (" + engine::SizeText(c.CopiedBytes) + ")   " +
                       t.Find(job_->Settings.TestMode != 0 ? "TXT00127" : "TXT00188") + ": " +
                       std::to_string(c.FailedFiles + c.FailedFolders);
    if (job_->Settings.ChangedOnly != 0)
        text += "   " + t.Find("TXT00115c") + ": " + std::to_string(c.UnchangedFiles);
    text += "   " + t.Find("TXT00187") + ": " +
            engine::DurationText((platform::MonotonicMilliseconds() - startedAt_) / 1000);
    if (job_->Cancelled())
        text += "   (" + t.Find("TXT00116") + ")";
    return text;
}

void JobControl::JobFinished() {
    const app::KeyedTable& t = window_.texts();
    const engine::JobCounters& c = job_->Counters;
    // Nothing is left to cancel while the outcome is shown.
    window_.GadgetWidget(CancelButton)->setEnabled(false);
    const std::string summary = SummaryText();
    ShowProgressFigures();
    while (QApplication::overrideCursor() != nullptr) QApplication::restoreOverrideCursor();
    if (closeWhenFinished_) {
        SetRunning(false);
        // The close is deferred with a zero timer so it runs after customEvent returns, not inside
        // this handler.
        QTimer::singleShot(0, &window_, [this] { window_.close(); });
        return;
    }
    window_.raise();
    window_.activateWindow();
    // Entry 0 shows an outcome box; any later entry waits, then runs that entry's command.
    const int exitMode = window_.As<QComboBox>(ExitModeCombo)->currentIndex();
    // This tail ends every outcome box shown below.
    const std::string tail = "\r\n\r\n" + t.Find("TXT00139") + "\r\n\r\n" + t.Find("TXT00154");
    int answer = 0;
    if (exitMode <= 0) {
        // Failed folders and a log that could not be written are failures too: never "all
        // files were copied" then.
        const bool problems = c.FailedFiles != 0 || c.FailedFolders != 0 || job_->CopyLogError != 0;
        // complete needs both the counters' own test and no failures or log error.
        const bool complete = c.Complete() && !problems;
        // In the changed-only mode the outcome says how many files were there already.
        const std::string unchanged = job_->Settings.ChangedOnly != 0
                                          ? "\r\n\r\n" + t.Find("TXT00115c") + ": " +
                                                std::to_string(c.UnchangedFiles) + " (" +
                                                engine::SizeText(c.UnchangedBytes) + ")"
                                          : "";
        const std::string logError = job_->CopyLogError != 0 ? "\r\n\r\n" + t.Find("TXT00169") : "";
        // A device component error takes precedence. answer stays 0, so the log is not opened.
        if (!job_->DeviceComponentError.empty()) {
            // Nothing could be read from the device; the log says so too.
            boxes_.Show("Error",
                        std::string(engine::kComponentLoadFailure) + "\r\n\r\n" + job_->DeviceComponentError,
                        0x30);
        } else if (job_->Cancelled()) {
            answer = boxes_.Show(t.Find("TXT00013"), t.Find("TXT00116") + tail, 0x44);
        } else if (job_->Settings.TestMode != 0) {
            // A test run copied nothing: it says what it found.
            window_.As<QProgressBar>(ProgressBar)->setValue(100);
            const std::string text = t.Find("TXT00125") + "\r\n\r\n" + t.Find("TXT00126") + ": " +
                                     std::to_string(c.CopiedFiles) + " (" + engine::SizeText(c.CopiedBytes) +
                                     ")\r\n" + t.Find("TXT00127") + ": " + std::to_string(c.FailedFiles) +
                                     unchanged + (problems ? "\r\n\r\n" + t.Find("TXT00129") : "") + logError;
            answer = boxes_.Show(t.Find("TXT00013"), text + tail, problems ? 0x34 : 0x44);
        } else if (complete) {
            window_.As<QProgressBar>(ProgressBar)->setValue(100);
            answer = boxes_.Show(t.Find("TXT00013"), t.Find("TXT00124") + unchanged + tail, 0x44);
        } else {
            window_.As<QProgressBar>(ProgressBar)->setValue(100);
            const std::string text = t.Find("TXT00128") + "  [" + std::to_string(c.CopiedFiles) + " / " +
                                     std::to_string(c.TotalFiles) + "]\r\n\r\n" + t.Find("TXT00129") +
                                     logError;
            answer = boxes_.Show(t.Find("TXT00014"), text + tail, 0x34);
        }
    } else {
        QEventLoop wait;  // the window stays responsive meanwhile
        // actionDelayMilliseconds sets how long the wait lasts before the after-job command
        // starts.
        QTimer::singleShot(actionDelayMilliseconds, &wait, &QEventLoop::quit);
        wait.exec();
    }
    SetRunning(false);
    window_.As<QLineEdit>(StatusLine1)->setText(Q(summary));
    window_.As<QLineEdit>(StatusLine2)->clear();
    window_.SetStatusField(1, "");
    window_.SetStatusField(2, "");
    // The flag is reset so the finished Job no longer reads as cancelling.
    job_->CancelFlag = 0;
    if (exitMode > 0) {
        // saveSettings is optional and runs only when set, before the after-job command starts.
        if (saveSettings)
            saveSettings();
        desktop_.StartDetached(AfterJobCommand(exitMode));
    } else if (answer == kAnswerYes) {
        // Only a Yes opens the log; its path is LogFolder and CopyLogName joined with no separator
        // added.
        desktop_.OpenFile(folders_.LogFolder + job_->CopyLogName);
    }
}

}  // namespace vantrel::ui
