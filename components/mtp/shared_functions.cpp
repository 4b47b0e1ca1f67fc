// The functions every component implements the same way: the walk over the device list and
// over the entries of a folder listing, on top of the hooks each component supplies.

#include "component_support.h"

using namespace vantrel::component;

namespace {
EntryCursor<std::string> devices;  // the device list of the running enumeration
}

extern "C" {

int ExamineMTP(char* errorOutput) {
    std::string error;
    devices.Clear();
    if (!DetectDeviceNames(&devices.entries, &error)) {
        WriteError(errorOutput, error);
        return 0;
    }
    if (devices.entries.empty() && !error.empty())
        WriteError(errorOutput, error);  // an empty list is no failure: say why it is empty
    return 1;
}

int NextMTPEntry(char*) {
    return devices.Advance() ? 1 : 0;
}

int MTPEntryName(char* output, char*) {
    const std::string* name = devices.Current();
    WriteName(output, name != nullptr ? *name : "");
    return name != nullptr ? 1 : 0;
}

int FinishMTP(char*) {
    devices.Clear();
    return 1;
}

int NextMTPDirectoryEntry(int id, char* errorOutput) {
    return AdvanceEntry(id, errorOutput) ? 1 : 0;
}

int MTPDirectoryEntryName(int id, char* output, char* errorOutput) {
    const ListedEntry* e = CurrentEntry(id, errorOutput);
    if (e == nullptr)
        return 0;
    WriteName(output, e->name);
    return 1;
}

int MTPDirectoryEntryType(int id, char* errorOutput) {
    const ListedEntry* e = CurrentEntry(id, errorOutput);
    return e == nullptr ? 0 : e->type;
}

uint64_t MTPDirectoryEntrySize(int id, char* errorOutput) {
    const ListedEntry* e = CurrentEntry(id, errorOutput);
    return e == nullptr ? 0 : e->size;
}

int MTPDirectoryEntryDate(int id, char* errorOutput) {
    const ListedEntry* e = CurrentEntry(id, errorOutput);
    if (e == nullptr)
        return 0;
    if (!e->dateOk)
        WriteError(errorOutput, "the device's date lies outside the range the program can hold");
    return e->date;
}

}  // extern "C"
