#pragma once

#include <atomic>
#include <string>

namespace vantrel::engine {

// CRC-32 (IEEE 802.3, zlib's crc32) of a whole regular file as 8 hex digits, read in 1 MiB
// blocks. `name` is relative to the open folder `dirFd` (AT_FDCWD for a path). Returns 0 and
// sets *text, or the errno that kept it from being read (EINVAL: not a regular file; ECANCELED:
// `cancelFlag` was raised).
[[nodiscard]] int FileChecksum(int dirFd, const std::string& name, std::string* text,
                               const std::atomic<int>* cancelFlag = nullptr);

// The same, read from storage rather than from the page cache (written out and its cached
// pages dropped first): for a copy that is to be verified.
[[nodiscard]] int StoredChecksum(int dirFd, const std::string& name, std::string* text,
                                 const std::atomic<int>* cancelFlag = nullptr);

}  // namespace vantrel::engine
