#pragma once
// One copy job: its settings, the flags and texts the worker shares with its front end (the
// window, the command line or a test), the counters, and the event handshake between them.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace vantrel::engine {

struct JobSettings {
    int SourceKind = 0;           // 0 = folder, 1 = folder on a portable device
    std::string SourcePath;       // ends with "/"; a device source is DeviceName + DevicePath
    std::string DeviceName;       // device as the component lists it (SourceKind 1)
    std::string DevicePath;       // device-relative folder, "/" + names joined by "/" + "/"
    std::string TargetPath;       // ends with "/"
    std::string TargetSubfolder;  // copy mode 1: the source folder's own name; "" in copy mode 0
    int Recurse = 0;
    int Overwrite = 0;
    int Verify = 0;
    // Only new and changed files: a target file of the same size and modification time is left
    // as it is; other existing files are replaced as with Overwrite.
    int ChangedOnly = 0;
    int FilterEnabled = 0;
    std::string FilterInclude;  // terms separated by TAB
    std::string OptionInclude;  // "AND" or anything else (OR)
    std::string FilterExclude;
    std::string OptionExclude;
    int TestMode = 0;  // 1 = report what would be copied; nothing on disk changes
    // Files copied at once by a folder job: 1 copies one after the other; 0 lets the job
    // choose from the processors.
    int CopyThreads = 0;
};

// What a progress event sets; the numbers are the window's gadget ids.
enum JobEventObject : int {
    kStatusBar = 1,     // data: status-bar field 1 or 2, set to StatusText
    kStatusLine1 = 30,  // set to CurrentText (current folder)
    kStatusLine2 = 31,  // set to CurrentText (current file)
    kProgressBar = 52,  // data: per cent 0..100
};

// The front end's side of the protocol. Both calls come from the worker thread and must only
// queue the event: the front end applies it on its own thread, then calls Job::EventApplied.
class JobEventSink {
  public:
    virtual ~JobEventSink() = default;
    virtual void PostJobProgress(int object, int data) = 0;
    virtual void PostJobFinished() = 0;
};

struct JobCounters {
    // Every selected file was copied (in a test run: would be) or found unchanged, and nothing
    // failed.
    bool Complete() const {
        return FailedFiles == 0 && FailedFolders == 0 && CopiedFiles + UnchangedFiles >= TotalFiles;
    }

    std::int64_t TotalFiles = 0;
    std::int64_t TotalBytes = 0;
    std::int64_t CopiedFiles = 0;
    std::int64_t CopiedBytes = 0;
    std::int64_t ProcessedBytes = 0;
    std::int64_t FailedFiles = 0;     // files that failed to copy or verify; for the exit code
    std::int64_t FailedFolders = 0;   // folders that could not be listed, opened or made
    std::int64_t UnchangedFiles = 0;  // left as they were: the target already held them
    std::int64_t UnchangedBytes = 0;
};

// A counting semaphore that makes no system call when nobody waits: the command line applies
// events at once, so the worker's wait is almost always already satisfied, once per file.
class ProgressSemaphoreType {
  public:
    void release() {
        {
            std::lock_guard lock(mutex_);
            ++count_;
        }
        released_.notify_one();
    }
    void acquire() {
        std::unique_lock lock(mutex_);
        released_.wait(lock, [this] { return count_ > 0; });
        --count_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable released_;
    int count_ = 0;
};

class Job {
  public:
    explicit Job(JobEventSink& sink) : sink_(sink) {}
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    JobSettings Settings;  // written before the worker starts, then only read

    // Whether an existing target may be replaced: with Overwrite, and in the changed-only mode.
    bool ReplacesExisting() const { return Settings.Overwrite != 0 || Settings.ChangedOnly != 0; }
    // A repeat backup without "Replace existing files" replaces what changed by its like: a file
    // by a file, a link by a link; never a link or FIFO where a file goes.
    bool ReplacesOnlySameKind() const { return Settings.ChangedOnly != 0 && Settings.Overwrite == 0; }

    // Raised by the front end (any thread, or a signal handler) to stop the job.
    std::atomic<int> CancelFlag{0};
    // The front end's "sort files by name" switch; read by the worker once per folder.
    std::atomic<bool> SortPhysically{false};
    // Set while the worker runs, for the window's busy cursor.
    std::atomic<bool> BusyCursor{false};

    // Written by the worker only, read by the front end only while it applies an event: the
    // worker waits until then, so the handshake is the lock.
    std::string StatusText;
    std::string CurrentText;
    JobCounters Counters;
    std::string CopyLogName;  // file name of this job's log, "" while there is none
    int CopyLogError = 0;     // errno that kept the log from being created or written whole
    // Why a device job could not load its copy of the device component; "" when it could.
    std::string DeviceComponentError;

    // Worker side: post, then wait until the front end has applied the event.
    void PostProgress(int object, int data);
    void PostStatus(int field, std::string text);
    void PostCurrent(int statusLine, std::string text);
    void PostFinished();

    // Front-end side: called once after applying each posted event.
    void EventApplied() { ProgressSemaphore.release(); }

    bool Cancelled() const { return CancelFlag.load(std::memory_order_relaxed) != 0; }

  private:
    JobEventSink& sink_;
    ProgressSemaphoreType ProgressSemaphore;
};

}  // namespace vantrel::engine
