#pragma once
// The folder branch of a copy job: a scan pass that records every folder's times and
// attributes and counts the selected files and bytes, then a copy pass folder by folder in
// sorted order, each file copied with its times and attributes, and each finished folder (and
// every ancestor the job changed) given back its source dates. Both trees are walked one folder
// at a time relative to its parent, never through a link. With several threads both passes
// share the work: the scan by folders, the copy pass by files; the log, the counters and the
// progress come out in the order of one thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/copy_pool.h"
#include "engine/engine_hooks.h"
#include "engine/filters.h"
#include "engine/folding_names.h"
#include "engine/job.h"
#include "engine/job_reporter.h"
#include "engine/target_folders.h"
#include "platform/file_copy.h"
#include "platform/file_system.h"
#include "platform/folder_chain.h"
#include "platform/volume_times.h"

namespace vantrel::engine {

class FolderCopy {
  public:
    // `removeLeftovers`: temporary copies of jobs that died, found in the folders this one writes
    // into, go (those a living job holds stay).
    FolderCopy(Job& job, JobReporter& reporter, const JobFilters& filters, const EngineHooks& hooks,
               bool removeLeftovers);

    // Runs both passes. Returns false when the job was cancelled during the scan pass, which
    // ends the job without copying anything and without the cancelled log line.
    bool Run();

    // Gives folders that had to stay writable while the job filled them their exact permission
    // bits. Called at the end of the job, also after a cancel.
    void FinishFolderModes();

  private:
    // Changed-only mode: what the scan read of a selected file, enough to find its copy
    // unchanged without asking the source again.
    struct ScannedFile {
        bool regular = false;
        std::uint64_t size = 0;
        timespec modified{};
        std::optional<timespec> created;
    };
    // What the scan found of a folder, by its path below the source folder ("" for itself).
    struct FolderRecord {
        // Times and attributes; empty when the folder could not be queried, and then nothing
        // is applied to its copy.
        std::optional<platform::FileMetadata> metadata;
        int scanError = 0;  // it could not be listed, or not to the end: files or folders are missing
        // The names of the files the scan selected, each ended by NUL, so that one gone by the
        // copy pass is still reported.
        std::string selectedNames;
        std::string selectedTypes;              // the listing's type of each selected name, one byte each
        std::vector<ScannedFile> scannedFiles;  // changed-only mode: one per selected name, in its order
        bool targetNtfs = false;                // its copy lies on NTFS (known once the copy pass opened it)
    };
    // One folder as a scan thread found it, before it joins the shared records.
    struct ScannedFolder {
        FolderRecord record;
        std::vector<std::string> subfolders;
        std::int64_t files = 0, bytes = 0;
    };
    // The folders still to scan, shared by the scan threads.
    struct ScanQueue {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> pending;
        std::size_t busy = 0;  // threads scanning a folder now
    };
    // A file of a folder as its listing tells it: the name and the type, where the file system
    // says (DT_UNKNOWN where not).
    struct ListedFile {
        std::string name;
        unsigned char type = DT_UNKNOWN;
        const ScannedFile* scanned = nullptr;  // what the scan read of it (changed-only mode)
    };
    // A file of the folder being copied: its name and listing type, then (once described) its
    // times and attributes.
    struct FileRecord {
        std::string name;
        unsigned char type = DT_UNKNOWN;
        const ScannedFile* scanned = nullptr;
        platform::FileMetadata metadata;
        int queryError = 0;  // the attribute query failed (the file went away): the copy fails
    };
    // The target folder of the one being copied.
    struct TargetFolder {
        std::string path;      // for the log
        std::string relative;  // below the job's root
        int fd = -1;           // -1 in a test run for a folder still to be made
        bool ntfs = false;
        bool isNew = false;             // made by this job just now, so it held no names
        bool newFileBitsKnown = false;  // see platform::NewFilesGetRequestedBits
        bool defaultAcl = false;        // it has a default ACL, which copies made in it take
        long nameMax = 255;
        std::int64_t timePrecision = 1;  // how finely it keeps modification times (changed-only mode)
        platform::VolumeTimes times;     // the dates it holds
        FoldingNames folding;            // where it may not tell names apart by case
    };
    // Another name of a source file with several (hard links): the first name copied, which the
    // others become links to.
    struct FirstCopy {
        enum State { kCopying, kCopied, kFailed } state = kCopying;
        std::string path;      // the first copy's path in the target, for the log's order
        std::string relative;  // its folder below the job's root, reached again through descriptors
        std::string name;
        std::uint64_t device = 0, inode = 0;  // what the copy is, once made
    };
    using InodeKey = std::pair<std::uint64_t, std::uint64_t>;  // volume, inode
    // One batch of a folder's files while several are copied at once: each thread (the worker
    // and the helpers) takes the next file, describes and copies it, and notes its result in the
    // file's slot; the worker reports the slots in the order of the files.
    struct SharedBatch {
        enum State : int { kWaiting, kDone, kSkipped };  // kSkipped: not copied and not reported
        struct Slot {
            std::atomic<int> state{kWaiting};
            platform::CopyFileResult result;
        };
        std::vector<FileRecord>& files;
        int sourceFd;
        bool sourceNtfs;
        const TargetFolder& target;
        std::unique_ptr<Slot[]> slots;
        std::atomic<std::size_t> next{0};           // the next file to take
        std::atomic<std::uint64_t> helperBytes{0};  // copied so far of the helpers' files
        std::atomic<bool> workerWaiting{false};     // helpers then say when a file is done
    };
    // A verified copy whose data is written, waiting to be read back (see StartCopy).
    struct QueuedCopy {
        const FileRecord* file;
        std::string targetFile;
        platform::CopyFileRequest request;
        platform::PendingCopy pending;
    };

