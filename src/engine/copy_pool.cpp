#include "engine/copy_pool.h"

#include <chrono>

namespace vantrel::engine {

namespace {
// How long a thread looks for its next round before it sleeps: a folder's own steps between two
// rounds take tens of microseconds, while waking a sleeping thread can take as long again.
constexpr auto kSpin = std::chrono::microseconds(200);

// Spins until `ready` holds or the spin time is over; true when it holds. The clock is read
// every few hundred looks, each look a pause for the processor.
template <typename Ready>
bool SpinUntil(Ready ready) {
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (;;) {
        for (int look = 0; look < 256; ++look) {
            if (ready())
                return true;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();  // tells the processor this is a spin: less power, no penalty
#endif
        }
        if (std::chrono::steady_clock::now() >= until)
            return false;
    }
}
}  // namespace

CopyPool::CopyPool(std::size_t helpers, unsigned processors) : spin_(helpers + 1 <= processors) {
    for (std::size_t i = 0; i < helpers; ++i) threads_.emplace_back([this] { Run(); });
}

CopyPool::~CopyPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        round_.fetch_add(1);
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void CopyPool::Start(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        work_ = std::move(work);
        running_.store(threads_.size());
        round_.fetch_add(1);
    }
    changed_.notify_all();
}

void CopyPool::Join() {
    if (!(spin_ && SpinUntil([this] { return running_.load() == 0; }))) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return running_.load() == 0; });
    }
    std::lock_guard lock(mutex_);
    work_ = nullptr;
}

void CopyPool::Run() {
    std::size_t done = 0;  // the last round this helper worked on
    for (;;) {
        std::function<void()> work;
        if (spin_)
            SpinUntil([&] { return round_.load() != done; });
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return round_.load() != done; });
            if (stopping_)
                return;
            done = round_.load();
            work = work_;
        }
        work();
        {
            std::lock_guard lock(mutex_);
            running_.fetch_sub(1);
        }
        changed_.notify_all();
    }
}

}  // namespace vantrel::engine
