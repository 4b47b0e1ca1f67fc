#pragma once
// How far a job is, as the command line and the window both say it: per cent, files and bytes,
// throughput and time left.

#include <cstdint>
#include <string>

namespace vantrel::engine {

struct ProgressFigures {
    std::int64_t processedBytes = 0, totalBytes = 0;
    std::int64_t copiedFiles = 0, totalFiles = 0;
    std::int64_t elapsedMilliseconds = 0;
};

// Per cent of the bytes, 0 to 100 (`fallback` while no bytes are known).
int PerCentOf(const ProgressFigures& figures, int fallback);
// "42%  120/300 files  1.20 MB/5.00 MB".
std::string ProgressCounts(const ProgressFigures& figures, int perCent);
// "3.40 MB/s  0:00:12 left"; "" in the first second, before anything is known.
std::string ThroughputAndTimeLeft(const ProgressFigures& figures);
// "h:mm:ss".
std::string DurationText(std::int64_t seconds);

}  // namespace vantrel::engine
