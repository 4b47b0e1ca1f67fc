#pragma once
// A lock that says "this process is doing X" to other processes of the same user: an advisory
// lock (flock) on a file. The system drops it when the process ends, however it ends.

#include <string>

#include "platform/unique_fd.h"

namespace vantrel::platform {

class ProcessLock {
  public:
    ProcessLock() = default;
    // Takes the lock on the file at `path` (created when missing) without waiting. When another
    // process holds it, the result is not held and *heldElsewhere is set.
    static ProcessLock TryAcquire(const std::string& path, bool* heldElsewhere);

    bool held() const { return fd_.valid(); }
    void Release() { fd_.reset(); }

  private:
    UniqueFd fd_;
};

}  // namespace vantrel::platform
