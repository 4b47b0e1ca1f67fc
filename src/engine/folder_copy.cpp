#include "engine/folder_copy.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <string_view>

#include "date/date_format.h"
#include "date/date_stamp.h"
#include "engine/checksum.h"
#include "engine/name_order.h"
#include "engine/relative_path.h"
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

// How many verified copies may wait for their read-back: enough to keep storage busy, few
// enough to bound memory, and each holds a descriptor: never more than the process may open
// beside the ones it already has and the two folder walks.
constexpr std::size_t kMaxQueuedCopies = 64;
// Files whose times and attributes are held at once: a folder of 100,000 files holds its names,
// not 100,000 descriptions.
constexpr std::size_t kFilesPerBatch = 1024;
constexpr std::uint64_t kMaxQueuedBytes = 64ULL << 20;
constexpr long kDescriptorsKeptFree = 64;

// Threads a job uses when it chooses, from measurements on two processors
// (bench/WHERE_THE_TIME_GOES.md). Copying: one per processor, at least four and at most eight:
// reads and file creations in flight overlap the disk's waits (a cold copy of small files took
// 0.44 x cp -a with four threads, 0.62 x with two), and in a warm one the kernel's work per file
// spreads over the processors. A changed-only job mostly compares cached metadata, work for the
// processors alone: one thread per processor (at least two), which then look for work instead of
// sleeping between folders.
constexpr unsigned kMinCopyThreads = 4;
constexpr unsigned kMinCompareThreads = 2;
constexpr unsigned kMaxAutomaticThreads = 8;

std::size_t CopyThreadsFor(const JobSettings& settings) {
    if (settings.CopyThreads > 0)
        return static_cast<std::size_t>(settings.CopyThreads);
    const unsigned least = settings.ChangedOnly != 0 ? kMinCompareThreads : kMinCopyThreads;
    return std::clamp(platform::ProcessorCount(), least, kMaxAutomaticThreads);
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
    // The helpers scan in every run and copy in a real one; the worker works beside them.
    const std::size_t threads = CopyThreadsFor(job.Settings);
    if (threads > 1)
        pool_ = std::make_unique<CopyPool>(threads - 1, platform::ProcessorCount());
}

bool FolderCopy::Run() {
    if (!ScanPass()) {
        return false;
    }
    if (TargetFoundInSource())
        return true;  // nothing is written
    reporter_.ReportTotals();
    CopyPass();
    return true;
}

