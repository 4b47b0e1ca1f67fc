// The functions that read the current entry of a folder listing: the same in every component,
// over the cursor each component keeps per device.

#include "component_support.h"

using namespace vantrel::component;

extern "C" {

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
