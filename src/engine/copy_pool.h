#pragma once
// A few helper threads that work beside the worker thread. For each round (a folder's files, or
// the scan) the worker starts them on one piece of work and joins them when it is done: no
// hand-over per file, so no wake-up per file. Between rounds a helper looks for the next one a
// moment before it sleeps.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vantrel::engine {

class CopyPool {
  public:
    // With no more threads than `processors` the helpers look for their next round a moment
    // before they sleep; with more, a looking thread would take a processor from a working one.
    CopyPool(std::size_t helpers, unsigned processors);
    ~CopyPool();
    CopyPool(const CopyPool&) = delete;
    CopyPool& operator=(const CopyPool&) = delete;

    std::size_t size() const { return threads_.size(); }
    // Runs `work` on every helper at once and returns at once.
    void Start(std::function<void()> work);
    // Waits until every helper has returned from the work Start gave it.
    void Join();

  private:
    void Run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> work_;
    std::atomic<std::size_t> round_{0};    // grows with every Start
    std::atomic<std::size_t> running_{0};  // helpers still in this round's work
    bool stopping_ = false;
    const bool spin_;
    std::vector<std::thread> threads_;
};

}  // namespace vantrel::engine
