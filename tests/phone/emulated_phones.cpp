/*
 * Emulates USB phones under umockdev: each Plug adds a sysfs device with an MTP still-image
 * interface and attaches an ioctl handler to its /dev/bus/usb node, so programs using usbdevfs
 * talk to it as to hardware. Every ioctl reaches Handle through OnIoctl and runs under mutex_, as
 * do the test-facing calls, so the handler and the test never touch a Phone at once. Control
 * requests are answered from fixed descriptors. Bulk OUT bytes are cut into containers for the
 * responder, whose replies queue as InTransfers that FillWaitingIn copies into waiting bulk IN
 * URBs. Finished URBs move to completed, from which the reaping ioctl hands them back.
 */
#include "phone/emulated_phones.h"

#include <umockdev.h>

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "phone/ptp_writer.h"

namespace vantrel::test::phone {

namespace {

// A transfer whose length is a multiple of this packet size needs a zero-length packet to end.
constexpr unsigned kPacket = 512;  // high-speed bulk packets
// Bit 0x80 marks an IN endpoint, so these are bulk IN 1, bulk OUT 2 and interrupt IN 3. They must
// match the endpoint descriptors below.
constexpr unsigned char kBulkIn = 0x81, kBulkOut = 0x02, kInterruptIn = 0x83;

// The device and configuration descriptors as sysfs holds them: one configuration with one
// still-image interface named "MTP" and its three endpoints. Vendor 1209/0001 is pid.codes' test id.
std::string Descriptors() {
    // The first 18 bytes are the device descriptor and the rest is the configuration. Control
    // splits the table at that point for GET_DESCRIPTOR types 1 and 2.
    const unsigned char bytes[] = {
        18, 1, 0x00,     0x02, 0,    0,    0, 64,   0x09, 0x12,         0x01, 0x00, 0x00, 0x01,
        1,  2, 3,        1,                              // device
        9,  2, 39,       0,    1,    1,    0, 0xC0, 50,  // configuration
        9,  4, 0,        0,    3,    6,    1, 1,    4,   // interface
        7,  5, kBulkIn,  2,    0x00, 0x02, 0,            // endpoints
        7,  5, kBulkOut, 2,    0x00, 0x02, 0, 7,    5,    kInterruptIn, 3,    8,    0,    6,
    };
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// Writes two upper-case hex digits per byte with no separator; bytes 0x0A 0xFF become "0AFF".
std::string Hex(const std::string& bytes) {
    std::string hex;
    char two[3];
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02X", c);
        hex += two;
    }
    return hex;
}

// A USB string descriptor holds a length byte, type 3, then each ASCII character as a two-byte
// little-endian unit. The length is set after the characters are appended, so "MTP" gives 8 bytes
// with length 8.
std::string StringDescriptor(const std::string& ascii) {
    std::string d(2, '\0');
    for (char c : ascii) d += c, d += '\0';
    d[0] = static_cast<char>(d.size());
    d[1] = 3;
    return d;
}

// Views the resolved bytes of a URB as the kernel struct, so its fields can be read and set.
usbdevfs_urb* UrbOf(const Phone::Urb& urb) {
    return reinterpret_cast<usbdevfs_urb*>(urb.urb->data);
}

}  // namespace

EmulatedPhones::EmulatedPhones() {
    testbed_ = umockdev_testbed_new();
}

// Each phone is first marked gone under the lock, which ends its pending URBs and removes its
// device. Only then are the ioctl handlers detached and the references taken in Plug dropped.
EmulatedPhones::~EmulatedPhones() {
    {
        std::lock_guard lock(mutex_);
        for (auto& phone : phones_) GoneLocked(*phone);
    }
    for (auto& phone : phones_) {
        umockdev_testbed_detach_ioctl(testbed_, phone->devNode.c_str(), nullptr);
        g_object_unref(phone->handler);
    }
    g_object_unref(testbed_);
}

// `why` is written only when the result is false.
bool EmulatedPhones::Ready(std::string* why) const {
    if (!umockdev_in_mock_environment()) {
        *why = "not started under umockdev-wrapper: programs would see the machine's real USB bus";
        return false;
    }
    return true;
}

// Device numbers come from nextDevnum_, which only counts up, so a phone plugged after an unplug
// gets a new node.
Phone& EmulatedPhones::Plug(PhoneSetup setup) {
    std::lock_guard lock(mutex_);
    const int devnum = nextDevnum_++;
    // The Phone lives in a unique_ptr, so the reference returned here and the pointer given to the
    // signal handler stay valid as phones_ grows.
    auto& phone = *phones_.emplace_back(std::make_unique<Phone>(std::move(setup), devnum));
    char node[32];
    // For devnum 2 the node is "bus/usb/001/002", the device node /dev/bus/usb/001/002, and the
    // name 1-2.
    std::snprintf(node, sizeof node, "bus/usb/001/%03d", devnum);
    phone.devNode = std::string("/dev/") + node;
    const std::string name = "1-" + std::to_string(devnum);
    // node + 12 skips "bus/usb/001/" and keeps the three-digit number. The A: values end in an
    // escaped newline, as sysfs attribute files do, and dev= carries devnum - 1 as its minor.
    const std::string description =
        "P: /devices/pci0000:00/usb1/" + name + "\nN: " + node +
        "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=" + phone.devNode +
        "\nE: BUSNUM=001\nE: DEVNUM=" + std::string(node + 12) +
        "\nA: busnum=1\\n\nA: devnum=" + std::to_string(devnum) +
        "\\n\nA: speed=480\\n\nA: bConfigurationValue=1\\n\nA: dev=189:" + std::to_string(devnum - 1) +
        // The string descriptors as the kernel shows them, which udev (and the desktop) name it by.
        "\\n\nA: idVendor=1209\\n\nA: idProduct=0001\\n\nA: manufacturer=" + phone.responder.Setup().manufacturer +
        "\\n\nA: product=" + phone.responder.Setup().model + "\\n\nA: serial=" + phone.responder.Setup().serial +
        "\\n\nH: descriptors=" + Hex(Descriptors()) + "\n\n";
    // umockdev errors are printed and plugging goes on, so the phone is returned either way.
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_, description.c_str(), &error)) {
        std::fprintf(stderr, "emulated phone: %s\n", error->message);
        g_error_free(error);
    }
    phone.sysPath = "/sys/devices/pci0000:00/usb1/" + name;
    phone.handler = umockdev_ioctl_base_new();
    // The signal passes only the Phone as user data. OnIoctl finds this object through the data
    // set on the handler.
    g_signal_connect(phone.handler, "handle-ioctl", G_CALLBACK(&EmulatedPhones::OnIoctl), &phone);
    g_object_set_data(G_OBJECT(phone.handler), "phones", this);
    if (!umockdev_testbed_attach_ioctl(testbed_, phone.devNode.c_str(), phone.handler, &error)) {
        std::fprintf(stderr, "emulated phone: %s\n", error->message);
        g_error_free(error);
    }
    umockdev_testbed_uevent(testbed_, phone.sysPath.c_str(), "add");  // as the kernel announces it
    return phone;
}

