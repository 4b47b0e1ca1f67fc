#pragma once
// Downloads over HTTP(S) into a file, with limits: a size cap, a time limit, and, where asked,
// HTTPS with certificate checks (plain HTTP only to the loopback address, for tests).

#include <cstdint>
#include <string>

namespace vantrel::app {

struct DownloadLimits {
    std::uint64_t maxBytes = 1 << 20;
    long timeoutSeconds = 30;
    bool requireHttps = false;  // refuse anything but https:// (http://127.x.x.x and [::1] excepted)
};

// Fetches `url` into `path` (written whole, or not at all). Returns "" on success, else why not.
std::string DownloadToFile(const std::string& url, const std::string& path, const DownloadLimits& limits);

// True when the address names this machine's loopback interface.
bool IsLoopbackAddress(const std::string& url);

}  // namespace vantrel::app