    platform::FolderChain NewSourceChain() const;
    int OpenSourceFolder(platform::FolderChain& chain, const std::string& relative, int* fd) const;

    // Scan pass (folder_scan.cpp).
    bool ScanPass();
    void ScanWorker(ScanQueue& queue);
    ScannedFolder ScanFolder(platform::FolderChain& chain, const std::string& relative) const;
    // A folder the scan met is the target or lies above it (a bind mount): the job would copy
    // into itself. Logged under that folder; nothing is written.
    bool TargetFoundInSource();

    // Copy pass.
    void CopyPass();
    void CopyFolder(const std::string& relative);
    // The entries of an open source folder that may be files: names the filters select, folders
    // and links to folders left out. Only what the listing tells; described when copied.
    std::vector<ListedFile> ListFiles(int folderFd, int* listingError);
    // The selected files as the scan listed them, when the folder has not changed since: its
    // modification and change times are those the scan read (on a file system that keeps them
    // finely). Empty when it may have changed: then it is listed again.
    std::optional<std::vector<ListedFile>> FilesOfScan(const FolderRecord& record, int sourceFd);
    // Matches the listing with what the scan selected: each listed file gets what the scan read
    // of it, and the files the listing no longer holds (gone in between) are added, to fail.
    void MatchWithScan(const FolderRecord& record, std::vector<ListedFile>& files);
    // Changed-only mode: the scan's reading shows the target holds the file already. The file
    // then carries that reading for its log line.
    bool UnchangedByScan(FileRecord& file, const TargetFolder& target) const;
    // Reads the times and attributes of a listed file; false for a folder (or a link to one),
    // which is no file to copy.
    bool Describe(FileRecord& file, int sourceFd, bool sourceNtfs);
    // Copies the listed files in batches: the times and attributes of a batch at most are held.
    void CopyFiles(std::vector<ListedFile>& files, int sourceFd, bool sourceNtfs, const TargetFolder& target);
    std::string FolderErrorText(int error) const;
    // Where a folder's target cannot be made: each of its files failed with `reason`.
    void FailFilesOf(const std::string& relative, const std::string& targetPath, const std::string& reason);

    void CopyOneFile(FileRecord& file, int sourceFd, bool sourceNtfs, const TargetFolder& target);
    void CopyBatchInParallel(std::vector<FileRecord>& files, int sourceFd, bool sourceNtfs,
                             const TargetFolder& target);
    // Takes the next file of the batch and copies it; false when none was left.
    bool TakeAndCopy(SharedBatch& shared, bool onWorker);
    void WaitForSlot(SharedBatch& shared, std::size_t index);
    platform::CopyFileRequest RequestFor(const FileRecord& file, int sourceFd, const TargetFolder& target);
    void ReportCopy(const FileRecord& file, const std::string& targetFile,
                    const platform::CopyFileRequest& request, const platform::CopyFileResult& result);
    bool VerificationLineAfterFailure(const platform::CopyFileRequest& request);
    void FinishOldestCopy();
    void FinishQueuedCopies();
    void RestoreFolderDates(const std::string& relative);
    std::string SourcePathOf(const std::string& relative) const;
    std::string TargetPathOf(const std::string& relative) const;
    std::string LogDate(const FileRecord& file) const;
    // Changed-only mode: the target holds this file already (foreseen by a test run).
    bool Unchanged(const FileRecord& file, const TargetFolder& target) const;
    // A file with other names the job copied already: made a link to that copy. Empty when the
    // file is copied (the first of its names, or where the target cannot link); `canWait`: the
    // first copy is another thread's, else it may be waiting in this thread's read-back queue.
    std::optional<platform::CopyFileResult> LinkToFirstCopy(const FileRecord& file,
                                                            const TargetFolder& target, bool canWait);
    // Tells the other names of a file how its first copy ended.
    void NoteFirstCopy(const FileRecord& file, const std::string& targetFile, int targetFd, bool copied);
    // A test run, where names may fold case: true when the folder would already hold this one.

    Job& job_;
    JobReporter& reporter_;
    const JobFilters& filters_;
    const EngineHooks& hooks_;
    std::string sourceRoot_;  // SourcePath without trailing "/"; "" for the root folder
    std::string targetRoot_;  // where sourceRoot_ maps to, without trailing "/"
    int sourceRootError_ = 0;
    platform::FolderChain source_;
    TargetFolders target_;
    std::vector<std::string> FolderList;  // paths below the source folder, "" for itself
    std::unordered_map<std::string, FolderRecord> FolderMap;
    // Target folders the job changed (a file or folder made in them) since their source's
    // dates were last given to them: the ancestors whose dates are put back again.
    std::unordered_set<std::string> changedFolders_;
    std::unordered_map<std::uint64_t, std::int64_t> timePrecisionOfDevice_;  // source devices
    std::map<InodeKey, FirstCopy> firstCopies_;  // files with several names, by source inode
    std::mutex firstCopiesMutex_;
    std::condition_variable firstCopyDone_;
    std::deque<QueuedCopy> verifyQueue_;
    std::uint64_t queuedBytes_ = 0;
    std::size_t maxQueuedCopies_;
    std::optional<std::uint32_t> umask_;      // the process's, read once per job
    platform::VolumeTimesFound targetTimes_;  // how the volumes written to keep times
    // Several threads (a job with more than one copy thread): where the helpers say that a file
    // is done, and the helpers (last, so they end before what they use goes).
    std::mutex doneMutex_;
    std::condition_variable done_;
    std::unique_ptr<CopyPool> pool_;
};

}  // namespace vantrel::engine
