// Test equipment: a device component that serves devices described by a folder tree, so that
// the device copy can be tested without a phone. The folder named by $VANTREL_TEST_DEVICES
// holds one folder per device (its name is the device's name); their folders are the storages,
// and below them folders and files as on the device. A file's date is its modification time.
//
// A file "<device name>.usb" beside a device's folder holds its USB identity as the component
// reports it (idVendor, idProduct, manufacturer, product, serial, separated by TAB).
//
// A file "<device name>.faults" beside a device's folder injects faults, one a line:
//   open                         the device cannot be opened
//   list PATH                    the folder PATH ("/Storage/DCIM/") cannot be listed
//   receive PATH                 receiving the file PATH fails
//   receive-after N              every receive after the first N fails
//   second-differs PATH          the second receive of PATH delivers different bytes
//   size PATH BYTES              the device reports this size for PATH (no bytes need exist)
//   date PATH SECONDS            the device reports this date (local wall-clock seconds)
//   name PATH NAME               the device lists PATH under NAME (names no file may have)

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "component_support.h"
#include "received_file.h"

using namespace vantrel::component;

namespace {

struct Faults {
    bool open = false;
    bool firstOpen = false;  // only the first open of this copy of the component fails
    std::vector<std::string> unlistable, failingReceives, secondDiffers;
    long receivesBeforeFailure = -1;
    std::map<std::string, std::uint64_t> sizes;
    std::map<std::string, std::int32_t> dates;
    std::map<std::string, std::string> names;
};

struct Session {
    std::string folder;  // the device's folder
    Faults faults;
    std::string current;  // device path of the current folder
    EntryCursor<ListedEntry> listing;
    long receives = 0;
    std::map<std::string, int> receivesOf;
};

std::string DevicesFolder() {
    const char* folder = std::getenv("VANTREL_TEST_DEVICES");
    return folder != nullptr ? std::string(folder) + "/" : std::string();
}

SessionTable<Session> sessions;

bool Contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

Faults ReadFaults(const std::string& path) {
    Faults faults;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        std::string rest;
        std::getline(words >> std::ws, rest);
        if (kind == "open")
            faults.open = true;
        if (kind == "open-first")
            faults.firstOpen = true;
        if (kind == "list")
            faults.unlistable.push_back(rest);
        if (kind == "receive")
            faults.failingReceives.push_back(rest);
        if (kind == "receive-after")
            faults.receivesBeforeFailure = std::atol(rest.c_str());
        if (kind == "second-differs")
            faults.secondDiffers.push_back(rest);
        const std::size_t space = rest.rfind(' ');
        if (kind == "name") {
            const std::size_t nameStart = rest.find(' ');
            if (nameStart != std::string::npos)
                faults.names[rest.substr(0, nameStart)] = rest.substr(nameStart + 1);
        }
        if ((kind == "size" || kind == "date") && space != std::string::npos) {
            const std::string entry = rest.substr(0, space);
            if (kind == "size")
                faults.sizes[entry] = std::strtoull(rest.c_str() + space + 1, nullptr, 10);
            if (kind == "date")
                faults.dates[entry] = static_cast<std::int32_t>(std::atol(rest.c_str() + space + 1));
        }
    }
    return faults;
}

std::string Local(const Session& s, const std::string& devicePath) {
    return s.folder + devicePath;
}

}  // namespace