// Unplugging only marks the phone gone. It stays in phones_, so its URBs can still be reaped and
// the destructor can detach its handler.
void EmulatedPhones::Unplug(Phone& phone) {
    std::lock_guard lock(mutex_);
    GoneLocked(phone);
}

std::vector<std::string> EmulatedPhones::Transfers(Phone& phone) {
    std::lock_guard lock(mutex_);
    return phone.responder.Transfers();
}

std::vector<std::string> EmulatedPhones::Operations(Phone& phone) {
    std::lock_guard lock(mutex_);
    return phone.responder.Operations();
}

// Whatever the responder adds to inQueue goes at once to any bulk IN URB already waiting, without
// waiting for the next submission.
void EmulatedPhones::ReleaseHeld(Phone& phone) {
    std::lock_guard lock(mutex_);
    phone.responder.ReleaseHeld(&phone.inQueue);
    FillWaitingIn(phone);
}

// The caller must hold mutex_. After the first call, repeated calls do nothing.
void EmulatedPhones::GoneLocked(Phone& phone) {
    if (phone.gone)
        return;
    phone.gone = true;
    // As the kernel does: the URBs in flight end with ESHUTDOWN and can be reaped.
    for (const Phone::Urb& urb : phone.waitingIn) {
        UrbOf(urb)->status = -ESHUTDOWN;
        phone.completed.push_back(urb);
    }
    phone.waitingIn.clear();
    // The remove uevent is sent while the device still exists in the testbed; only then is the
    // device taken away.
    umockdev_testbed_uevent(testbed_, phone.sysPath.c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, phone.sysPath.c_str());
}

