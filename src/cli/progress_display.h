#pragma once
// The command line's side of the worker events: it applies each event at once (the worker's
// texts are copied while the worker waits, as the handshake requires) and draws the progress,
// live on a terminal, as plain lines otherwise.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "engine/job.h"
#include "engine/progress_text.h"

namespace vantrel::cli {

class ProgressDisplay : public engine::JobEventSink {
  public:
    ProgressDisplay(std::FILE* out, bool terminal);
    void Attach(engine::Job* job) { job_ = job; }

    void PostJobProgress(int object, int data) override;
    void PostJobFinished() override;

    // Called by the main thread a few times a second: redraws what changed.
    void Refresh();
    // Clears the live lines so the closing lines start on a fresh line.
    void Finish();
    // Waits up to `timeout` for JobFinishedEvent; true once it has come.
    bool WaitFinished(std::chrono::milliseconds timeout);

  private:
    struct State {
        std::string statusField1, statusField2, folder, file;
        int perCent = 0;
        std::int64_t processedBytes = 0, totalBytes = 0, copiedFiles = 0, totalFiles = 0;
        std::int64_t copyPassStartedAt = 0;  // when the scan's totals came; 0 while it scans
        bool finished = false;
        std::uint64_t version = 0;  // grows with every applied event
    };

    void DrawTerminal(const State& state);
    engine::ProgressFigures FiguresOf(const State& state) const;
    std::string ThroughputAndTimeLeft(const State& state) const;

    std::FILE* out_;
    const bool terminal_;
    engine::Job* job_ = nullptr;
    std::mutex mutex_;
    std::condition_variable finished_;
    State state_;
    std::uint64_t drawnVersion_ = 0;
    int drawnLines_ = 0;
    std::string lastFolderPrinted_, lastStatusPrinted_;
};

}  // namespace vantrel::cli
