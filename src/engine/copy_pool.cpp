#include "engine/copy_pool.h"

namespace vantrel::engine {

CopyPool::CopyPool(std::size_t helpers) {
    for (std::size_t i = 0; i < helpers; ++i) threads_.emplace_back([this] { Run(); });
}

CopyPool::~CopyPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void CopyPool::Start(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        work_ = std::move(work);
        running_ = threads_.size();
        ++round_;
    }
    changed_.notify_all();
}

void CopyPool::Join() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return running_ == 0; });
    work_ = nullptr;
}

void CopyPool::Run() {
    std::size_t done = 0;  // the last round this helper worked on
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || round_ != done; });
            if (stopping_)
                return;
            done = round_;
            work = work_;
        }
        work();
        {
            std::lock_guard lock(mutex_);
            --running_;
        }
        changed_.notify_all();
    }
}

}  // namespace vantrel::engine
