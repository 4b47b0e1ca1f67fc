/*
 * Turns each MTP command container from the host into the queue of bulk IN transfers the phone
 * answers with, serving folders of this machine as storages. Command parses the code, the
 * transaction and up to five parameters, then dispatches on the code. ListChildren hands out
 * object handles lazily by host path, so a handle exists only after its parent was listed, and
 * Find, ObjectInfo and the property reads rely on that. File bytes go through Transfer, which logs
 * the request, applies the file's TransferFault and may park the request in held_ until
 * ReleaseHeld; Send then queues a data container whose file bytes are read later from a descriptor
 * it keeps open. Most answers end with a response container; Stall, Unplug, held requests and
 * containers that are not commands get none.
 */
#include "phone/mtp_responder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "phone/ptp_writer.h"

namespace vantrel::test::phone {

namespace {

// Container types, carried in the 16-bit type field of the 12-byte header.
enum : std::uint16_t {
    kCommand = 1,
    kData = 2,
    kResponse = 3,
};

// The operations Command answers; DeviceInfo advertises the two partial ones only as PhoneSetup
// allows.
enum : std::uint16_t {
    kGetDeviceInfo = 0x1001,
    kOpenSession = 0x1002,
    kCloseSession = 0x1003,
    kGetStorageIds = 0x1004,
    kGetStorageInfo = 0x1005,
    kGetObjectHandles = 0x1007,
    kGetObjectInfo = 0x1008,
    kGetObject = 0x1009,
    kGetDevicePropDesc = 0x1014,
    kGetDevicePropValue = 0x1015,
    kGetPartialObject = 0x101B,
    kGetObjectPropsSupported = 0x9801,
    kGetObjectPropDesc = 0x9802,
    kGetObjectPropValue = 0x9803,
    kAndroidGetPartialObject64 = 0x95C1,  // parts at offsets of 64 bits
};

enum : std::uint16_t {
    kOk = 0x2001,
    kGeneralError = 0x2002,
    kOperationNotSupported = 0x2005,
    kInvalidStorageId = 0x2008,
    kInvalidObjectHandle = 0x2009,
    kDevicePropNotSupported = 0x200A,
    kInvalidObjectPropCode = 0xA801,
};

// Object property codes served by ObjectPropValue and described by GetObjectPropDesc; the
// friendly-name device property sits here too and is also advertised in DeviceInfo.
enum : std::uint16_t {
    kPropStorageId = 0xDC01,
    kPropObjectFormat = 0xDC02,
    kPropObjectSize = 0xDC04,
    kPropFileName = 0xDC07,
    kPropDateModified = 0xDC09,
    kPropParentObject = 0xDC0B,
    kFriendlyName = 0xD402,
};

enum : std::uint16_t { kTypeU16 = 0x0004, kTypeU32 = 0x0006, kTypeU64 = 0x0008, kTypeString = 0xFFFF };
enum : std::uint16_t { kFormatUndefined = 0x3000, kFormatFolder = 0x3001 };

// The parent value the host sends for a storage's root; ListChildren also accepts 0 and stores
// roots as parent 0.
constexpr std::uint32_t kRootParent = 0xFFFFFFFF;

// The one-based index goes in the high half and 1 in the low half: index 0 gives 0x00010001 and
// index 1 gives 0x00020001; StorageIndex inverts this by searching.
std::uint32_t StorageId(std::uint32_t index) {
    return (index + 1) << 16 | 1;
}

// The payload is the parameters as 32-bit values, so Response(kOk, t, {5}) is 16 bytes long: 12 of
// header and 4 of parameter.
std::string Response(std::uint16_t code, std::uint32_t transaction,
                     const std::vector<std::uint32_t>& params = {}) {
    PtpWriter w;
    for (std::uint32_t p : params) w.U32(p);
    return Container(kResponse, code, transaction, w.Data());
}

}  // namespace

// The 12-byte PTP header is the total length including itself, then type, code and transaction;
// Send overwrites this length afterwards for data whose file bytes follow separately.
std::string Container(std::uint16_t type, std::uint16_t code, std::uint32_t transaction,
                      const std::string& payload) {
    PtpWriter w;
    w.U32(static_cast<std::uint32_t>(12 + payload.size())).U16(type).U16(code).U32(transaction);
    return w.Data() + payload;
}

PtpWriter& PtpWriter::String(const std::string& utf8) {
    // An empty string is just the zero count, with no terminating NUL unit.
    if (utf8.empty())
        return U8(0);
    std::vector<std::uint16_t> units;
    for (std::size_t i = 0; i < utf8.size();) {  // UTF-8 to UTF-16; the test's names are valid
        const auto c = static_cast<std::uint8_t>(utf8[i]);
        std::uint32_t cp = c;
        // The lead byte's high bits give the number of continuation bytes, and its remaining bits
        // start the code point; a two-byte sequence keeps the low five bits.
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (extra > 0)
            cp = c & (0x3F >> extra);
        // Continuation bytes past the end of the string are not read, though i still skips the
        // full length of the sequence.
        for (int k = 1; k <= extra && i + static_cast<std::size_t>(k) < utf8.size(); ++k)
            cp = cp << 6 | (static_cast<std::uint8_t>(utf8[i + static_cast<std::size_t>(k)]) & 0x3F);
        i += static_cast<std::size_t>(extra) + 1;
        // Code points above the BMP become a surrogate pair: 0x10000 yields 0xD800, then 0xDC00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            units.push_back(static_cast<std::uint16_t>(0xD800 | (cp >> 10)));
            units.push_back(static_cast<std::uint16_t>(0xDC00 | (cp & 0x3FF)));
        } else {
            units.push_back(static_cast<std::uint16_t>(cp));
        }
    }
    // The count includes the terminating NUL: "Año" is three units, so 4 is written, then the
    // units, then 0.
    U8(static_cast<std::uint8_t>(units.size() + 1));
    for (std::uint16_t u : units) U16(u);
    return U16(0);
}

