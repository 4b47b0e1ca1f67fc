/*
 * Fetches a URL into memory with libcurl, under caps on size, time, redirects and protocols. Only
 * after a complete, successful transfer does it hand the whole body to ReplaceFileContents, so a
 * failed or oversized download leaves the target file as it was. Collect is the write callback: it
 * appends each chunk to a Received buffer and aborts the transfer once the cap would be passed.
 * IsLoopbackAddress lets plain http through to local addresses even when https is required.
 */
#include "app/http_download.h"

#include <curl/curl.h>

#include <cstdio>
#include <mutex>

#include "platform/atomic_file.h"

namespace vantrel::app {

namespace {

// Collect's state, reached through CURLOPT_WRITEDATA. tooLarge separates an abort for size from
// any other curl failure.
struct Received {
    std::string bytes;
    std::uint64_t maxBytes;
    bool tooLarge = false;
};

size_t Collect(char* data, size_t size, size_t count, void* user) {
    auto* received = static_cast<Received*>(user);
    const size_t bytes = size * count;
    // Checked before appending, so the buffer never grows past maxBytes. With maxBytes 1048576 and
    // 1048000 bytes held, a 1000-byte chunk is refused. Returning a count other than the one
    // offered makes curl stop with a write error.
    if (received->bytes.size() + bytes > received->maxBytes) {
        received->tooLarge = true;
        return 0;  // ends the transfer
    }
    received->bytes.append(data, bytes);
    return bytes;
}

}  // namespace

bool IsLoopbackAddress(const std::string& url) {
    for (const char* prefix : {"http://127.", "https://127.", "http://[::1]", "https://[::1]",
                               "http://localhost", "https://localhost"}) {
        if (url.rfind(prefix, 0) == 0)
            return true;
    }
    return false;
}

std::string DownloadToFile(const std::string& url, const std::string& path, const DownloadLimits& limits) {
    if (limits.requireHttps && url.rfind("https://", 0) != 0 && !IsLoopbackAddress(url))
        return "only an https:// address is used for this download";
    // curl_global_init runs once per process, on whichever thread downloads first.
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* curl = curl_easy_init();
    if (curl == nullptr)
        return "the network could not be started";
    Received received{{}, limits.maxBytes};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    // A redirect may not lead away from https, nor to another protocol.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, limits.requireHttps ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, limits.timeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Lets curl refuse early when the server announces a larger size. When no size is announced,
    // Collect still enforces the cap.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    // tooLarge is tested first because an abort from Collect reaches here as a write error, not as
    // CURLE_FILESIZE_EXCEEDED.
    if (received.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
        return "the answer is larger than expected";
    if (code != CURLE_OK)
        return curl_easy_strerror(code);
    // The file is touched only here, after the transfer has fully succeeded.
    const int error = platform::ReplaceFileContents(path, received.bytes);
    return error == 0 ? "" : "the download could not be stored";
}

}  // namespace vantrel::app