namespace vantrel::component {

bool DetectDeviceNames(std::vector<std::string>* names, std::string* error) {
    DIR* dir = opendir(DevicesFolder().c_str());
    if (dir == nullptr) {
        *error = "no test devices";
        return false;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        struct stat st {};
        if (name != "." && name != ".." && stat((DevicesFolder() + name).c_str(), &st) == 0 &&
            S_ISDIR(st.st_mode)) {
            names->push_back(name);
        }
    }
    closedir(dir);
    std::sort(names->begin(), names->end());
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
    std::ifstream in(DevicesFolder() + deviceName + ".usb");
    std::string identity;
    if (DevicesFolder().empty() || !std::getline(in, identity)) {
        WriteError(errorOutput, "no USB identity known");
        return 0;
    }
    WriteName(output, identity);
    return 1;
}

int OpenMTP(int id, const char* deviceName, char* errorOutput) {
    const std::string folder = DevicesFolder() + deviceName;
    struct stat st {};
    if (DevicesFolder().empty() || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        WriteError(errorOutput, "no such device");
        return 0;
    }
    Faults faults = ReadFaults(folder + ".faults");
    static int opens = 0;
    if (faults.open || (faults.firstOpen && opens++ == 0)) {
        WriteError(errorOutput, "the device is locked");
        return 0;
    }
    Session session;
    session.folder = folder;
    session.faults = std::move(faults);
    sessions.Put(id, std::move(session));
    return 1;
}

int CloseMTP(int id, char*) {
    sessions.Erase(id);
    return 1;
}

int SetMTPDirectory(int id, const char* directoryPath, char* errorOutput) {
    Session* s = sessions.Find(id, errorOutput);
    if (s == nullptr)
        return 0;
    std::string path = "/";
    for (const auto& name : PathNames(directoryPath)) path += name + "/";
    struct stat st {};
    if (stat(Local(*s, path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        WriteError(errorOutput, "no such folder");
        return 0;
    }
    s->current = path;
    return 1;
}

int ExamineMTPDirectory(int id, char* errorOutput) {
    Session* s = sessions.Find(id, errorOutput);
    if (s == nullptr)
        return 0;
    if (Contains(s->faults.unlistable, s->current)) {
        WriteError(errorOutput, "the folder cannot be listed");
        return 0;
    }
    s->listing.Clear();
    DIR* dir = opendir(Local(*s, s->current).c_str());
    if (dir == nullptr) {
        WriteError(errorOutput, "the folder cannot be listed");
        return 0;
    }
    while (const dirent* d = readdir(dir)) {
        ListedEntry entry;
        entry.name = d->d_name;
        struct stat st {};
        if (entry.name == "." || entry.name == ".." ||
            stat((Local(*s, s->current) + entry.name).c_str(), &st) != 0) {
            continue;
        }
        const std::string devicePath = s->current + entry.name;
        entry.type = S_ISDIR(st.st_mode) ? MTP_ENTRY_FOLDER : MTP_ENTRY_FILE;
        entry.size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
        entry.date = LocalWallClockSeconds(st.st_mtime).value_or(0);
        if (const auto size = s->faults.sizes.find(devicePath); size != s->faults.sizes.end())
            entry.size = size->second;
        if (const auto date = s->faults.dates.find(devicePath); date != s->faults.dates.end())
            entry.date = date->second;
        if (const auto name = s->faults.names.find(devicePath); name != s->faults.names.end())
            entry.name = name->second;
        s->listing.entries.push_back(entry);
    }
    closedir(dir);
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
    if (s == nullptr)
        return 0;
    const std::string remote = remoteFileName;
    const long count = ++s->receives;
    const int countOfThis = ++s->receivesOf[remote];
    if (Contains(s->faults.failingReceives, remote) ||
        (s->faults.receivesBeforeFailure >= 0 && count > s->faults.receivesBeforeFailure)) {
        WriteError(errorOutput, "transfer failed: the device stopped answering");
        return 0;
    }
    std::ifstream in(Local(*s, remote), std::ios::binary);
    if (!in) {
        WriteError(errorOutput, "no such file on the device");
        return 0;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (countOfThis >= 2 && Contains(s->faults.secondDiffers, remote)) {
        bytes += "?";  // a transfer that brought different bytes
    }
    // Like the real component: unnamed until complete.
    ReceivedFile received(fileName);
    const bool written = received.fd() >= 0 && write(received.fd(), bytes.data(), bytes.size()) ==
                                                   static_cast<ssize_t>(bytes.size());
    if (!written || received.Publish() != 0) {
        WriteError(errorOutput, "cannot write the received file");
        return 0;
    }
    return 1;
}

}  // extern "C"
