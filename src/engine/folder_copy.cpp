#include "engine/folder_copy.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <string_view>

#include "date/date_format.h"
#include "date/date_stamp.h"
#include "engine/checksum.h"
#include "engine/name_order.h"
#include "platform/descriptor_limit.h"
#include "platform/disk_kind.h"
#include "platform/local_time.h"
#include "platform/system_error.h"

namespace vantrel::engine {

namespace {

std::string TrimTrailingSlashes(std::string path) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

std::string ParentOf(const std::string& relative) {
    const std::size_t slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

std::string NameOf(const std::string& relative) {
    const std::size_t slash = relative.rfind('/');
    return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

std::string Join(const std::string& relative, const std::string& name) {
    return relative.empty() ? name : relative + "/" + name;
}

// How many verified copies may wait for their read-back: enough to keep storage busy, few
// enough to bound memory, and each holds a descriptor: never more than the process may open
// beside the ones it already has and the two folder walks.
constexpr std::size_t kMaxQueuedCopies = 64;
constexpr std::uint64_t kMaxQueuedBytes = 64ULL << 20;
constexpr long kDescriptorsKeptFree = 64;

// Files copied at once when the job chooses. On a rotating disk one: parallel seeks cost more
// than they give. On two processors one too: measured there (bench/WHERE_THE_TIME_GOES.md), a
// second copy thread made neither small nor large files faster, as the kernel's work on one
// file system did not spread over the processors. With more processors, one per two, at most
// four. With verification at least two: one file is read back from the disk while the next
// is written, which was measured faster for large files.
constexpr unsigned kMaxAutomaticThreads = 4;

std::size_t CopyThreadsFor(const JobSettings& settings, int sourceFd, int targetFd) {
    if (settings.CopyThreads > 0)
        return static_cast<std::size_t>(settings.CopyThreads);
    if ((sourceFd >= 0 && platform::OnRotatingDisk(sourceFd)) ||
        (targetFd >= 0 && platform::OnRotatingDisk(targetFd)))
        return 1;
    const unsigned processors = platform::ProcessorCount();
    const unsigned threads = processors <= 2 ? 1 : std::min(processors / 2, kMaxAutomaticThreads);
    return settings.Verify != 0 ? std::max(threads, 2u) : threads;
}

std::size_t QueueLengthForDescriptorLimit() {
    const long free = platform::FreeDescriptors();
    if (free < 0)
        return kMaxQueuedCopies;
    return static_cast<std::size_t>(std::clamp<long>(free - kDescriptorsKeptFree, 1, kMaxQueuedCopies));
}

int OpenSourceLevel(int parentFd, const std::string& name, platform::UniqueFd* fd) {
    int error = 0;
    *fd = platform::OpenFolderAt(parentFd, name, &error);
    // A link or a file where the scan found a folder: swapped since, and never followed.
    return error == ELOOP ? ENOTDIR : error;
}

// The source folder as the user named it (a link naming it is followed, as cp does); an empty
// path is a missing folder, never "/".
platform::UniqueFd OpenSourceRoot(const std::string& sourcePath, int* error) {
    *error = sourcePath.empty() ? ENOENT : 0;
    return sourcePath.empty() ? platform::UniqueFd()
                              : platform::OpenFolder(TrimTrailingSlashes(sourcePath), error);
}

}  // namespace

FolderCopy::FolderCopy(Job& job, JobReporter& reporter, const JobFilters& filters, const EngineHooks& hooks,
                       bool removeLeftovers)
    : job_(job),
      reporter_(reporter),
      filters_(filters),
      hooks_(hooks),
      sourceRoot_(TrimTrailingSlashes(job.Settings.SourcePath)),
      targetRoot_(TrimTrailingSlashes(job.Settings.TargetPath)),
      source_(OpenSourceRoot(job.Settings.SourcePath, &sourceRootError_),
              [](int parentFd, const std::string& name, const std::string&, platform::UniqueFd* fd) {
                  return OpenSourceLevel(parentFd, name, fd);
              }),
      target_({job.Settings.TargetPath, job.Settings.TargetSubfolder, job.Settings.TestMode != 0,
               removeLeftovers,
               [this](const std::string& relative) {
                   const auto it = FolderMap.find(relative);
                   return it != FolderMap.end() && it->second.metadata ? it->second.metadata->mode : 0755u;
               }}),
      maxQueuedCopies_(job.Settings.Verify != 0 ? QueueLengthForDescriptorLimit() : 0) {
    if (!job.Settings.TargetSubfolder.empty())
        targetRoot_ += "/" + job.Settings.TargetSubfolder;
    umask_ = platform::ProcessUmask();
    const std::size_t threads = CopyThreadsFor(job.Settings, source_.RootFd(), target_.CurrentFd());
    if (threads > 1 && job.Settings.TestMode == 0) {
        pool_ = std::make_unique<CopyPool>(threads - 1);  // the worker copies too
    }
}

bool FolderCopy::Run() {
    if (!ScanPass()) {
        return false;
    }
    reporter_.ReportTotals();
    CopyPass();
    return true;
}

std::string FolderCopy::SourcePathOf(const std::string& relative) const {
    if (relative.empty())
        return sourceRoot_.empty() ? "/" : sourceRoot_;
    return sourceRoot_ + "/" + relative;
}

std::string FolderCopy::TargetPathOf(const std::string& relative) const {
    if (relative.empty())
        return targetRoot_.empty() ? "/" : targetRoot_;
    return targetRoot_ + "/" + relative;
}

int FolderCopy::OpenSourceFolder(const std::string& relative, int* fd) {
    *fd = -1;
    if (sourceRootError_ != 0)
        return sourceRootError_;
    if (const int error = source_.Open(relative))
        return error;
    int error = 0;
    *fd = source_.LevelFd(source_.Depth(), &error);
    return error;
}

// ---- Scan pass ------------------------------------------------------------------------------

bool FolderCopy::ScanPass() {
    // Depth first, each folder before its subfolders, the subfolders of one folder in the
    // reverse of their listing order: a stack gives exactly that order.
    std::vector<std::string> pending = {""};
    while (!pending.empty() && !job_.Cancelled()) {
        std::string relative = std::move(pending.back());
        pending.pop_back();
        if (hooks_.onScanFolder)
            hooks_.onScanFolder(SourcePathOf(relative));
        ScanFolder(relative, pending);
        FolderList.push_back(std::move(relative));
    }
    return !job_.Cancelled();
}

void FolderCopy::ScanFolder(const std::string& relative, std::vector<std::string>& pending) {
    FolderRecord& record = FolderMap[relative];
    int error = 0;
    int fd = -1;
    record.scanError = OpenSourceFolder(relative, &fd);
    if (record.scanError != 0) {
        // Not listable: it contributes no files, but its copy still gets its times and bits.
        int parentFd = -1;
        if (relative.empty()) {
            record.metadata =
                platform::QueryMetadata(AT_FDCWD, SourcePathOf(relative).c_str(), false, &error);
        } else if (OpenSourceFolder(ParentOf(relative), &parentFd) == 0) {
            record.metadata = platform::QueryMetadata(parentFd, NameOf(relative).c_str(), false, &error);
        }
        if (record.metadata && record.metadata->kind != platform::FileKind::Folder)
            record.metadata.reset();
        return;
    }
    const bool ntfs = platform::IsNtfsVolume(fd);
    record.metadata = platform::QueryFolderMetadata(fd, ntfs, &error);

    platform::FolderListing listing(fd);
    std::string name;
    unsigned char type = DT_UNKNOWN;
    while (!job_.Cancelled() && listing.Next(&name, &type)) {
        std::optional<platform::FileMetadata> metadata;
        if (type == DT_UNKNOWN) {
            metadata = platform::QueryMetadata(fd, name.c_str(), false, &error);
            if (!metadata)
                continue;  // gone since it was listed
            type = metadata->kind == platform::FileKind::Folder ? DT_DIR
                   : metadata->kind == platform::FileKind::Link ? DT_LNK
                                                                : DT_REG;
        }
        if (type == DT_DIR) {
            if (job_.Settings.Recurse != 0 && !filters_.ExcludeRejects(name)) {
                std::string path = Join(relative, name);
                FolderMap[path];
                pending.push_back(std::move(path));
            }
            continue;
        }
        // A link to a folder is never entered, nor copied: it is a folder entry, not a file.
        if (type == DT_LNK && platform::IsLinkToFolder(fd, name.c_str()))
            continue;
        if (filters_.RejectsFile(name))
            continue;
        if (type == DT_REG && !metadata) {
            metadata = platform::QueryMetadata(fd, name.c_str(), false, &error);
        }
        job_.Counters.TotalFiles += 1;
        job_.Counters.TotalBytes += metadata ? static_cast<std::int64_t>(metadata->size) : 0;
        // (Elements of an unordered_map stay where they are when it grows: `record` holds.)
        record.selectedNames += name;
        record.selectedNames += '\0';
    }
    record.scanError = listing.error();
}

// ---- Copy pass ------------------------------------------------------------------------------

void FolderCopy::CopyPass() {
    SortCaseInsensitive(FolderList);  // a folder always before its subfolders
    for (const std::string& relative : FolderList) {
        if (job_.Cancelled())
            break;
        CopyFolder(relative);
    }
}

std::vector<FolderCopy::FileRecord> FolderCopy::ListFiles(int folderFd, bool ntfsVolume, int* listingError) {
    std::vector<FileRecord> files;
    platform::FolderListing listing(folderFd);
    std::string name;
    unsigned char type = DT_UNKNOWN;
    while (!job_.Cancelled() && listing.Next(&name, &type)) {
        if (type == DT_DIR)
            continue;
        if (type == DT_LNK && platform::IsLinkToFolder(folderFd, name.c_str()))
            continue;
        if (filters_.RejectsFile(name))
            continue;
        FileRecord record{name, {}, 0};
        if (auto metadata = platform::QueryMetadata(folderFd, name.c_str(), ntfsVolume, &record.queryError)) {
            // Where the listing does not tell the type (DT_UNKNOWN), the query does: a folder, or
            // a link to one, is no file.
            if (metadata->kind == platform::FileKind::Folder ||
                (metadata->kind == platform::FileKind::Link && type != DT_LNK &&
                 platform::IsLinkToFolder(folderFd, name.c_str()))) {
                continue;
            }
            record.metadata = *metadata;
        }
        files.push_back(std::move(record));
    }
    *listingError = listing.error();
    return files;
}

void FolderCopy::AddVanishedFiles(FolderRecord& record, int folderFd, bool ntfsVolume,
                                  std::vector<FileRecord>& files) {
    // Files the scan selected that the copy pass no longer lists: gone in between. They fail
    // like any file that cannot be read, so the log names them.
    std::vector<std::string_view> listed;
    listed.reserve(files.size());
    for (const FileRecord& file : files) listed.emplace_back(file.name);
    std::sort(listed.begin(), listed.end());
    const std::string_view names = record.selectedNames;
    for (std::size_t start = 0, end; start < names.size(); start = end + 1) {
        end = names.find('\0', start);
        const std::string_view name = names.substr(start, end - start);
        if (std::binary_search(listed.begin(), listed.end(), name))
            continue;
        FileRecord vanished{std::string(name), {}, 0};
        const auto metadata =
            platform::QueryMetadata(folderFd, vanished.name.c_str(), ntfsVolume, &vanished.queryError);
        if (metadata && metadata->kind == platform::FileKind::Folder)
            continue;  // a folder by now: no file of that name to copy
        if (metadata)
            vanished.metadata = *metadata;
        files.push_back(std::move(vanished));
    }
    std::string().swap(record.selectedNames);  // done with: give the memory back
}

std::string FolderCopy::FolderErrorText(int error) const {
    return error == ENOTDIR ? reporter_.Text("TXT00167") : platform::SystemErrorText(error);
}

void FolderCopy::FailFilesOf(const std::string& relative, const std::string& targetPath,
                             const std::string& reason) {
    // The folder's files cannot be written: each is named as failed, with the folder's reason,
    // so the log says which files are missing.
    int sourceFd = -1;
    if (const int error = OpenSourceFolder(relative, &sourceFd)) {
        reporter_.FolderFailed(FolderErrorText(error));
        return;
    }
    int listingError = 0;
    std::vector<FileRecord> files = ListFiles(sourceFd, platform::IsNtfsVolume(sourceFd), &listingError);
    if (job_.SortPhysically.load())
        SortByName(files);
    if (listingError != 0)
        reporter_.FolderFailed(FolderErrorText(listingError));
    for (const FileRecord& file : files) {
        if (job_.Cancelled())
            break;
        reporter_.BeginFile(file.name);
        reporter_.FileFailed(file.name, targetPath + "/" + file.name, false, false, reason);
        reporter_.FileProcessed(file.metadata.size);
        reporter_.ProgressBetweenFiles(false);
    }
}

void FolderCopy::CopyFolder(const std::string& relative) {
    const bool testMode = job_.Settings.TestMode != 0;
    const std::string sourcePath = SourcePathOf(relative);
    reporter_.BeginFolder(sourcePath, sourcePath == "/" ? sourcePath : sourcePath + "/");
    FolderRecord& record = FolderMap[relative];

    // The target first: made (an existing one is simply used) even when the source folder
    // cannot be listed, so the copy keeps the tree's shape.
    if (const int error = target_.Open(relative)) {
        reporter_.FolderFailed(FolderErrorText(error));
        FailFilesOf(relative, TargetPathOf(relative), FolderErrorText(error));
        return;
    }
    TargetFolder target;
    target.path = TargetPathOf(relative);
    target.fd = target_.CurrentFd();
    target.isNew = target_.Made(relative);
    target.nameMax = target_.NameMax();
    target.ntfs = target.fd >= 0 && platform::IsNtfsVolume(target.fd);
    target.newFileBitsKnown = target.fd >= 0 && !target.ntfs && platform::NewFilesGetRequestedBits(target.fd);
    if (job_.Settings.ChangedOnly != 0 && target.fd >= 0)
        target.timePrecision = platform::ModificationTimePrecision(target.fd);

    int sourceFd = -1;
    if (const int error = OpenSourceFolder(relative, &sourceFd)) {
        reporter_.FolderFailed(FolderErrorText(error));
        if (!testMode)
            RestoreFolderDates(relative);
        return;
    }
    const bool sourceNtfs = platform::IsNtfsVolume(sourceFd);
    int listingError = 0;
    std::vector<FileRecord> files = ListFiles(sourceFd, sourceNtfs, &listingError);
    if (listingError != 0 || record.scanError != 0) {
        // Some of its files (or, from the scan, its subfolders) could not be listed.
        reporter_.FolderFailed(FolderErrorText(listingError != 0 ? listingError : record.scanError));
    }
    if (listingError == 0 && !job_.Cancelled())
        AddVanishedFiles(record, sourceFd, sourceNtfs, files);
    if (job_.SortPhysically.load()) {
        SortByName(files);
    }
    if (pool_ && !testMode) {
        CopyFilesInParallel(files, sourceFd, target);
    } else {
        for (const FileRecord& file : files) {
            if (job_.Cancelled())
                break;
            CopyOneFile(file, sourceFd, target);
            if (job_.Cancelled())
                break;
        }
    }
    FinishQueuedCopies();  // their data is complete: they are verified and logged, also on a cancel
    if (!testMode) {
        RestoreFolderDates(relative);
    }
}

bool FolderCopy::Unchanged(const FileRecord& file, const TargetFolder& target) const {
    return job_.Settings.ChangedOnly != 0 && target.fd >= 0 && !target.isNew &&
           file.metadata.kind == platform::FileKind::Regular &&
           platform::SameFileAt(target.fd, file.name, file.metadata.size, file.metadata.modified,
                                target.timePrecision);
}

std::string FolderCopy::LogDate(const FileRecord& file) const {
    if (file.queryError != 0)
        return "";
    // The creation time where the file system keeps one, else the modification time.
    const platform::FileMetadata& metadata = file.metadata;
    const timespec& t = metadata.created ? *metadata.created : metadata.modified;
    const auto fields = platform::LocalFieldsOfUnixTime(t.tv_sec);
    if (!fields)
        return "";
    const date::DateStamp stamp = date::DateStampFromFields(fields->year, fields->month, fields->day,
                                                            fields->hour, fields->minute, fields->second);
    // Outside 1601..9999 there is no date to show (and -1 would format as "now").
    return stamp < 0 ? "" : date::FormatDateStamp("%yyyy.%mm.%dd %hh:%ii:%ss", stamp);
}

void FolderCopy::CopyOneFile(const FileRecord& file, int sourceFd, const TargetFolder& target) {
    const std::string targetFile = target.path + "/" + file.name;
    reporter_.BeginFile(file.name);

    if (job_.Settings.TestMode != 0) {
        // What the real run will do, as far as it can be known without writing: a file gone
        // from the source fails, a name the target cannot hold fails, a name taken that may not
        // be replaced fails.
        if (file.queryError != 0) {
            reporter_.FileFailed(file.name, targetFile, false, false,
                                 platform::SystemErrorText(file.queryError));
        } else if (static_cast<long>(file.name.size()) > target.nameMax) {
            reporter_.FileFailed(file.name, targetFile, true, false, platform::SystemErrorText(ENAMETOOLONG));
        } else if (Unchanged(file, target)) {
            reporter_.FileUnchanged(LogDate(file), file.metadata.size, file.name);
        } else if (const int error =
                       platform::ForeseeTargetName(target.fd, file.name, job_.ReplacesExisting())) {
            reporter_.FileFailed(file.name, targetFile, false, false, platform::SystemErrorText(error));
        } else {
            reporter_.FileCopied(LogDate(file), file.metadata.size, file.name);
        }
        reporter_.FileProcessed(file.metadata.size);
        if (!job_.Cancelled())
            reporter_.ProgressBetweenFiles(false);
        return;
    }
    platform::CopyFileRequest request = RequestFor(file, sourceFd, target);
    if (file.queryError != 0) {
        FinishQueuedCopies();
        ReportCopy(file, targetFile, request, {file.queryError});
        return;
    }
    platform::PendingCopy pending = platform::StartCopy(request);
    if (!pending.readBack) {
        FinishQueuedCopies();  // the log keeps the order of the files
        ReportCopy(file, targetFile, request, platform::FinishCopy(request, pending));
        return;
    }
    queuedBytes_ += file.metadata.size;
    verifyQueue_.push_back({&file, targetFile, std::move(request), std::move(pending)});
    while (verifyQueue_.size() > maxQueuedCopies_ || queuedBytes_ > kMaxQueuedBytes) {
        FinishOldestCopy();
    }
}

void FolderCopy::FinishOldestCopy() {
    QueuedCopy& queued = verifyQueue_.front();
    // Its data was complete before the cancel: it is read back and ends as it would have without
    // the cancel. Only a read-back under way when the cancel comes is cut short.
    if (job_.Cancelled())
        queued.request.cancelFlag = nullptr;
    const platform::CopyFileResult result = platform::FinishCopy(queued.request, queued.pending);
    queuedBytes_ -= queued.file->metadata.size;
    ReportCopy(*queued.file, queued.targetFile, queued.request, result);
    verifyQueue_.pop_front();
}

void FolderCopy::FinishQueuedCopies() {
    while (!verifyQueue_.empty()) FinishOldestCopy();
}

platform::CopyFileRequest FolderCopy::RequestFor(const FileRecord& file, int sourceFd,
                                                 const TargetFolder& target) {
    platform::CopyFileRequest request;
    request.sourceDirFd = sourceFd;
    request.sourceName = file.name;
    request.targetDirFd = target.fd;
    request.targetName = file.name;
    request.source = &file.metadata;
    request.failIfExists = !job_.ReplacesExisting();
    if (job_.Settings.ChangedOnly != 0)
        request.unchangedPrecision = target.timePrecision;
    request.targetFolderIsNew = target.isNew;
    request.verify = job_.Settings.Verify != 0;
    request.targetNtfs = target.ntfs;
    if (target.newFileBitsKnown)
        request.newFileUmask = umask_;
    request.cancelFlag = &job_.CancelFlag;
    request.onProgress = [this](std::uint64_t bytes) {
        if (hooks_.onCopyChunk)
            hooks_.onCopyChunk(bytes);
        reporter_.ProgressWithinFile(bytes);
    };
    request.beforeVerify = hooks_.beforeVerify;
    return request;
}

bool FolderCopy::VerificationLineAfterFailure(const platform::CopyFileRequest& request) {
    // A copy that failed is still compared with what the target name holds (an older file, or
    // nothing), so the log says whether source and target agree. Only a real comparison
    // counts: a file that could not be read proves nothing either way.
    std::string source, target;
    if (FileChecksum(request.sourceDirFd, request.sourceName, &source, request.cancelFlag) != 0)
        return false;
    const int targetError =
        FileChecksum(request.targetDirFd, request.targetName, &target, request.cancelFlag);
    return targetError == ENOENT || (targetError == 0 && source != target);
}

void FolderCopy::ReportCopy(const FileRecord& file, const std::string& targetFile,
                            const platform::CopyFileRequest& request,
                            const platform::CopyFileResult& result) {
    if (result.unchanged) {
        reporter_.FileUnchanged(LogDate(file), file.metadata.size, file.name);
    } else if (result.ok()) {
        reporter_.FileCopied(LogDate(file), file.metadata.size, file.name);
    } else {
        const bool verifyLine =
            result.verifyFailed || (request.verify && !result.sourceChanged && result.error != ECANCELED &&
                                    VerificationLineAfterFailure(request));
        const std::string errorText = result.sourceChanged ? reporter_.Text("TXT00168")
                                      : result.error != 0  ? platform::SystemErrorText(result.error)
                                                           : "";
        reporter_.FileFailed(file.name, targetFile, result.error == ENAMETOOLONG, verifyLine, errorText);
    }
    reporter_.FileProcessed(file.metadata.size);
    if (!job_.Cancelled())
        reporter_.ProgressBetweenFiles(false);
}

// ---- Folder dates ---------------------------------------------------------------------------

void FolderCopy::RestoreFolderDates(const std::string& relative) {
    // The folder and each ancestor up to the job's root get their source's times again: copying
    // into a folder changed its modification time. A folder the job made gets the source's
    // bits too; one that was there keeps its own.
    std::string current = relative;
    for (std::size_t up = 0;; ++up) {
        const auto it = FolderMap.find(current);
        // The root folder "/" is never changed, as source or as target.
        const bool root = current.empty() && (sourceRoot_.empty() || targetRoot_.empty());
        if (it != FolderMap.end() && it->second.metadata && !root) {
            int error = 0;
            const int fd = target_.AncestorFd(up, &error);
            if (fd >= 0) {
                const platform::FileMetadata& m = *it->second.metadata;
                const bool ntfs = platform::IsNtfsVolume(fd);
                if (target_.Made(current)) {
                    // A folder without owner rwx would refuse the files still to come: it stays
                    // open to the owner until the job ends, then gets its exact bits.
                    const bool keepWritable = (m.mode & S_IRWXU) != S_IRWXU;
                    platform::ApplyFolderMetadata(fd, m, ntfs, keepWritable);
                    if (keepWritable)
                        target_.SetModeAtEnd(current, m.mode);
                } else {
                    platform::ApplyFolderTimes(fd, m, ntfs);
                }
            }
        }
        if (current.empty())
            break;
        current = ParentOf(current);
    }
}

void FolderCopy::FinishFolderModes() {
    target_.FinishModes();
}

}  // namespace vantrel::engine
