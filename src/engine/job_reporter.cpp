/*
 * Writes the copy log's header, per-file lines and summary, keeps the job's counters in step with
 * what it logs, and turns those counters into status texts and progress-bar events posted through
 * the job. Progress between files and progress within a file are throttled by separate timestamps.
 * Each post blocks until the front end has applied it, so the worker advances no faster than the
 * window updates.
 */
#include "engine/job_reporter.h"

#include <cstdio>

#include "date/date_format.h"
#include "engine/progress_text.h"
#include "platform/clock.h"

namespace vantrel::engine {

namespace {
// A between-files post needs more than a second since the last one, unless forced; a within-file
// post needs more than 0.8 s since the file began or last posted.
constexpr std::int64_t kBetweenFilesInterval = 1000;  // ms
constexpr std::int64_t kWithinFileInterval = 800;     // ms
constexpr char kDateMask[] = "%yyyy.%mm.%dd %hh:%ii:%ss";
}  // namespace

// From 1 GiB up the size is shown in GB, below it in MB, with two decimals: 1610612736 bytes gives
// "1.50 GB" and 524288 gives "0.50 MB".
std::string SizeText(std::int64_t bytes) {
    constexpr std::int64_t kGiB = 1'073'741'824;
    const bool giga = bytes >= kGiB;
    const float quotient = static_cast<float>(static_cast<double>(bytes) / (giga ? 1073741824.0 : 1048576.0));
    char text[64];
    std::snprintf(text, sizeof text, "%.2f%s", static_cast<double>(quotient), giga ? " GB" : " MB");
    return text;
}

// The between-files clock starts here, so the first unforced ProgressBetweenFiles posts only once
// a second has passed.
JobReporter::JobReporter(Job& job, CopyLog& log, const app::KeyedTable& texts)
    : job_(job), log_(log), texts_(texts), lastProgressTime_(platform::MonotonicMilliseconds()) {}

// The header ends with the column headings of the tab-separated file lines and is flushed before
// any file is reported.
void JobReporter::WriteHeader(const JobFilters& filters, bool targetExists) {
    const JobSettings& s = job_.Settings;
    log_.Line(Text("Program_Name") + ", " + Text("Version_Name"));
    log_.Line("");
    log_.Line(date::FormatEpochDate(kDateMask, LocalWallClockNow()));
    log_.Line("");
    if (s.TestMode != 0) {
        log_.Line(Text("TXT00151"));
        log_.Line("");
    }
    log_.Line(Text("TXT00100") + ": " + EscapeForLog(s.SourcePath));
    // TargetPath already ends with "/", so the subfolder is appended directly and given its own
    // trailing slash.
    if (!s.TargetSubfolder.empty()) {
        log_.Line(Text("TXT00101") + ":  " + EscapeForLog(s.TargetPath + s.TargetSubfolder) + "/");
    } else {
        log_.Line(Text("TXT00101") + ":  " + EscapeForLog(s.TargetPath));
    }
    // A missing target is only noted here; the header is still written in full.
    if (!targetExists) {
        log_.Line("ERROR: " + EscapeForLog(s.TargetPath));
    }
    if (s.Recurse != 0)
        log_.Line(Text("TXT00107"));
    if (s.Overwrite != 0)
        log_.Line(Text("TXT00108"));
    if (s.ChangedOnly != 0)
        log_.Line(Text("TXT00147"));
    if (s.Verify != 0)
        log_.Line(Text("TXT00220"));
    if (filters.IncludeActive || filters.ExcludeActive)
        log_.Line(Text("TXT00145"));
    log_.Line("");
    // Status, date, size and name: the four columns that FileCopied, FileUnchanged and FileFailed
    // write.
    log_.Line(Text("TXT00155") + "\t" + Text("TXT00156") + "\t" + Text("TXT00157") + "\t" + Text("TXT00158"));
    log_.Flush();
}

void JobReporter::WriteCancelledLine() {
    log_.Line(Text("TXT00116"));
}

void JobReporter::WriteSummary() {
    log_.Line("");
    log_.Line(Text("TXT00115") + ": " + std::to_string(job_.Counters.CopiedFiles) + " Files, " +
              std::to_string(job_.Counters.CopiedBytes) + " Bytes");
    // The unchanged count is logged only in the changed-only mode, the only mode in which files
    // are found unchanged.
    if (job_.Settings.ChangedOnly != 0) {
        log_.Line(Text("TXT00115c") + ": " + std::to_string(job_.Counters.UnchangedFiles) + " Files, " +
                  std::to_string(job_.Counters.UnchangedBytes) + " Bytes");
    }
    if (job_.Settings.TestMode != 0) {
        log_.Line(Text("TXT00153"));
    }
    log_.Line("");
    log_.Line(date::FormatEpochDate(kDateMask, LocalWallClockNow()));
    log_.Flush();
}

void JobReporter::ReportTotals() {
    job_.PostStatus(1, Text("TXT00114") + ": " + std::to_string(job_.Counters.TotalFiles) + " (" +
                           SizeText(job_.Counters.TotalBytes) + ")");
}

// The leading line break leaves an empty line before each folder's path, and the flush puts that
// path in the log before its files are copied.
void JobReporter::BeginFolder(const std::string& logPath, const std::string& shownPath) {
    log_.Line("\r\n" + EscapeForLog(logPath));
    log_.Flush();
    job_.PostCurrent(kStatusLine1, shownPath);
}

// Restarting the within-file clock keeps a new file's first progress post at least 0.8 s after it
// starts.
void JobReporter::BeginFile(const std::string& name) {
    fileProgressTime_ = platform::MonotonicMilliseconds();
    job_.PostCurrent(kStatusLine2, name);
}

// In a test run the counters still grow, so the summary tells what would have been copied.
void JobReporter::FileCopied(const std::string& date, std::uint64_t size, const std::string& name) {
    job_.Counters.CopiedFiles += 1;
    job_.Counters.CopiedBytes += static_cast<std::int64_t>(size);
    log_.Line(std::string(job_.Settings.TestMode != 0 ? "TEST\t" : "OK\t") + date + "\t" +
              std::to_string(size) + "\t" + EscapeForLog(name));
}

void JobReporter::FileUnchanged(const std::string& date, std::uint64_t size, const std::string& name) {
    job_.Counters.UnchangedFiles += 1;
    job_.Counters.UnchangedBytes += static_cast<std::int64_t>(size);
    log_.Line("SAME\t" + date + "\t" + std::to_string(size) + "\t" + EscapeForLog(name));
}

// The file line has no date and a size of 0; up to three lines follow with the reason.
void JobReporter::FileFailed(const std::string& name, const std::string& targetFilePath, bool pathTooLong,
                             bool verifyFailed, const std::string& errorText) {
    job_.Counters.FailedFiles += 1;
    log_.Line("ERROR\t\t0\t" + EscapeForLog(name));
    if (pathTooLong) {
        log_.Line("ERROR\t" + Text("TXT00164") + ": \t" + EscapeForLog(targetFilePath));
    }
    if (verifyFailed) {
        log_.Line("ERROR\t" + Text("TXT00221"));
    }
    if (!errorText.empty()) {
        log_.Line("ERROR\t" + EscapeForLog(errorText));
    }
}

void JobReporter::NotCarried(const std::string& text) {
    log_.Line("NOTE\t" + Text("TXT00159") + ": " + EscapeForLog(text));
}

void JobReporter::FolderFailed(const std::string& errorText) {
    job_.Counters.FailedFolders += 1;
    log_.Line("ERROR\t" + EscapeForLog(errorText));
}

int JobReporter::PerCent(std::int64_t processed) const {
    ProgressFigures figures;
    figures.processedBytes = processed;
    figures.totalBytes = job_.Counters.TotalBytes;
    // Nothing (or only empty files) to copy: all of it is done. Files added after the scan can
    // push the count past the total; the bar stops at 100.
    return PerCentOf(figures, 100);
}

std::string JobReporter::RunningStatus() const {
    // A test run copies nothing: it counts what would be copied, and says so.
    const bool testMode = job_.Settings.TestMode != 0;
    std::string text = Text(testMode ? "TXT00115b" : "TXT00115a") + ": " +
                       std::to_string(job_.Counters.CopiedFiles) + " (" + SizeText(job_.Counters.CopiedBytes);
    return testMode ? text + ")   " + Text("TXT00152") : text + ")";
}

// The timestamp is read again after posting because each post waits for the front end, so the
// interval counts from when the window was updated.
void JobReporter::ProgressBetweenFiles(bool always) {
    const std::int64_t now = platform::MonotonicMilliseconds();
    if (!always && now - lastProgressTime_ <= kBetweenFilesInterval) {
        return;
    }
    job_.PostProgress(kProgressBar, PerCent(job_.Counters.ProcessedBytes));
    job_.PostStatus(2, RunningStatus());
    lastProgressTime_ = platform::MonotonicMilliseconds();
}

// Only the bar moves here: the status text and the between-files clock are left alone.
void JobReporter::ProgressWithinFile(std::uint64_t bytesOfThisFile) {
    const std::int64_t now = platform::MonotonicMilliseconds();
    if (now - fileProgressTime_ <= kWithinFileInterval) {
        return;
    }
    job_.PostProgress(kProgressBar,
                      PerCent(job_.Counters.ProcessedBytes + static_cast<std::int64_t>(bytesOfThisFile)));
    fileProgressTime_ = platform::MonotonicMilliseconds();
}

// Posts 100 whatever the counters reach, so a job whose files fell short still ends with a full
// bar.
void JobReporter::FinalProgress() {
    job_.PostProgress(kProgressBar, 100);
    job_.PostStatus(2, RunningStatus());
}

}  // namespace vantrel::engine
