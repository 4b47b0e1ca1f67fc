#pragma once
// The window's side of a copy job: StartJob reads the gadgets into the job's settings, checks
// them, asks for confirmation and starts the worker; CancelJob asks it to stop; the worker's
// events are applied to the gadgets here, on the window's thread, each answered once; and
// JobFinished tells the outcome and returns the window to idle.

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/keyed_table.h"
#include "app/program_folders.h"
#include "engine/copy_worker.h"
#include "engine/job.h"
#include "engine/progress_text.h"
#include "ui/main_window.h"
#include "ui/message_boxes.h"

namespace vantrel::ui {

// What the job end starts outside the program: the log in the desktop's viewer, the action
// after a job. Tests put their own in.
class DesktopActions {
  public:
    virtual ~DesktopActions() = default;
    virtual void OpenFile(const std::string& path) = 0;
    // A web page or another address, in the desktop's program for it.
    virtual void OpenAddress(const std::string& address) = 0;
    virtual void StartDetached(const std::vector<std::string>& command) = 0;
};

class QtDesktopActions : public DesktopActions {
  public:
    void OpenFile(const std::string& path) override;
    void OpenAddress(const std::string& address) override;
    void StartDetached(const std::vector<std::string>& command) override;
};

// The filters the filter window edits and the job reads.
struct FilterTexts {
    std::string FilterInclude, OptionInclude = "OR", FilterExclude, OptionExclude = "OR";
};

class JobControl : public QObject {
  public:
    JobControl(MainWindow& window, MessageBoxes& boxes, DesktopActions& desktop,
               const app::ProgramFolders& folders, std::string deviceComponent);
    ~JobControl() override;

    // Returns 1 when a worker was started, 0 otherwise.
    int StartJob(int testMode);
    void CancelJob();
    bool Running() const { return worker_.joinable() && !finished_; }
    // Asked when the window is to close: true when no job runs; while one runs, asks whether to
    // cancel it and close (the window then closes when the job has ended) and says false.
    bool MayCloseWindow();

    FilterTexts filters;
    // Called at the job's end before an after-job action starts: the window's settings are
    // saved then.
    std::function<void()> saveSettings;
    // How long the job end waits before an after-job action (2 s; tests shorten it).
    int actionDelayMilliseconds = 2000;

  protected:
    void customEvent(QEvent* event) override;

  private:
    class EventSink;
    void ApplyProgress(int object, int data);
    void JobFinished();
    engine::ProgressFigures Figures() const;
    void ShowProgressFigures();
    std::string SummaryText() const;
    void SetRunning(bool running);
    std::string DevicePathOfSelection() const;

    MainWindow& window_;
    MessageBoxes& boxes_;
    DesktopActions& desktop_;
    const app::ProgramFolders& folders_;
    std::string deviceComponent_;
    std::unique_ptr<EventSink> sink_;
    std::unique_ptr<engine::Job> job_;
    std::unique_ptr<engine::WorkerEnvironment> environment_;
    std::thread worker_;
    bool finished_ = true;
    std::int64_t startedAt_ = 0;
    std::int64_t copyPassStartedAt_ = 0;  // when the scan's totals came; 0 while it scans
    bool closeWhenFinished_ = false;      // when the running (or last) job started, monotonic ms
};

}  // namespace vantrel::ui
