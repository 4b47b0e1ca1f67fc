#include "engine/folder_copy.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "date/date_format.h"
#include "date/date_stamp.h"
#include "engine/checksum.h"
#include "platform/file_copy.h"
#include "platform/local_time.h"
#include "platform/system_error.h"

namespace vantrel::engine {

namespace {

std::string TrimTrailingSlashes(std::string path) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

// "" stands for the root folder in the job's paths (as "C:" does for a drive root).
std::string Shown(const std::string& path) {
    return path.empty() ? "/" : path;
}

std::string ParentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

unsigned char LowerAscii(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
}

}  // namespace

bool LessCaseInsensitive(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return LowerAscii(static_cast<unsigned char>(x)) < LowerAscii(static_cast<unsigned char>(y));
    });
}

void SortCaseInsensitive(std::vector<std::string>& texts) {
    std::stable_sort(texts.begin(), texts.end(), LessCaseInsensitive);
}

FolderCopy::FolderCopy(Job& job, JobReporter& reporter, const JobFilters& filters, const EngineHooks& hooks)
    : job_(job), reporter_(reporter), filters_(filters), hooks_(hooks) {
    const JobSettings& s = job_.Settings;
    sourceRoot_ = TrimTrailingSlashes(s.SourcePath);
    targetRoot_ = TrimTrailingSlashes(s.TargetPath);
    if (!s.TargetSubfolder.empty()) {
        targetRoot_ += "/" + s.TargetSubfolder;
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

// ---- Scan pass ------------------------------------------------------------------------------

bool FolderCopy::ScanPass() {
    // Depth first, each folder before its subfolders, the subfolders of one folder in the
    // reverse of their listing order: a stack gives exactly that order.
    std::vector<std::string> pending = {sourceRoot_};
    FolderMap[sourceRoot_] = std::nullopt;
    while (!pending.empty() && !job_.Cancelled()) {
        std::string folder = std::move(pending.back());
        pending.pop_back();
        if (hooks_.onScanFolder)
            hooks_.onScanFolder(folder);
        ScanFolder(folder, pending);
        FolderList.push_back(std::move(folder));
    }
    return !job_.Cancelled();
}

void FolderCopy::ScanFolder(const std::string& folder, std::vector<std::string>& pending) {
    int error = 0;
    const platform::UniqueFd fd = platform::OpenFolder(Shown(folder), &error);
    if (!fd.valid()) {
        // Not listable: it contributes no files, but its copy still gets its dates.
        FolderMap[folder] = platform::QueryMetadata(AT_FDCWD, Shown(folder).c_str(), false, &error);
        return;
    }
    const bool ntfs = platform::IsNtfsVolume(fd.get());
    FolderMap[folder] = platform::QueryFolderMetadata(fd.get(), ntfs, &error);

    platform::FolderListing listing(fd.get());
    std::string name;
    unsigned char type = DT_UNKNOWN;
    while (!job_.Cancelled() && listing.Next(&name, &type)) {
        std::optional<platform::FileMetadata> metadata;
        if (type == DT_UNKNOWN) {
            metadata = platform::QueryMetadata(fd.get(), name.c_str(), false, &error);
            if (!metadata)
                continue;  // gone since it was listed
            type = metadata->kind == platform::FileKind::Folder ? DT_DIR
                   : metadata->kind == platform::FileKind::Link ? DT_LNK
                                                                : DT_REG;
        }
        if (type == DT_DIR) {
            if (job_.Settings.Recurse != 0 && !filters_.ExcludeRejects(name)) {
                std::string path = folder + "/" + name;
                FolderMap[path] = std::nullopt;
                pending.push_back(std::move(path));
            }
            continue;
        }
        // A link to a folder is never entered, nor copied: it is a folder entry, not a file.
        if (type == DT_LNK && platform::IsLinkToFolder(fd.get(), name.c_str()))
            continue;
        if (filters_.RejectsFile(name))
            continue;
        if (type == DT_REG && !metadata) {
            metadata = platform::QueryMetadata(fd.get(), name.c_str(), false, &error);
        }
        job_.Counters.TotalFiles += 1;
        job_.Counters.TotalBytes += metadata ? static_cast<std::int64_t>(metadata->size) : 0;
    }
}

// ---- Copy pass ------------------------------------------------------------------------------

void FolderCopy::CopyPass() {
    SortCaseInsensitive(FolderList);  // a folder always before its subfolders
    for (const std::string& folder : FolderList) {
        if (job_.Cancelled())
            break;
        CopyFolder(folder);
    }
}

std::string FolderCopy::TargetFolderOf(const std::string& sourceFolder) const {
    // Only the leading part is replaced: a deeper folder may repeat the root's text.
    return targetRoot_ + sourceFolder.substr(sourceRoot_.size());
}

std::vector<FolderCopy::FileRecord> FolderCopy::ListFiles(int folderFd, bool ntfsVolume) {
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
            if (metadata->kind == platform::FileKind::Folder)
                continue;
            record.metadata = *metadata;
        }
        files.push_back(std::move(record));
    }
    return files;
}

