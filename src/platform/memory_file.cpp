/*
 * Makes sealed in-memory files from byte buffers, and names the /proc path through which a
 * descriptor can be opened again.
 */
#include "platform/memory_file.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>

#include "platform/system_error.h"

namespace vantrel::platform {

UniqueFd SealedMemoryFile(const char* name, const std::vector<unsigned char>& bytes, std::string* error) {
    UniqueFd fd(memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
    std::size_t done = 0;
    // A write may be partial, so the loop continues from where it stopped. An interrupted write is
    // retried, and an error or a zero-byte write ends the loop.
    while (fd.valid() && done < bytes.size()) {
        const ssize_t n = write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    // Sealed: not even this process can change what it may have loaded.
    if (fd.valid() && done == bytes.size() &&
        fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE) == 0)
        return fd;
    *error = std::string("memory file ") + name + ": " + SystemErrorText(errno);
    return UniqueFd();
}

std::string PathOfDescriptor(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace vantrel::platform
