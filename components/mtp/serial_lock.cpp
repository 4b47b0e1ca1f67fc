/*
 * Holds the process-wide lock, the libmtp init flag and the shared device table behind C names, so
 * both copies of the component reach one instance.
 */
#include "serial_lock.h"

#include <map>
#include <memory>

namespace {
// Recursive, so a thread already holding it can lock it again.
std::recursive_mutex serialMutex;
int initialised = 0;
std::map<std::string, std::unique_ptr<vantrel::component::SharedDevice>> sharedDevices;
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

vantrel::component::SharedDevice* VantrelMtpFindShared(const char* key) {
    const auto it = sharedDevices.find(key);
    return it == sharedDevices.end() ? nullptr : it->second.get();
}

vantrel::component::SharedDevice* VantrelMtpAddShared(const char* key) {
    auto& entry = sharedDevices[key];
    // Replaces any entry already under the key.
    entry = std::make_unique<vantrel::component::SharedDevice>();
    return entry.get();
}

void VantrelMtpRemoveShared(const char* key) {
    sharedDevices.erase(key);
}
}
