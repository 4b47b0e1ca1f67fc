#pragma once
// What both device components need: safe writes into the caller's buffers, device paths, and
// the date form of the interface (seconds since 1970 in local wall-clock time).

#include <time.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/mtp_interface.h"

namespace vantrel::component {

// Writes `text` with its NUL into a buffer of `capacity` bytes, shortened where needed without
// cutting a UTF-8 sequence.
inline void WriteText(char* buffer, std::size_t capacity, std::string_view text) {
    if (buffer == nullptr || capacity == 0)
        return;
    std::size_t length = text.size() < capacity ? text.size() : capacity - 1;
    if (length < text.size()) {
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    }
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

// A received file's temporary name beside its target (for mkostemps, whose six X's become
// letters and digits): the program's one form of temporary copies, ".NAME.XXXXXX.vantrel-part",
// which a later job removes should this one be killed.
inline constexpr char kReceivePattern[] = ".receive.XXXXXX.vantrel-part";
inline constexpr int kReceivePatternSuffix = 13;  // ".vantrel-part"

inline void WriteError(char* errorOutput, std::string_view text) {
    WriteText(errorOutput, MTP_ERROR_OUTPUT_SIZE, text);
}

inline void WriteName(char* output, std::string_view name) {
    WriteText(output, MTP_OUTPUT_SIZE, name);
}

// The names of a device folder path: "/A/b/" gives {"A", "b"}; "" and "/" give none.
inline std::vector<std::string> PathNames(std::string_view path) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (end > start)
            names.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// A moment (seconds since 1970 UTC) as seconds since 1970 in local wall-clock time, with the
// UTC offset in effect at that moment. Empty when it does not fit the interface's 32 bits.
inline std::optional<std::int32_t> LocalWallClockSeconds(time_t moment) {
    struct tm local {};
    if (localtime_r(&moment, &local) == nullptr)
        return std::nullopt;
    const std::int64_t wallClock = timegm(&local);
    if (wallClock < INT32_MIN || wallClock > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(wallClock);
}

// A name fit to stand in a path: no "/" and no control characters.
inline std::string PathSafe(std::string name) {
    for (char& c : name) {
        if (c == '/' || static_cast<unsigned char>(c) < 0x20)
            c = '-';
    }
    return name;
}

// What a connected device says of itself, for its name in the device list.
struct DeviceIdentity {
    std::string name;    // the friendly name, else manufacturer and model
    std::string serial;  // may be empty
    std::string port;    // where it is plugged in, such as "USB 1-4"
};

// The names devices are listed by: their own name; on a clash with another device's, the
// serial number added, and where that still clashes (or is unknown), the port.
inline std::vector<std::string> DistinctDeviceNames(const std::vector<DeviceIdentity>& devices) {
    std::vector<std::string> names;
    const auto clashes = [&](std::size_t self, const std::string& candidate, bool withSerial) {
        for (std::size_t other = 0; other < devices.size(); ++other) {
            if (other == self)
                continue;
            const DeviceIdentity& d = devices[other];
            if (candidate == (withSerial && !d.serial.empty() ? d.name + " " + d.serial : d.name))
                return true;
        }
        return false;
    };
    for (std::size_t i = 0; i < devices.size(); ++i) {
        std::string name = devices[i].name;
        if (clashes(i, name, false)) {
            if (!devices[i].serial.empty())
                name += " " + devices[i].serial;
            if (devices[i].serial.empty() || clashes(i, name, true))
                name += " (" + devices[i].port + ")";
        }
        names.push_back(PathSafe(name));
    }
    return names;
}

// One entry of a folder listing, as the interface reports it.
struct ListedEntry {
    std::string name;
    int type = MTP_ENTRY_FILE;
    std::uint64_t size = 0;
    std::int32_t date = 0;  // local wall-clock seconds; 0 unknown
    bool dateOk = true;     // false: the device's date did not fit, and 0 stands for it
};

// A listing being walked with NextMTPDirectoryEntry.
template <typename Entry>
struct EntryCursor {
    std::vector<Entry> entries;
    std::size_t next = 0;  // entries handed out so far; the current one is next - 1
    bool Advance() { return next < entries.size() ? (++next, true) : false; }
    const Entry* Current() const { return next == 0 ? nullptr : &entries[next - 1]; }
    void Clear() { entries.clear(), next = 0; }
};

// The devices open in one loaded copy of a component, by the caller's id.
template <typename Session>
class SessionTable {
  public:
    // The session under `id`, or null with a message in errorOutput.
    Session* Find(int id, char* errorOutput) {
        const auto it = sessions_.find(id);
        if (it == sessions_.end()) {
            WriteError(errorOutput, "device not open");
            return nullptr;
        }
        return &it->second;
    }
    void Put(int id, Session session) { sessions_[id] = std::move(session); }
    void Erase(int id) { sessions_.erase(id); }

    // The hooks below, for a Session that keeps its listing in `listing`.
    bool Advance(int id, char* errorOutput) {
        Session* s = Find(id, errorOutput);
        return s != nullptr && s->listing.Advance();
    }
    const ListedEntry* Current(int id, char* errorOutput) {
        Session* s = Find(id, errorOutput);
        return s == nullptr ? nullptr : s->listing.Current();
    }

  private:
    std::map<int, Session> sessions_;
};

// Supplied by each component for shared_functions.cpp.
// The names of the connected devices; false (with *error) when they cannot be found out. An
// empty list may come with a reason in *error.
bool DetectDeviceNames(std::vector<std::string>* names, std::string* error);
// The listing cursor of the device open under `id`, or false/null (with a message in
// errorOutput) when none is.
bool AdvanceEntry(int id, char* errorOutput);
const ListedEntry* CurrentEntry(int id, char* errorOutput);

}  // namespace vantrel::component
