// The device component over libmtp: phones, cameras and players connected over USB.
//
// What libmtp asks of it: devices are opened uncached (the cached open reads the whole device,
// and the per-folder listing refuses cached devices); detection, open and release touch
// libmtp's global state and are serialised with the other loaded copy. A phone is opened once
// in the process (its interface can be claimed only once) and shared by both copies; calls on it
// hold its own lock. Files are received into an unnamed file and linked in when complete:
// libmtp truncates the file first and deletes it on failure, and a killed job leaves nothing.

#include <fcntl.h>
#include <libmtp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "component_support.h"
#include "libmtp_devices.h"
#include "received_file.h"
#include "serial_lock.h"

using namespace vantrel::component;

namespace {

// What libmtp says went wrong last, or "".
std::string LastError(LIBMTP_mtpdevice_t* device) {
    std::string text;
    for (LIBMTP_error_t* e = LIBMTP_Get_Errorstack(device); e != nullptr; e = e->next) {
        if (e->error_text != nullptr)
            text = e->error_text;  // the last one says most
    }
    LIBMTP_Clear_Errorstack(device);
    return text;
}

std::string ErrorStackText(LIBMTP_mtpdevice_t* device, const std::string& fallback) {
    const std::string text = LastError(device);
    return text.empty() ? fallback : fallback + ": " + text;
}

struct Entry : ListedEntry {
    std::uint32_t storage = 0;
    std::uint32_t item = 0;
};

struct Location {
    std::uint32_t storage = 0;
    std::uint32_t folder = LIBMTP_FILES_AND_FOLDERS_ROOT;
};

struct Session {
    std::string key;                 // the shared device's port
    SharedDevice* shared = nullptr;  // counted among its users while the session lives
    LIBMTP_mtpdevice_t* device = nullptr;
    std::map<std::string, Location> folders;  // device path ("/Storage/DCIM/") to its location
    std::string current;                      // "" is the root: the storages
    EntryCursor<Entry> listing;
    std::string listedPath;  // folder whose files `listedFiles` holds
    std::map<std::string, Entry> listedFiles;
};

SessionTable<Session> sessions;

// The other copy may be using the same device: one call on it at a time. While the worker
// receives a large file, each turn waits for a part, so a listing takes as few turns as it can.
using DeviceUse = std::unique_lock<FairLock>;

DeviceUse Use(Session& s) {
    return DeviceUse(s.shared->use);
}

std::string TransferFailed(const std::string& reason) {
    return "the transfer from the device failed" + (reason.empty() ? "" : " (" + reason + ")");
}

// Receives a file whole: one transaction, the device busy until it is done.
std::string ReceiveWhole(Session& s, const Entry& file, int fd) {
    const auto use = Use(s);
    LIBMTP_Clear_Errorstack(s.device);
    if (LIBMTP_Get_File_To_File_Descriptor(s.device, file.item, fd, nullptr, nullptr) != 0)
        return TransferFailed(LastError(s.device));
    return "";
}

// Receives a file in parts of 4 MiB: between two parts the device is free for the other copy,
// so the window can browse a phone while the worker receives a large file from it. A part
// shorter than asked for is the file's end; the caller's size check tells a file that ended early.
std::string ReceiveInParts(Session& s, const Entry& file, int fd) {
    constexpr std::uint64_t kPart = 4u << 20;
    for (std::uint64_t offset = 0; offset < file.size;) {
        unsigned char* data = nullptr;
        unsigned int got = 0;
        const auto asked = static_cast<std::uint32_t>(std::min(kPart, file.size - offset));
        std::string reason;
        int rc = 0;
        {
            const auto use = Use(s);
            LIBMTP_Clear_Errorstack(s.device);
            rc = LIBMTP_GetPartialObject(s.device, file.item, offset, asked, &data, &got);
            if (rc != 0)
                reason = LastError(s.device);
        }
        const std::unique_ptr<unsigned char, decltype(&std::free)> owned(data, &std::free);
        if (rc != 0)  // libmtp keeps no reason for a failed part: where it failed, then
            return TransferFailed(reason.empty() ? "at byte " + std::to_string(offset) : reason);
        for (unsigned int written = 0; written < got;) {
            const ssize_t n = write(fd, data + written, got - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return std::string("cannot write the file: ") + std::strerror(n < 0 ? errno : ENOSPC);
            written += static_cast<unsigned int>(n);
        }
        offset += got;
        if (got < asked)
            break;
    }
    return "";
}

// Parts at offsets past 4 GiB need Android's 64-bit partial transfer, which libmtp uses where
// the device offers it. A look at the file's last byte tells, without moving the file.
bool PartsReachTheEnd(Session& s, const Entry& file) {
    if (file.size < 0xFFFFFFFFu)
        return true;
    const auto use = Use(s);
    unsigned char* data = nullptr;
    unsigned int got = 0;
    const int rc = LIBMTP_GetPartialObject(s.device, file.item, file.size - 1, 1, &data, &got);
    std::free(data);
    LIBMTP_Clear_Errorstack(s.device);  // a refusal here is an answer, not a fault
    return rc == 0 && got == 1;
}

// The storages, named as the desktop does: the description where it is given and unique,
// else the description (or "Storage") with the storage id. The caller holds the device.
std::vector<Entry> StorageEntries(Session& session, const DeviceUse&) {
    LIBMTP_mtpdevice_t* device = session.device;
    std::vector<Entry> entries;
    std::map<std::string, int> uses;
    for (LIBMTP_devicestorage_t* s = device->storage; s != nullptr; s = s->next) {
        ++uses[s->StorageDescription != nullptr ? s->StorageDescription : ""];
    }
    for (LIBMTP_devicestorage_t* s = device->storage; s != nullptr; s = s->next) {
        const std::string description = s->StorageDescription != nullptr ? s->StorageDescription : "";
        std::string name = description;
        if (description.empty() || uses[description] > 1) {
            char id[16];
            std::snprintf(id, sizeof id, "%08X", s->id);
            name = (description.empty() ? "Storage" : description) + " " + id;
        }
        Entry entry;
        entry.name = PathSafe(name);
        entry.type = MTP_ENTRY_FOLDER;
        entry.storage = s->id;
        entries.push_back(entry);
    }
    return entries;
}

// Lists one folder of a storage. An empty result is an empty folder or an error: the error
// stack, cleared before, tells which. The caller holds the device.
bool ListFolder(Session& s, const DeviceUse&, const Location& where, std::vector<Entry>* entries,
                std::string* error) {
    LIBMTP_Clear_Errorstack(s.device);
    LIBMTP_file_t* files = LIBMTP_Get_Files_And_Folders(s.device, where.storage, where.folder);
    if (files == nullptr && LIBMTP_Get_Errorstack(s.device) != nullptr) {
        *error = ErrorStackText(s.device, "the folder cannot be listed");
        return false;
    }
    while (files != nullptr) {
        LIBMTP_file_t* node = files;
        files = files->next;
        Entry entry;
        entry.name = node->filename != nullptr ? node->filename : "";
        entry.type = node->filetype == LIBMTP_FILETYPE_FOLDER ? MTP_ENTRY_FOLDER : MTP_ENTRY_FILE;
        entry.size = entry.type == MTP_ENTRY_FILE ? node->filesize : 0;
        if (node->modificationdate != 0) {
            // libmtp read the device's "YYYYMMDDThhmmss" as host-local time.
            const auto date = LocalWallClockSeconds(node->modificationdate);
            entry.date = date.value_or(0);
            entry.dateOk = date.has_value();
        }
        entry.storage = node->storage_id;
        entry.item = node->item_id;
        entries->push_back(entry);
        LIBMTP_destroy_file_t(node);
    }
    return true;
}

// Finds the location of a device folder path, walking down from the nearest known ancestor;
// the device is held once for the whole walk, and not at all for a path already known.
bool Resolve(Session& s, const std::vector<std::string>& names, Location* where, std::string* error) {
    DeviceUse use(s.shared->use, std::defer_lock);
    std::string path = "/";
    Location at{};
    bool known = false;
    for (std::size_t depth = 0; depth < names.size(); ++depth) {
        const std::string parentPath = path;
        path += names[depth] + "/";
        if (const auto it = s.folders.find(path); it != s.folders.end()) {
            at = it->second;
            known = true;
            continue;
        }
        if (!use.owns_lock())
            use.lock();
        std::vector<Entry> children;
        if (depth == 0) {
            children = StorageEntries(s, use);
        } else if (!known || !ListFolder(s, use, at, &children, error)) {
            if (error->empty())
                *error = "no such folder";
            return false;
        }
        known = false;
        for (const Entry& child : children) {
            if (child.type != MTP_ENTRY_FOLDER)
                continue;
            const Location location = depth == 0 ? Location{child.storage, LIBMTP_FILES_AND_FOLDERS_ROOT}
                                                 : Location{child.storage, child.item};
            s.folders[parentPath + child.name + "/"] = location;
            if (child.name == names[depth]) {
                at = location;
                known = true;
            }
        }
        if (!known) {
            *error = "no such folder: " + path;
            return false;
        }
    }
    *where = at;
    return true;
}

// A size that says nothing of the file's end: libmtp gives 0 where a device's 32-bit size is stuck
// at 0xFFFFFFFF (files of 4 GiB and more) and it has no 64-bit size either, and some devices give
// 0xFFFFFFFF themselves. Such a file comes whole and ends where the device ends it.
bool SizeIsKnown(std::uint64_t size) {
    return size != 0 && size != 0xFFFFFFFFu;
}

// A received file of the size the device announced becomes the target; "" or what went wrong.
// Where the size was not known, the device's end of the transfer is the file's end.
std::string Publish(ReceivedFile& received, std::uint64_t announced) {
    struct stat st {};
    if (fstat(received.fd(), &st) != 0)
        return std::string("cannot write the file: ") + std::strerror(errno);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (SizeIsKnown(announced) ? size != announced : size < announced) {
        // Some devices report 0xFFFFFFFF for files of 4 GiB and more.
        return "the device sent " + std::to_string(st.st_size) + " of the " + std::to_string(announced) +
               " bytes it announced" +
               (announced == 0xFFFFFFFFu ? " (the device cannot report sizes of 4 GiB)" : "");
    }
    if (const int e = received.Publish())
        return std::string("cannot write the file: ") + std::strerror(e);
    return "";
}

}  // namespace

namespace vantrel::component {

bool DetectDeviceNames(std::vector<std::string>* names, std::string* error) {
    for (const Detected& d : DetectDevices(nullptr, nullptr, error)) names->push_back(d.name);
    return true;
}

bool AdvanceEntry(int id, char* errorOutput) {
    return sessions.Advance(id, errorOutput);
}

const ListedEntry* CurrentEntry(int id, char* errorOutput) {
    return sessions.Current(id, errorOutput);
}

}  // namespace vantrel::component

extern "C" {

int MTPDeviceIdentity(const char* deviceName, char* output, char* errorOutput) {
    std::string error;
    for (const Detected& d : DetectDevices(nullptr, nullptr, &error)) {
        if (deviceName != nullptr && d.name == deviceName) {
            WriteName(output, UsbIdentity(d.raw));
            return 1;
        }
    }
    WriteError(errorOutput, error.empty() ? "the device is not connected" : error);
    return 0;
}

int OpenMTP(int id, const char* deviceName, char* errorOutput) {
    CloseMTP(id, errorOutput);
    const std::string wanted = deviceName != nullptr ? deviceName : "";
    SharedDevice* shared = nullptr;
    std::string error;
    std::string key;
    // Another job that starts opens every phone for a moment to learn its name: a phone busy
    // then cannot be named or opened. It is looked for again for a few seconds.
    constexpr int kBusyLooks = 15;
    constexpr useconds_t kBusyPause = 200'000;
    for (int look = 1;; ++look) {
        bool anyBusy = false;
        error.clear();
        for (const Detected& d : DetectDevices(&wanted, &shared, &error)) {
            if (d.name == wanted)
                key = PortKey(d.raw);
            anyBusy = anyBusy || d.busy;
        }
        if (shared != nullptr || !anyBusy || look == kBusyLooks)
            break;
        usleep(kBusyPause);
    }
    if (shared == nullptr) {
        WriteError(errorOutput, error.empty() ? "the device is not connected" : error);
        return 0;
    }
    Session session;
    session.key = key;
    session.shared = shared;
    session.device = static_cast<LIBMTP_mtpdevice_t*>(shared->device);
    bool locked = false;
    {
        const auto use = Use(session);
        if (session.device->storage == nullptr)  // at the first open, and again while it stays locked
            LIBMTP_Get_Storage(session.device, LIBMTP_STORAGE_SORTBY_NOTSORTED);
        locked = session.device->storage == nullptr;
    }
    if (locked) {
        DropShared(key, shared);
        WriteError(errorOutput, "no storage: unlock the device and allow file transfer (MTP)");
        return 0;
    }
    sessions.Put(id, std::move(session));
    return 1;
}

int CloseMTP(int id, char*) {
    Session* s = sessions.Find(id, nullptr);  // closing a closed id is no error
    if (s == nullptr)
        return 1;
    DropShared(s->key, s->shared);
    sessions.Erase(id);
    return 1;
}

int SetMTPDirectory(int id, const char* directoryPath, char* errorOutput) {
    Session* s = sessions.Find(id, errorOutput);
    if (s == nullptr)
        return 0;
    const std::vector<std::string> names = PathNames(directoryPath != nullptr ? directoryPath : "");
    std::string path;
    for (const auto& name : names) path += "/" + name;
    if (!names.empty()) {
        path += "/";
        Location where;
        std::string error;
        if (!Resolve(*s, names, &where, &error)) {
            WriteError(errorOutput, error);
            return 0;
        }
    }
    s->current = path;
    return 1;
}

int ExamineMTPDirectory(int id, char* errorOutput) {
    Session* s = sessions.Find(id, errorOutput);
    if (s == nullptr)
        return 0;
    s->listing.Clear();
    const auto use = Use(*s);
    if (s->current.empty()) {
        s->listing.entries = StorageEntries(*s, use);
        return 1;
    }
    std::string error;
    const Location where = s->folders[s->current];
    if (!ListFolder(*s, use, where, &s->listing.entries, &error)) {
        WriteError(errorOutput, error);
        return 0;
    }
    // Remember this folder's subfolders and files: the job sets them and receives these next.
    s->listedPath = s->current;
    s->listedFiles.clear();
    for (const Entry& e : s->listing.entries) {
        if (e.type == MTP_ENTRY_FOLDER) {
            s->folders[s->current + e.name + "/"] = Location{e.storage, e.item};
        } else {
            s->listedFiles[e.name] = e;
        }
    }
    return 1;
}

int FinishMTPDirectory(int id, char* errorOutput) {
    Session* s = sessions.Find(id, errorOutput);
    if (s != nullptr)
        s->listing.Clear();
    return 1;
}

int ReceiveMTPFile(int id, const char* remoteFileName, const char* fileName, char* errorOutput) {
    Session* s = sessions.Find(id, errorOutput);
    if (s == nullptr || remoteFileName == nullptr || fileName == nullptr)
        return 0;
    const std::string remote = remoteFileName;
    const std::size_t slash = remote.rfind('/');
    if (slash == std::string::npos || slash + 1 == remote.size()) {
        WriteError(errorOutput, "not a file path");
        return 0;
    }
    const std::string folder = remote.substr(0, slash + 1);
    const std::string name = remote.substr(slash + 1);
    if (s->listedPath != folder) {
        // Not the folder listed last: list it now to find the file's item.
        const std::string current = s->current;
        if (SetMTPDirectory(id, folder.c_str(), errorOutput) == 0 ||
            ExamineMTPDirectory(id, errorOutput) == 0) {
            s->current = current;
            return 0;
        }
        s->current = current;
        s->listing.Clear();
    }
    const auto file = s->listedFiles.find(name);
    if (file == s->listedFiles.end()) {
        WriteError(errorOutput, "no such file on the device");
        return 0;
    }

    ReceivedFile received(fileName);
    if (received.fd() < 0) {
        WriteError(errorOutput,
                   std::string("cannot create the file: ") + std::strerror(received.OpenError()));
        return 0;
    }
    // In parts where the device can send parts at every offset of the file; else whole. Parts
    // need the file's end: by a size that does not tell it they would stop short of it.
    const bool inParts = SizeIsKnown(file->second.size) &&
                         LIBMTP_Check_Capability(s->device, LIBMTP_DEVICECAP_GetPartialObject) != 0 &&
                         PartsReachTheEnd(*s, file->second);
    std::string error = inParts ? ReceiveInParts(*s, file->second, received.fd())
                                : ReceiveWhole(*s, file->second, received.fd());
    if (error.empty())
        error = Publish(received, file->second.size);
    if (!error.empty()) {
        WriteError(errorOutput, error);
        return 0;
    }
    return 1;
}

}  // extern "C"
