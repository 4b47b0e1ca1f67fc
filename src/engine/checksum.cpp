/*
 * Opens a file relative to a folder descriptor and refuses anything but a regular file. It then
 * turns the CRC-32 from the platform reader, read through the cache or from storage as fromStorage
 * chooses, into eight uppercase hex digits.
 */
#include "engine/checksum.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "platform/file_copy.h"
#include "platform/unique_fd.h"

namespace vantrel::engine {

namespace {

int Checksum(int dirFd, const std::string& name, bool fromStorage, std::string* text,
             const std::atomic<int>* cancelFlag) {
    // O_NONBLOCK so that a FIFO under the name cannot hang the job; it is refused below.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    // O_NOATIME keeps the read from changing the access time. The system refuses it with EPERM for
    // a file the process does not own, so the file is then opened again without it.
    platform::UniqueFd fd(openat(dirFd, name.c_str(), flags | O_NOATIME));
    if (!fd.valid() && errno == EPERM) {
        fd.reset(openat(dirFd, name.c_str(), flags));
    }
    struct stat st {};
    if (!fd.valid() || fstat(fd.get(), &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return EINVAL;
    std::uint32_t crc = 0;
    const int error = fromStorage ? platform::StoredCrc32(fd.get(), &crc, cancelFlag)
                                  : platform::Crc32OfOpenFile(fd.get(), &crc, cancelFlag);
    if (error != 0)
        return error;
    char digits[9];
    // %08X pads with zeros, so crc 0x1A2B gives "00001A2B"; nine bytes hold the eight digits and
    // the NUL.
    std::snprintf(digits, sizeof digits, "%08X", crc);
    *text = digits;
    return 0;
}

}  // namespace

int FileChecksum(int dirFd, const std::string& name, std::string* text, const std::atomic<int>* cancelFlag) {
    return Checksum(dirFd, name, false, text, cancelFlag);
}

int StoredChecksum(int dirFd, const std::string& name, std::string* text,
                   const std::atomic<int>* cancelFlag) {
    return Checksum(dirFd, name, true, text, cancelFlag);
}

}  // namespace vantrel::engine
