/*
 * Push appends under the mutex and wakes one waiter once the lock is released; WaitNext blocks
 * until an event is queued or the timeout passes, and returns events in arrival order.
 */
#include "engine/queued_event_sink.h"

namespace vantrel::engine {

void QueuedEventSink::Push(JobEvent event) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    }
    ready_.notify_one();
}

std::optional<JobEvent> QueuedEventSink::WaitNext(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, timeout, [this] { return !events_.empty(); })) {
        return std::nullopt;
    }
    const JobEvent event = events_.front();
    events_.pop_front();
    return event;
}

}  // namespace vantrel::engine
