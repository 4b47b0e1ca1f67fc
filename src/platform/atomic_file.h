#pragma once

#include <string>

namespace vantrel::platform {

// Replaces the file at `path` with `bytes`: written to a temporary name in the same folder,
// flushed to storage, then renamed over the old file, so a crash or a full disk leaves either
// the old file or the new one, never a shortened one. The file is private to the user (0600).
// Returns 0 or errno.
[[nodiscard]] int ReplaceFileContents(const std::string& path, const std::string& bytes);

// Copies the file `from` over `to` the same way. Returns 0 or errno.
[[nodiscard]] int ReplaceFileWithCopy(const std::string& from, const std::string& to);

}  // namespace vantrel::platform
