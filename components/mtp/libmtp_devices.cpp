#include "libmtp_devices.h"

#include <fcntl.h>
#include <libusb.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "component_support.h"

namespace vantrel::component {

namespace {

// libmtp prints to stdout and stderr while it detects and opens devices; the program's own
// output must not carry that. Both streams go to /dev/null for the duration.
class QuietStdio {
  public:
    QuietStdio() {
        std::fflush(stdout);
        std::fflush(stderr);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0)
            return;
        savedOut_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        savedErr_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        close(null);
    }
    ~QuietStdio() {
        std::fflush(stdout);
        std::fflush(stderr);
        if (savedOut_ >= 0)
            dup2(savedOut_, STDOUT_FILENO), close(savedOut_);
        if (savedErr_ >= 0)
            dup2(savedErr_, STDERR_FILENO), close(savedErr_);
    }

  private:
    int savedOut_ = -1;
    int savedErr_ = -1;
};

void InitialiseOnce() {
    // Called under the serial lock.
    int* initialised = VantrelMtpInitialised();
    if (*initialised == 0) {
        LIBMTP_Set_Debug(0);
        LIBMTP_Init();
        *initialised = 1;
    }
}

std::string Owned(char* text) {  // libmtp hands out malloc'd strings
    std::string value = text != nullptr ? text : "";
    std::free(text);
    return value;
}

}  // namespace

std::string PortKey(const LIBMTP_raw_device_t& raw) {
    return std::to_string(raw.bus_location) + "-" + std::to_string(raw.devnum);
}

namespace {

// What the USB side says of a device libmtp has not opened: the maker and product from its
// descriptors, and whether another program has claimed its interface. Called under the lock.
struct UsbView {
    std::string name;
    bool busy = false;
};

UsbView LookAtUsbDevice(const LIBMTP_raw_device_t& raw) {
    // A context of its own for each look: none outlives the copy of the component that made it.
    libusb_context* context = nullptr;
    UsbView view;
    if (libusb_init(&context) != 0)
        return view;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device* d = list[i];
        libusb_device_handle* handle = nullptr;
        libusb_device_descriptor descriptor{};
        if (libusb_get_bus_number(d) != raw.bus_location || libusb_get_device_address(d) != raw.devnum ||
            libusb_get_device_descriptor(d, &descriptor) != 0 || libusb_open(d, &handle) != 0) {
            continue;
        }
        unsigned char text[256];
        for (const std::uint8_t index : {descriptor.iManufacturer, descriptor.iProduct}) {
            if (index != 0 && libusb_get_string_descriptor_ascii(handle, index, text, sizeof text) > 0)
                view.name += (view.name.empty() ? "" : " ") + std::string(reinterpret_cast<char*>(text));
        }
        // The interface with two bulk endpoints and an interrupt one is the MTP interface.
        int mtpInterface = 0;
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_active_config_descriptor(d, &config) == 0) {
            for (int k = 0; k < config->bNumInterfaces; ++k) {
                if (config->interface[k].num_altsetting > 0 &&
                    config->interface[k].altsetting[0].bNumEndpoints == 3)
                    mtpInterface = config->interface[k].altsetting[0].bInterfaceNumber;
            }
            libusb_free_config_descriptor(config);
        }
        const int claimed = libusb_claim_interface(handle, mtpInterface);
        view.busy = claimed == LIBUSB_ERROR_BUSY;
        if (claimed == 0)
            libusb_release_interface(handle, mtpInterface);
        libusb_close(handle);
        break;
    }
    if (list != nullptr)
        libusb_free_device_list(list, 1);
    libusb_exit(context);
    return view;
}

// Who the devices are that this copy has opened once, by port: a device keeps its name and
// serial while it stays plugged in, and a port key is not given again until the kernel's
// device numbers come round. So a listing of one phone does not open every other phone again
// (a session each, claiming their interfaces, and slow). Read and written under the lock.
std::map<std::string, DeviceIdentity>& KnownIdentities() {
    static std::map<std::string, DeviceIdentity> known;
    return known;
}

void ForgetUnplugged(const LIBMTP_raw_device_t* raw, int count) {
    std::set<std::string> present;
    for (int i = 0; i < count; ++i) present.insert(PortKey(raw[i]));
    std::erase_if(KnownIdentities(), [&](const auto& entry) { return present.count(entry.first) == 0; });
}

// Opens a device no copy has open; *busy when another program holds it.
LIBMTP_mtpdevice_t* OpenUnshared(LIBMTP_raw_device_t& raw, UsbView* usb) {
    *usb = LookAtUsbDevice(raw);
    return usb->busy ? nullptr : LIBMTP_Open_Raw_Device_Uncached(&raw);
}

