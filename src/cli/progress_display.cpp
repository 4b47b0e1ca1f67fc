/*
 * Mirrors copy-job events into a screen display. The worker thread calls PostJobProgress and
 * PostJobFinished, which copy the job's texts and counters into state_ under mutex_, bump its
 * version and only then release the worker through EventApplied. The main thread calls Refresh now
 * and then. Refresh takes a snapshot under the lock and writes outside it: a three-line block
 * redrawn in place on a terminal, or appended lines only when the folder or status changed
 * otherwise. WaitFinished blocks on finished_ until the finished event arrives, and Finish draws
 * one last time. Attach must set job_ before the first event, since every event reads it.
 */
#include "cli/progress_display.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <unistd.h>
#include <algorithm>

#include "engine/copy_log.h"
#include "engine/job_reporter.h"
#include "engine/progress_text.h"
#include "engine/utf8.h"
#include "platform/clock.h"

namespace vantrel::cli {

namespace {

constexpr int kBarWidth = 30;

// Falls back to 80 columns when the query fails (output not a terminal) or reports 10 columns or
// fewer.
int TerminalWidth(std::FILE* out) {
    winsize size{};
    return ioctl(fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 10 ? size.ws_col : 80;
}

// At most `width` characters (UTF-8 sequences count as one), so a long path never wraps and
// throws the redraw off.
std::string Fit(const std::string& text, int width) {
    std::size_t at = 0;
    for (int count = 0; at < text.size(); ++count) {
        if (count == width) {
            return text.substr(0, at);
        }
        // An invalid byte (length 0) still advances one byte, so the loop always ends, and the
        // byte counts as one character.
        const std::size_t length = engine::Utf8SequenceLength(text, at);
        at += length == 0 ? 1 : length;
    }
    return text;
}

}  // namespace

ProgressDisplay::ProgressDisplay(std::FILE* out, bool terminal) : out_(out), terminal_(terminal) {}

void ProgressDisplay::PostJobProgress(int object, int data) {
    {
        std::lock_guard lock(mutex_);
        switch (object) {
            case engine::kStatusBar:
                (data == 1 ? state_.statusField1 : state_.statusField2) = job_->StatusText;
                // Each data-1 status event restarts the clock, so elapsed time counts from the
                // latest one.
                if (data == 1)
                    state_.copyPassStartedAt = platform::MonotonicMilliseconds();  // the totals: scan done
                break;
            // Names go through the log's escaping: a name must not drive the terminal.
            case engine::kStatusLine1:
                state_.folder = engine::EscapeForLog(job_->CurrentText);
                break;
            case engine::kStatusLine2:
                state_.file = engine::EscapeForLog(job_->CurrentText);
                break;
            case engine::kProgressBar:
                state_.perCent = data;
                break;
            default:
                break;
        }
        // Counters are copied on every event, whatever its kind, so the bar follows status and
        // name events too.
        const engine::JobCounters& c = job_->Counters;
        state_.processedBytes = c.ProcessedBytes;
        state_.totalBytes = c.TotalBytes;
        state_.copiedFiles = c.CopiedFiles;
        state_.totalFiles = c.TotalFiles;
        // The version lets a non-terminal Refresh skip snapshots it has already printed.
        ++state_.version;
    }
    // Released only after the texts are copied and the lock is dropped; once released, the worker
    // may change CurrentText.
    job_->EventApplied();  // applied: the worker may go on
}

void ProgressDisplay::PostJobFinished() {
    {
        std::lock_guard lock(mutex_);
        state_.finished = true;
        ++state_.version;
    }
    // Notified after the flag is set under the lock; WaitFinished's predicate re-reads the flag,
    // so a notify before the wait begins is not lost.
    finished_.notify_all();
    job_->EventApplied();
}

bool ProgressDisplay::WaitFinished(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // False when the timeout passes first.
    return finished_.wait_for(lock, timeout, [this] { return state_.finished; });
}

engine::ProgressFigures ProgressDisplay::FiguresOf(const State& state) const {
    // Throughput and time left count from the copy pass: the scan copies nothing.
    return {state.processedBytes, state.totalBytes, state.copiedFiles, state.totalFiles,
            state.copyPassStartedAt > 0 ? platform::MonotonicMilliseconds() - state.copyPassStartedAt : 0};
}

std::string ProgressDisplay::ThroughputAndTimeLeft(const State& state) const {
    const std::string text = engine::ThroughputAndTimeLeft(FiguresOf(state));
    // The two-space separator is added only when there is text, so an empty result leaves no
    // trailing spaces.
    return text.empty() ? text : "  " + text;
}

void ProgressDisplay::DrawTerminal(const State& state) {
    // One column short of the terminal edge.
    const int width = TerminalWidth(out_) - 1;
    // The bar follows every event's counters; per-cent events come only once a second.
    const engine::ProgressFigures figures = FiguresOf(state);
    const int perCent = engine::PerCentOf(figures, state.perCent);
    // Example: 50 per cent gives 50 * 30 / 100 = 15 '#' and 15 '.'.
    const int filled = perCent * kBarWidth / 100;
    const std::string bar = "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "] " +
                            engine::ProgressCounts(figures, perCent) + ThroughputAndTimeLeft(state);
    std::string frame;
    if (drawnLines_ > 0)
        frame += "\033[" + std::to_string(drawnLines_) + "A";
    for (const std::string* line : {&state.folder, &state.file, &bar}) {
        // Returns to column 0 and erases the old line, so a shorter line leaves no leftover
        // characters.
        frame += "\r\033[2K" + Fit(*line, width) + "\n";
    }
    drawnLines_ = 3;
    // The whole frame goes out in one write, so a half-drawn frame is not shown.
    std::fputs(frame.c_str(), out_);
    std::fflush(out_);
}

void ProgressDisplay::Refresh() {
    State state;
    {
        std::lock_guard lock(mutex_);
        // Only plain output skips an unchanged version; a terminal redraws anyway.
        if (state_.version == drawnVersion_ && !terminal_)
            return;
        // Copied under the lock so the drawing below runs without holding it, and worker events
        // are not delayed by terminal output.
        state = state_;
        drawnVersion_ = state_.version;
    }
    if (terminal_) {
        DrawTerminal(state);  // also when nothing changed: throughput and time left move on
        return;
    }
    // A folder is printed once each time it changes, never repeated for every file in it.
    if (!state.folder.empty() && state.folder != lastFolderPrinted_) {
        std::fprintf(out_, "%s\n", state.folder.c_str());
        lastFolderPrinted_ = state.folder;
    }
    const std::string status =
        state.statusField1 + (state.statusField2.empty() ? "" : "  " + state.statusField2);
    // A per-cent change alone prints nothing; a line appears only when the status text changes.
    if (!status.empty() && status != lastStatusPrinted_) {
        std::fprintf(out_, "%s  [%d%%]\n", status.c_str(), state.perCent);
        lastStatusPrinted_ = status;
    }
    std::fflush(out_);
}

void ProgressDisplay::Finish() {
    Refresh();
    // After the last live frame, adds one more newline on a terminal.
    if (terminal_ && drawnLines_ > 0) {
        std::fputs("\n", out_);
    }
    std::fflush(out_);
}

}  // namespace vantrel::cli
