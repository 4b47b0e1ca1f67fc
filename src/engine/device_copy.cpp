#include "engine/device_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "date/date_format.h"
#include "date/date_stamp.h"
#include "engine/checksum.h"
#include "engine/name_order.h"
#include "platform/file_copy.h"
#include "platform/local_time.h"
#include "platform/system_error.h"

namespace vantrel::engine {

namespace {

// The moment at which local wall-clock time shows the device's date, with the UTC offset in
// effect at that date (a summer photo is not an hour off when copied in winter).
std::optional<timespec> MomentOfDeviceDate(std::int32_t date) {
    std::int64_t days = date / 86'400;
    std::int64_t second = date % 86'400;
    if (second < 0) {
        second += 86'400;
        days -= 1;
    }
    platform::CalendarFields fields;
    std::int64_t year;
    date::CivilFromDays(days, &year, &fields.month, &fields.day);
    fields.year = static_cast<int>(year);
    fields.hour = static_cast<int>(second / 3600);
    fields.minute = static_cast<int>(second / 60 % 60);
    fields.second = static_cast<int>(second % 60);
    const auto moment = platform::UnixTimeOfLocalFields(fields);
    if (!moment)
        return std::nullopt;
    timespec t{};
    t.tv_sec = static_cast<time_t>(*moment);
    return t;
}

}  // namespace

bool IsUnsafeDeviceName(const std::string& name) {
    return name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
           name.find('\0') != std::string::npos;
}

DeviceCopy::DeviceCopy(Job& job, JobReporter& reporter, const JobFilters& filters,
                       device::MtpComponent& component, const std::string& tempFolder, bool removeLeftovers)
    : job_(job),
      reporter_(reporter),
      filters_(filters),
      mtp_(component),
      tempFolder_(tempFolder),
      umask_(platform::ProcessUmask().value_or(022)),
      target_({job.Settings.TargetPath, job.Settings.TargetSubfolder, job.Settings.TestMode != 0,
               removeLeftovers, [](const std::string&) { return 0777u; }}) {}

bool DeviceCopy::Run() {
    if (!ScanPass()) {
        return false;
    }
    reporter_.ReportTotals();
    CopyPass();
    return true;
}

// ---- Scan pass ------------------------------------------------------------------------------

bool DeviceCopy::ScanPass() {
    const JobSettings& s = job_.Settings;
    std::vector<std::string> pending = {s.DevicePath};
    // A device that cannot be opened leaves the totals at 0; the copy pass tries again, and
    // its subfolders, never found, are named missing under the device folder.
    if (mtp_.OpenMTP(ID, s.DeviceName.c_str(), buffers_.ErrorOutput) != 0) {
        while (!pending.empty() && !job_.Cancelled()) {
            std::string folder = std::move(pending.back());
            pending.pop_back();
            ScanFolder(folder, pending);
            FolderList.push_back(std::move(folder));
        }
        mtp_.CloseMTP(ID, buffers_.ErrorOutput);
    } else if (s.Recurse != 0) {
        const std::string reason = buffers_.ErrorText();
        scanErrors_[s.DevicePath] = reason.empty() ? reporter_.Text("TXT00170") : reason;
    }
    // Folders never reached (the device could not be opened) are still in the list to copy.
    for (auto& folder : pending) FolderList.push_back(std::move(folder));
    return !job_.Cancelled();
}

template <typename Visit>
bool DeviceCopy::ListDeviceFolder(const std::string& folder, Visit visit, std::string* reason) {
    // The error text left by an earlier call must not be taken for this folder's.
    std::fill(std::begin(buffers_.ErrorOutput), std::end(buffers_.ErrorOutput), ' ');
    if (mtp_.SetMTPDirectory(ID, folder.c_str(), buffers_.ErrorOutput) == 0 ||
        mtp_.ExamineMTPDirectory(ID, buffers_.ErrorOutput) == 0) {
        *reason = buffers_.ErrorText();
        if (reason->empty())
            *reason = reporter_.Text("TXT00170");
        return false;
    }
    while (!job_.Cancelled() && mtp_.NextMTPDirectoryEntry(ID, buffers_.ErrorOutput) != 0) {
        if (mtp_.MTPDirectoryEntryName(ID, buffers_.Output, buffers_.ErrorOutput) == 0)
            continue;
        const std::string name = buffers_.OutputText();
        visit(name, mtp_.MTPDirectoryEntryType(ID, buffers_.ErrorOutput));
    }
    mtp_.FinishMTPDirectory(ID, buffers_.ErrorOutput);
    return true;
}

void DeviceCopy::ScanFolder(const std::string& folder, std::vector<std::string>& pending) {
    std::string reason;
    const bool listed = ListDeviceFolder(
        folder,
        [&](const std::string& name, int type) {
            if (type == 2) {
                // A folder whose name could leave the target is not entered; the copy pass logs it.
                if (job_.Settings.Recurse != 0 && !IsUnsafeDeviceName(name) &&
                    !filters_.ExcludeRejects(name)) {
                    pending.push_back(folder + name + "/");
                }
            } else if (type == 1 && !filters_.RejectsFile(name)) {
                job_.Counters.TotalBytes +=
                    static_cast<std::int64_t>(mtp_.MTPDirectoryEntrySize(ID, buffers_.ErrorOutput));
                job_.Counters.TotalFiles += 1;
            }
        },
        &reason);
    if (!listed)
        scanErrors_[folder] = reason;
}

// ---- Copy pass ------------------------------------------------------------------------------

void DeviceCopy::CopyPass() {
    SortCaseInsensitive(FolderList);  // DevicePath leads every path: it comes first
    if (mtp_.OpenMTP(ID, job_.Settings.DeviceName.c_str(), buffers_.ErrorOutput) == 0) {
        // Nothing can be copied: the log says why under the device folder, and the job fails.
        const std::string reason = buffers_.ErrorText();
        reporter_.BeginFolder(job_.Settings.DevicePath, job_.Settings.SourcePath);
        reporter_.FolderFailed(reason.empty() ? reporter_.Text("TXT00191") : reason);
        return;
    }
    for (const std::string& folder : FolderList) {
        if (job_.Cancelled())
            break;
        CopyFolder(folder);
    }
    mtp_.CloseMTP(ID, buffers_.ErrorOutput);
}

void DeviceCopy::FinishFolderModes() {
    target_.FinishModes();
}

std::string DeviceCopy::TargetRelativeOf(const std::string& folder) const {
    // Only the leading part is replaced: a deeper folder may repeat the root's text.
    std::string relative = folder.substr(job_.Settings.DevicePath.size());
    while (!relative.empty() && relative.back() == '/') relative.pop_back();
    return relative;
}

std::string DeviceCopy::TargetFolderOf(const std::string& folder) const {
    const JobSettings& s = job_.Settings;
    std::string target = (s.TargetSubfolder.empty() ? s.TargetPath : s.TargetPath + s.TargetSubfolder + "/") +
                         folder.substr(s.DevicePath.size());  // only the leading part is replaced
    while (!target.empty() && target.back() == '/') target.pop_back();
    return target;
}

std::vector<DeviceCopy::DeviceFileRecord> DeviceCopy::ListFiles(const std::string& folder,
                                                                std::string* listingError) {
    std::vector<DeviceFileRecord> files;
    ListDeviceFolder(
        folder,
        [&](const std::string& name, int type) {
            if (type == 2 && job_.Settings.Recurse != 0 && IsUnsafeDeviceName(name) &&
                !filters_.ExcludeRejects(name)) {
                files.push_back(
                    {name, 0, 0, true});  // refused, and said so in the log (unless excluded anyway)
            }
            if (type == 1 && !filters_.RejectsFile(name)) {
                files.push_back({name, mtp_.MTPDirectoryEntrySize(ID, buffers_.ErrorOutput),
                                 mtp_.MTPDirectoryEntryDate(ID, buffers_.ErrorOutput),
                                 IsUnsafeDeviceName(name)});
            }
        },
        listingError);
    return files;
}

void DeviceCopy::CopyFolder(const std::string& folder) {
    reporter_.BeginFolder(folder, job_.Settings.DeviceName + folder);
    const std::string relative = TargetRelativeOf(folder);
    // Made one level at a time below the target, never through a link (not in a test run,
    // which only looks).
    if (const int error = target_.Open(relative)) {
        // Nothing of this folder can be written: each of its files is named as failed, with the
        // folder's reason, so the log says which files are missing.
        const std::string reason =
            error == ENOTDIR ? reporter_.Text("TXT00167") : platform::SystemErrorText(error);
        reporter_.FolderFailed(reason);
        std::string listingError;
        std::vector<DeviceFileRecord> files = ListFiles(folder, &listingError);
        if (job_.SortPhysically.load())
            SortByName(files);
        for (const DeviceFileRecord& file : files) {
            if (job_.Cancelled())
                break;
            reporter_.BeginFile(file.name);
            reporter_.FileFailed(file.name, TargetFolderOf(folder) + "/" + file.name, false, false, reason);
            reporter_.FileProcessed(file.size);
        }
        if (!listingError.empty())
            reporter_.FolderFailed(listingError);
        return;
    }
    TargetFolder target;
    target.path = TargetFolderOf(folder);
    target.fd = target_.CurrentFd();
    target.ntfs = target.fd >= 0 && platform::IsNtfsVolume(target.fd);
    target.nameMax = target_.NameMax();
    if (job_.Settings.ChangedOnly != 0 && target.fd >= 0)
        target.timePrecision = targetTimes_.Of(target.fd).precision;
    target.folding.Look(target.fd, job_.Settings.ChangedOnly != 0);
    std::string listingError;
    std::vector<DeviceFileRecord> files = ListFiles(folder, &listingError);
    if (const auto scan = scanErrors_.find(folder); listingError.empty() && scan != scanErrors_.end())
        listingError = scan->second;  // listed now, but not in the scan: its subfolders are missing
    if (!listingError.empty()) {
        // Files or folders of it are not copied: an error like any folder that cannot be listed.
        reporter_.FolderFailed(listingError);
    }
    if (job_.SortPhysically.load()) {
        SortByName(files);
    }
    for (const DeviceFileRecord& file : files) {
        if (job_.Cancelled())
            break;
        CopyOneFile(file, folder, target);
        if (job_.Cancelled())
            break;
    }
}

bool DeviceCopy::Unchanged(const DeviceFileRecord& file, const TargetFolder& target) const {
    // The date the copy would get, at the whole seconds a device's date has (or coarser, where
    // the target keeps less); a device that reports no date gives nothing to compare.
    if (job_.Settings.ChangedOnly == 0 || target.fd < 0 || file.date == 0 ||
        !target.folding.HoldsAsSpelled(file.name))
        return false;
    const auto moment = MomentOfDeviceDate(file.date);
    return moment && platform::SameFileAt(target.fd, file.name, file.size, *moment,
                                          std::max<std::int64_t>(target.timePrecision, 1'000'000'000));
}

void DeviceCopy::CopyOneFile(const DeviceFileRecord& file, const std::string& folder,
                             const TargetFolder& target) {
    const JobSettings& s = job_.Settings;
    const std::string targetFile = target.path + "/" + file.name;
    // A device that knows no date reports 0: the log shows no date rather than 1970.
    const std::string date =
        file.date != 0 ? date::FormatEpochDate("%yyyy.%mm.%dd %hh:%ii:%ss", file.date) : "";
    reporter_.BeginFile(file.name);
    const bool nameTooLong = static_cast<long>(file.name.size()) > target.nameMax;

    if (file.unsafeName) {
        reporter_.FileFailed(file.name, targetFile, false, false, reporter_.Text("TXT00165"));
    } else if (nameTooLong) {
        // The same in a test run and a real one: the target cannot hold the name.
        reporter_.FileFailed(file.name, targetFile, true, false, platform::SystemErrorText(ENAMETOOLONG));
    } else if (Unchanged(file, target)) {
        // Not transferred at all: the device's listing said enough.
        reporter_.FileUnchanged(date, file.size, file.name);
    } else if (s.TestMode != 0) {
        // Foreseen as the real run will meet it: a name taken that may not be replaced fails, and
        // so does a second name the folder folds onto one the job writes.
        if (target.folding.ForeseenClash(file.name))
            reporter_.FileFailed(file.name, targetFile, false, false, reporter_.Text("TXT00171"));
        else if (const int error = platform::ForeseeTargetName(target.fd, file.name, job_.ReplacesExisting(),
                                                               job_.ReplacesOnlySameKind(), S_IFREG))
            reporter_.FileFailed(file.name, targetFile, false, false, platform::SystemErrorText(error));
        else
            reporter_.FileCopied(date, file.size, file.name);
    } else {
        int error = 0;  // reported below with the system's text
        const int targetFd = target.fd;
        bool verifyFailed = false;
        bool received = false;
        bool nameClash = false;
        std::uint64_t copiedSize = file.size;
        // What the name holds may refuse the copy: then nothing is asked of the device, and an
        // existing target is left untouched.
        error = platform::ForeseeTargetName(targetFd, file.name, job_.ReplacesExisting(),
                                            job_.ReplacesOnlySameKind(), S_IFREG);
        if (error == 0) {
            // Received into a work folder of this job's, locked while it lives, and moved into
            // place only when complete and verified: a failed transfer never replaces the earlier
            // file, and no other job takes the file in the making for a leftover.
            platform::WorkFolder work;
            error = work.Make(targetFd, file.name);
            constexpr char kEntry[] = "entry";
            received =
                error == 0 && ReceiveVerified(folder + file.name, work.fd(), kEntry, &verifyFailed, &error);
            if (received) {
                // A received file has the bits of the component's temporary file (0600): it gets
                // those of any new file here, 0666 less the umask.
                fchmodat(work.fd(), kEntry, 0666 & ~umask_, 0);
                const std::optional<timespec> moment =
                    file.date != 0 ? MomentOfDeviceDate(file.date) : std::optional<timespec>();
                if (moment)  // a date that cannot be given fails the file: it keeps the earlier one
                    error = platform::SetCreationAndModificationTime(work.fd(), kEntry, *moment, target.ntfs);
                // Where the device told no size, the file's end was where it ended the transfer.
                struct stat kept {};
                if (error == 0 && fstatat(work.fd(), kEntry, &kept, AT_SYMLINK_NOFOLLOW) == 0)
                    copiedSize = static_cast<std::uint64_t>(kept.st_size);
                if (error == 0)
                    error = platform::MoveIntoPlaceOnce(work.fd(), kEntry, targetFd, file.name,
                                                        job_.ReplacesExisting(), target.folding.made.get(),
                                                        &nameClash);
                received = error == 0;
            }
        }
        if (received) {
            reporter_.FileCopied(date, copiedSize, file.name);
        } else {
            const std::string component = buffers_.ErrorText();
            reporter_.FileFailed(file.name, targetFile, error == ENAMETOOLONG, verifyFailed,
                                 nameClash    ? reporter_.Text("TXT00171")
                                 : error != 0 ? platform::SystemErrorText(error)
                                              : component);
        }
    }
    reporter_.FileProcessed(file.size);
    if (job_.Cancelled())
        return;
    reporter_.ProgressBetweenFiles(true);  // after every file: device transfers are slow
}

bool DeviceCopy::ReceiveVerified(const std::string& remote, int workFd, const char* entry, bool* verifyFailed,
                                 int* error) {
    // The error text left by an earlier file must not be logged for this one.
    std::fill(std::begin(buffers_.ErrorOutput), std::end(buffers_.ErrorOutput), ' ');
    // The component writes through a path: the work folder's descriptor names it, so neither
    // a link on the way nor the length of the whole path matters.
    const std::string path = "/proc/self/fd/" + std::to_string(workFd) + "/" + entry;
    if (mtp_.ReceiveMTPFile(ID, remote.c_str(), path.c_str(), buffers_.ErrorOutput) != 1) {
        return false;
    }
    if (job_.Settings.Verify == 0) {
        return true;
    }
    // The second transfer goes to this job's scratch folder; the copy is read back from storage.
    // A file that cannot be read is a system error, not a copy that differs. A transfer under way
    // is not interrupted by a cancel, nor is its comparison: a complete, verified copy is kept.
    const int scratchFd = ScratchFolderFd();
    const std::string again =
        "/proc/self/fd/" + std::to_string(scratchFd >= 0 ? scratchFd : workFd) + "/again";
    const bool second = mtp_.ReceiveMTPFile(ID, remote.c_str(), again.c_str(), buffers_.ErrorOutput) == 1;
    std::string copied, secondSum;
    *error = StoredChecksum(workFd, entry, &copied, nullptr);
    if (*error == 0 && second)
        *error = FileChecksum(AT_FDCWD, again, &secondSum, nullptr);
    unlink(again.c_str());
    if (*error != 0)
        return false;
    *verifyFailed = !second || copied != secondSum;
    return !*verifyFailed;
}

int DeviceCopy::ScratchFolderFd() {
    if (!scratch_.made() && !tempFolder_.empty()) {
        int error = 0;
        tempFolderFd_ = platform::OpenFolder(tempFolder_, &error);
        if (tempFolderFd_.valid()) {
            platform::RemoveLeftoverCopies(tempFolderFd_.get());  // scratch of jobs that died
            (void)scratch_.Make(tempFolderFd_.get(), "verify");
        }
    }
    return scratch_.made() ? scratch_.fd() : -1;
}

}  // namespace vantrel::engine
