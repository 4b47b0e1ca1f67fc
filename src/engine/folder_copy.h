#pragma once
// The folder branch of a copy job: a scan pass that records every folder's times and
// attributes and counts the selected files and bytes, then a copy pass folder by folder in
// sorted order, each file copied with its times and attributes, and each finished folder and
// its ancestors given back their source dates.

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/engine_hooks.h"
#include "engine/filters.h"
#include "engine/job.h"
#include "engine/job_reporter.h"
#include "platform/file_copy.h"
#include "platform/file_system.h"

namespace vantrel::engine {

// Sorts paths or names ascending, ASCII letters compared case-insensitively, stable.
void SortCaseInsensitive(std::vector<std::string>& texts);
bool LessCaseInsensitive(const std::string& a, const std::string& b);

class FolderCopy {
  public:
    FolderCopy(Job& job, JobReporter& reporter, const JobFilters& filters, const EngineHooks& hooks);

    // Runs both passes. Returns false when the job was cancelled during the scan pass, which
    // ends the job without copying anything and without the cancelled log line.
    bool Run();

    // Gives folders that had to stay writable while the job filled them their exact permission
    // bits. Called at the end of the job, also after a cancel.
    void FinishFolderModes();

  private:
    struct FileRecord {
        std::string name;
        platform::FileMetadata metadata;
        int queryError = 0;  // the attribute query failed (the file went away): the copy fails
    };
    // The target folder of the one being copied, opened once for all its files.
    struct TargetFolder {
        std::string path;
        int fd = -1;
        int openError = 0;
        bool ntfs = false;
        bool isNew = false;  // made by this job just now, so it held no names
    };

    bool ScanPass();
    void ScanFolder(const std::string& folder, std::vector<std::string>& pending);
    void CopyPass();
    void CopyFolder(const std::string& sourceFolder);
    std::vector<FileRecord> ListFiles(int folderFd, bool ntfsVolume);
    // A verified copy whose data is written, waiting to be read back (see StartCopy).
    struct QueuedCopy {
        const FileRecord* file;
        std::string date;
        std::string targetFile;
        platform::CopyFileRequest request;
        platform::PendingCopy pending;
    };

    void CopyOneFile(const FileRecord& file, int sourceFd, const TargetFolder& target);
    platform::CopyFileRequest RequestFor(const FileRecord& file, int sourceFd, const TargetFolder& target);
    void ReportCopy(const FileRecord& file, const std::string& date, const std::string& targetFile,
                    const platform::CopyFileRequest& request, const platform::CopyFileResult& result);
    void FinishOldestCopy();
    void FinishQueuedCopies();
    void RestoreFolderDates(const std::string& sourceFolder);
    std::string TargetFolderOf(const std::string& sourceFolder) const;
    std::string LogDate(const platform::FileMetadata& metadata) const;

    Job& job_;
    JobReporter& reporter_;
    const JobFilters& filters_;
    const EngineHooks& hooks_;
    std::string sourceRoot_;  // SourcePath without trailing "/"; "" for the root folder
    std::string targetRoot_;  // where sourceRoot_ maps to, without trailing "/"
    std::vector<std::string> FolderList;
    // Times and attributes of each accepted folder as the scan found them; empty when the
    // folder could not be queried, and then nothing is applied to its copy.
    std::unordered_map<std::string, std::optional<platform::FileMetadata>> FolderMap;
    std::deque<QueuedCopy> verifyQueue_;
    std::uint64_t queuedBytes_ = 0;
    // Target folders kept writable for the job, with the source folder whose exact bits they
    // get at its end.
    std::vector<std::pair<std::string, std::string>> pendingModes_;
};

}  // namespace vantrel::engine
