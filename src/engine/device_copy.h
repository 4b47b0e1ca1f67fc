#pragma once
// The device branch of a copy job: a folder on a portable device, reached through the device
// component, copied into the target folder. Each copy gets the date the device reports as its
// modification (and, on NTFS, creation) time; with verify, each file is received a second time
// and the two are compared. Like the folder branch: a scan pass, then a copy pass over the
// folders in sorted order.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "device/mtp_binding.h"
#include "engine/filters.h"
#include "engine/folding_names.h"
#include "engine/job.h"
#include "engine/job_reporter.h"
#include "engine/target_folders.h"
#include "platform/file_copy.h"
#include "platform/temporary_entries.h"
#include "platform/volume_times.h"

namespace vantrel::engine {

// True for a name a device may not hand out: "", ".", "..", or one holding "/" or NUL. Such a
// name would reach outside the target folder.
bool IsUnsafeDeviceName(const std::string& name);

class DeviceCopy {
  public:
    // `removeLeftovers`: as for FolderCopy.
    DeviceCopy(Job& job, JobReporter& reporter, const JobFilters& filters, device::MtpComponent& component,
               const std::string& tempFolder, bool removeLeftovers);

    // Runs both passes. Returns false when the job was cancelled during the scan pass.
    bool Run();

    // Gives target folders held writable for the job their own bits back. Called at the end
    // of the job, also after a cancel.
    void FinishFolderModes();

    static constexpr int ID = 17;  // the worker's device number inside its component copy

  private:
    struct DeviceFileRecord {
        std::string name;
        std::uint64_t size = 0;
        std::int32_t date = 0;  // seconds since 1970 in local wall-clock time; 0 unknown
        bool unsafeName = false;
    };
    // The target folder of the device folder being copied.
    struct TargetFolder {
        std::string path;  // for the log
        int fd = -1;       // -1 in a test run for a folder still to be made
        bool ntfs = false;
        long nameMax = 255;
        std::int64_t timePrecision = 1;  // how finely it keeps modification times (changed-only mode)
        FoldingNames folding;            // where it may not tell names apart by case
    };

    // Calls visit(name, type) for each entry of a device folder, names that could leave the
    // target (".", "..", "a/b") too, which the callers refuse and log, until the listing ends or
    // the job is cancelled. False when the folder cannot be set or listed; *reason says why.
    template <typename Visit>
    bool ListDeviceFolder(const std::string& folder, Visit visit, std::string* reason);
    bool ScanPass();
    void ScanFolder(const std::string& folder, std::vector<std::string>& pending);
    void CopyPass();
    void CopyFolder(const std::string& folder);
    std::vector<DeviceFileRecord> ListFiles(const std::string& folder, std::string* listingError);
    void CopyOneFile(const DeviceFileRecord& file, const std::string& folder, const TargetFolder& target);
    // Changed-only mode: the target holds this file already, by the listing's size and date.
    bool Unchanged(const DeviceFileRecord& file, const TargetFolder& target) const;
    // Receives the file as `entry` in the open work folder; with verify, a second time into the
    // job's scratch folder (or, where that cannot be had, the work folder), and compares.
    bool ReceiveVerified(const std::string& remote, int workFd, const char* entry, bool* verifyFailed,
                         int* error);
    // The job's own folder for second transfers, made on first use; -1 where none can be had.
    int ScratchFolderFd();
    std::string TargetFolderOf(const std::string& folder) const;
    std::string TargetRelativeOf(const std::string& folder) const;

    Job& job_;
    JobReporter& reporter_;
    const JobFilters& filters_;
    device::MtpComponent& mtp_;
    std::string tempFolder_;                  // where the scratch folder goes; "" for none
    platform::UniqueFd tempFolderFd_;         // held while the scratch folder lives in it
    platform::WorkFolder scratch_;            // this job's alone: no other job reads or removes its data
    std::uint32_t umask_;                     // the process's, for the bits of received files
    platform::VolumeTimesFound targetTimes_;  // how the volumes written to keep times
    device::MtpBuffers buffers_;
    TargetFolders target_;
    std::vector<std::string> FolderList;
    // Folders the scan could not list, with the reason: their subfolders are missing.
    std::unordered_map<std::string, std::string> scanErrors_;
};

}  // namespace vantrel::engine