// Always returns TRUE, so every ioctl on the node is answered here and none is passed on; ones not
// emulated get ENOTTY.
int EmulatedPhones::OnIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* phone) {
    auto* self = static_cast<EmulatedPhones*>(g_object_get_data(G_OBJECT(handler), "phones"));
    self->Handle(*static_cast<Phone*>(phone), client);
    return TRUE;
}

// Each request ends with exactly one umockdev_ioctl_client_complete carrying result and errno. The
// helpers only set those two values.
void EmulatedPhones::Handle(Phone& phone, UMockdevIoctlClient* client) {
    std::lock_guard lock(mutex_);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    long result = 0;
    int error = 0;
    const auto fail = [&](int e) { result = -1, error = e; };
    const auto argument = [&](std::size_t size) {
        return umockdev_ioctl_data_resolve(arg, 0, size, nullptr);
    };

    if (request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB) {
        ReapUrb(phone, client, &result, &error);  // URBs ended by the unplugging are still reaped
    } else if (phone.gone) {
        fail(ENODEV);
    } else if (request == USBDEVFS_SUBMITURB) {
        SubmitUrb(phone, client, &result, &error);
    } else if (request == USBDEVFS_DISCARDURB) {
        DiscardUrb(phone, client, &result, &error);
    } else if (request == USBDEVFS_GET_CAPABILITIES) {
        if (UMockdevIoctlData* caps = argument(sizeof(std::uint32_t))) {
            // One URB per transfer, of any length.
            *reinterpret_cast<std::uint32_t*>(caps->data) =
                USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_BULK_SCATTER_GATHER;
            umockdev_ioctl_data_unref(caps);
        }
    } else if (request == USBDEVFS_GETDRIVER) {
        fail(ENODATA);  // no kernel driver holds the interface
    } else if (request == USBDEVFS_CLAIMINTERFACE || request == USBDEVFS_DISCONNECT_CLAIM) {
        // A claim held by another client that is still connected blocks this one. A claim left by
        // a client that has closed is taken over.
        const bool heldHere = phone.claimedBy != nullptr && phone.claimedBy != client &&
                              umockdev_ioctl_client_get_connected(phone.claimedBy);
        if (phone.responder.Setup().heldByOtherProgram || heldHere) {
            fail(EBUSY);  // what the kernel says while another handle has claimed it
        } else {
            // The claiming client is referenced, so the pointer stays valid for the connected
            // check. Taking over drops the old client's reference.
            if (phone.claimedBy != nullptr)
                g_object_unref(phone.claimedBy);
            phone.claimedBy = static_cast<UMockdevIoctlClient*>(g_object_ref(client));
        }
    } else if (request == USBDEVFS_RELEASEINTERFACE) {
        if (phone.claimedBy == client) {
            g_object_unref(phone.claimedBy);
            phone.claimedBy = nullptr;
        }
    } else if (request == USBDEVFS_CONNECTINFO) {
        if (UMockdevIoctlData* info = argument(sizeof(usbdevfs_connectinfo))) {
            // Both fields come back as 0: devnum 0, and slow false.
            std::memset(info->data, 0, static_cast<std::size_t>(info->data_len));
            umockdev_ioctl_data_unref(info);
        }
    } else if (request == USBDEVFS_GET_SPEED) {
        result = 3;  // USB_SPEED_HIGH
    } else if (request == USBDEVFS_RESET || request == USBDEVFS_CLEAR_HALT ||
               request == USBDEVFS_SETINTERFACE || request == USBDEVFS_SETCONFIGURATION) {
        phone.outBytes.clear();  // the phone forgets a command half sent
    } else {
        std::fprintf(stderr, "emulated phone: ioctl %#lx not emulated\n", request);
        fail(ENOTTY);
    }
    umockdev_ioctl_client_complete(client, result, error);
}

