#pragma once
// USB devices coming and going, as udev announces them (libudev's monitor on the "udev"
// netlink group): a descriptor to wait on, and the events read from it.

#include <memory>

struct udev;
struct udev_monitor;

namespace vantrel::platform {

class UsbDeviceEvents {
  public:
    UsbDeviceEvents();
    ~UsbDeviceEvents();
    UsbDeviceEvents(const UsbDeviceEvents&) = delete;
    UsbDeviceEvents& operator=(const UsbDeviceEvents&) = delete;

    // The descriptor that becomes readable when udev has news; -1 where no monitor could be had
    // (no udev here): then nothing is announced and Refresh stays the way.
    int Descriptor() const;
    // Reads what is waiting without blocking; true when a USB device was added or removed.
    bool TakeEvents();

  private:
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
};

}  // namespace vantrel::platform
