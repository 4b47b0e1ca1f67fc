#pragma once
// A front end's side of the worker events for tests: the events are queued, and the test's
// "window" thread takes each one, applies it, then releases the worker with Job::EventApplied.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "engine/job.h"

namespace vantrel::test {

struct JobEvent {
    bool finished = false;  // JobFinishedEvent; otherwise a JobProgressEvent
    int object = 0;
    int data = 0;
};

class QueuedEventSink : public engine::JobEventSink {
  public:
    void PostJobProgress(int object, int data) override { Push({false, object, data}); }
    void PostJobFinished() override { Push({true, 0, 0}); }

    // The next event, or nothing when none came within the timeout.
    std::optional<JobEvent> WaitNext(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, timeout, [this] { return !events_.empty(); })) {
            return std::nullopt;
        }
        const JobEvent event = events_.front();
        events_.pop_front();
        return event;
    }

  private:
    void Push(JobEvent event) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(event);
        }
        ready_.notify_one();
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<JobEvent> events_;
};

}  // namespace vantrel::test
