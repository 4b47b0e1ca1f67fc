// The device component over libmtp: phones, cameras and players connected over USB.
//
// What libmtp asks of it: devices are opened uncached (the cached open reads the whole device,
// and the per-folder listing refuses cached devices); detection, open and release touch
// libmtp's global state and are serialised with the other loaded copy; a device handle is used
// by one thread only (each copy and id belongs to one thread). Files are never received into
// their final name: libmtp truncates the file first and deletes it on failure.

#include <fcntl.h>
#include <libmtp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "component_support.h"
#include "serial_lock.h"

using namespace vantrel::component;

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

std::string ErrorStackText(LIBMTP_mtpdevice_t* device, const std::string& fallback) {
    std::string text;
    for (LIBMTP_error_t* e = LIBMTP_Get_Errorstack(device); e != nullptr; e = e->next) {
        if (e->error_text != nullptr)
            text = e->error_text;  // the last one says most
    }
    LIBMTP_Clear_Errorstack(device);
    return text.empty() ? fallback : fallback + ": " + text;
}

struct Detected {
    LIBMTP_raw_device_t raw;
    std::string name;
};

// Detects the connected devices and names them: the friendly name, else manufacturer and
// model; two devices with one name get the serial number added, then the USB port.
// With `keep` set, the device named `keep` stays open and is returned.
std::vector<Detected> DetectDevices(const std::string* keep, LIBMTP_mtpdevice_t** kept, std::string* error) {
    SerialGuard serial;
    QuietStdio quiet;
    InitialiseOnce();
    LIBMTP_raw_device_t* raw = nullptr;
    int count = 0;
    const LIBMTP_error_number_t rc = LIBMTP_Detect_Raw_Devices(&raw, &count);
    std::vector<Detected> found;
    if (rc != LIBMTP_ERROR_NONE || raw == nullptr) {
        *error = rc == LIBMTP_ERROR_NO_DEVICE_ATTACHED ? "no device connected" : "device detection failed";
        return found;
    }
    std::vector<DeviceIdentity> identities;
    std::vector<LIBMTP_mtpdevice_t*> opened;
    for (int i = 0; i < count; ++i) {
        LIBMTP_mtpdevice_t* device = LIBMTP_Open_Raw_Device_Uncached(&raw[i]);
        DeviceIdentity identity;
        if (device != nullptr) {
            identity.name = Owned(LIBMTP_Get_Friendlyname(device));
            if (identity.name.empty()) {
                const std::string maker = Owned(LIBMTP_Get_Manufacturername(device));
                const std::string model = Owned(LIBMTP_Get_Modelname(device));
                identity.name = maker.empty() ? model : model.empty() ? maker : maker + " " + model;
            }
            identity.serial = Owned(LIBMTP_Get_Serialnumber(device));
        }
        if (identity.name.empty()) {  // not even opened: libmtp's table of known devices
            const LIBMTP_device_entry_t& entry = raw[i].device_entry;
            identity.name = std::string(entry.vendor != nullptr ? entry.vendor : "MTP") + " " +
                            (entry.product != nullptr ? entry.product : "device");
        }
        identity.port = "USB " + std::to_string(raw[i].bus_location) + "-" + std::to_string(raw[i].devnum);
        identities.push_back(identity);
        opened.push_back(device);
    }
    const std::vector<std::string> names = DistinctDeviceNames(identities);
    for (int i = 0; i < count; ++i) {
        found.push_back({raw[i], names[i]});
    }
    for (int i = 0; i < count; ++i) {
        if (keep != nullptr && kept != nullptr && *kept == nullptr && opened[i] != nullptr &&
            found[i].name == *keep) {
            *kept = opened[i];
        } else if (opened[i] != nullptr) {
            LIBMTP_Release_Device(opened[i]);
        }
    }
    std::free(raw);
    return found;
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
    LIBMTP_mtpdevice_t* device = nullptr;
    std::map<std::string, Location> folders;  // device path ("/Storage/DCIM/") to its location
    std::string current;                      // "" is the root: the storages
    EntryCursor<Entry> listing;
    std::string listedPath;  // folder whose files `listedFiles` holds
    std::map<std::string, Entry> listedFiles;
};

