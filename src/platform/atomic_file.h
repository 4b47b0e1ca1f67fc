#pragma once

#include <cstddef>
#include <string>

namespace vantrel::platform {

// Replaces the file at `path` with `bytes`: written to a temporary name in the same folder,
// flushed to storage, then renamed over the old file, so a crash or a full disk leaves either
// the old file or the new one, never a shortened one. The file is private to the user (0600).
// Returns 0 or errno.
[[nodiscard]] int ReplaceFileContents(const std::string& path, const std::string& bytes);

// Reads a small regular file whole: at most `limit` bytes. Returns 0, or errno: EINVAL for
// something that is not a regular file (a FIFO, a device such as /dev/zero), EFBIG for a file
// larger than the limit. Never blocks on what it is given.
[[nodiscard]] int ReadSmallFile(const std::string& path, std::size_t limit, std::string* bytes);

// Copies the small regular file `from` (at most `limit` bytes) over `to` the same way. Returns 0
// or errno, as ReadSmallFile and ReplaceFileContents do.
[[nodiscard]] int ReplaceFileWithCopy(const std::string& from, const std::string& to, std::size_t limit);

}  // namespace vantrel::platform