MtpResponder::MtpResponder(PhoneSetup setup) : setup_(std::move(setup)) {}

// Descriptors opened by Send stay open for the responder's whole life, because queued InTransfers
// read from them without owning them; entries of -1 are failed opens.
MtpResponder::~MtpResponder() {
    for (const auto& [handle, fd] : openFiles_) {
        if (fd >= 0)
            close(fd);
    }
}

std::string MtpResponder::DeviceInfo() const {
    PtpWriter w;
    // The header fields of the device info come first, then the operations list, which grows with
    // partialObjects and partialObjects64; the host learns from that list whether it may ask for
    // parts.
    w.U16(100).U32(6).U16(100).String("microsoft.com: 1.0;").U16(0);
    std::vector<std::uint16_t> operations = {kGetDeviceInfo,
                                             kOpenSession,
                                             kCloseSession,
                                             kGetStorageIds,
                                             kGetStorageInfo,
                                             kGetObjectHandles,
                                             kGetObjectInfo,
                                             kGetObject,
                                             kGetDevicePropDesc,
                                             kGetDevicePropValue,
                                             kGetObjectPropsSupported,
                                             kGetObjectPropDesc,
                                             kGetObjectPropValue};
    if (setup_.partialObjects)
        operations.push_back(kGetPartialObject);
    if (setup_.partialObjects64)
        operations.push_back(kAndroidGetPartialObject64);
    w.U16Array(operations);
    w.U16Array({});  // events
    // The friendly-name property is offered only when one is set.
    w.U16Array(setup_.friendlyName.empty() ? std::vector<std::uint16_t>{}
                                           : std::vector<std::uint16_t>{kFriendlyName});
    w.U16Array({});  // capture formats
    w.U16Array({kFormatUndefined, kFormatFolder});
    // Manufacturer, model, device version and serial number close the dataset.
    w.String(setup_.manufacturer).String(setup_.model).String("1.0").String(setup_.serial);
    return w.Data();
}

std::string MtpResponder::StorageInfo(std::uint32_t index) const {
    PtpWriter w;
    w.U16(0x0003).U16(0x0002).U16(0x0000);  // fixed RAM, hierarchical, read-write
    // The capacity of 64 GiB and the 32 GiB free are reported whatever the folder holds.
    w.U64(64ull << 30).U64(32ull << 30).U32(0xFFFFFFFF);
    // index must be valid, which Command checks first with StorageIndex; the empty string is the
    // volume label.
    w.String(setup_.storages[index].description).String("");
    return w.Data();
}