// Control and bulk OUT URBs complete at once; IN URBs wait. FillWaitingIn runs after every
// submission, because new OUT data may have queued a reply for an IN URB that is already waiting.
void EmulatedPhones::SubmitUrb(Phone& phone, UMockdevIoctlClient* client, long* result, int* error) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    Phone::Urb urb;
    urb.client = client;
    // urb.urb and urb.buffer hold references until ReapUrb drops them.
    urb.urb = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    if (urb.urb == nullptr) {
        *result = -1, *error = EFAULT;
        return;
    }
    usbdevfs_urb* u = UrbOf(urb);
    if (u->buffer_length > 0) {
        // buffer is the client's pointer inside the URB. Resolving at that offset maps
        // buffer_length bytes of the client's own buffer.
        urb.buffer = umockdev_ioctl_data_resolve(urb.urb, offsetof(usbdevfs_urb, buffer),
                                                 static_cast<std::size_t>(u->buffer_length), nullptr);
    }
    // Status and length are reset so that values from the client's struct never come back
    // unchanged.
    u->status = 0;
    u->actual_length = 0;
    if (u->type == USBDEVFS_URB_TYPE_CONTROL) {
        Control(phone, urb);
        phone.completed.push_back(urb);
    } else if (u->endpoint == kBulkOut) {
        BulkOut(phone, urb);
        phone.completed.push_back(urb);
    } else {
        phone.waitingIn.push_back(urb);  // bulk IN; interrupt IN waits until discarded
    }
    FillWaitingIn(phone);
    *result = 0;
}

