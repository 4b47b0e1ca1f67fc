#include "serial_lock.h"

#include <mutex>

namespace {
std::recursive_mutex serialMutex;
int initialised = 0;
}  // namespace

extern "C" {
void VantrelMtpSerialLock(void) {
    serialMutex.lock();
}
void VantrelMtpSerialUnlock(void) {
    serialMutex.unlock();
}
int* VantrelMtpInitialised(void) {
    return &initialised;
}
}