TransferFault MtpResponder::FaultOf(const Object& object) const {
    // Faults are looked up by the name the phone shows, so an entry renamed through shownNames
    // takes its fault under the shown name.
    const auto it = setup_.faults.find(object.name);
    return it == setup_.faults.end() ? TransferFault::None : it->second;
}

std::uint64_t MtpResponder::ReportedSize(const Object& object) const {
    struct stat st {};
    // Folders and paths that cannot be stat'ed report 0; WrongSize adds 7, so the 8-byte "jpeg
    // one" is listed as 15 bytes while Send delivers only 8.
    if (object.folder || stat(object.hostPath.c_str(), &st) != 0)
        return 0;
    return static_cast<std::uint64_t>(st.st_size) + (FaultOf(object) == TransferFault::WrongSize ? 7 : 0);
}

// The phone's clock shows wall-clock time without a zone: the host file's modification time,
// read as UTC, is that wall clock.
std::string MtpResponder::DateOf(const Object& object) const {
    struct stat st {};
    if (stat(object.hostPath.c_str(), &st) != 0)
        return "";
    struct tm wall {};
    gmtime_r(&st.st_mtime, &wall);
    char text[32];
    strftime(text, sizeof text, "%Y%m%dT%H%M%S", &wall);
    return text;
}

std::string MtpResponder::ObjectInfo(const Object& object) const {
    const std::uint64_t size = ReportedSize(object);
    PtpWriter w;
    w.U32(StorageId(object.storage)).U16(object.folder ? kFormatFolder : kFormatUndefined).U16(0);
    // The 32-bit size field cannot hold 4 GiB or more, so such files and SizeUnknown ones report
    // 0xFFFFFFFF; a 5 GiB file shows its true size only through the 64-bit ObjectSize property.
    const bool untold = size >= 0xFFFFFFFFull || FaultOf(object) == TransferFault::SizeUnknown;
    w.U32(untold ? 0xFFFFFFFF : static_cast<std::uint32_t>(size));
    w.U16(0).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0);  // no thumbnail, no image
    // The parent is 0 for a storage root, and the association type is 1 only for folders.
    w.U32(object.parent).U16(object.folder ? 1 : 0).U32(0).U32(0);
    // The name comes first, then creation and modification dates, both taken from the host mtime,
    // then an empty keywords string.
    w.String(object.name).String(DateOf(object)).String(DateOf(object)).String("");
    return w.Data();
}

// Only handles whose parent was already listed are found; 0 never is one, because nextHandle_
// starts at 1.
const MtpResponder::Object* MtpResponder::Find(std::uint32_t handle) const {
    const auto it = objects_.find(handle);
    return it == objects_.end() ? nullptr : &it->second;
}

// A linear search over the storages' IDs; a locked phone with no storages rejects every ID.
bool MtpResponder::StorageIndex(std::uint32_t storageId, std::uint32_t* index) const {
    for (std::uint32_t i = 0; i < setup_.storages.size(); ++i) {
        if (StorageId(i) == storageId) {
            *index = i;
            return true;
        }
    }
    return false;
}

bool MtpResponder::ListChildren(std::uint32_t storage, std::uint32_t parent,
                                std::vector<std::uint32_t>* handles) {
    // Parent 0 or kRootParent means the storage root; any other parent must be an already-listed
    // folder, otherwise Command answers kInvalidObjectHandle.
    std::string folder;
    if (parent == kRootParent || parent == 0) {
        folder = setup_.storages[storage].folder;
    } else {
        const Object* object = Find(parent);
        if (object == nullptr || !object->folder)
            return false;
        folder = object->hostPath;
    }
    std::vector<std::string> names;
    // A folder that cannot be opened lists as empty, not as an error.
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    // Sorting makes the order independent of readdir, so listings and new handles come in name
    // order.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        // Handles are keyed by host path, so listing again returns the same handles, and a path
        // reached through two storages keeps the storage and parent of the listing that saw it
        // first.
        auto [it, added] = handleOf_.try_emplace(path, nextHandle_);
        if (added) {
            Object object;
            object.storage = storage;
            object.parent = parent == kRootParent ? 0 : parent;
            object.hostPath = path;
            // The phone may show a different name than the host file has; hostPath keeps the real
            // one for stat and open.
            const auto shown = setup_.shownNames.find(name);
            object.name = shown == setup_.shownNames.end() ? name : shown->second;
            struct stat st {};
            object.folder = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            objects_[nextHandle_++] = object;
        }
        handles->push_back(it->second);
    }
    return true;
}

