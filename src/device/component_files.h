#pragma once
// The device component as the program carries it, and its files in the private temporary
// folder: "MTP1.so" for the main thread, "MTP2.so" for the copy worker, each loaded on its own
// so the two keep separate state, and the support library both link, under its own name.

#include <string>
#include <vector>

namespace vantrel::device {

struct ComponentImage {
    std::vector<unsigned char> component;
    std::vector<unsigned char> support;  // the shared serial-lock library; empty when not needed
};

inline constexpr char kSupportLibraryName[] = "libvantrel_mtp_lock.so";

// TempFolder "MTP1.so" (copy 1) or "MTP2.so" (copy 2).
std::string ComponentFile(const std::string& tempFolder, int copy);

// Writes both copies and the support library. Each file is written under a temporary name and
// renamed into place, so a process that has the previous file loaded keeps a sound mapping.
bool WriteComponentFiles(const std::string& tempFolder, const ComponentImage& image, std::string* error);

// Removes the files again (failures are ignored).
void DeleteComponentFiles(const std::string& tempFolder);

// A component built as a file (and its support library, when one lies beside it).
bool ReadComponentImage(const std::string& path, ComponentImage* image, std::string* error);

// The libmtp component compiled into the program.
ComponentImage EmbeddedComponentImage();

}  // namespace vantrel::device
