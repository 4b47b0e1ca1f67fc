#include "engine/copy_worker.h"

#include <optional>

#include "device/mtp_binding.h"
#include "engine/copy_log.h"
#include "engine/device_copy.h"
#include "engine/filters.h"
#include "engine/folder_copy.h"
#include "engine/job_reporter.h"
#include "engine/job_start.h"
#include "platform/process_lock.h"

namespace vantrel::engine {

void CopyWorker(Job& job, const WorkerEnvironment& env) {
    // While this lock is held, another start of the program knows an instance is copying.
    bool heldElsewhere = false;
    platform::ProcessLock workingLock;
    if (!env.LockFolder.empty()) {
        workingLock = platform::ProcessLock::TryAcquire(
            env.LockFolder + env.texts.Find("Program_Name") + " Working", &heldElsewhere);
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
    job.DeviceComponentError.clear();
    bool pastScan = false;
    // Temporary copies that no living job holds, found where this job writes, are removed.
    const bool removeLeftovers = job.Settings.TestMode == 0;
    std::optional<FolderCopy> folderCopy;
    std::optional<DeviceCopy> deviceCopy;
    device::MtpComponent component;  // the worker's own copy, for this job only
    if (job.Settings.SourceKind == 0) {
        folderCopy.emplace(job, reporter, filters, env.hooks, removeLeftovers);
        pastScan = folderCopy->Run();
    } else {
        std::string error;
        if (component.Load(env.DeviceComponent, &error)) {
            deviceCopy.emplace(job, reporter, filters, component, env.TempFolder, removeLeftovers);
            pastScan = deviceCopy->Run();
        } else {
            // Nothing can be read from the device: the log says why under its folder, and the
            // job has failed.
            job.DeviceComponentError = error.empty() ? "?" : error;
            reporter.BeginFolder(job.Settings.DevicePath, job.Settings.SourcePath);
            reporter.FolderFailed(std::string(kComponentLoadFailure) + ": " + error);
        }
    }
    if (pastScan) {
        if (job.Cancelled()) {
            reporter.WriteCancelledLine();
        } else {
            reporter.FinalProgress();
        }
    }

    // Clean-up, after a completed or a cancelled job.
    // Target folders held writable for the job get their own bits back, also after a cancel.
    if (folderCopy && job.Settings.TestMode == 0) {
        folderCopy->FinishFolderModes();
    }
    if (deviceCopy && job.Settings.TestMode == 0) {
        deviceCopy->FinishFolderModes();
    }
    component.Unload();
    filters.Release();
    reporter.WriteSummary();
    log.Close();
    job.CopyLogError = log.Error();
    job.BusyCursor = false;
    job.PostFinished();
    workingLock.Release();
}

}  // namespace vantrel::engine
