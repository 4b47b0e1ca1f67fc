#pragma once
// Test equipment: points where a test can step into a running job to make cancellation and
// damaged copies deterministic. Empty in the program.

#include <cstdint>
#include <functional>
#include <string>

namespace vantrel::engine {

struct EngineHooks {
    // Before each folder of the scan pass is listed.
    std::function<void(const std::string& folder)> onScanFolder;
    // After each chunk of a file copy, with the bytes of that file copied so far.
    std::function<void(std::uint64_t)> onCopyChunk;
    // With the copy's descriptor, after its data is on storage and before it is read back.
    std::function<void(int fd)> beforeVerify;
};

}  // namespace vantrel::engine