DeviceIdentity IdentityOfOpened(LIBMTP_mtpdevice_t* device) {
    DeviceIdentity identity;
    identity.name = Owned(LIBMTP_Get_Friendlyname(device));
    if (identity.name.empty()) {
        const std::string maker = Owned(LIBMTP_Get_Manufacturername(device));
        const std::string model = Owned(LIBMTP_Get_Modelname(device));
        identity.name = maker.empty() ? model : model.empty() ? maker : maker + " " + model;
    }
    identity.serial = Owned(LIBMTP_Get_Serialnumber(device));
    return identity;
}

}  // namespace

std::vector<Detected> DetectDevices(const std::string* keep, SharedDevice** kept, std::string* error) {
    SerialGuard serial;
    QuietStdio quiet;
    InitialiseOnce();
    LIBMTP_raw_device_t* raw = nullptr;
    int count = 0;
    const LIBMTP_error_number_t rc = LIBMTP_Detect_Raw_Devices(&raw, &count);
    std::vector<Detected> found;
    if (rc != LIBMTP_ERROR_NONE || raw == nullptr) {
        *error = rc == LIBMTP_ERROR_NO_DEVICE_ATTACHED ? "no device connected" : "device detection failed";
        KnownIdentities().clear();
        return found;
    }
    ForgetUnplugged(raw, count);
    std::vector<DeviceIdentity> identities;
    std::vector<LIBMTP_mtpdevice_t*> opened;
    std::vector<bool> busy;
    for (int i = 0; i < count; ++i) {
        DeviceIdentity identity;
        LIBMTP_mtpdevice_t* device = nullptr;
        bool held = false;
        const std::string key = PortKey(raw[i]);
        if (const SharedDevice* shared = VantrelMtpFindShared(key.c_str())) {
            identity.name = shared->name;
            identity.serial = shared->serial;
        } else if (const auto known = KnownIdentities().find(key); known != KnownIdentities().end()) {
            identity = known->second;
        } else {
            UsbView usb;
            device = OpenUnshared(raw[i], &usb);
            held = usb.busy;
            if (device != nullptr) {
                identity = IdentityOfOpened(device);
                KnownIdentities()[key] = identity;
            } else {
                identity.name = usb.name;  // not kept: opened later, the device may name itself
            }
        }
        if (identity.name.empty()) {  // neither opened nor described: libmtp's table of known devices
            const LIBMTP_device_entry_t& entry = raw[i].device_entry;
            identity.name = std::string(entry.vendor != nullptr ? entry.vendor : "MTP") + " " +
                            (entry.product != nullptr ? entry.product : "device");
        }
        identity.port = "USB " + key;
        identities.push_back(identity);
        opened.push_back(device);
        busy.push_back(held);
    }
    const std::vector<std::string> names = DistinctDeviceNames(identities);
    for (int i = 0; i < count; ++i) {
        found.push_back({raw[i], names[i], busy[i]});
        const std::string key = PortKey(raw[i]);
        if (keep != nullptr && kept != nullptr && *kept == nullptr && names[i] == *keep) {
            SharedDevice* shared = VantrelMtpFindShared(key.c_str());
            if (shared == nullptr && opened[i] == nullptr && !busy[i]) {  // named from what was known
                UsbView usb;
                opened[i] = OpenUnshared(raw[i], &usb);
                busy[i] = usb.busy;
            }
            if (shared == nullptr && opened[i] != nullptr) {
                shared = VantrelMtpAddShared(key.c_str());
                shared->device = opened[i];
                shared->name = identities[i].name;
                shared->serial = identities[i].serial;
                opened[i] = nullptr;
            }
            if (shared != nullptr) {
                ++shared->users;
                *kept = shared;
            } else {
                *error = busy[i] ? "in use by another program" : "the device cannot be opened";
            }
        }
        if (opened[i] != nullptr)
            LIBMTP_Release_Device(opened[i]);
    }
    std::free(raw);
    return found;
}

std::string UsbIdentity(const LIBMTP_raw_device_t& raw) {
    // The kernel's node of a USB device is char 189:((bus - 1) * 128 + address - 1), and
    // /sys/dev/char names its sysfs folder.
    const int minor = (static_cast<int>(raw.bus_location) - 1) * 128 + raw.devnum - 1;
    const std::string folder = "/sys/dev/char/189:" + std::to_string(minor) + "/";
    std::string identity;
    for (const char* attribute : {"idVendor", "idProduct", "manufacturer", "product", "serial"}) {
        std::ifstream in(folder + attribute);
        std::string value;
        std::getline(in, value);
        if (std::string(attribute) != "idVendor")
            identity += '\t';
        identity += value;
    }
    return identity;
}

void DropShared(const std::string& key, SharedDevice* shared) {
    SerialGuard serial;
    if (--shared->users > 0)
        return;
    QuietStdio quiet;
    LIBMTP_Release_Device(static_cast<LIBMTP_mtpdevice_t*>(shared->device));
    VantrelMtpRemoveShared(key.c_str());
}

}  // namespace vantrel::component
