#pragma once
// What both copy branches (folder and device) report the same way: the log's header, folder
// and file lines and summary, the counters, and the progress and status events to the front end.

#include <cstdint>
#include <string>

#include "app/keyed_table.h"
#include "engine/copy_log.h"
#include "engine/filters.h"
#include "engine/job.h"

namespace vantrel::engine {

// A byte count with two decimals: " GB" from 2^30 bytes on, else " MB".
std::string SizeText(std::int64_t bytes);

class JobReporter {
  public:
    JobReporter(Job& job, CopyLog& log, const app::KeyedTable& texts);

    void WriteHeader(const JobFilters& filters, bool targetExists);
    void WriteCancelledLine();
    void WriteSummary();

    // The scan's totals, for status-bar field 1.
    void ReportTotals();
    // The folder line ("" then the path) and the current folder for status line 1.
    void BeginFolder(const std::string& logPath, const std::string& shownPath);
    // The current file for status line 2; starts the file's own progress clock.
    void BeginFile(const std::string& name);

    // One handled file: the OK or TEST line and the counters.
    void FileCopied(const std::string& date, std::uint64_t size, const std::string& name);
    // One file the target already held (changed-only mode): the SAME line and its counters.
    void FileUnchanged(const std::string& date, std::uint64_t size, const std::string& name);
    // One failed file: its failure line and the detail lines that apply (the path-too-long
    // line with the target path, the verification line, the error text).
    void FileFailed(const std::string& name, const std::string& targetFilePath, bool pathTooLong,
                    bool verifyFailed, const std::string& errorText);
    // What a copied file or a made folder could not carry of its source's attributes (an ACL
    // the target cannot hold, set-ID bits dropped): a note after its line.
    void NotCarried(const std::string& text);
    // A folder whose files could not be listed or copied, or whose target could not be made:
    // the error-text line after its folder line.
    void FolderFailed(const std::string& errorText);
    // Every handled file, whatever its outcome.
    void FileProcessed(std::uint64_t size) {
        job_.Counters.ProcessedBytes += static_cast<std::int64_t>(size);
    }

    // Per cent and running status, at most once a second (or every time with `always`).
    void ProgressBetweenFiles(bool always);
    // Per cent inside one file's copy, at most every 800 ms.
    void ProgressWithinFile(std::uint64_t bytesOfThisFile);
    // 100 per cent and the final status, at the end of a job that was not cancelled.
    void FinalProgress();

    std::string Text(const char* key) const { return texts_.Find(key); }

  private:
    int PerCent(std::int64_t processed) const;
    std::string RunningStatus() const;

    Job& job_;
    CopyLog& log_;
    const app::KeyedTable& texts_;
    std::int64_t lastProgressTime_;
    std::int64_t fileProgressTime_ = 0;
};

}  // namespace vantrel::engine
