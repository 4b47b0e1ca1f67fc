#include "platform/usb_events.h"

#include <libudev.h>

#include <cstring>

namespace vantrel::platform {

UsbDeviceEvents::UsbDeviceEvents() : udev_(udev_new()) {
    if (udev_ == nullptr)
        return;
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    // Whole devices only: a phone's interfaces come and go with it.
    if (monitor_ == nullptr ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_device") < 0 ||
        udev_monitor_enable_receiving(monitor_) < 0) {
        if (monitor_ != nullptr)
            udev_monitor_unref(monitor_);
        monitor_ = nullptr;
    }
}

UsbDeviceEvents::~UsbDeviceEvents() {
    if (monitor_ != nullptr)
        udev_monitor_unref(monitor_);
    if (udev_ != nullptr)
        udev_unref(udev_);
}

int UsbDeviceEvents::Descriptor() const {
    return monitor_ != nullptr ? udev_monitor_get_fd(monitor_) : -1;
}

bool UsbDeviceEvents::TakeEvents() {
    bool cameOrWent = false;
    if (monitor_ == nullptr)
        return false;
    // The monitor's socket does not block: each call takes one waiting event, or none.
    while (udev_device* device = udev_monitor_receive_device(monitor_)) {
        const char* action = udev_device_get_action(device);
        if (action != nullptr && (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0))
            cameOrWent = true;
        udev_device_unref(device);
    }
    return cameOrWent;
}

}  // namespace vantrel::platform
