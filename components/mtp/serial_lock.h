#pragma once
// libmtp keeps global state (its init, device detection, open and release) and is not
// thread-safe. Both loaded copies of the component use the one libmtp of the process, so they
// serialise those calls through this tiny shared library, which the process loads only once.

extern "C" {
void VantrelMtpSerialLock(void);
void VantrelMtpSerialUnlock(void);
// Set once libmtp has been initialised by either copy; read and written under the lock.
int* VantrelMtpInitialised(void);
}

namespace vantrel::component {

class SerialGuard {
  public:
    SerialGuard() { VantrelMtpSerialLock(); }
    ~SerialGuard() { VantrelMtpSerialUnlock(); }
    SerialGuard(const SerialGuard&) = delete;
    SerialGuard& operator=(const SerialGuard&) = delete;
};

}  // namespace vantrel::component
