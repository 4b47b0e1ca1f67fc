#include "engine/checksum.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "platform/file_copy.h"
#include "platform/unique_fd.h"

namespace vantrel::engine {

namespace {

std::string ChecksumText(int dirFd, const std::string& name, bool fromStorage) {
    // O_NONBLOCK so that a FIFO under the name cannot hang the job; it is refused below.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    platform::UniqueFd fd(openat(dirFd, name.c_str(), flags | O_NOATIME));
    if (!fd.valid() && errno == EPERM) {
        fd.reset(openat(dirFd, name.c_str(), flags));
    }
    struct stat st {};
    std::uint32_t crc = 0;
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        (fromStorage ? platform::StoredCrc32(fd.get(), &crc) : platform::Crc32OfOpenFile(fd.get(), &crc)) !=
            0) {
        return "";
    }
    char text[9];
    std::snprintf(text, sizeof text, "%08X", crc);
    return text;
}

}  // namespace

std::string FileChecksumText(int dirFd, const std::string& name) {
    return ChecksumText(dirFd, name, false);
}

std::string StoredChecksumText(int dirFd, const std::string& name) {
    return ChecksumText(dirFd, name, true);
}

}  // namespace vantrel::engine