bool FolderCopy::TargetFoundInSource() {
    // The check before the job compares the folders by walking up from the target; a bind mount
    // shows a folder of the source elsewhere, and the way up from it never meets the source. So
    // what the scan met decides too: a folder of the source that is the target (or one above it)
    // would be copied into itself.
    if (job_.Settings.Recurse == 0)
        return false;
    const std::vector<platform::FolderIdentity> target =
        platform::FolderAndItsAncestors(job_.Settings.TargetPath);
    for (const std::string& relative : FolderList) {
        const auto it = FolderMap.find(relative);
        if (it == FolderMap.end() || !it->second.metadata)
            continue;
        const platform::FolderIdentity folder{it->second.metadata->volume, it->second.metadata->inode};
        if (std::find(target.begin(), target.end(), folder) == target.end())
            continue;
        const std::string path = SourcePathOf(relative);
        reporter_.BeginFolder(path, path == "/" ? path : path + "/");
        reporter_.FolderFailed(reporter_.Text("TXT00166"));
        return true;
    }
    return false;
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

platform::FolderChain FolderCopy::NewSourceChain() const {
    // Its own descriptor of the source folder: every thread walks with a chain of its own.
    platform::UniqueFd root(sourceRootError_ == 0 ? fcntl(source_.RootFd(), F_DUPFD_CLOEXEC, 0) : -1);
    return platform::FolderChain(std::move(root),
                                 [](int parentFd, const std::string& name, const std::string&,
                                    platform::UniqueFd* fd) { return OpenSourceLevel(parentFd, name, fd); });
}

int FolderCopy::OpenSourceFolder(platform::FolderChain& chain, const std::string& relative, int* fd) const {
    *fd = -1;
    if (sourceRootError_ != 0)
        return sourceRootError_;
    if (chain.RootFd() < 0)
        return EMFILE;  // no descriptor left for another chain
    if (const int error = chain.Open(relative))
        return error;
    int error = 0;
    *fd = chain.LevelFd(chain.Depth(), &error);
    return error;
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

std::vector<FolderCopy::ListedFile> FolderCopy::ListFiles(int folderFd, int* listingError) {
    std::vector<ListedFile> files;
    platform::FolderListing listing(folderFd);
    std::string name;
    unsigned char type = DT_UNKNOWN;
    while (!job_.Cancelled() && listing.Next(&name, &type)) {
        if (type == DT_DIR)
            continue;
        if (filters_.RejectsFile(name))
            continue;
        files.push_back({std::move(name), type});
    }
    *listingError = listing.error();
    return files;
}

std::optional<std::vector<FolderCopy::ListedFile>> FolderCopy::FilesOfScan(const FolderRecord& record,
                                                                           int sourceFd) {
    struct stat now {};
    if (record.scanError != 0 || !record.metadata || fstat(sourceFd, &now) != 0)
        return std::nullopt;
    const platform::FileMetadata& then = *record.metadata;
    if (now.st_mtim.tv_sec != then.modified.tv_sec || now.st_mtim.tv_nsec != then.modified.tv_nsec ||
        now.st_ctim.tv_sec != then.changed.tv_sec || now.st_ctim.tv_nsec != then.changed.tv_nsec)
        return std::nullopt;
    // A coarse clock (FAT's two seconds) could hide an entry added in the same step.
    auto precision = timePrecisionOfDevice_.find(now.st_dev);
    if (precision == timePrecisionOfDevice_.end())
        precision =
            timePrecisionOfDevice_.emplace(now.st_dev, platform::ModificationTimePrecision(sourceFd)).first;
    if (precision->second != 1)
        return std::nullopt;
    std::vector<ListedFile> files;
    const std::string_view names = record.selectedNames;
    for (std::size_t start = 0, end, place = 0; start < names.size(); start = end + 1, ++place) {
        end = names.find('\0', start);
        files.push_back({std::string(names.substr(start, end - start)),
                         static_cast<unsigned char>(record.selectedTypes[place]),
                         place < record.scannedFiles.size() ? &record.scannedFiles[place] : nullptr});
    }
    return files;
}

void FolderCopy::MatchWithScan(const FolderRecord& record, std::vector<ListedFile>& files) {
    // The selected names in order, each with its place among them; found by halving.
    std::vector<std::pair<std::string_view, std::size_t>> selected;
    const std::string_view names = record.selectedNames;
    for (std::size_t start = 0, end; start < names.size(); start = end + 1) {
        end = names.find('\0', start);
        selected.emplace_back(names.substr(start, end - start), selected.size());
    }
    std::sort(selected.begin(), selected.end());
    std::vector<bool> listed(selected.size());
    for (ListedFile& file : files) {
        const auto it = std::lower_bound(selected.begin(), selected.end(),
                                         std::pair<std::string_view, std::size_t>(file.name, 0));
        if (it == selected.end() || it->first != file.name)
            continue;
        listed[it->second] = true;
        if (it->second < record.scannedFiles.size())
            file.scanned = &record.scannedFiles[it->second];
    }
    // Selected by the scan but no longer listed: gone in between. They fail like any file that
    // cannot be read (their description finds nothing), so the log names them.
    for (const auto& [name, place] : selected) {
        if (!listed[place])
            files.push_back({std::string(name), DT_UNKNOWN, nullptr});
    }
}

bool FolderCopy::UnchangedByScan(FileRecord& file, const TargetFolder& target) const {
    const ScannedFile* scanned = file.scanned;
    if (job_.Settings.ChangedOnly == 0 || scanned == nullptr || !scanned->regular || target.fd < 0 ||
        target.isNew || !target.folding.HoldsAsSpelled(file.name) ||
        !platform::SameFileAt(target.fd, file.name, scanned->size, scanned->modified, target.timePrecision))
        return false;
    file.metadata.size = scanned->size;
    file.metadata.modified = scanned->modified;
    file.metadata.created = scanned->created;
    return true;
}

bool FolderCopy::Describe(FileRecord& file, int sourceFd, bool sourceNtfs) {
    file.queryError = 0;
    if (auto metadata = platform::QueryMetadata(sourceFd, file.name.c_str(), sourceNtfs, &file.queryError)) {
        // Where the listing does not tell the type (DT_UNKNOWN), the query does: a folder is
        // no file. A link, also to a folder, is one: it is copied as a link.
        if (metadata->kind == platform::FileKind::Folder)
            return false;
        file.metadata = *metadata;
    }
    return true;
}

std::string FolderCopy::FolderErrorText(int error) const {
    return error == ENOTDIR ? reporter_.Text("TXT00167") : platform::SystemErrorText(error);
}

void FolderCopy::FailFilesOf(const std::string& relative, const std::string& targetPath,
                             const std::string& reason) {
    // The folder's files cannot be written: each is named as failed, with the folder's reason,
    // so the log says which files are missing.
    int sourceFd = -1;
    if (OpenSourceFolder(source_, relative, &sourceFd) != 0)
        return;  // no files to name; the folder's own error line stands for them
    const bool sourceNtfs = platform::IsNtfsVolume(sourceFd);
    int listingError = 0;
    std::vector<ListedFile> files = ListFiles(sourceFd, &listingError);
    if (job_.SortPhysically.load())
        SortByName(files);
    if (listingError != 0)
        reporter_.FolderFailed(FolderErrorText(listingError));
    for (ListedFile& listed : files) {
        if (job_.Cancelled())
            break;
        FileRecord file{std::move(listed.name), listed.type, nullptr, {}, 0};
        if (!Describe(file, sourceFd, sourceNtfs))
            continue;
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
    const bool madeBefore = target_.Made(relative);
    if (const int error = target_.Open(relative)) {
        reporter_.FolderFailed(FolderErrorText(error));
        FailFilesOf(relative, TargetPathOf(relative), FolderErrorText(error));
        return;
    }
    TargetFolder target;
    target.path = TargetPathOf(relative);
    target.relative = relative;
    target.fd = target_.CurrentFd();
    target.isNew = target_.Made(relative);
    if (target.isNew && !madeBefore && !relative.empty())
        changedFolders_.insert(ParentOf(relative));  // a folder made in it changed its times
    target.nameMax = target_.NameMax();
    target.ntfs = target.fd >= 0 && platform::IsNtfsVolume(target.fd);
    record.targetNtfs = target.ntfs;
    target.newFileBitsKnown = target.fd >= 0 && !target.ntfs && platform::NewFilesGetRequestedBits(target.fd);
    target.defaultAcl = target.fd >= 0 && !target.newFileBitsKnown && platform::HasDefaultAcl(target.fd);
    if (target.fd >= 0) {
        target.times = targetTimes_.Of(target.fd);
        target.timePrecision = target.times.precision;
    }
    target.folding.Look(target.fd, job_.Settings.ChangedOnly != 0 && !target.isNew);

    int sourceFd = -1;
    if (const int error = OpenSourceFolder(source_, relative, &sourceFd)) {
        reporter_.FolderFailed(FolderErrorText(error));
        if (!testMode)
            RestoreFolderDates(relative);
        return;
    }
    const bool sourceNtfs = platform::IsNtfsVolume(sourceFd);
    if (target.isNew && !madeBefore && !testMode && record.metadata) {
        // A folder the job made now: its extended attributes, owner and ACLs (a default ACL
        // too); its times and bits come when its files are in.
        const platform::CarriedAttributes carried =
            platform::CarryAttributes(sourceFd, target.fd, *record.metadata, record.metadata->mode, true);
        record.metadata->mode = carried.mode;
        if (!carried.notCarried.empty())
            reporter_.NotCarried(carried.notCarried);
    }
    int listingError = 0;
    std::optional<std::vector<ListedFile>> scanned = FilesOfScan(record, sourceFd);
    std::vector<ListedFile> files = scanned ? std::move(*scanned) : ListFiles(sourceFd, &listingError);
    if (listingError != 0 || record.scanError != 0) {
        // Some of its files (or, from the scan, its subfolders) could not be listed.
        reporter_.FolderFailed(FolderErrorText(listingError != 0 ? listingError : record.scanError));
    }
    if (!scanned && listingError == 0 && !job_.Cancelled())
        MatchWithScan(record, files);
    if (job_.SortPhysically.load())
        SortByName(files);
    CopyFiles(files, sourceFd, sourceNtfs, target);
    std::string().swap(record.selectedNames);  // done with: give the memory back
    std::string().swap(record.selectedTypes);
    std::vector<ScannedFile>().swap(record.scannedFiles);
    if (!testMode)
        RestoreFolderDates(relative);
}

void FolderCopy::CopyFiles(std::vector<ListedFile>& files, int sourceFd, bool sourceNtfs,
                           const TargetFolder& target) {
    for (std::size_t start = 0; start < files.size() && !job_.Cancelled(); start += kFilesPerBatch) {
        std::vector<FileRecord> batch;
        batch.reserve(std::min(kFilesPerBatch, files.size() - start));
        for (std::size_t i = start; i < files.size() && i < start + kFilesPerBatch; ++i)
            batch.push_back({std::move(files[i].name), files[i].type, files[i].scanned, {}, 0});
        if (pool_ && job_.Settings.TestMode == 0) {
            CopyBatchInParallel(batch, sourceFd, sourceNtfs, target);
        } else {
            for (FileRecord& file : batch) {
                if (job_.Cancelled())
                    break;
                CopyOneFile(file, sourceFd, sourceNtfs, target);
                if (job_.Cancelled())
                    break;
            }
        }
        // Their data is complete: they are verified and logged, also on a cancel, before the
        // batch's records go.
        FinishQueuedCopies();
    }
}

bool FolderCopy::Unchanged(const FileRecord& file, const TargetFolder& target) const {
    return job_.Settings.ChangedOnly != 0 && target.fd >= 0 && !target.isNew &&
           file.metadata.kind == platform::FileKind::Regular && target.folding.HoldsAsSpelled(file.name) &&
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

void FolderCopy::CopyOneFile(FileRecord& file, int sourceFd, bool sourceNtfs, const TargetFolder& target) {
    if (UnchangedByScan(file, target)) {
        reporter_.BeginFile(file.name);
        reporter_.FileUnchanged(LogDate(file), file.metadata.size, file.name);
        reporter_.FileProcessed(file.metadata.size);
        if (!job_.Cancelled())
            reporter_.ProgressBetweenFiles(false);
        return;
    }
    if (!Describe(file, sourceFd, sourceNtfs))
        return;  // a folder by now: no file of that name to copy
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
        } else if (file.metadata.modified.tv_sec > target.times.latest ||
                   file.metadata.modified.tv_sec < target.times.earliest) {
            reporter_.FileFailed(file.name, targetFile, false, false, platform::SystemErrorText(EOVERFLOW));
        } else if (Unchanged(file, target)) {
            reporter_.FileUnchanged(LogDate(file), file.metadata.size, file.name);
        } else if (target.folding.ForeseenClash(file.name)) {
            reporter_.FileFailed(file.name, targetFile, false, false, reporter_.Text("TXT00171"));
        } else if (const int error =
                       platform::ForeseeTargetName(target.fd, file.name, job_.ReplacesExisting(),
                                                   job_.ReplacesOnlySameKind(), file.metadata.type)) {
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
        ReportCopy(file, targetFile, request, platform::CopyFileResult::Failed(file.queryError));
        return;
    }
    if (const std::optional<platform::CopyFileResult> linked = LinkToFirstCopy(file, target, false)) {
        FinishQueuedCopies();
        ReportCopy(file, targetFile, request, *linked);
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
    request.replaceSameKindOnly = job_.ReplacesOnlySameKind();
    if (job_.Settings.ChangedOnly != 0 && target.folding.HoldsAsSpelled(file.name))
        request.unchangedPrecision = target.timePrecision;
    request.targetFolderIsNew = target.isNew;
    request.earliestTime = target.times.earliest;
    request.latestTime = target.times.latest;
    request.verify = job_.Settings.Verify != 0;
    request.targetNtfs = target.ntfs;
    request.targetDefaultAcl = target.defaultAcl;
    request.madeInFolder = target.folding.made.get();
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
    NoteFirstCopy(file, targetFile, request.targetDirFd, result.ok());
    if (result.unchanged) {
        reporter_.FileUnchanged(LogDate(file), file.metadata.size, file.name);
    } else if (result.ok()) {
        reporter_.FileCopied(LogDate(file), file.metadata.size, file.name);
        if (!result.notCarried.empty())
            reporter_.NotCarried(result.notCarried);
    } else {
        const bool verifyLine =
            result.verifyFailed || (request.verify && !result.sourceChanged && result.error != ECANCELED &&
                                    VerificationLineAfterFailure(request));
        const std::string errorText = result.sourceChanged ? reporter_.Text("TXT00168")
                                      : result.nameClash   ? reporter_.Text("TXT00171")
                                      : result.error != 0  ? platform::SystemErrorText(result.error)
                                                           : "";
        reporter_.FileFailed(file.name, targetFile, result.error == ENAMETOOLONG, verifyLine, errorText);
    }
    reporter_.FileProcessed(file.metadata.size);
    if (!job_.Cancelled())
        reporter_.ProgressBetweenFiles(false);
}

// ---- Names of one file ----------------------------------------------------------------------

std::optional<platform::CopyFileResult> FolderCopy::LinkToFirstCopy(const FileRecord& file,
                                                                    const TargetFolder& target,
                                                                    bool canWait) {
    const platform::FileMetadata& m = file.metadata;
    if (file.queryError != 0 || m.kind != platform::FileKind::Regular || m.links < 2 || target.fd < 0 ||
        Unchanged(file, target))
        return std::nullopt;
    const std::string path = target.path + "/" + file.name;
    const FirstCopy thisName{FirstCopy::kCopying, path, target.relative, file.name};
    std::unique_lock lock(firstCopiesMutex_);
    const auto [it, inserted] = firstCopies_.try_emplace(InodeKey{m.volume, m.inode}, thisName);
    if (inserted)
        return std::nullopt;  // the first of its names: copied
    while (it->second.state == FirstCopy::kCopying) {
        if (canWait) {
            firstCopyDone_.wait(lock);
            continue;
        }
        // One thread: the first copy waits in this thread's read-back queue; finishing the
        // queue tells how it ended.
        lock.unlock();
        FinishQueuedCopies();
        lock.lock();
        if (it->second.state == FirstCopy::kCopying)
            break;
    }
    if (it->second.state != FirstCopy::kCopied) {
        it->second = thisName;  // the first copy failed: this name copies
        return std::nullopt;
    }
    const FirstCopy first = it->second;
    lock.unlock();
    // The first copy's folder is reached again from the target folder one level at a time,
    // never through a link, and the copy must still be the file this job made there.
    int error = 0;
    const platform::UniqueFd firstFolder = target_.OpenApart(first.relative, &error);
    platform::CopyFileResult linked =
        firstFolder.valid()
            ? platform::LinkIntoPlace({firstFolder.get(), first.name, first.device, first.inode}, target.fd,
                                      file.name, job_.ReplacesExisting(), job_.ReplacesOnlySameKind(),
                                      target.folding.made.get())
            : platform::CopyFileResult::Failed(ENOENT);
    // Where the target cannot link (FAT, another file system, too many links), or the first
    // copy is gone meanwhile: this name is copied like any file.
    if (linked.error == EXDEV || linked.error == EPERM || linked.error == EMLINK || linked.error == ENOTSUP ||
        linked.error == ENOSYS || linked.error == ENOENT)
        return std::nullopt;
    return linked;
}

void FolderCopy::NoteFirstCopy(const FileRecord& file, const std::string& targetFile, int targetFd,
                               bool copied) {
    const platform::FileMetadata& m = file.metadata;
    if (m.kind != platform::FileKind::Regular || m.links < 2)
        return;
    std::lock_guard lock(firstCopiesMutex_);
    const auto it = firstCopies_.find(InodeKey{m.volume, m.inode});
    if (it == firstCopies_.end() || it->second.path != targetFile || it->second.state != FirstCopy::kCopying)
        return;
    struct stat made {};
    copied = copied && fstatat(targetFd, file.name.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0;
    it->second.state = copied ? FirstCopy::kCopied : FirstCopy::kFailed;
    it->second.device = made.st_dev;
    it->second.inode = made.st_ino;
    firstCopyDone_.notify_all();
}

// ---- Folder dates ---------------------------------------------------------------------------

void FolderCopy::RestoreFolderDates(const std::string& relative) {
    // The folder gets its source's times once its files are in: copying into it changed its
    // modification time. A folder the job made gets the source's bits too; one that was there
    // keeps its own. An ancestor gets its times again only where the job changed it since (a
    // folder made in it), up to the job's root.
    std::string current = relative;
    for (std::size_t up = 0;; ++up) {
        const bool changed = up == 0 || changedFolders_.erase(current) != 0;
        const auto it = FolderMap.find(current);
        // The root folder "/" is never changed, as source or as target.
        const bool root = current.empty() && (sourceRoot_.empty() || targetRoot_.empty());
        if (changed && it != FolderMap.end() && it->second.metadata && !root) {
            int error = 0;
            const int fd = target_.AncestorFd(up, &error);
            if (fd >= 0) {
                const platform::FileMetadata& m = *it->second.metadata;
                const bool ntfs = it->second.targetNtfs;
                if (target_.Made(current)) {
                    // A folder without owner rwx would refuse the files still to come: it stays
                    // open to the owner until the job ends, then gets its exact bits.
                    const bool keepWritable = (m.mode & S_IRWXU) != S_IRWXU;
                    platform::ApplyFolderMetadata(fd, m, ntfs, keepWritable);
                    if (keepWritable)
                        target_.SetModeAtEnd(current, m.mode, fd);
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
