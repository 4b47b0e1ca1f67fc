#pragma once

#include <string>

namespace vantrel::engine {

// CRC-32 (IEEE 802.3, zlib's crc32) of a whole regular file as 8 hex digits, read in 1 MiB
// blocks; "" when the file cannot be opened or read or is not a regular file. `name` is
// relative to the open folder `dirFd` (AT_FDCWD for a path).
std::string FileChecksumText(int dirFd, const std::string& name);

// The same, read from storage rather than from the page cache (written out and its cached
// pages dropped first): for a copy that is to be verified.
std::string StoredChecksumText(int dirFd, const std::string& name);

}  // namespace vantrel::engine