std::uint16_t MtpResponder::ObjectPropValue(const Object& object, std::uint32_t property,
                                            std::string* value) const {
    PtpWriter w;
    switch (property) {
        case kPropStorageId:
            w.U32(StorageId(object.storage));
            break;
        case kPropObjectFormat:
            w.U16(object.folder ? kFormatFolder : kFormatUndefined);
            break;
        case kPropObjectSize:
            // With sizes64 off, a 5 GiB file refuses this property and leaves the host only the
            // 0xFFFFFFFF from ObjectInfo; SizeUnknown refuses it at any size.
            if ((!setup_.sizes64 && ReportedSize(object) >= 0xFFFFFFFFull) ||
                FaultOf(object) == TransferFault::SizeUnknown)
                return kInvalidObjectPropCode;  // the device knows only the 32-bit size
            // The size goes out as 64 bits, matching kTypeU64 in GetObjectPropDesc.
            w.U64(ReportedSize(object));
            break;
        case kPropFileName:
            w.String(object.name);
            break;
        case kPropDateModified:
            w.String(DateOf(object));
            break;
        case kPropParentObject:
            w.U32(object.parent);
            break;
        // An unknown property leaves *value untouched.
        default:
            return kInvalidObjectPropCode;
    }
    *value = w.Data();
    return kOk;
}

void MtpResponder::Transfer(const Object& object, const PartRequest& request, std::deque<InTransfer>* out) {
    // Every request is logged, even one a fault answers with an error or with nothing; Transfers
    // and the test's waits read this log.
    operations_.push_back("part " + object.name + " " + std::to_string(request.offset));
    const TransferFault fault = FaultOf(object);
    // Stall queues nothing, so the host's read stays pending until it gives up.
    if (fault == TransferFault::Stall)
        return;
    if (fault == TransferFault::ErrorCode) {
        out->push_back({Response(kGeneralError, request.transaction)});
        return;
    }
    // Held: the whole file, or its second part, waits for the test; once. HeldAgain: the second
    // transfer from the file's start does. A one-byte look at the file's end is no part of a copy.
    const bool holdable = request.code == kGetObject || (request.offset > 0 && request.length > 1);
    const bool fromStart = request.code == kGetObject || (request.offset == 0 && request.length > 1);
    // Worked through with Held: a one-byte look at offset size-1 is neither holdable nor from the
    // start and counts nothing; the part at offset 0 counts 1 and is sent; the part at 4194304 is
    // holdable and gets parked. With HeldAgain, a file read twice from its start is parked on the
    // second read, where the counter is 2.
    const int transfer = fromStart ? ++transfersFromStart_[request.handle] : 0;
    const bool heldNow =
        (fault == TransferFault::Held && holdable) || (fault == TransferFault::HeldAgain && transfer == 2);
    // Once a handle has been released, later requests for it pass even when they would otherwise
    // be held.
    if (heldNow && released_.count(request.handle) == 0) {
        held_.push_back(request);
        return;
    }
    Send(object, request, out);
}

std::vector<std::string> MtpResponder::Transfers() const {
    std::vector<std::string> names;
    for (const std::string& operation : operations_) {
        const std::string prefix = "part ", start = " 0";
        // Keeps only entries of the form "part NAME 0", that is transfers from offset 0: "part
        // IMG_0001.jpg 0" yields IMG_0001.jpg, while "part video.mp4 4194304" is skipped.
        if (operation.rfind(prefix, 0) == 0 && operation.size() > prefix.size() + start.size() &&
            operation.compare(operation.size() - start.size(), start.size(), start) == 0)
            names.push_back(operation.substr(prefix.size(), operation.size() - prefix.size() - start.size()));
    }
    return names;
}

void MtpResponder::ReleaseHeld(std::deque<InTransfer>* out) {
    // Held requests go out in the order they arrived, and each marks its handle released so any
    // later request for it is sent at once.
    for (const PartRequest& request : held_) {
        released_.insert(request.handle);
        // at() finds the object, because a request is held only after Command located it with
        // Find.
        Send(objects_.at(request.handle), request, out);
    }
    held_.clear();
}