// A control buffer begins with the 8-byte setup packet, and any data follow at offset 8. A buffer
// shorter than 8 bytes stalls with EPIPE.
void EmulatedPhones::Control(Phone& phone, const Phone::Urb& urb) {
    usbdevfs_urb* u = UrbOf(urb);
    if (urb.buffer == nullptr || urb.buffer->data_len < 8) {
        u->status = -EPIPE;
        return;
    }
    unsigned char* setup = urb.buffer->data;
    const unsigned requestType = setup[0], request = setup[1];
    // The fields are little-endian: value 0x0302 asks for a string descriptor (type 3) at index 2,
    // which is the model.
    const unsigned value = setup[2] | setup[3] << 8, length = setup[6] | setup[7] << 8;
    std::string answer;
    bool stall = false;
    const PhoneSetup& s = phone.responder.Setup();
    if (requestType == 0x80 && request == 6) {  // GET_DESCRIPTOR
        const unsigned type = value >> 8, index = value & 0xFF;
        const std::string descriptors = Descriptors();
        if (type == 1) {
            answer = descriptors.substr(0, 18);
        } else if (type == 2) {
            answer = descriptors.substr(18);
        } else if (type == 3) {
            // Index 0 is the language list, 1 to 3 are the names Plug also puts in sysfs, and 4 is
            // the interface name.
            const std::string strings[] = {"", s.manufacturer, s.model, s.serial, "MTP"};
            if (index == 0)
                answer = std::string("\x04\x03\x09\x04", 4);  // English (United States)
            else if (index < 5)
                answer = StringDescriptor(strings[index]);
            else
                stall = true;  // no Microsoft OS descriptor (0xEE)
        } else {
            stall = true;
        }
    } else if ((requestType & 0x80) != 0 && request == 0) {  // GET_STATUS
        answer = std::string(2, '\0');
    } else if (requestType == 0xA1 && request == 0x67) {  // still image: get device status
        answer = std::string("\x04\x00\x01\x20", 4);      // OK
    } else if ((requestType & 0x80) != 0) {
        // Any other IN request stalls. OUT requests not listed are accepted and have no effect.
        stall = true;
    }
    if (stall) {
        u->status = -EPIPE;
        return;
    }
    // room is the smaller of wLength and the data space after the setup packet. A wLength of 255
    // with 64 bytes of space gives 64.
    const auto room = std::min<std::size_t>(length, static_cast<std::size_t>(urb.buffer->data_len - 8));
    if ((requestType & 0x80) == 0) {
        u->actual_length = static_cast<int>(room);  // a request with data for the phone: taken whole
        return;
    }
    // A longer answer is cut to room, and actual_length reports how much was copied.
    const std::size_t n = std::min(answer.size(), room);
    std::memcpy(urb.buffer->data + 8, answer.data(), n);
    u->actual_length = static_cast<int>(n);
}

// OUT data build up in outBytes across URBs until a whole container is there, its little-endian
// length being in the first four bytes. A 20-byte container sent in two 16-byte URBs is handed
// over after the second URB, which leaves 12 bytes of the next container.
void EmulatedPhones::BulkOut(Phone& phone, const Phone::Urb& urb) {
    usbdevfs_urb* u = UrbOf(urb);
    if (urb.buffer != nullptr)
        phone.outBytes.append(reinterpret_cast<const char*>(urb.buffer->data),
                              static_cast<std::size_t>(urb.buffer->data_len));
    // Every OUT URB is taken whole.
    u->actual_length = u->buffer_length;
    while (phone.outBytes.size() >= 12) {
        const std::uint32_t length = ReadU32(phone.outBytes, 0);
        if (length < 12 || phone.outBytes.size() < length)
            break;
        phone.responder.Command(phone.outBytes.substr(0, length), &phone.inQueue);
        phone.outBytes.erase(0, length);
    }
}

