/*
 * Writes and reads small whole files through descriptors. ReplaceFileContents writes to a fresh
 * name in the target's folder, then syncs, closes and renames it over the target, and removes that
 * name on any failure. ReadSmallFile reads one regular file of bounded size, and
 * ReplaceFileWithCopy chains the two. Each returns 0 or an errno value.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "platform/temporary_entries.h"
#include "platform/unique_fd.h"

namespace vantrel::platform {

int ReplaceFileContents(const std::string& path, const std::string& bytes) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temporary;
    UniqueFd fd;
    // Up to 100 random names are tried. Only EEXIST moves on to another name; any other open error
    // is returned at once.
    for (int attempt = 0; attempt < 100 && !fd.valid(); ++attempt) {
        temporary = folder + TemporaryNameFor(name);
        fd.reset(open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid() && errno != EEXIST)
            return errno;
    }
    if (!fd.valid())
        return EEXIST;
    int error = 0;
    // EINTR is retried. A short write advances done, and the rest goes out on the next round.
    for (std::size_t done = 0; done < bytes.size() && error == 0;) {
        const ssize_t n = write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno != EINTR)
            error = errno;
        if (n > 0)
            done += static_cast<std::size_t>(n);
    }
    if (error == 0 && fsync(fd.get()) != 0)
        error = errno;
    // The close result counts too, so a file whose close failed is never renamed into place.
    if (error == 0)
        error = fd.close();
    if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0)
        unlink(temporary.c_str());
    return error;
}

int ReadSmallFile(const std::string& path, std::size_t limit, std::string* bytes) {
    // O_NONBLOCK: a FIFO named here must not hang the program before it is refused.
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!fd.valid() || fstat(fd.get(), &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return EINVAL;
    // Example: with a limit of 4096, a 4097-byte file gets EFBIG before anything is read, and a
    // file of exactly 4096 bytes is read.
    if (static_cast<std::uint64_t>(st.st_size) > limit)
        return EFBIG;
    bytes->assign(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes->size()) {
        const ssize_t n = read(fd.get(), bytes->data() + done, bytes->size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            break;  // shorter now than it was: what is there
        done += static_cast<std::size_t>(n);
    }
    bytes->resize(done);
    return 0;
}

int ReplaceFileWithCopy(const std::string& from, const std::string& to, std::size_t limit) {
    std::string bytes;
    if (const int error = ReadSmallFile(from, limit, &bytes))
        return error;
    return ReplaceFileContents(to, bytes);
}

}  // namespace vantrel::platform