void MtpResponder::Send(const Object& object, const PartRequest& request, std::deque<InTransfer>* out) {
    // The file is opened once per handle and kept open; a failed open stays recorded as -1, so
    // every later request for it gets kGeneralError without another try.
    auto [file, added] = openFiles_.try_emplace(request.handle, -1);
    if (added)
        file->second = open(object.hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (file->second < 0 || fstat(file->second, &st) != 0) {
        out->push_back({Response(kGeneralError, request.transaction)});
        return;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // An offset past the end clamps to the end, and the length to what remains: an 8-byte file
    // asked for at offset 10 sends 0 bytes, and GetObject's UINT64_MAX length yields the whole
    // file.
    const std::uint64_t begin = std::min(request.offset, size);
    const std::uint64_t bytes = std::min(request.length, size - begin);
    // A data phase of 4 GiB and more announces 0xFFFFFFFF and ends with a short packet.
    std::string head = Container(kData, request.code, request.transaction, "");
    // The length counts header plus file bytes, so a 100000-byte file announces 100012; when 12 +
    // bytes reaches 0xFFFFFFFF, 0xFFFFFFFF is announced.
    const std::uint64_t total = 12 + bytes;
    PtpWriter length;
    length.U32(total >= 0xFFFFFFFFull ? 0xFFFFFFFF : static_cast<std::uint32_t>(total));
    head.replace(0, 4, length.Data());
    // The head holds only the 12-byte header; the bulk IN side reads the file's bytes from fd
    // later, starting at begin.
    InTransfer data{head, file->second, begin, bytes};
    const TransferFault fault = FaultOf(object);
    // Both faults keep the announced length but deliver half the bytes, rounded down: a 15-byte
    // file sends 7 after a header announcing 27.
    if (fault == TransferFault::ShortData || fault == TransferFault::Unplug) {
        data.fileBytes = bytes / 2;
        data.unplugAfter = fault == TransferFault::Unplug;
    }
    out->push_back(data);
    // No response follows an Unplug data phase; the transfer's unplugAfter flag takes the phone
    // away instead.
    if (fault == TransferFault::Unplug)
        return;
    // The partial operations report the count of bytes sent as a 32-bit parameter; GetObject's
    // response has none.
    out->push_back({request.code != kGetObject
                        ? Response(kOk, request.transaction, {static_cast<std::uint32_t>(bytes)})
                        : Response(kOk, request.transaction)});
}

void MtpResponder::Command(const std::string& container, std::deque<InTransfer>* out) {
    // A container that is too short or is not a command queues nothing, so the host gets no
    // answer.
    if (container.size() < 12 || ReadU16(container, 4) != kCommand)
        return;
    const std::uint16_t code = ReadU16(container, 6);
    const std::uint32_t transaction = ReadU32(container, 8);
    Params p;
    // At most five parameters are read, and missing ones become 0, so p[0] to p[4] can always be
    // indexed.
    for (std::size_t at = 12; at + 4 <= container.size() && p.size() < 5; at += 4)
        p.push_back(ReadU32(container, at));
    p.resize(5, 0);
    // reply sends a data phase and then an OK response; fail sends a response alone, so fail(kOk)
    // serves operations that have no data.
    const auto reply = [&](const std::string& payload) {
        out->push_back({Container(kData, code, transaction, payload)});
        out->push_back({Response(kOk, transaction)});
    };
    const auto fail = [&](std::uint16_t rc) { out->push_back({Response(rc, transaction)}); };

    switch (code) {
        case kOpenSession:
            operations_.push_back("open session");
            fail(kOk);
            return;
        case kCloseSession:
            fail(kOk);
            return;
        case kGetDeviceInfo:
            reply(DeviceInfo());
            return;
        case kGetStorageIds: {
            std::vector<std::uint32_t> ids;
            for (std::uint32_t i = 0; i < setup_.storages.size(); ++i) ids.push_back(StorageId(i));
            reply(PtpWriter().U32Array(ids).Data());
            return;
        }
        case kGetStorageInfo: {
            std::uint32_t index = 0;
            return StorageIndex(p[0], &index) ? reply(StorageInfo(index)) : fail(kInvalidStorageId);
        }
        case kGetObjectHandles: {
            std::uint32_t index = 0;
            std::vector<std::uint32_t> handles;
            if (!StorageIndex(p[0], &index))
                return fail(kInvalidStorageId);
            // p[2] is the parent handle; a listing asked for a handle not yet seen, or for a file,
            // fails here.
            if (!ListChildren(index, p[2], &handles))
                return fail(kInvalidObjectHandle);
            // When p[2] names no listed object, as for a root, the storage's description, possibly
            // empty, names the logged listing.
            const Object* folder = Find(p[2]);
            operations_.push_back("list " +
                                  (folder != nullptr ? folder->name : setup_.storages[index].description));
            reply(PtpWriter().U32Array(handles).Data());
            return;
        }
        case kGetObjectInfo: {
            const Object* object = Find(p[0]);
            return object != nullptr ? reply(ObjectInfo(*object)) : fail(kInvalidObjectHandle);
        }
        case kGetObject:
        case kGetPartialObject:
        case kAndroidGetPartialObject64: {
            const Object* object = Find(p[0]);
            // A folder cannot be read as a file.
            if (object == nullptr || object->folder)
                return fail(kInvalidObjectHandle);
            // The partial operations are refused when PhoneSetup withholds them, even though their
            // codes are recognised.
            if ((code == kGetPartialObject && !setup_.partialObjects) ||
                (code == kAndroidGetPartialObject64 && !setup_.partialObjects64))
                return fail(kOperationNotSupported);
            // These defaults serve GetObject: offset 0 and no length limit, which Send clamps to
            // the file size.
            PartRequest request{p[0], transaction, code, 0, UINT64_MAX};
            if (code == kGetPartialObject) {
                request.offset = p[1];
                request.length = p[2];
            } else if (code == kAndroidGetPartialObject64) {  // offset low, offset high, bytes
                // The offset is built from two 32-bit halves: 5 GiB - 1 arrives as p[1] =
                // 0x3FFFFFFF and p[2] = 1.
                request.offset = p[1] | (std::uint64_t{p[2]} << 32);
                request.length = p[3];
            }
            Transfer(*object, request, out);
            return;
        }
        case kGetDevicePropDesc:
            // The friendly name is the only device property, and only when it is set.
            if (p[0] != kFriendlyName || setup_.friendlyName.empty())
                return fail(kDevicePropNotSupported);
            // The description holds the property code, the string type, a settable flag, an empty
            // factory default, the current name and no form.
            reply(PtpWriter()
                      .U16(kFriendlyName)
                      .U16(kTypeString)
                      .U8(1)
                      .String("")
                      .String(setup_.friendlyName)
                      .U8(0)
                      .Data());
            return;
        case kGetDevicePropValue:
            if (p[0] != kFriendlyName || setup_.friendlyName.empty())
                return fail(kDevicePropNotSupported);
            reply(PtpWriter().String(setup_.friendlyName).Data());
            return;
        case kGetObjectPropsSupported:
            reply(PtpWriter()
                      .U16Array({kPropStorageId, kPropObjectFormat, kPropObjectSize, kPropFileName,
                                 kPropDateModified, kPropParentObject})
                      .Data());
            return;
        case kGetObjectPropDesc: {
            // Each description holds the code, the data type, a read-only flag and a zero default
            // of that type, then group code 0 and no form; an unknown code fails before anything
            // is written out.
            PtpWriter w;
            w.U16(static_cast<std::uint16_t>(p[0]));
            switch (p[0]) {
                case kPropObjectSize:
                    w.U16(kTypeU64).U8(0).U64(0);
                    break;
                case kPropStorageId:
                case kPropParentObject:
                    w.U16(kTypeU32).U8(0).U32(0);
                    break;
                case kPropObjectFormat:
                    w.U16(kTypeU16).U8(0).U16(0);
                    break;
                case kPropFileName:
                case kPropDateModified:
                    w.U16(kTypeString).U8(0).String("");
                    break;
                default:
                    return fail(kInvalidObjectPropCode);
            }
            reply(w.U32(0).U8(0).Data());
            return;
        }
        case kGetObjectPropValue: {
            const Object* object = Find(p[0]);
            if (object == nullptr)
                return fail(kInvalidObjectHandle);
            std::string value;
            const std::uint16_t rc = ObjectPropValue(*object, p[1], &value);
            return rc == kOk ? reply(value) : fail(rc);
        }
        default:
            // An unrecognised operation gets kOperationNotSupported and no data.
            fail(kOperationNotSupported);
            return;
    }
}

}  // namespace vantrel::test::phone
