/*
 * Each call hands an event to the front end's sink, then blocks on the semaphore until the front
 * end calls EventApplied, so one event is outstanding at a time.
 */
#include "engine/job.h"

#include <utility>

namespace vantrel::engine {

void Job::PostProgress(int object, int data) {
    sink_.PostJobProgress(object, data);
    ProgressSemaphore.acquire();
}

void Job::PostStatus(int field, std::string text) {
    StatusText = std::move(text);
    PostProgress(kStatusBar, field);
}

void Job::PostCurrent(int statusLine, std::string text) {
    CurrentText = std::move(text);
    PostProgress(statusLine, 0);
}

void Job::PostFinished() {
    sink_.PostJobFinished();
    ProgressSemaphore.acquire();
}

}  // namespace vantrel::engine
