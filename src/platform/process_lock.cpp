/*
 * Takes an exclusive flock without waiting, held for as long as the ProcessLock keeps the
 * descriptor.
 */
#include "platform/process_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace vantrel::platform {

ProcessLock ProcessLock::TryAcquire(const std::string& path, bool* heldElsewhere) {
    *heldElsewhere = false;
    ProcessLock lock;
    UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) {
        return lock;
    }
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        *heldElsewhere = errno == EWOULDBLOCK;
        return lock;
    }
    lock.fd_ = std::move(fd);
    return lock;
}

}  // namespace vantrel::platform