void FolderCopy::CopyFolder(const std::string& sourceFolder) {
    const bool testMode = job_.Settings.TestMode != 0;
    reporter_.BeginFolder(Shown(sourceFolder), sourceFolder + "/");
    const std::string targetFolder = TargetFolderOf(sourceFolder);
    const auto& record = FolderMap[sourceFolder];
    // An existing folder is simply used.
    const bool created =
        !testMode && platform::CreateFolder(Shown(targetFolder), record ? record->mode : 0755) == 0;

    int error = 0;
    const platform::UniqueFd sourceFd = platform::OpenFolder(Shown(sourceFolder), &error);
    if (!sourceFd.valid()) {
        if (!testMode)
            RestoreFolderDates(sourceFolder);
        return;
    }
    const bool sourceNtfs = platform::IsNtfsVolume(sourceFd.get());
    std::vector<FileRecord> files = ListFiles(sourceFd.get(), sourceNtfs);
    if (job_.SortPhysically.load()) {
        std::stable_sort(files.begin(), files.end(), [](const FileRecord& a, const FileRecord& b) {
            return LessCaseInsensitive(a.name, b.name);
        });
    }

    platform::UniqueFd targetFd;
    TargetFolder target{targetFolder};
    target.isNew = created;
    if (!testMode) {
        targetFd = platform::OpenFolder(Shown(targetFolder), &target.openError);
        target.fd = targetFd.get();
        target.ntfs = targetFd.valid() && platform::IsNtfsVolume(targetFd.get());
    }
    for (const FileRecord& file : files) {
        if (job_.Cancelled())
            break;
        CopyOneFile(file, sourceFd.get(), target);
        if (job_.Cancelled())
            break;
    }
    FinishQueuedCopies();  // their data is complete: they are verified and logged, also on a cancel
    if (!testMode) {
        RestoreFolderDates(sourceFolder);
    }
}

std::string FolderCopy::LogDate(const platform::FileMetadata& metadata) const {
    // The creation time where the file system keeps one, else the modification time.
    const timespec& t = metadata.created ? *metadata.created : metadata.modified;
    const auto fields = platform::LocalFieldsOfUnixTime(t.tv_sec);
    if (!fields)
        return "";
    const date::DateStamp stamp = date::DateStampFromFields(fields->year, fields->month, fields->day,
                                                            fields->hour, fields->minute, fields->second);
    // Outside 1601..9999 there is no date to show (and -1 would format as "now").
    return stamp < 0 ? "" : date::FormatDateStamp("%yyyy.%mm.%dd %hh:%ii:%ss", stamp);
}

namespace {
// How many verified copies may wait for their read-back: enough to keep storage busy, few
// enough to bound open files and memory.
constexpr std::size_t kMaxQueuedCopies = 64;
constexpr std::uint64_t kMaxQueuedBytes = 64ULL << 20;
}  // namespace

void FolderCopy::CopyOneFile(const FileRecord& file, int sourceFd, const TargetFolder& target) {
    const JobSettings& s = job_.Settings;
    const std::string targetFile = target.path + "/" + file.name;
    reporter_.BeginFile(file.name);
    const std::string date = file.queryError == 0 ? LogDate(file.metadata) : "";

    if (s.TestMode != 0) {
        if (PathTooLong(targetFile, file.name)) {
            reporter_.FileFailed(file.name, targetFile, false, "");
        } else {
            reporter_.FileCopied(date, file.metadata.size, file.name);
        }
        reporter_.FileProcessed(file.metadata.size);
        if (!job_.Cancelled())
            reporter_.ProgressBetweenFiles(false);
        return;
    }
    platform::CopyFileRequest request = RequestFor(file, sourceFd, target);
    if (file.queryError != 0 || target.fd < 0) {
        FinishQueuedCopies();
        ReportCopy(file, date, targetFile, request,
                   {file.queryError != 0 ? file.queryError : target.openError});
        return;
    }
    platform::PendingCopy pending = platform::StartCopy(request);
    if (!pending.readBack) {
        FinishQueuedCopies();  // the log keeps the order of the files
        ReportCopy(file, date, targetFile, request, platform::FinishCopy(request, pending));
        return;
    }
    queuedBytes_ += file.metadata.size;
    verifyQueue_.push_back({&file, date, targetFile, std::move(request), std::move(pending)});
    while (verifyQueue_.size() > kMaxQueuedCopies || queuedBytes_ > kMaxQueuedBytes) {
        FinishOldestCopy();
    }
}

