#pragma once
// A file that lives in this process's memory only (memfd): no other process can remove or
// change it, and nothing of it is left on disk when the process ends, however it ends.

#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace vantrel::platform {

// A sealed memory file holding `bytes`; invalid, with *error set, when it cannot be made.
UniqueFd SealedMemoryFile(const char* name, const std::vector<unsigned char>& bytes, std::string* error);

// The path by which this process opens (or loads) an open descriptor: "/proc/self/fd/N".
std::string PathOfDescriptor(int fd);

}  // namespace vantrel::platform