SessionTable<Session> sessions;

// The storages, named as the desktop does: the description where it is given and unique,
// else the description (or "Storage") with the storage id.
std::vector<Entry> StorageEntries(LIBMTP_mtpdevice_t* device) {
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
// stack, cleared before, tells which.
bool ListFolder(Session& s, const Location& where, std::vector<Entry>* entries, std::string* error) {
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

// Finds the location of a device folder path, walking down from the nearest known ancestor.
bool Resolve(Session& s, const std::vector<std::string>& names, Location* where, std::string* error) {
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
        std::vector<Entry> children;
        if (depth == 0) {
            children = StorageEntries(s.device);
        } else if (!known || !ListFolder(s, at, &children, error)) {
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

int OpenMTP(int id, const char* deviceName, char* errorOutput) {
    CloseMTP(id, errorOutput);
    const std::string wanted = deviceName != nullptr ? deviceName : "";
    LIBMTP_mtpdevice_t* device = nullptr;
    std::string error;
    DetectDevices(&wanted, &device, &error);
    if (device == nullptr) {
        WriteError(errorOutput, error.empty() ? "the device is not connected" : error);
        return 0;
    }
    {
        SerialGuard serial;
        LIBMTP_Get_Storage(device, LIBMTP_STORAGE_SORTBY_NOTSORTED);
    }
    if (device->storage == nullptr) {
        SerialGuard serial;
        LIBMTP_Release_Device(device);
        WriteError(errorOutput, "no storage: unlock the device and allow file transfer (MTP)");
        return 0;
    }
    Session session;
    session.device = device;
    sessions.Put(id, std::move(session));
    return 1;
}

int CloseMTP(int id, char*) {
    Session* s = sessions.Find(id, nullptr);  // closing a closed id is no error
    if (s == nullptr)
        return 1;
    {
        SerialGuard serial;
        QuietStdio quiet;
        LIBMTP_Release_Device(s->device);
    }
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
    if (s->current.empty()) {
        s->listing.entries = StorageEntries(s->device);
        return 1;
    }
    std::string error;
    const Location where = s->folders[s->current];
    if (!ListFolder(*s, where, &s->listing.entries, &error)) {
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

    // Into a temporary file beside the target; renamed over it only when complete. Its name
    // has the program's one temporary form, so a later job removes it if this one is killed.
    const std::string target = fileName;
    const std::size_t targetSlash = target.rfind('/');
    const std::string temporaryPattern = target.substr(0, targetSlash + 1) + kReceivePattern;
    std::vector<char> temporary(temporaryPattern.begin(), temporaryPattern.end());
    temporary.push_back('\0');
    const int fd = mkostemps(temporary.data(), kReceivePatternSuffix, O_CLOEXEC);
    if (fd < 0) {
        WriteError(errorOutput, std::string("cannot create the file: ") + std::strerror(errno));
        return 0;
    }
    LIBMTP_Clear_Errorstack(s->device);
    const int rc = LIBMTP_Get_File_To_File_Descriptor(s->device, file->second.item, fd, nullptr, nullptr);
    struct stat st {};
    const bool stated = fstat(fd, &st) == 0;
    const bool closed = close(fd) == 0;
    std::string error;
    if (rc != 0) {
        error = ErrorStackText(s->device, "transfer failed");
    } else if (!stated || !closed) {
        error = std::string("cannot write the file: ") + std::strerror(errno);
    } else if (static_cast<std::uint64_t>(st.st_size) != file->second.size) {
        // Some devices report 0xFFFFFFFF for files of 4 GiB and more.
        error = "received " + std::to_string(st.st_size) + " of " + std::to_string(file->second.size) +
                " bytes" +
                (file->second.size == 0xFFFFFFFFu ? " (the device cannot report sizes of 4 GiB)" : "");
    } else if (rename(temporary.data(), fileName) != 0) {
        error = std::string("cannot write the file: ") + std::strerror(errno);
    }
    if (!error.empty()) {
        unlink(temporary.data());
        WriteError(errorOutput, error);
        return 0;
    }
    return 1;
}

}  // extern "C"