void FolderCopy::FinishOldestCopy() {
    QueuedCopy& queued = verifyQueue_.front();
    const platform::CopyFileResult result = platform::FinishCopy(queued.request, queued.pending);
    queuedBytes_ -= queued.file->metadata.size;
    ReportCopy(*queued.file, queued.date, queued.targetFile, queued.request, result);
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
    request.failIfExists = job_.Settings.Overwrite == 0;
    request.targetFolderIsNew = target.isNew;
    request.verify = job_.Settings.Verify != 0;
    request.targetNtfs = target.ntfs;
    request.cancelFlag = &job_.CancelFlag;
    request.onProgress = [this](std::uint64_t bytes) {
        if (hooks_.onCopyChunk)
            hooks_.onCopyChunk(bytes);
        reporter_.ProgressWithinFile(bytes);
    };
    request.beforeVerify = hooks_.beforeVerify;
    return request;
}

void FolderCopy::ReportCopy(const FileRecord& file, const std::string& date, const std::string& targetFile,
                            const platform::CopyFileRequest& request,
                            const platform::CopyFileResult& result) {
    bool verifyLine = result.verifyFailed;
    if (!result.ok() && request.verify && !verifyLine) {
        // A copy that failed is still compared with what the target name holds (an older
        // file, or nothing), so the log says whether source and target agree.
        verifyLine =
            FileChecksumText(request.sourceDirFd, file.name) !=
            (request.targetDirFd < 0 ? std::string() : FileChecksumText(request.targetDirFd, file.name));
    }
    if (result.ok()) {
        reporter_.FileCopied(date, file.metadata.size, file.name);
    } else {
        reporter_.FileFailed(file.name, targetFile, verifyLine,
                             result.error != 0 ? platform::SystemErrorText(result.error) : "");
    }
    reporter_.FileProcessed(file.metadata.size);
    if (!job_.Cancelled())
        reporter_.ProgressBetweenFiles(false);
}

// ---- Folder dates ---------------------------------------------------------------------------

void FolderCopy::RestoreFolderDates(const std::string& sourceFolder) {
    // The folder and each ancestor up to the job's root get their source's times and bits
    // again: copying into a folder changed its modification time.
    for (std::string source = sourceFolder;; source = ParentOf(source)) {
        const auto it = FolderMap.find(source);
        if (it == FolderMap.end())
            break;
        const std::string target = TargetFolderOf(source);
        // The root folder "/" is never changed, as source or as target.
        if (it->second && !source.empty() && !target.empty()) {
            int error = 0;
            const platform::UniqueFd fd = platform::OpenFolder(target, &error);
            if (fd.valid()) {
                const platform::FileMetadata& m = *it->second;
                // A folder without owner rwx would refuse the files still to come: it stays
                // open to the owner until the job ends, then gets its exact bits.
                const bool keepWritable = (m.mode & S_IRWXU) != S_IRWXU;
                platform::ApplyFolderMetadata(fd.get(), m, platform::IsNtfsVolume(fd.get()), keepWritable);
                if (keepWritable) {
                    pendingModes_.emplace_back(target, source);
                }
            }
        }
        if (source.empty() || source == sourceRoot_)
            break;
    }
}

void FolderCopy::FinishFolderModes() {
    // Deepest first: a parent that loses its search bit would hide its children.
    std::map<std::string, std::string> unique(pendingModes_.begin(), pendingModes_.end());
    std::vector<std::pair<std::string, std::string>> ordered(unique.begin(), unique.end());
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    for (const auto& [target, source] : ordered) {
        int error = 0;
        const platform::UniqueFd fd = platform::OpenFolder(target, &error);
        if (fd.valid()) {
            platform::ApplyFolderMetadata(fd.get(), *FolderMap[source], platform::IsNtfsVolume(fd.get()),
                                          false);
        }
    }
    pendingModes_.clear();
}

}  // namespace vantrel::engine
