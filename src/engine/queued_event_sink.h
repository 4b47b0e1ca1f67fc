#pragma once
// A JobEventSink that queues the worker's events for a front end without an event loop of its
// own (the command line, tests): that thread takes each event, applies it, then releases the
// worker with Job::EventApplied.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "engine/job.h"

namespace vantrel::engine {

struct JobEvent {
    bool finished = false;  // JobFinishedEvent; otherwise a JobProgressEvent
    int object = 0;
    int data = 0;
};

class QueuedEventSink : public JobEventSink {
  public:
    void PostJobProgress(int object, int data) override { Push({false, object, data}); }
    void PostJobFinished() override { Push({true, 0, 0}); }

    // The next event, or nothing when none came within the timeout.
    std::optional<JobEvent> WaitNext(std::chrono::milliseconds timeout);

  private:
    void Push(JobEvent event);

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<JobEvent> events_;
};

}  // namespace vantrel::engine