// Gives waiting bulk IN URBs what the phone has to send: a URB ends when it is full or when
// the phone's transfer ends in a short packet; a transfer ending on a full packet is followed
// by a zero-length packet, which ends the next URB.
void EmulatedPhones::FillWaitingIn(Phone& phone) {
    // Stops when no URB waits, when the phone is gone, or when there is nothing left to send.
    // Interrupt IN URBs are passed over and stay until they are discarded.
    while (!phone.waitingIn.empty() && !phone.gone && (phone.zeroLengthPending || !phone.inQueue.empty())) {
        auto waiting = std::find_if(phone.waitingIn.begin(), phone.waitingIn.end(),
                                    [](const Phone::Urb& u) { return UrbOf(u)->endpoint == kBulkIn; });
        if (waiting == phone.waitingIn.end())
            return;
        const Phone::Urb urb = *waiting;
        phone.waitingIn.erase(waiting);
        usbdevfs_urb* u = UrbOf(urb);
        if (phone.zeroLengthPending) {
            phone.zeroLengthPending = false;
        } else {
            // sent counts bytes given so far across URBs. Once past head, reads come from fd at
            // fileOffset + sent - head size, so with a 12-byte head and 20 bytes sent, the read
            // starts 8 bytes into the file part.
            InTransfer& t = phone.inQueue.front();
            const std::uint64_t room = static_cast<std::uint64_t>(u->buffer_length);
            std::uint64_t n = 0;
            while (n < room && t.sent < t.Total()) {
                unsigned char* into = urb.buffer->data + n;
                if (t.sent < t.head.size()) {
                    const std::uint64_t part = std::min<std::uint64_t>(room - n, t.head.size() - t.sent);
                    std::memcpy(into, t.head.data() + t.sent, part);
                    n += part, t.sent += part;
                } else {
                    const std::uint64_t part = std::min<std::uint64_t>(room - n, t.Total() - t.sent);
                    const ssize_t got =
                        pread(t.fd, into, part, static_cast<off_t>(t.fileOffset + t.sent - t.head.size()));
                    if (got <= 0) {
                        t.fileBytes = t.sent - t.head.size();  // the file shrank: end here
                        break;
                    }
                    n += static_cast<std::uint64_t>(got), t.sent += static_cast<std::uint64_t>(got);
                }
            }
            u->actual_length = static_cast<int>(n);
            if (t.sent == t.Total()) {
                // A zero-length packet follows only when this URB is full and the total is a
                // multiple of 512. A 1024-byte transfer read with 512-byte URBs needs one; read
                // with a 4096-byte URB it ends short at 1024 and needs none.
                phone.zeroLengthPending = n == room && t.Total() % kPacket == 0;
                const bool unplug = t.unplugAfter;
                phone.inQueue.pop_front();
                // This URB is completed before the phone goes, so it is reaped with its data
                // rather than with ESHUTDOWN.
                if (unplug) {
                    phone.completed.push_back(urb);
                    GoneLocked(phone);
                    return;
                }
            }
        }
        phone.completed.push_back(urb);
    }
}

// Hands the client the first of its own completed URBs, in completion order. With none, it fails
// with EAGAIN, or with ENODEV once the phone is gone, so a reaping loop ends after an unplug.
void EmulatedPhones::ReapUrb(Phone& phone, UMockdevIoctlClient* client, long* result, int* error) {
    const auto it = std::find_if(phone.completed.begin(), phone.completed.end(),
                                 [&](const Phone::Urb& u) { return u.client == client; });
    if (it == phone.completed.end()) {
        *result = -1, *error = phone.gone ? ENODEV : EAGAIN;
        return;
    }
    UMockdevIoctlData* pointer =
        umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(void*), nullptr);
    if (pointer == nullptr) {
        *result = -1, *error = EFAULT;
        return;
    }
    // The client's pointer is set to its own URB, which goes back with status, length and data.
    umockdev_ioctl_data_set_ptr(pointer, 0, it->urb);
    umockdev_ioctl_data_unref(pointer);
    // Drops the references SubmitUrb took.
    umockdev_ioctl_data_unref(it->urb);
    if (it->buffer != nullptr)
        umockdev_ioctl_data_unref(it->buffer);
    phone.completed.erase(it);
    *result = 0;
}

// The argument is the URB's address in the client. Only that client's URB, still waiting, can be
// discarded; it completes with ENOENT and no data, and is reaped like any other.
void EmulatedPhones::DiscardUrb(Phone& phone, UMockdevIoctlClient* client, long* result, int* error) {
    const auto address = *reinterpret_cast<unsigned long*>(umockdev_ioctl_client_get_arg(client)->data);
    const auto it = std::find_if(phone.waitingIn.begin(), phone.waitingIn.end(), [&](const Phone::Urb& u) {
        return u.client == client && u.urb->client_addr == address;
    });
    if (it == phone.waitingIn.end()) {
        *result = -1, *error = EINVAL;  // already completed: the kernel says the same
        return;
    }
    UrbOf(*it)->status = -ENOENT;
    UrbOf(*it)->actual_length = 0;
    phone.completed.push_back(*it);
    phone.waitingIn.erase(it);
    *result = 0;
}

}  // namespace vantrel::test::phone
