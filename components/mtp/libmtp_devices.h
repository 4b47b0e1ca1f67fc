#pragma once
// The connected devices as libmtp finds them: detected, named, and opened once per process
// (shared by both loaded copies of the component through the serial-lock library).

#include <libmtp.h>

#include <string>
#include <vector>

#include "serial_lock.h"

namespace vantrel::component {

struct Detected {
    LIBMTP_raw_device_t raw;
    std::string name;
    bool busy = false;  // another program held it at this look: named from its USB side
};

// Where a device is plugged in ("1-4"): the key of its shared open device.
std::string PortKey(const LIBMTP_raw_device_t& raw);

// Detects the connected devices and names them: the friendly name, else manufacturer and
// model; two devices with one name get the serial number added, then the USB port. A device
// this process has open, or has opened once since it was plugged in, is not opened again to be
// named. One that another program holds is named from its USB descriptors.
// With `keep` set, the device named `keep` is open afterwards and returned in *kept, shared and
// counted; when it cannot be, *error says why.
std::vector<Detected> DetectDevices(const std::string* keep, SharedDevice** kept, std::string* error);

// The USB identity of a detected device from its sysfs attributes (as udev reads them):
// idVendor, idProduct, manufacturer, product, serial, separated by TAB.
std::string UsbIdentity(const LIBMTP_raw_device_t& raw);

// One user fewer of a shared device; the last releases it.
void DropShared(const std::string& key, SharedDevice* shared);

}  // namespace vantrel::component
