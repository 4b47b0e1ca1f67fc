#include "engine/copy_worker.h"

#include "engine/copy_log.h"
#include "engine/filters.h"
#include "engine/folder_copy.h"
#include "engine/job_reporter.h"
#include "engine/job_start.h"
#include "platform/process_lock.h"

namespace vantrel::engine {

int CopyWorker(Job& job, const WorkerEnvironment& env) {
    // While this lock is held, another start of the program knows an instance is copying.
    bool heldElsewhere = false;
    platform::ProcessLock workingLock;
    if (!env.LockFolder.empty()) {
        workingLock = platform::ProcessLock::TryAcquire(env.LockFolder + env.texts.Find("Program_Name") + " Working",
                                                        &heldElsewhere);
    }
    // CancelFlag is not reset here: the front end clears it before it starts the worker, so a
    // cancel given between the start and this line is not lost.
    job.BusyCursor = true;

    JobFilters filters;
    filters.Build(job.Settings);

    CopyLog log;
    job.CopyLogName = "";
    if (!env.LogFolder.empty()) {
        log.Create(env.LogFolder, job.Settings.TestMode != 0);
        job.CopyLogName = log.Name();
    }
    JobReporter reporter(job, log, env.texts);
    reporter.WriteHeader(filters, IsExistingFolder(job.Settings.TargetPath));

    job.Counters = {};
    FolderCopy folderCopy(job, reporter, filters, env.hooks);
    const bool pastScan = folderCopy.Run();
    if (pastScan) {
        if (job.Cancelled()) {
            reporter.WriteCancelledLine();
        } else {
            reporter.FinalProgress();
        }
    }

    // Clean-up, after a completed or a cancelled job.
    if (job.Settings.TestMode == 0) {
        folderCopy.FinishFolderModes();
    }
    filters.Release();
    reporter.WriteSummary();
    log.Close();
    job.BusyCursor = false;
    job.PostFinished();
    workingLock.Release();
    return 0;
}

}  // namespace vantrel::engine
