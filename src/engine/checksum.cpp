#include "engine/checksum.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/file_copy.h"
#include "platform/unique_fd.h"

namespace vantrel::engine {

std::string FileChecksumText(int dirFd, const std::string& name) {
    // O_NONBLOCK so that a FIFO under the name cannot hang the job; it is refused below.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    platform::UniqueFd fd(openat(dirFd, name.c_str(), flags | O_NOATIME));
    if (!fd.valid() && errno == EPERM) {
        fd.reset(openat(dirFd, name.c_str(), flags));
    }
    struct stat st {};
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return "";
    }
    std::vector<unsigned char> buffer(1 << 20);
    uLong crc = crc32(0L, Z_NULL, 0);
    for (;;) {
        const ssize_t n = read(fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return "";
        }
        if (n == 0)
            break;
        crc = crc32(crc, buffer.data(), static_cast<uInt>(n));
    }
    char text[9];
    std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(crc));
    return text;
}

std::string StoredChecksumText(int dirFd, const std::string& name) {
    platform::UniqueFd fd(openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    struct stat st {};
    std::uint32_t crc = 0;
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        platform::StoredCrc32(fd.get(), &crc) != 0) {
        return "";
    }
    char text[9];
    std::snprintf(text, sizeof text, "%08X", crc);
    return text;
}

}  // namespace vantrel::engine
