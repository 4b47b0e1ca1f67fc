#pragma once
// The update archive: a ZIP whose first entry is the update program.

#include <cstdint>
#include <string>

namespace vantrel::app {

// Extracts the first entry of the ZIP archive `archive` to `target` (written whole, made
// executable), refusing entries larger than `maxBytes`. Returns "" on success, else why not.
std::string ExtractFirstEntry(const std::string& archive, const std::string& target, std::uint64_t maxBytes);

}  // namespace vantrel::app
