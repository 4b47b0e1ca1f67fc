#include "platform/folder_sharing.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace vantrel::platform {

namespace {

// Kept in the user namespace: any file system with extended attributes for users holds it, and
// the folder's owner (the only one who widens it) may set it.
constexpr char kWidenedAttribute[] = "user.vantrel.widened-from";

// A step under the folder lock takes a few system calls; one held far longer is not a step.
constexpr std::chrono::seconds kLongestWait{10};
constexpr std::chrono::milliseconds kPause{5};

int SetReadMark(int folderFd, short type) {
    struct flock mark {};
    mark.l_type = type;
    mark.l_whence = SEEK_SET;  // the whole "file": start 0, length 0
    return fcntl(folderFd, F_OFD_SETLK, &mark) == 0 ? 0 : errno;
}

}  // namespace

FolderStepLock::FolderStepLock(int folderFd) {
    // A descriptor of its own: flock belongs to the open file, so this excludes the job's other
    // threads as well as other processes.
    UniqueFd fd(openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        return;
    const auto end = std::chrono::steady_clock::now() + kLongestWait;
    while (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return;  // no such locks here (NFS without them): nothing to hold
        if (std::chrono::steady_clock::now() > end) {
            mayGoOn_ = false;
            return;
        }
        std::this_thread::sleep_for(kPause);
    }
    fd_ = std::move(fd);
}

int MarkWritingInto(int folderFd) {
    return SetReadMark(folderFd, F_RDLCK);
}

void UnmarkWritingInto(int folderFd) {
    SetReadMark(folderFd, F_UNLCK);
}

bool OthersWriteInto(int folderFd) {
    // Whether an exclusive lock could be had: any shared mark held on another open file of the
    // folder says no. Asking needs no write access.
    UniqueFd fd(openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (!fd.valid() || fcntl(fd.get(), F_OFD_GETLK, &probe) != 0)
        return false;
    return probe.l_type != F_UNLCK;
}

std::optional<std::uint32_t> WidenedFrom(int folderFd) {
    char text[16] = {};
    const ssize_t n = fgetxattr(folderFd, kWidenedAttribute, text, sizeof text - 1);
    if (n <= 0)
        return std::nullopt;
    char* end = nullptr;
    const unsigned long mode = std::strtoul(text, &end, 8);
    if (end == text || *end != '\0' || mode > 07777)
        return std::nullopt;
    return static_cast<std::uint32_t>(mode);
}

int NoteWidenedFrom(int folderFd, std::uint32_t mode) {
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%04o", mode & 07777);
    return fsetxattr(folderFd, kWidenedAttribute, text, static_cast<std::size_t>(length), 0) == 0 ? 0 : errno;
}

void ForgetWidened(int folderFd) {
    fremovexattr(folderFd, kWidenedAttribute);
}

}  // namespace vantrel::platform
