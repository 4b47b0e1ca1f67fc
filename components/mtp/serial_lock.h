#pragma once
// libmtp keeps global state (its init, device detection, open and release) and is not
// thread-safe. Both loaded copies of the component use the one libmtp of the process, so they
// serialise those calls through this tiny shared library, which the process loads only once.
//
// It also holds the devices open in the process: a phone's USB interface can be claimed only
// once, so both copies (the window's, browsing, and the worker's, copying) use one open device
// per phone, counted by its users and released by the last.

#include <condition_variable>
#include <mutex>
#include <string>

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

// Hands a device to those waiting for it in the order they asked: a copy that lets go between
// two parts of a file does not take it straight back while the other copy waits.
class FairLock {
  public:
    void lock() {
        std::unique_lock guard(mutex_);
        const unsigned long ticket = next_++;
        turn_.wait(guard, [&] { return serving_ == ticket; });
    }
    void unlock() {
        std::lock_guard guard(mutex_);
        ++serving_;
        turn_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable turn_;
    unsigned long next_ = 0;
    unsigned long serving_ = 0;
};

// A device open in this process. `device` and `name` are set by the copy that opened it; the
// entry lives while `users` is above 0. Calls on the device hold `use`: one at a time.
struct SharedDevice {
    void* device = nullptr;  // LIBMTP_mtpdevice_t
    std::string name;        // as the device list names it
    std::string serial;
    int users = 0;
    FairLock use;
};

}  // namespace vantrel::component

extern "C" {
// All three under the serial lock. `key` says where the device is plugged in ("1-4").
vantrel::component::SharedDevice* VantrelMtpFindShared(const char* key);
vantrel::component::SharedDevice* VantrelMtpAddShared(const char* key);
void VantrelMtpRemoveShared(const char* key);
}
