/*
 * Tests the handshake between a Job's worker and a front end that applies its events on another
 * thread. Each post waits until EventApplied answers it, so at most one event is ever outstanding,
 * texts stay stable while an event is applied, one release frees exactly one post, and a cancel
 * raised during a wait is seen at the worker's next Cancelled check. The test thread takes posted
 * events from QueuedEventSink through WaitNext.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/job.h"
#include "queued_event_sink.h"

using namespace vantrel::engine;
using vantrel::test::QueuedEventSink;
using namespace std::chrono_literals;

namespace {

// The front end's side, on its own thread: counts events that were posted but not yet applied.
class CountingSink : public QueuedEventSink {
  public:
    void PostJobProgress(int object, int data) override {
        Note();
        QueuedEventSink::PostJobProgress(object, data);
    }
    void PostJobFinished() override {
        Note();
        QueuedEventSink::PostJobFinished();
    }
    void Applied() { outstanding.fetch_sub(1); }

    std::atomic<int> outstanding{0};
    std::atomic<int> mostOutstanding{0};

  private:
    // Counts the post before handing it to the queue, then raises mostOutstanding to the new
    // count; e.g. outstanding 0 becomes 1 and the peak goes from 0 to 1.
    void Note() {
        const int now = outstanding.fetch_add(1) + 1;
        int seen = mostOutstanding.load();
        // compare_exchange_weak reloads `seen` when it fails, spuriously or not, so the loop ends
        // once the stored peak is at least `now`.
        while (now > seen && !mostOutstanding.compare_exchange_weak(seen, now)) {
        }
    }
};

TEST(JobHandshake, NeverTwoEventsOutstandingAndTextsAreStableWhileApplied) {
    CountingSink sink;
    Job job(sink);
    constexpr int kEvents = 2000;
    std::vector<std::string> seenTexts;
    std::thread window([&] {
        for (;;) {
            const auto event = sink.WaitNext(10s);
            ASSERT_TRUE(event.has_value());
            if (event->object == kStatusBar) {
                std::this_thread::yield();  // a slow window: the worker must still be waiting
                seenTexts.push_back(job.StatusText);
            }
            // The count must drop before the worker is released; otherwise its next post could
            // briefly push `outstanding` to 2 and fail the test falsely.
            sink.Applied();
            job.EventApplied();
            if (event->finished)
                return;
        }
    });
    // Each pass posts two events, so the window applies 4000 events and then the finish.
    for (int i = 0; i < kEvents; ++i) {
        job.PostStatus(1 + i % 2, "status " + std::to_string(i));
        job.PostProgress(kProgressBar, i % 101);
    }
    job.PostFinished();
    window.join();
    // Exactly 1 means posts happened, and none came while another was still unapplied.
    EXPECT_EQ(sink.mostOutstanding.load(), 1);
    ASSERT_EQ(seenTexts.size(), static_cast<std::size_t>(kEvents));
    for (int i = 0; i < kEvents; ++i) {
        EXPECT_EQ(seenTexts[i], "status " + std::to_string(i));
    }
}

TEST(JobHandshake, ProgressHundredReleasesTheWorkerExactlyOnce) {
    QueuedEventSink sink;
    Job job(sink);
    std::atomic<int> returned{0};
    std::thread worker([&] {
        job.PostProgress(kProgressBar, 100);
        returned = 1;
        job.PostProgress(kProgressBar, 100);
        returned = 2;
    });
    auto event = sink.WaitNext(5s);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->object, kProgressBar);
    EXPECT_EQ(event->data, 100);
    // The pause gives a worker that was not held time to run on; only then is `returned` checked.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(returned.load(), 0) << "the worker went on before the event was applied";
    job.EventApplied();
    ASSERT_TRUE(sink.WaitNext(5s));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(returned.load(), 1) << "one release let the worker past more than one post";
    job.EventApplied();
    worker.join();
    EXPECT_EQ(returned.load(), 2);
}

TEST(JobHandshake, CancelRaisedDuringAWaitIsSeenAtTheNextCheck) {
    QueuedEventSink sink;
    Job job(sink);
    std::atomic<int> postsAfterCancel{-1};
    std::thread worker([&] {
        int posts = 0;
        while (!job.Cancelled()) {
            // Each post returns only once its event is applied, and Cancelled is checked after
            // every return.
            job.PostCurrent(kStatusLine2, "file " + std::to_string(posts++));
        }
        postsAfterCancel = posts;
        job.PostFinished();
    });
    // Apply three events normally, raise the flag while the worker waits on the fourth.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(sink.WaitNext(5s));
        job.EventApplied();
    }
    ASSERT_TRUE(sink.WaitNext(5s));
    // The flag is raised before the fourth release, so the worker's next check sees it after posts
    // 0 to 3, giving 4.
    job.CancelFlag = 1;
    job.EventApplied();
    const auto last = sink.WaitNext(5s);
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->finished) << "the worker posted again after the cancel";
    job.EventApplied();
    worker.join();
    EXPECT_EQ(postsAfterCancel.load(), 4);
}

}  // namespace
