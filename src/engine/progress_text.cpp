/*
 * Turns ProgressFigures into the parts of a progress line. PerCentOf gives the per cent that
 * ProgressCounts prints. ThroughputAndTimeLeft divides the bytes by the elapsed time for a rate
 * and the time left, shown by DurationText.
 */
#include "engine/progress_text.h"

#include <algorithm>
#include <cstdio>

#include "engine/job_reporter.h"

namespace vantrel::engine {

int PerCentOf(const ProgressFigures& f, int fallback) {
    if (f.totalBytes <= 0)
        return fallback;
    // Capped at 100 when more bytes were processed than counted; integer division rounds down, so
    // 999 of 1000 bytes shows 99.
    return static_cast<int>(std::min<std::int64_t>(100, f.processedBytes * 100 / f.totalBytes));
}

std::string ProgressCounts(const ProgressFigures& f, int perCent) {
    char counts[160];
    std::snprintf(counts, sizeof counts, "%3d%%  %lld/%lld files  %s/%s", perCent,
                  static_cast<long long>(f.copiedFiles), static_cast<long long>(f.totalFiles),
                  SizeText(f.processedBytes).c_str(), SizeText(f.totalBytes).c_str());
    return counts;
}

std::string ThroughputAndTimeLeft(const ProgressFigures& f) {
    if (f.elapsedMilliseconds < 1000 || f.processedBytes <= 0)
        return "";
    // For example, 5,000,000 bytes in 2,500 ms is 2,000,000 bytes/s; with 10,000,000 in all,
    // 5,000,000 left take 2.5 s, truncated to "0:00:02".
    const double bytesPerSecond =
        static_cast<double>(f.processedBytes) * 1000.0 / static_cast<double>(f.elapsedMilliseconds);
    std::string text = SizeText(static_cast<std::int64_t>(bytesPerSecond)) + "/s";
    if (f.totalBytes > f.processedBytes && bytesPerSecond > 0) {
        text += "  " +
                DurationText(static_cast<std::int64_t>(static_cast<double>(f.totalBytes - f.processedBytes) /
                                                       bytesPerSecond)) +
                " left";
    }
    return text;
}

std::string DurationText(std::int64_t seconds) {
    char text[32];
    // Hours do not wrap: 90,061 seconds show as "25:01:01".
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

}  // namespace vantrel::engine
